// Registry identity validation: the rules in their order, the four digests, receipts and their
// verification, and the ledger that keeps one receipt per key.
#include "catalog/NativeAgentRegistryIdentityRuntime.hpp"
#include "foundation/FaultInjection.hpp"
#include "foundation/Sha256.hpp"
#include "json/PlatformJSON.hpp"
#include "support/FaultLoop.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using Failure = NativeAgentRegistryIdentityError;
using Row = NativeAgentRegistryIdentityDiscoveryRow;
using Request = NativeAgentRegistryIdentityRequest;
using Runtime = NativeAgentRegistryIdentityRuntime;

constexpr const char* kTime = "2026-12-15T23:41:10Z";

Row row(std::string id) {
    return Row{.stableID = std::move(id),
               .ownerHandle = "owner.one",
               .family = "agent",
               .subjectDigest = std::string(64, 'a'),
               .source = {"registry", "handle.one", std::string(64, 'b')},
               .revision = 1,
               .supportedPlatforms = {"macos", "windows"}};
}

Request request(std::vector<Row> rows, std::string key = "key.one", std::string correlation = "corr.one") {
    auto digest = Runtime::canonicalSnapshotDigest(rows);
    return Request(std::move(rows), std::move(digest), std::move(key), std::move(correlation), kTime);
}

Request twoRows() { return request({row("agent.alpha"), row("agent.beta")}); }

// Each rule refuses with its own case, in the rules' order.
TEST(RegistryIdentityValidation, RulesTable) {
    struct Case {
        const char* label;
        std::function<void(Request&)> change;
        std::optional<Failure> expected; // nothing: accepted
    };
    auto rows = [](std::size_t n) {
        std::vector<Row> out;
        for (std::size_t i = 0; i < n; ++i) {
            char id[32];
            std::snprintf(id, sizeof id, "agent.%04zu", i);
            out.push_back(row(id));
        }
        return out;
    };
    auto setRows = [](std::vector<Row> r) {
        return [r](Request& q) {
            q.discoveryRows = r;
            q.expectedSnapshotDigest = Runtime::canonicalSnapshotDigest(r);
        };
    };
    auto pair = [&](std::function<void(Row&)> edit) {
        auto a = row("agent.alpha");
        auto b = a;
        edit(b);
        return setRows({a, b});
    };
    const Case cases[] = {
        {"no rows", setRows({}), Failure::invalidRequest},
        {"513 rows", setRows(rows(513)), Failure::invalidRequest},
        {"512 rows", setRows(rows(512)), std::nullopt},
        {"offset time", [](Request& q) { q.requestedAt = "2026-12-15T23:41:10+00:00"; }, Failure::invalidRequest},
        {"fraction", [](Request& q) { q.requestedAt = "2026-12-15T23:41:10.000Z"; }, Failure::invalidRequest},
        {"lower case", [](Request& q) { q.requestedAt = "2026-12-15t23:41:10z"; }, Failure::invalidRequest},
        {"no such day", [](Request& q) { q.requestedAt = "2026-02-30T10:00:00Z"; }, Failure::invalidRequest},
        {"upper-case digest",
         [](Request& q) {
             for (auto& c : q.expectedSnapshotDigest) c = static_cast<char>(std::toupper(c));
         },
         Failure::invalidRequest},
        {"wrong digest", [](Request& q) { q.expectedSnapshotDigest = std::string(64, '0'); },
         Failure::snapshotDigestMismatch},
        {"row error wins over digest",
         [](Request& q) {
             q.expectedSnapshotDigest = std::string(64, '0');
             q.discoveryRows[0].revision = 0;
         },
         Failure::invalidRequest},
        {"key of two", [](Request& q) { q.idempotencyKey = "ab"; }, Failure::invalidRequest},
        {"key of 128", [](Request& q) { q.idempotencyKey = "k" + std::string(127, 'x'); }, std::nullopt},
        {"key of 129", [](Request& q) { q.idempotencyKey = "k" + std::string(128, 'x'); }, Failure::invalidRequest},
        {"key upper case", [](Request& q) { q.idempotencyKey = "keyOne"; }, Failure::invalidRequest},
        {"schema", [](Request& q) { q.schema = "x"; }, Failure::invalidRequest},
        {"beta, alpha", setRows({row("agent.beta"), row("agent.alpha")}), Failure::invalidRequest},
        {"alpha, beta, alpha", setRows({row("agent.alpha"), row("agent.beta"), row("agent.alpha")}),
         Failure::invalidRequest},
        {"exact duplicate", setRows({row("agent.alpha"), row("agent.alpha"), row("agent.beta")}),
         Failure::exactDuplicateStableID},
        {"revision only", pair([](Row& r) { r.revision = 2; }), Failure::invalidRequest},
        {"platforms only", pair([](Row& r) { r.supportedPlatforms = {"macos"}; }), Failure::invalidRequest},
        {"owner and subject", pair([](Row& r) {
             r.ownerHandle = "owner.two";
             r.subjectDigest = std::string(64, 'c');
         }),
         Failure::stableIDOwnerConflict},
        {"subject", pair([](Row& r) { r.subjectDigest = std::string(64, 'c'); }), Failure::stableIDSubjectConflict},
        {"source kind", pair([](Row& r) { r.source.kind = "other"; }), Failure::stableIDSourceConflict},
        {"source digest", pair([](Row& r) { r.source.sourceDigest = std::string(64, 'd'); }),
         Failure::stableIDSourceConflict},
        {"provenance", pair([](Row& r) { r.source.provenanceHandle = "handle.two"; }),
         Failure::stableIDProvenanceConflict},
        {"windows, macos", setRows({[] { auto r = row("agent.alpha"); r.supportedPlatforms = {"windows", "macos"}; return r; }()}),
         Failure::invalidRequest},
        {"macos twice", setRows({[] { auto r = row("agent.alpha"); r.supportedPlatforms = {"macos", "macos"}; return r; }()}),
         Failure::invalidRequest},
        {"no platform", setRows({[] { auto r = row("agent.alpha"); r.supportedPlatforms = {}; return r; }()}),
         Failure::invalidRequest},
        {"linux", setRows({[] { auto r = row("agent.alpha"); r.supportedPlatforms = {"linux"}; return r; }()}),
         Failure::invalidRequest},
        {"windows alone", setRows({[] { auto r = row("agent.alpha"); r.supportedPlatforms = {"windows"}; return r; }()}),
         std::nullopt},
        {"family", setRows({[] { auto r = row("agent.alpha"); r.family = "skill"; return r; }()}),
         Failure::invalidRequest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto q = twoRows();
        c.change(q);
        if (c.expected) {
            EXPECT_THROW_CASE(Runtime::validateRequest(q), *c.expected);
        } else {
            EXPECT_NO_THROW(Runtime::validateRequest(q));
        }
    }
}

// A receipt is a pure function of its request and verifies, alone and bound to it; the
// stable-id digest covers only the ids.
TEST(RegistryIdentityValidation, ReceiptAndItsVerification) {
    const auto q = twoRows();
    const auto digest = Runtime::requestDigest(q);
    const auto receipt = Runtime::makeReceipt(q, digest);
    EXPECT_EQ(receipt.stableIDDigest, "ec888edc8f8a7d96347e16587eee0e7f9e18851993bad067cbbc47fa1dc200a8");
    EXPECT_EQ(receipt.receiptID, "receipt." + digest.substr(0, 48));
    EXPECT_EQ(receipt.identifiedAt, kTime);
    EXPECT_EQ(receipt.rowCount, 2);
    EXPECT_EQ(receipt, Runtime::makeReceipt(q, digest));
    EXPECT_TRUE(Runtime::verifyReceipt(receipt));
    EXPECT_TRUE(Runtime::verifyReceipt(receipt, q));

    auto other = q;
    other.correlationID = "corr.two";
    EXPECT_NE(Runtime::requestDigest(other), digest);
    EXPECT_NE(Runtime::makeReceipt(other, Runtime::requestDigest(other)).receiptID, receipt.receiptID);

    const nlohmann::json json = receipt;
    EXPECT_EQ(json.size(), 17u);
    EXPECT_EQ(json.get<NativeAgentRegistryIdentityReceipt>(), receipt);

    auto resign = [](NativeAgentRegistryIdentityReceipt r) {
        r.identityReceiptDigest =
            sha256Hex(PlatformJSON::compactSorted(NativeAgentRegistryIdentityReceiptJSON::unsignedForm(r)));
        return r;
    };
    auto replayed = receipt;
    replayed.receiptReplayed = true;
    EXPECT_FALSE(Runtime::verifyReceipt(replayed));
    EXPECT_FALSE(Runtime::verifyReceipt(resign(replayed)));
    auto effect = receipt;
    effect.noEffect.networkCalled = true;
    EXPECT_FALSE(Runtime::verifyReceipt(resign(effect)));
    auto changed = receipt;
    changed.rowCount = 3;
    EXPECT_FALSE(Runtime::verifyReceipt(changed));
    EXPECT_TRUE(Runtime::verifyReceipt(resign(receipt)));

    const std::vector<std::function<void(Request&)>> edits = {
        [](Request& r) { r.correlationID = "corr.two"; },       [](Request& r) { r.idempotencyKey = "key.two"; },
        [](Request& r) { r.requestedAt = "2026-12-15T23:41:11Z"; }, [](Request& r) { r.discoveryRows[1].revision = 2; },
        [](Request& r) { r.discoveryRows.pop_back(); },          [](Request& r) { r.schema = "x"; },
    };
    for (std::size_t i = 0; i < edits.size(); ++i) {
        SCOPED_TRACE(i);
        auto edited = q;
        edits[i](edited);
        EXPECT_FALSE(Runtime::verifyReceipt(receipt, edited));
    }
}

class RegistryIdentityLedgerTest : public test::SandboxTest {
protected:
    fs::path root() const { return sandbox.work() / "data" / "Tavrix"; }
    fs::path ledger() const { return root() / Runtime::ledgerFileName; }
    Runtime runtime() const { return Runtime(root()); }
};

// Without a root the ledger lives in the user's own data root, not the test root.
TEST_F(RegistryIdentityLedgerTest, DefaultRootIsTheUserDataRoot) {
    EXPECT_EQ(Runtime().root, sandbox.home() / ".local/share" / "Tavrix");
    EXPECT_EQ(runtime().root, root());
}

// The first validation makes the root 0700 and the compact sorted ledger; the same request
// again replays the receipt and the bytes; the same key with other content is refused; keys
// are kept in ascending order; a refused request creates nothing.
TEST_F(RegistryIdentityLedgerTest, KeepsOneReceiptPerKey) {
    auto refused = twoRows();
    refused.requestedAt = "bad";
    EXPECT_THROW_CASE((void)runtime().validate(refused), Failure::invalidRequest);
    EXPECT_FALSE(fs::exists(root().parent_path()));

    const auto q = twoRows();
    const auto receipt = runtime().validate(q);
    EXPECT_EQ(test::fileMode(root()), 0700u);
    EXPECT_EQ(test::fileMode(ledger()), 0600u);
    const auto bytes = test::readFile(ledger());
    EXPECT_NE(bytes.back(), '\n');
    const auto json = nlohmann::json::parse(bytes);
    EXPECT_EQ(PlatformJSON::compactSorted(json), bytes);
    EXPECT_EQ(json["canonical_profile"], "tavrix.canonical_json.sha256.v1");
    EXPECT_EQ(json["records"]["key.one"]["requestDigest"], Runtime::requestDigest(q));
    EXPECT_EQ(json["records"]["key.one"]["receipt"].get<NativeAgentRegistryIdentityReceipt>(), receipt);

    EXPECT_EQ(runtime().validate(q), receipt);
    EXPECT_FALSE(receipt.receiptReplayed);
    EXPECT_EQ(test::readFile(ledger()), bytes);

    auto conflicting = q;
    conflicting.correlationID = "corr.two";
    EXPECT_THROW_CASE((void)runtime().validate(conflicting), Failure::replayConflict);
    EXPECT_EQ(test::readFile(ledger()), bytes);

    (void)runtime().validate(request({row("agent.alpha")}, "key.a"));
    const auto records = nlohmann::json::parse(test::readFile(ledger()))["records"];
    std::vector<std::string> keys;
    for (const auto& [key, value] : records.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"key.a", "key.one"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 1);
}

// A damaged ledger blocks every validation, new keys too, and is never rewritten.
TEST_F(RegistryIdentityLedgerTest, DamagedLedgersTable) {
    (void)runtime().validate(twoRows());
    const auto good = nlohmann::json::parse(test::readFile(ledger()));
    struct Case {
        const char* label;
        std::string text;
        Failure expected;
    };
    auto edited = [&](const std::function<void(nlohmann::json&)>& edit) {
        auto copy = good;
        edit(copy);
        return PlatformJSON::compactSorted(copy);
    };
    const Case cases[] = {
        {"other profile", edited([](auto& j) { j["canonical_profile"] = "other"; }), Failure::storedReceiptInvalid},
        {"foreign key", edited([](auto& j) {
             j["records"]["key.zzz"] = j["records"]["key.one"];
             j["records"].erase("key.one");
         }),
         Failure::storedReceiptInvalid},
        {"wrong request digest", edited([](auto& j) { j["records"]["key.one"]["requestDigest"] = std::string(64, 'f'); }),
         Failure::storedReceiptInvalid},
        {"receipt changed", edited([](auto& j) { j["records"]["key.one"]["receipt"]["row_count"] = 3; }),
         Failure::storedReceiptInvalid},
        {"not JSON", "{", Failure::durabilityFailure},
        {"no records", R"({"canonical_profile":"tavrix.canonical_json.sha256.v1"})", Failure::durabilityFailure},
        {"records not an object", edited([](auto& j) { j["records"] = nlohmann::json::array(); }),
         Failure::durabilityFailure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::writeFile(ledger(), c.text);
        EXPECT_THROW_CASE((void)runtime().validate(twoRows()), c.expected);
        EXPECT_THROW_CASE((void)runtime().validate(request({row("agent.alpha")}, "key.new")), c.expected);
        EXPECT_EQ(test::readFile(ledger()), c.text);
    }
    test::writeFile(ledger(), R"({"canonical_profile":"tavrix.canonical_json.sha256.v1","records":{}})");
    EXPECT_NO_THROW((void)runtime().validate(twoRows()));
}

// A ledger past its byte bound is refused before it is read, for any request, and left as it is.
TEST_F(RegistryIdentityLedgerTest, OversizedLedgerIsNotRead) {
    (void)runtime().validate(twoRows());
    fs::resize_file(ledger(), Runtime::maximumLedgerBytes + 1); // sparse: no real allocation
    EXPECT_THROW_CASE((void)runtime().validate(twoRows()), Failure::durabilityFailure);
    EXPECT_EQ(fs::file_size(ledger()), Runtime::maximumLedgerBytes + 1);
    EXPECT_THROW_CASE((void)runtime().validate(request({row("agent.alpha")}, "key.new")), Failure::durabilityFailure);
    EXPECT_EQ(fs::file_size(ledger()), Runtime::maximumLedgerBytes + 1);
}

// A link at the ledger's name, or a root that is a link, is unsafe whatever it points to.
TEST_F(RegistryIdentityLedgerTest, LinksAreUnsafe) {
    fs::create_directories(root());
    test::writeFile(sandbox.work() / "elsewhere.json", R"({"canonical_profile":"tavrix.canonical_json.sha256.v1","records":{}})");
    fs::create_symlink(sandbox.work() / "elsewhere.json", ledger());
    EXPECT_THROW_CASE((void)runtime().validate(twoRows()), Failure::unsafeFilesystem);
    fs::remove(ledger());
    const auto linked = sandbox.work() / "linked";
    fs::create_directory_symlink(root(), linked);
    EXPECT_THROW_CASE((void)Runtime(linked).validate(twoRows()), Failure::unsafeFilesystem);
    EXPECT_FALSE(fs::exists(ledger()));
}

// Each system call of a validation failing in turn: a typed error, the ledger whole (old or
// new) and no temporary left.
TEST_F(RegistryIdentityLedgerTest, FaultLoopLeavesTheLedgerWhole) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not built in";
    (void)runtime().validate(twoRows());
    const auto before = test::readFile(ledger());
    int n = 0;
    test::forEachInjectedFault<Failure>(
        {Failure::unsafeFilesystem, Failure::durabilityFailure},
        [&] { (void)runtime().validate(request({row("agent.alpha")}, "key.n" + std::to_string(++n))); },
        [&](bool) {
            const auto now = test::readFile(ledger());
            EXPECT_NO_THROW((void)Runtime::decodeLedger(now));
            for (const auto& entry : fs::directory_iterator(root())) {
                EXPECT_EQ(entry.path().filename(), Runtime::ledgerFileName);
            }
        });
    const auto after = Runtime::decodeLedger(test::readFile(ledger()));
    EXPECT_GE(after.records.size(), 2u);
    EXPECT_TRUE(after.records.contains("key.one"));
    (void)before;
}

} // namespace
} // namespace tavrix
