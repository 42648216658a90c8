#include "fakes/FakeClock.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/visualization/NativeVisualizationRuntime.hpp"
#include "runtime/visualization/NativeVisualizationThemes.hpp"
#include "support/FaultLoop.hpp"
#include "support/KillLoop.hpp"
#include "support/LedgerTampering.hpp"
#include "support/LeftOutRows.hpp"
#include "support/PlantedFiles.hpp"
#include "support/ProcessesTogether.hpp"
#include "support/TestSandbox.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavrix::NativeVisualizationRuntimeTests {
namespace {

namespace fs = std::filesystem;
namespace JSONForm = NativeVisualizationJSON;
using Failure = NativeVisualizationError;
using Request = NativeVisualizationRequest;

constexpr const char* storeOp = "visualization.widget.store";
constexpr const char* explicitClass = "explicit_user_decision";
constexpr const char* readClass = "automatic_read_only";

Request storeRequest(std::string key, std::string correlation, std::string title = "chart_1",
                     std::string code = "<svg></svg>", std::optional<bool> confirmed = true,
                     std::string executionClass = explicitClass) {
    return Request(storeOp, std::move(executionClass), std::move(key), std::move(correlation), std::nullopt,
                   std::nullopt, std::nullopt, std::nullopt, std::move(title), std::move(code), std::nullopt,
                   std::nullopt, confirmed);
}

Request readRequest(std::string operation, std::optional<std::string> widgetID = std::nullopt,
                    std::optional<std::int64_t> limit = std::nullopt, std::string executionClass = readClass) {
    return Request(std::move(operation), std::move(executionClass), "idem-read-0001", "corr-r", std::move(widgetID),
                   std::nullopt, std::nullopt, limit, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                   std::nullopt);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1) {
        out.push_back(text.substr(start, at - start));
    }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

bool holdsNull(const nlohmann::ordered_json& value) {
    if (value.is_null()) return true;
    if (value.is_structured()) {
        for (const auto& member : value) {
            if (holdsNull(member)) return true;
        }
    }
    return false;
}

class VisualizationRuntimeTest : public test::SandboxTest {
  protected:
    fs::path root() const { return sandbox.work() / "viz"; }
    fs::path ledgerPath() const { return root() / "native-visualization-receipts.jsonl"; }
    fs::path widgets() const { return root() / "state" / "visualize-widgets"; }
    fs::path widgetPath(const std::string& id) const { return widgets() / (id + ".json"); }
    NativeVisualizationRuntime runtime() const { return NativeVisualizationRuntime(root(), clock); }
    std::string ledger() const { return fs::exists(ledgerPath()) ? test::readFile(ledgerPath()) : std::string(); }
    std::vector<std::string> temporaries() const {
        std::vector<std::string> out;
        for (const auto& folder : {root(), widgets()}) {
            if (!fs::exists(folder)) continue;
            for (const auto& entry : fs::directory_iterator(folder)) {
                if (entry.path().filename().string().ends_with(".tmp")) out.push_back(entry.path().string());
            }
        }
        return out;
    }
    // A valid packet written straight to the widget folder.
    void plantWidget(const std::string& title, std::optional<std::string> createdAt) {
        NativeVisualizationWidget widget;
        widget.title = title;
        widget.widget_code = "<p>" + title + "</p>";
        widget.widget_id = NativeVisualizationRules::widgetID(widget.title, widget.widget_code);
        widget.mode = "html";
        widget.created_at = std::move(createdAt);
        fs::create_directories(widgets());
        test::writeFile(widgetPath(widget.widget_id), JSONForm::canonical(JSONForm::toJSON(widget)));
    }

    test::FakeClock clock{*iso8601::parse("2026-12-19T09:00:00Z")};
};

// The first store: the receipt's fixed values, 0700 folders, 0600 files, one ledger line.
TEST_F(VisualizationRuntimeTest, StoreWritesLedgerThenWidget) {
    const auto response = runtime().request(storeRequest("idem-0001", "corr-1"));
    EXPECT_EQ(response.status, "widget_stored");
    ASSERT_TRUE(response.store_receipt);
    const auto& receipt = *response.store_receipt;
    EXPECT_EQ(receipt.widget_id, "vw_5c7330fcdb59");
    EXPECT_EQ(receipt.receipt_id, "visualization-receipt-4e5e36a8cb2f6362a27c1c02");
    EXPECT_EQ(receipt.relative_handle, "state/visualize-widgets/vw_5c7330fcdb59.json");
    EXPECT_EQ(receipt.content_digest, sha256Hex(std::string("<svg></svg>")));
    EXPECT_EQ(receipt.request_digest, JSONForm::canonicalDigest(JSONForm::toJSON(storeRequest("idem-0001", "corr-1"))));
    EXPECT_TRUE(receipt.recorded_before_mutation);
    for (const auto& folder : {root(), root() / "state", widgets()})
        EXPECT_EQ(test::fileMode(folder), 0700u);
    EXPECT_EQ(test::fileMode(ledgerPath()), 0600u);
    EXPECT_EQ(test::fileMode(widgetPath("vw_5c7330fcdb59")), 0600u);
    EXPECT_EQ(lines(ledger()).size(), 1u);

    const auto widget = runtime().loadWidget("vw_5c7330fcdb59");
    EXPECT_EQ(widget.mode, "svg");
    EXPECT_EQ(widget.theme, "publication");
    EXPECT_EQ(widget.source, "native_app");
    EXPECT_EQ(widget.created_at, "2026-12-19T09:00:00Z");
    EXPECT_EQ(widget.loading_messages, std::vector<std::string>{});
    EXPECT_EQ(widget.claim_boundary, "local widget storage only; no external publication");
    EXPECT_EQ(test::readFile(widgetPath("vw_5c7330fcdb59")), JSONForm::canonical(JSONForm::toJSON(widget)));
    EXPECT_TRUE(temporaries().empty());
}

// Idempotency: a repeat gives the first receipt and no line; another correlation id conflicts; a
// deleted widget file comes back on a repeat; a second key chains a second line to the same file.
TEST_F(VisualizationRuntimeTest, IdempotentStoresAndTheChain) {
    const auto first = *runtime().request(storeRequest("idem-0001", "corr-1")).store_receipt;
    const std::string oneLine = ledger();
    EXPECT_EQ(*runtime().request(storeRequest("idem-0001", "corr-1")).store_receipt, first);
    EXPECT_EQ(ledger(), oneLine);
    EXPECT_THROW_CASE((void)runtime().request(storeRequest("idem-0001", "corr-2")), Failure::idempotencyConflict);
    EXPECT_EQ(ledger(), oneLine);

    fs::remove(widgetPath(first.widget_id));
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(*runtime().request(storeRequest("idem-0001", "corr-1")).store_receipt, first);
    EXPECT_EQ(runtime().loadWidget(first.widget_id).created_at, "2026-12-19T09:00:05Z");
    EXPECT_EQ(ledger(), oneLine);

    const auto second = *runtime().request(storeRequest("idem-0002", "corr-1")).store_receipt;
    EXPECT_EQ(second.widget_id, first.widget_id);
    EXPECT_NE(second.receipt_id, first.receipt_id);
    const auto ledgerLines = lines(ledger());
    ASSERT_EQ(ledgerLines.size(), 2u);
    EXPECT_EQ(ledgerLines[0], lines(oneLine)[0]);
    const auto one = JSONForm::decodeReceiptRecord(ledgerLines[0]);
    const auto two = JSONForm::decodeReceiptRecord(ledgerLines[1]);
    EXPECT_FALSE(one.previous_record_digest);
    EXPECT_EQ(two.previous_record_digest, one.record_digest);
    EXPECT_EQ(std::distance(fs::directory_iterator(widgets()), fs::directory_iterator()), 1);
}

// Any edited field value of a ledger line (also one edited in place with the file's times put
// back), or a removed middle line, blocks the next store; reads go on.
TEST_F(VisualizationRuntimeTest, TamperedLedgerBlocksStoresNotReads) {
    (void)runtime().request(storeRequest("idem-0001", "corr-1"));
    (void)runtime().request(storeRequest("idem-0002", "corr-1", "chart_2"));
    (void)runtime().request(storeRequest("idem-0003", "corr-1", "chart_3"));
    const std::string good = ledger();
    const auto record = JSONForm::toJSON(JSONForm::decodeReceiptRecord(lines(good)[0]));
    for (const auto& [key, value] : record.items()) {
        SCOPED_TRACE(key);
        auto edited = record;
        edited[key] = value.get<std::string>() + "0";
        const auto rest = good.substr(good.find('\n'));
        fs::remove(ledgerPath());
        test::writeFile(ledgerPath(), JSONForm::canonical(edited) + rest);
        EXPECT_THROW_CASE((void)runtime().request(storeRequest("idem-0009", "corr-1", "chart_9")),
                          Failure::corruptRecord);
        EXPECT_EQ(runtime().request(readRequest("visualization.widget.get", "vw_5c7330fcdb59")).status,
                  "widget_loaded");
    }
    const auto goodLines = lines(good);
    fs::remove(ledgerPath());
    test::writeFile(ledgerPath(), goodLines[0] + "\n" + goodLines[2] + "\n");
    EXPECT_THROW_CASE((void)runtime().request(storeRequest("idem-0009", "corr-1", "chart_9")), Failure::corruptRecord);
    EXPECT_EQ(runtime().listWidgets(50).size(), 3u);

    // Verified and remembered, then edited in place, same size, its times put back: the change
    // time tells; the next store is refused and nothing is written.
    fs::remove(ledgerPath());
    test::writeFile(ledgerPath(), good);
    (void)runtime().request(storeRequest("idem-0004", "corr-1", "chart_4"));
    (void)runtime().request(storeRequest("idem-0004", "corr-1", "chart_4")); // a replay: the ledger as it is now
    test::editInPlaceKeepingTimes(ledgerPath(), "idem-0002", "idem-0008");
    const std::string inPlace = ledger();
    EXPECT_THROW_CASE((void)runtime().request(storeRequest("idem-0009", "corr-1", "chart_9")), Failure::corruptRecord);
    EXPECT_EQ(ledger(), inPlace);

    // Verified and remembered, then record 1 edited in place (its times put back) and a line
    // chained on in a copy of the store appended: the file grew with its last verified line as
    // it was, but the bytes verified before no longer read the same. A replay (a look-up in the
    // ledger) and a new store are refused, and nothing is written.
    fs::remove(ledgerPath());
    test::writeFile(ledgerPath(), good);
    (void)runtime().request(storeRequest("idem-0004", "corr-1", "chart_4"));
    const std::string grown =
        test::editFirstRecordThenAppendGrownLine(root(), ledgerPath(), "idem-0001", "idem-0007", [&](const auto& copy) {
            (void)NativeVisualizationRuntime(copy, clock).request(storeRequest("idem-0005", "corr-1", "chart_5"));
        });
    EXPECT_THROW_CASE((void)runtime().request(storeRequest("idem-0004", "corr-1", "chart_4")), Failure::corruptRecord);
    EXPECT_THROW_CASE((void)runtime().request(storeRequest("idem-0009", "corr-1", "chart_9")), Failure::corruptRecord);
    EXPECT_EQ(ledger(), grown);
}

// A last line without its break gets one before the new line; other line breaks split lines too.
TEST_F(VisualizationRuntimeTest, AppendStartsOnANewLine) {
    (void)runtime().request(storeRequest("idem-0001", "corr-1"));
    std::string text = ledger();
    text.pop_back();
    fs::remove(ledgerPath());
    test::writeFile(ledgerPath(), text);
    (void)runtime().request(storeRequest("idem-0002", "corr-1"));
    EXPECT_EQ(lines(ledger()).size(), 2u);
    EXPECT_EQ(lines(ledger())[0], text);

    const std::string crlf = lines(ledger())[0] + "\r\n" + lines(ledger())[1] + "\xE2\x80\xA8";
    fs::remove(ledgerPath());
    test::writeFile(ledgerPath(), crlf);
    (void)runtime().request(storeRequest("idem-0003", "corr-1"));
    EXPECT_TRUE(ledger().starts_with(crlf));
    EXPECT_TRUE(ledger().ends_with("\n"));
    // A last byte other than a line feed gets one, so the added bytes may begin with it.
    std::string added = ledger().substr(crlf.size());
    if (added.starts_with('\n')) added.erase(0, 1);
    EXPECT_EQ(lines(added).size(), 1u);
    EXPECT_EQ(JSONForm::decodeReceiptRecord(lines(added)[0]).idempotency_key, "idem-0003");
}

// The request gate, in order: operation, key, correlation id, execution class and confirmation.
TEST_F(VisualizationRuntimeTest, RequestGate) {
    struct Row {
        const char* label;
        Request request;
        Failure expected;
    };
    auto badKeyDelete = storeRequest("bad", "corr-1");
    badKeyDelete.operation = "visualization.widget.delete";
    auto readExplicit = readRequest("visualization.themes.list", std::nullopt, std::nullopt, explicitClass);
    const Row rows[] = {
        {"unknown operation before the key", badKeyDelete, Failure::invalidRequest},
        {"read operation, explicit class", readExplicit, Failure::invalidRequest},
        {"store, read-only class", storeRequest("idem-0001", "corr-1", "chart_1", "<svg></svg>", true, readClass),
         Failure::explicitConfirmationRequired},
        {"store, confirmation false", storeRequest("idem-0001", "corr-1", "chart_1", "<svg></svg>", false),
         Failure::explicitConfirmationRequired},
        {"store, confirmation absent", storeRequest("idem-0001", "corr-1", "chart_1", "<svg></svg>", std::nullopt),
         Failure::explicitConfirmationRequired},
        {"7-character key", storeRequest("idem-00", "corr-1"), Failure::invalidRequest},
        {"key starting with a dot", storeRequest(".idem-0001", "corr-1"), Failure::invalidRequest},
        {"correlation starting with a colon", storeRequest("idem-0001", ":c"), Failure::invalidRequest},
        {"empty correlation", storeRequest("idem-0001", ""), Failure::invalidRequest},
        {"list limit 0", readRequest("visualization.widgets.list", std::nullopt, 0), Failure::invalidRequest},
        {"list limit 201", readRequest("visualization.widgets.list", std::nullopt, 201), Failure::invalidRequest},
        {"get without id", readRequest("visualization.widget.get"), Failure::invalidRequest},
        {"get with a bad id", readRequest("visualization.widget.get", "vw_XYZ"), Failure::invalidRequest},
        {"get of a missing widget", readRequest("visualization.widget.get", "vw_000000000000"), Failure::unknownWidget},
        {"store without code",
         Request(storeOp, explicitClass, "idem-0001", "c", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                 "chart", std::nullopt, std::nullopt, std::nullopt, true),
         Failure::invalidRequest},
        {"store with a bad title", storeRequest("idem-0001", "corr-1", "Chart"), Failure::invalidRequest},
        {"store of a whole document", storeRequest("idem-0001", "corr-1", "chart", "<!DOCTYPE html><p/>"),
         Failure::invalidRequest},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE((void)runtime().request(row.request), row.expected);
    }
    EXPECT_FALSE(fs::exists(root()));
    // An eight-character key and a one-character correlation id pass the gate.
    EXPECT_EQ(runtime().request(storeRequest("idem-000", "c")).status, "widget_stored");
}

// Themes and generation touch no file; a first list is empty and creates nothing; every response
// carries the five false flags and the claim boundary, and its JSON holds no null.
TEST_F(VisualizationRuntimeTest, ReadOnlyAnswers) {
    const auto themes = runtime().request(readRequest("visualization.themes.list"));
    EXPECT_EQ(themes.status, "theme_catalog_listed");
    EXPECT_EQ(themes.theme_catalog, NativeVisualizationThemes::themeCatalog());
    const auto list = runtime().request(readRequest("visualization.widgets.list"));
    EXPECT_EQ(JSONForm::toJSON(list).at("widget_catalog"), nlohmann::ordered_json::array());
    auto generate = storeRequest("idem-0001", "corr-1");
    generate.operation = "visualization.widget.generate";
    const auto generated = runtime().request(generate);
    EXPECT_EQ(generated.status, "unsupported_native_capability");
    ASSERT_TRUE(generated.generation_result);
    EXPECT_EQ(generated.generation_result->availability, "unsupported_native_capability");
    EXPECT_EQ(generated.generation_result->reason_code, "typed_provider_authoring_port_absent");
    EXPECT_FALSE(generated.generation_result->generation_performed);
    EXPECT_FALSE(fs::exists(root()));

    const auto stored = runtime().request(storeRequest("idem-0001", "corr-1"));
    const std::string id = stored.store_receipt->widget_id;
    for (const auto& response :
         {themes, list, generated, stored, runtime().request(readRequest("visualization.widget.get", id)),
          runtime().request(readRequest("visualization.widget.render", id)),
          runtime().request(readRequest("visualization.widget.raster_input", id))}) {
        SCOPED_TRACE(response.operation);
        const auto json = JSONForm::toJSON(response);
        EXPECT_FALSE(holdsNull(json));
        for (const char* flag : {"legacy_sidecar_fallback", "network_called", "credential_accessed", "provider_called",
                                 "upstream_mutated"}) {
            EXPECT_EQ(json.at(flag), false);
        }
        EXPECT_EQ(json.at("claim_boundary"), JSONForm::toJSON(NativeVisualizationClaimBoundary{}));
        EXPECT_EQ(json.size(), 13u); // eleven fixed keys, one payload, the boundary
        EXPECT_EQ(response.schema, "tavrix.native_visualization_api.v1");
        EXPECT_EQ(response.correlation_id,
                  response.operation == storeOp || response.operation == "visualization.widget.generate" ? "corr-1"
                                                                                                         : "corr-r");
    }
}

// Render and raster input carry the same document; the render checks its theme and mode.
TEST_F(VisualizationRuntimeTest, RenderAndRasterInput) {
    auto store = storeRequest("idem-0001", "corr-1");
    store.theme = "vivid";
    const std::string id = runtime().request(store).store_receipt->widget_id;
    EXPECT_EQ(runtime().loadWidget(id).theme, "signal");
    auto render = readRequest("visualization.widget.render", id);
    auto raster = readRequest("visualization.widget.raster_input", id);
    const auto rendered = runtime().request(render);
    EXPECT_EQ(rendered.status, "render_document_ready");
    const auto rasterised = runtime().request(raster);
    EXPECT_EQ(rasterised.status, "raster_input_ready");
    ASSERT_TRUE(rendered.render_document && rasterised.raster_input);
    EXPECT_EQ(*rendered.render_document, *rasterised.raster_input);
    EXPECT_EQ(rendered.render_document->theme, "signal");
    EXPECT_EQ(rendered.render_document->mode, "dark");
    EXPECT_NE(rendered.render_document->html.find("  --text-accent: #c095f5;"), std::string::npos);
    EXPECT_EQ(runtime().request(render), rendered);
    render.mode = "Dark";
    EXPECT_THROW_CASE((void)runtime().request(render), Failure::invalidRequest);
    render.mode = "light";
    render.theme = "carbon";
    EXPECT_EQ(runtime().request(render).render_document->theme, "publication");
    render.theme = "Vivid";
    EXPECT_THROW_CASE((void)runtime().request(render), Failure::invalidRequest);
}

// Newest first: C, B, the two equal A by id, the one without created_at last; the limit cuts.
TEST_F(VisualizationRuntimeTest, ListingOrder) {
    plantWidget("none", std::nullopt);
    plantWidget("a_one", "2026-01-01T00:00:00Z");
    plantWidget("c", "2026-03-01T00:00:00Z");
    plantWidget("a_two", "2026-01-01T00:00:00Z");
    plantWidget("b", "2026-02-01T00:00:00Z");
    const auto listed = runtime().listWidgets(50);
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_EQ(listed[0].title, "c");
    EXPECT_EQ(listed[1].title, "b");
    const auto aOne = NativeVisualizationRules::widgetID("a_one", "<p>a_one</p>");
    const auto aTwo = NativeVisualizationRules::widgetID("a_two", "<p>a_two</p>");
    EXPECT_EQ(listed[2].widget_id, std::min(aOne, aTwo));
    EXPECT_EQ(listed[3].widget_id, std::max(aOne, aTwo));
    EXPECT_EQ(listed[4].title, "none");
    EXPECT_FALSE(listed[4].created_at);
    EXPECT_EQ(runtime().listWidgets(2).size(), 2u);
    EXPECT_EQ(runtime().listWidgets(2)[1].title, "b");
}

// Only "vw_*.json" entries count, and one invalid one fails the listing (get of others goes on);
// a linked widget file is unsafeFilesystem for get and list.
TEST_F(VisualizationRuntimeTest, ListingFilesAndFaults) {
    plantWidget("good", "2026-01-01T00:00:00Z");
    test::writeFile(widgets() / "notes.json", "not a packet");
    test::writeFile(widgets() / ".vw_hidden.json", "not a packet");
    test::writeFile(widgets() / "vw_000000000001.txt", "not a packet");
    EXPECT_EQ(runtime().listWidgets(50).size(), 1u);

    const auto goodID = runtime().listWidgets(50)[0].widget_id;
    test::writeFile(widgets() / "vw_x.json", "{}");
    EXPECT_THROW_CASE((void)runtime().listWidgets(50), Failure::corruptRecord);
    EXPECT_EQ(runtime().loadWidget(goodID).title, "good");
    fs::remove(widgets() / "vw_x.json");

    // A valid packet under another id's name.
    fs::copy_file(widgetPath(goodID), widgetPath("vw_000000000002"));
    EXPECT_THROW_CASE((void)runtime().listWidgets(50), Failure::corruptRecord);
    EXPECT_THROW_CASE((void)runtime().loadWidget("vw_000000000002"), Failure::corruptRecord);
    fs::remove(widgetPath("vw_000000000002"));

    test::writeFile(sandbox.work() / "elsewhere.json", test::readFile(widgetPath(goodID)));
    fs::create_symlink(sandbox.work() / "elsewhere.json", widgetPath("vw_000000000003"));
    EXPECT_THROW_CASE((void)runtime().listWidgets(50), Failure::unsafeFilesystem);
    EXPECT_THROW_CASE((void)runtime().loadWidget("vw_000000000003"), Failure::unsafeFilesystem);
    fs::remove(widgetPath("vw_000000000003"));

    // A second hard link is not trusted either.
    fs::create_hard_link(widgetPath(goodID), sandbox.work() / "hardlink.json");
    EXPECT_THROW_CASE((void)runtime().loadWidget(goodID), Failure::unsafeFilesystem);
    fs::remove(sandbox.work() / "hardlink.json");
    EXPECT_EQ(runtime().listWidgets(50).size(), 1u);
}

// Linked folders and ledgers are refused; reads are bounded before they allocate.
TEST_F(VisualizationRuntimeTest, LinksAndSizeBounds) {
    (void)runtime().request(storeRequest("idem-0001", "corr-1"));
    const std::string id = "vw_5c7330fcdb59";

    fs::rename(ledgerPath(), sandbox.work() / "ledger.jsonl");
    fs::create_symlink(sandbox.work() / "ledger.jsonl", ledgerPath());
    EXPECT_THROW_CASE((void)runtime().request(storeRequest("idem-0002", "corr-1")), Failure::unsafeFilesystem);
    fs::remove(ledgerPath());
    fs::rename(sandbox.work() / "ledger.jsonl", ledgerPath());

    fs::rename(widgets(), sandbox.work() / "moved");
    fs::create_directory_symlink(sandbox.work() / "moved", widgets());
    EXPECT_THROW_CASE((void)runtime().listWidgets(50), Failure::unsafeFilesystem);
    EXPECT_THROW_CASE((void)runtime().loadWidget(id), Failure::unsafeFilesystem);
    fs::remove(widgets());
    fs::rename(sandbox.work() / "moved", widgets());

    {
        std::ofstream(ledgerPath(), std::ios::app).flush();
        fs::resize_file(ledgerPath(), NativeVisualizationRuntime::maximumLedgerBytes + 1);
    }
    EXPECT_THROW_CASE((void)runtime().request(storeRequest("idem-0002", "corr-1")), Failure::ledgerTooLarge);
    fs::resize_file(widgetPath(id), NativeVisualizationRuntime::maximumWidgetFileBytes + 1);
    EXPECT_THROW_CASE((void)runtime().loadWidget(id), Failure::corruptRecord);
}

// Without a data root the runtime uses the user's Tavrix folder, never the test data root, and
// constructing it touches nothing.
TEST_F(VisualizationRuntimeTest, DefaultRootIsTheUsersFolder) {
    const NativeVisualizationRuntime defaulted;
    EXPECT_EQ(defaulted.dataRoot(), NativeRuntimeDataRoot::userTavrixRoot());
    EXPECT_NE(defaulted.dataRoot(), sandbox.dataRoot());
}

// Stores from many threads at once keep every line: the chain verifies and holds all keys.
TEST_F(VisualizationRuntimeTest, ConcurrentStoresKeepEveryLine) {
    constexpr int threads = 8;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([this, t] {
            for (int i = 0; i < 3; ++i) {
                (void)runtime().request(storeRequest("idem-t" + std::to_string(t) + "-" + std::to_string(i), "c",
                                                     "chart_" + std::to_string(t)));
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(lines(ledger()).size(), static_cast<std::size_t>(threads * 3));
    EXPECT_EQ(runtime().request(storeRequest("idem-final", "c", "final")).status, "widget_stored");
    EXPECT_EQ(runtime().listWidgets(50).size(), static_cast<std::size_t>(threads + 1));
}

// The case a listing with at most `helpers` helper threads fails with; nothing when it succeeds.
std::optional<Failure> listingFailure(const NativeVisualizationRuntime& runtime, std::size_t helpers) {
    try {
        (void)runtime.listWidgets(200, helpers);
    } catch (const Error<Failure>& failure) {
        return failure.code();
    }
    return std::nullopt;
}

// A listing spread over helper threads gives the listing of one thread, and fails as one thread
// fails: with the case of the first bad file in folder order, however many bad files follow it.
TEST_F(VisualizationRuntimeTest, ListingOnHelperThreadsMatchesOneThread) {
    constexpr int count = 150;
    for (int i = 0; i < count; ++i) {
        plantWidget("w_" + std::to_string(i),
                    i % 9 == 0 ? std::nullopt : std::optional("2026-0" + std::to_string(1 + i % 7) + "-01T00:00:00Z"));
    }
    const auto sequential = runtime().listWidgets(200, 0);
    ASSERT_EQ(sequential.size(), static_cast<std::size_t>(count));
    for (const std::size_t helpers : {1u, 3u, 7u, 64u}) {
        SCOPED_TRACE(helpers);
        EXPECT_EQ(runtime().listWidgets(200, helpers), sequential);
    }
    const auto cut = runtime().listWidgets(50);
    EXPECT_EQ(cut, std::vector(sequential.begin(), sequential.begin() + 50));

    test::writeFile(sandbox.work() / "elsewhere.json", test::readFile(widgetPath(sequential[0].widget_id)));
    const auto plantBad = [&](int number, bool linked) {
        char name[32];
        std::snprintf(name, sizeof name, "vw_%012x.json", number);
        if (linked) {
            fs::create_symlink(sandbox.work() / "elsewhere.json", widgets() / name);
        } else {
            test::writeFile(widgets() / name, "{}");
        }
        return std::string(name);
    };
    struct Case {
        const char* label;
        int corrupt;
        int linked;
    };
    for (const Case row : {Case{"one corrupt file", 1, 0}, Case{"one linked file", 0, 1}, Case{"many of both", 40, 40},
                           Case{"many corrupt, one linked", 60, 1}}) {
        SCOPED_TRACE(row.label);
        std::map<std::string, Failure> bad;
        for (int i = 0; i < row.corrupt; ++i)
            bad.emplace(plantBad(i + 1, false), Failure::corruptRecord);
        for (int i = 0; i < row.linked; ++i)
            bad.emplace(plantBad(1000 + i, true), Failure::unsafeFilesystem);
        std::optional<Failure> first;
        for (const auto& entry : fs::directory_iterator(widgets())) {
            const auto found = bad.find(entry.path().filename().string());
            if (found != bad.end()) {
                first = found->second;
                break;
            }
        }
        ASSERT_TRUE(first);
        EXPECT_EQ(listingFailure(runtime(), 0), first);
        for (int round = 0; round < 10; ++round)
            EXPECT_EQ(listingFailure(runtime(), 7), first);
        for (const auto& [name, failure] : bad)
            fs::remove(widgets() / name);
    }
    EXPECT_EQ(runtime().listWidgets(200), sequential);
}

// A listing on helper threads whose Nth system call fails, whichever thread makes it, reports a
// typed error.
TEST_F(VisualizationRuntimeTest, FailedListingOnHelperThreadsIsTyped) {
    for (int i = 0; i < 64; ++i)
        plantWidget("f_" + std::to_string(i), "2026-01-01T00:00:00Z");
    const auto whole = runtime().listWidgets(200, 0);
    test::forEachInjectedFault<Failure>(
        {Failure::durabilityFailure, Failure::corruptRecord, Failure::unsafeFilesystem},
        [&] { EXPECT_EQ(runtime().listWidgets(200, 7), whole); }, [](bool) {});
}

// A store whose Nth system call fails reports a typed error and leaves each file old or new, and
// no temporary; once the ledger holds the line, repeating the request completes the widget.
TEST_F(VisualizationRuntimeTest, FailedStoreLeavesOldOrNewFiles) {
    (void)runtime().request(storeRequest("idem-0001", "corr-1"));
    const std::string before = ledger();
    const std::string firstWidget = test::readFile(widgetPath("vw_5c7330fcdb59"));
    const auto request = storeRequest("idem-0002", "corr-1", "chart_2", "<p>two</p>");
    const std::string newID = NativeVisualizationRules::widgetID("chart_2", "<p>two</p>");
    int completedByRepeat = 0;
    test::forEachInjectedFault<Failure>(
        {Failure::durabilityFailure, Failure::unsafeFilesystem, Failure::corruptRecord},
        [&] { (void)runtime().request(request); },
        [&](bool) {
            EXPECT_TRUE(temporaries().empty());
            EXPECT_EQ(test::readFile(widgetPath("vw_5c7330fcdb59")), firstWidget);
            const std::string now = ledger();
            EXPECT_TRUE(now == before || lines(now).size() == 2u);
            if (fs::exists(widgetPath(newID))) {
                EXPECT_EQ(runtime().loadWidget(newID).title, "chart_2");
            }
            if (now != before) {
                // The line is in: the same request completes the widget and gives the same receipt.
                completedByRepeat += fs::exists(widgetPath(newID)) ? 0 : 1;
                const auto receipt = *runtime().request(request).store_receipt;
                EXPECT_EQ(receipt.widget_id, newID);
                EXPECT_EQ(lines(ledger()).size(), 2u);
                EXPECT_EQ(runtime().loadWidget(newID).title, "chart_2");
            }
            fs::remove(ledgerPath());
            test::writeFile(ledgerPath(), before);
            fs::remove(widgetPath(newID));
        });
    EXPECT_EQ(lines(ledger()).size(), 2u);
    EXPECT_TRUE(temporaries().empty());
    if (!test::leftOutWithoutFaultHook()) {
        EXPECT_GT(completedByRepeat, 0);
    }
}

// A store killed at any system call, the first one of the ledger or a later one, leaves a ledger
// that is the old one or the old one plus the new line; the next store verifies the chain,
// succeeds, and leaves no ledger temporary behind.
TEST_F(VisualizationRuntimeTest, KilledStoreLeavesAVerifiableLedger) {
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing);
        test::removeTree(root());
        if (existing) (void)runtime().request(storeRequest("idem-0001", "corr-1"));
        const std::string before = ledger();
        const std::string newID = NativeVisualizationRules::widgetID("chart_2", "<p>two</p>");
        const int kills = test::forEachKilledCall(
            [&] {
                fs::remove(ledgerPath());
                if (existing) test::writeFile(ledgerPath(), before);
                fs::remove(widgetPath(newID));
                for (const auto& temporary : temporaries()) {
                    if (temporary.find("visualization-widget") != std::string::npos) fs::remove(temporary);
                }
            },
            [&] { (void)runtime().request(storeRequest("idem-0002", "corr-1", "chart_2", "<p>two</p>")); },
            [&] {
                const std::string now = ledger();
                EXPECT_TRUE(now.starts_with(before));
                EXPECT_TRUE(now == before || lines(now).size() == (existing ? 2u : 1u));
                if (fs::exists(widgetPath(newID))) {
                    EXPECT_EQ(runtime().loadWidget(newID).title, "chart_2");
                }
                EXPECT_EQ(runtime().request(storeRequest("idem-0003", "corr-1", "chart_3")).status, "widget_stored");
                EXPECT_EQ(lines(ledger()).size(), lines(now).size() + 1);
                for (const auto& temporary : temporaries()) {
                    EXPECT_EQ(temporary.find("visualization-receipts"), std::string::npos) << temporary;
                }
            });
        if (!test::leftOutWithoutFaultHook()) {
            EXPECT_GT(kills, 0);
        }
    }
}

// What can be planted at the ledger's name is refused with the store's own case before anything
// is written: a second link or another owner is not the store's file, a pipe is not a file, a
// 3 GiB sparse file is past the bound. The outside file keeps its bytes, mode and time.
TEST_F(VisualizationRuntimeTest, PlantedLedgersAreRefused) {
    (void)runtime().request(storeRequest("idem-0001", "corr-1"));
    const std::string stored = ledger();
    for (const auto& row : test::plantRows()) {
        SCOPED_TRACE(row.label);
        if (test::leftOutUnlessRoot(row)) continue;
        const auto outside = test::plant(row.plant, ledgerPath(), sandbox.work() / "outside", stored);
        const auto before = test::snapshotOf(outside);
        const auto expected =
            row.plant == test::Plant::sparse3GiB ? Failure::ledgerTooLarge : Failure::unsafeFilesystem;
        EXPECT_THROW_CASE((void)runtime().request(storeRequest("idem-0002", "corr-1", "chart_2")), expected);
        EXPECT_EQ(test::snapshotOf(outside), before);
        EXPECT_FALSE(fs::exists(widgetPath(NativeVisualizationRules::widgetID("chart_2", "<svg></svg>"))));
    }
    fs::remove(ledgerPath());
    // The lock file is refused the same way: through a link, or hard-linked to an outside file.
    fs::remove(root() / "native-visualization-receipts.lock");
    const auto outsideLock = test::plant(test::Plant::hardLink, root() / "native-visualization-receipts.lock",
                                         sandbox.work() / "outside", "");
    const auto lockBefore = test::snapshotOf(outsideLock);
    EXPECT_THROW_CASE((void)runtime().request(storeRequest("idem-0002", "corr-1", "chart_2")),
                      Failure::unsafeFilesystem);
    EXPECT_EQ(test::snapshotOf(outsideLock), lockBefore);
    EXPECT_FALSE(fs::exists(ledgerPath()));
}

// The ledger may grow to exactly its bound and a store still reads it back; the store whose line
// would pass it is refused with ledgerTooLarge, the ledger as it was and no widget written.
TEST_F(VisualizationRuntimeTest, StoresStopAtTheLedgersBound) {
    (void)runtime().request(storeRequest("idem-0001", "corr-1"));
    const std::string first = ledger();
    (void)runtime().request(storeRequest("idem-0002", "corr-1", "chart_2"));
    const std::size_t second = ledger().size() - first.size();
    // Spaces after the first record (as a hand edit may leave) fill the ledger to just below the bound.
    std::string filled = first;
    filled.insert(first.size() - 1, NativeVisualizationRuntime::maximumLedgerBytes - first.size() - second, ' ');
    fs::remove(ledgerPath());
    test::writeFile(ledgerPath(), filled);
    fs::remove(widgetPath(NativeVisualizationRules::widgetID("chart_2", "<svg></svg>")));
    EXPECT_EQ(runtime().request(storeRequest("idem-0002", "corr-1", "chart_2")).status, "widget_stored");
    EXPECT_EQ(fs::file_size(ledgerPath()), NativeVisualizationRuntime::maximumLedgerBytes);
    // A repeat of a stored key reads its line back from the full ledger.
    EXPECT_EQ(runtime().request(storeRequest("idem-0001", "corr-1")).store_receipt->widget_id, "vw_5c7330fcdb59");
    const std::string full = sha256Hex(test::readFile(ledgerPath()));
    EXPECT_THROW_CASE((void)runtime().request(storeRequest("idem-0003", "corr-1", "chart_3")), Failure::ledgerTooLarge);
    EXPECT_EQ(sha256Hex(test::readFile(ledgerPath())), full);
    EXPECT_FALSE(fs::exists(widgetPath(NativeVisualizationRules::widgetID("chart_3", "<svg></svg>"))));
    EXPECT_TRUE(temporaries().empty());
}

// Two processes storing 200 widgets each keep all 400 lines, one chain that verifies.
TEST_F(VisualizationRuntimeTest, TwoProcessesKeepEveryReceipt) {
    test::runInChildProcesses(2, [&](int child) {
        for (int i = 0; i < 200; ++i) {
            const std::string name = std::to_string(child * 1000 + i);
            if (runtime().request(storeRequest("idem-process-" + name, "c", "chart_" + name)).status !=
                "widget_stored") {
                return false;
            }
        }
        return true;
    });
    EXPECT_EQ(lines(ledger()).size(), 400u);
    // The next store verifies the whole chain in a process that has seen none of it.
    EXPECT_EQ(runtime().request(storeRequest("idem-final", "c", "final")).status, "widget_stored");
    EXPECT_EQ(lines(ledger()).size(), 401u);
    EXPECT_EQ(runtime().listWidgets(200).size(), 200u);
}

} // namespace
} // namespace tavrix::NativeVisualizationRuntimeTests
