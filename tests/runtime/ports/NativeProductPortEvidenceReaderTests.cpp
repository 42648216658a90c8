// The product port registry reader: where the file may be, its size, its shape, the function ids
// and their order, and the registry shipped in the runtime bundle.
#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/ports/NativeProductPortEvidenceReader.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tavrix::NativeProductPortEvidenceReaderTests {
namespace {

namespace fs = std::filesystem;
using JSON = nlohmann::json;
using Reader = NativeProductPortEvidenceFailure;
namespace R = NativeProductPortEvidenceReader;

// A port that meets each rule, with just the ids left open, so a refusal in a test points at what
// that test changed.
JSON registryPort(std::vector<std::string> ids) {
    return {{"function_ids", ids},      {"status", "pass_source_port"},     {"sources", {"src/a.cpp"}},
            {"tests", {"tests/a.cpp"}}, {"invariants", {"grants nothing"}}, {"claim_boundary", "source only"}};
}

// A vector turns into a JSON array even when it is empty, so passing no ports gives "ports": []
// and tests the count, not the type.
JSON registry(std::vector<JSON> ports) {
    return {{"schema", "tavrix.product_port_evidence.v1"}, {"ports", std::move(ports)}};
}

class ProductPortEvidenceReaderTest : public test::SandboxTest {
  protected:
    // Tests that load several documents reuse the default name, so each one replaces the last;
    // pass another name where two files must exist together.
    fs::path place(std::string_view bytes, const char* name = "product-port-evidence.json") {
        const fs::path path = sandbox.work() / name;
        test::writeFile(path, bytes);
        return path;
    }
    // Writes the bytes exactly as given, which the size and syntax tests rely on. loadJSON goes
    // through here with the compact text of a document.
    NativeProductPortEvidenceProjection loadText(std::string_view bytes) { return R::load(place(bytes)); }
    NativeProductPortEvidenceProjection loadJSON(const JSON& document) { return loadText(document.dump()); }
};

// Nothing to read at the location, or nothing that is a regular file, is resourceMissing; a FIFO
// never blocks the read.
TEST_F(ProductPortEvidenceReaderTest, MissingOrNonRegularResource) {
    // No location, no file and no parent folder end in the same case, so a caller handles them
    // alike.
    EXPECT_THROW_CASE((void)R::load(std::nullopt), Reader::resourceMissing);
    EXPECT_THROW_CASE((void)R::load(sandbox.work() / "absent.json"), Reader::resourceMissing);
    EXPECT_THROW_CASE((void)R::load(sandbox.work() / "no-folder" / "absent.json"), Reader::resourceMissing);

    const fs::path folder = test::makeDirectory(sandbox.work() / "folder.json");
    EXPECT_THROW_CASE((void)R::load(folder), Reader::resourceMissing);

    const fs::path fifo = sandbox.work() / "fifo.json";
    // Opening a FIFO for reading normally waits for a writer, and none exists here, so a reader
    // that simply opened it would hang the test. ASSERT stops the test if the FIFO could not be
    // made, since the next check would then prove nothing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW_CASE((void)R::load(fifo), Reader::resourceMissing);

    // The link points to a good file, and that file loads under its own name in the last line, so
    // the refusal is down to the link and not to the content.
    const fs::path valid = place(registry({registryPort({"F1.1"})}).dump(), "valid.json");
    const fs::path link = sandbox.work() / "link.json";
    fs::create_symlink(valid, link);
    EXPECT_THROW_CASE((void)R::load(link), Reader::resourceMissing);
    EXPECT_EQ(R::load(valid).portCount, 1);
}

// Empty and non-object files are refused; exactly 262,144 bytes decode and one byte more is
// refused by size alone.
TEST_F(ProductPortEvidenceReaderTest, SizeBoundAndEmptyFiles) {
    // These files exist and can be read, so they count as an invalid registry and not as a missing
    // resource.
    EXPECT_THROW_CASE((void)loadText(""), Reader::invalidRegistry);
    EXPECT_THROW_CASE((void)loadText("[]"), Reader::invalidRegistry);
    EXPECT_THROW_CASE((void)loadText("{"), Reader::invalidRegistry);

    const std::string compact = registry({registryPort({"F1.1"})}).dump();
    std::string exact = compact;
    // Blanks after the closing brace are legal JSON, so padding changes the size and nothing else.
    // The same holds for the one extra blank below, which leaves the bound as the sole reason for
    // that refusal.
    exact.append(R::maximumBytes - compact.size(), ' ');
    // Pins the limit as a number, so that changing the constant is noticed here instead of moving
    // the test along with it.
    ASSERT_EQ(exact.size(), 262'144U);
    EXPECT_EQ(loadText(exact).functionIDs, (std::vector<std::string>{"F1.1"}));
    EXPECT_THROW_CASE((void)loadText(exact + " "), Reader::invalidRegistry);
}

// Function ids come out once each, ordered by their numbers rather than their text.
TEST_F(ProductPortEvidenceReaderTest, FunctionIDsInNumericOrder) {
    // The ids are mixed across ports to show that the order covers the whole file. As text,
    // "F10.1" would come before "F2.9" and "F2.10" before "F2.9"; by number 2 is less than 10, and
    // 9 less than 10.
    const auto projection = loadJSON(registry({registryPort({"F10.1", "F2.10"}), registryPort({"F2.9", "F1.1"})}));
    EXPECT_EQ(projection.functionIDs, (std::vector<std::string>{"F1.1", "F2.9", "F2.10", "F10.1"}));
    // Counts ports, not ids: two ports hold the four ids.
    EXPECT_EQ(projection.portCount, 2);
    EXPECT_EQ(projection.schema, "tavrix.product_port_evidence.v1");
    EXPECT_EQ(projection.status, "source_ports_registry_loaded");
    EXPECT_EQ(projection.claimBoundary, "Bundled registry is source evidence only; runtime invocation, provider "
                                        "effect, and human outcome remain unproven.");
    // Loading a registry leaves these three claims false, in line with the boundary text above.
    EXPECT_FALSE(projection.runtimeInvocationProven);
    EXPECT_FALSE(projection.providerEffectProven);
    EXPECT_FALSE(projection.humanOutcomeProven);
    // Projections compare by every field: the same ids spread over two ports differently are equal,
    // the same ids in one port are not (the port count differs).
    EXPECT_EQ(projection, loadJSON(registry({registryPort({"F2.10", "F1.1"}), registryPort({"F10.1", "F2.9"})})));
    EXPECT_NE(projection, loadJSON(registry({registryPort({"F2.10", "F1.1", "F10.1", "F2.9"})})));

    EXPECT_TRUE(R::precedes("F9.3", "F10.1"));
    EXPECT_FALSE(R::precedes("F10.1", "F9.3"));
    // "F1.2" and "F01.2" hold the same numbers, so neither comes before the other. Sorting needs
    // this: an order in which each preceded the other would break std::sort's requirements.
    EXPECT_FALSE(R::precedes("F1.2", "F01.2"));
    EXPECT_FALSE(R::precedes("F01.2", "F1.2"));
}

// The id pattern, exactly: one or two digits on each side of one dot after a capital F.
TEST_F(ProductPortEvidenceReaderTest, FunctionIDPattern) {
    // Zero and leading zeros are allowed. Each id is tried on the check itself and inside a file,
    // so the two cannot drift apart.
    for (const char* id : {"F1.2", "F12.34", "F0.0", "F01.2"}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(R::isFunctionID(id));
        EXPECT_NO_THROW((void)loadJSON(registry({registryPort({id})})));
    }
    // Three digits fail on either side of the dot, and a blank before or a line feed after shows
    // that the whole text must match, not a part of it.
    for (const char* id :
         {"F123.1", "f1.2", "F1", "F1.2.3", "G1.2", "F1.a", "F1.", "F.1", "F1.2\n", " F1.2", "F1.234"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(R::isFunctionID(id));
        EXPECT_THROW_CASE((void)loadJSON(registry({registryPort({id})})), Reader::invalidRegistry);
    }
}

// Counts: 1 to 64 ports, 1 to 16 ids a port, no id twice in the file.
TEST_F(ProductPortEvidenceReaderTest, PortAndIDCounts) {
    // Gives F0.1, F1.1 and so on. Even the 65th, F64.1, is a well-formed and distinct id, so the
    // refusal at 65 can come from the count alone.
    const auto manyPorts = [](int count) {
        std::vector<JSON> ports;
        for (int i = 0; i < count; ++i)
            ports.push_back(registryPort({"F" + std::to_string(i) + ".1"}));
        return registry(std::move(ports));
    };
    // Works the same way within one port: 17 ids run from F1.0 to F1.16, and each of them is valid
    // by itself.
    const auto manyIDs = [](int count) {
        std::vector<std::string> ids;
        for (int i = 0; i < count; ++i)
            ids.push_back("F1." + std::to_string(i));
        return registry({registryPort(std::move(ids))});
    };
    EXPECT_EQ(loadJSON(manyPorts(64)).portCount, 64);
    EXPECT_EQ(loadJSON(manyIDs(16)).functionIDs.size(), 16U);
    // The repeat rows stay well inside the count limits, and repeats are refused instead of being
    // merged, whether they fall in one port or in two.
    const struct {
        const char* label;
        JSON document;
    } refused[] = {
        {"no port", manyPorts(0)},
        {"65 ports", manyPorts(65)},
        {"17 ids", manyIDs(17)},
        {"no id", manyIDs(0)},
        {"repeat across ports", registry({registryPort({"F1.1"}), registryPort({"F1.1"})})},
        {"repeat in one port", registry({registryPort({"F1.1", "F1.1"})})},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE((void)loadJSON(row.document), Reader::invalidRegistry);
    }
}

// Every key is required with its exact type and rule; keys the format does not name are ignored.
TEST_F(ProductPortEvidenceReaderTest, ShapeRules) {
    // Replaces or removes one key of a valid port. A discarded value is the signal to remove,
    // because null has to remain usable as a real value, as in the "sources null" row.
    const auto changed = [](const char* key, JSON value) {
        JSON port = registryPort({"F1.1"});
        if (value.is_discarded()) {
            port.erase(key);
        } else {
            port[key] = std::move(value);
        }
        return registry({port});
    };
    const JSON missing(JSON::value_t::discarded);
    // Each row breaks one rule, at the level of a list element, a port or the whole document. The
    // status must match to the character, and a list with one wrong element is refused as a whole.
    const struct {
        const char* label;
        JSON document;
    } refused[] = {
        {"status with a trailing blank", changed("status", "pass_source_port ")},
        {"status missing", changed("status", missing)},
        {"status a number", changed("status", 1)},
        {"function_ids an object", changed("function_ids", JSON::object())},
        {"function id a number", changed("function_ids", JSON::array({1}))},
        {"sources empty", changed("sources", JSON::array())},
        {"sources null", changed("sources", nullptr)},
        {"sources holding a number", changed("sources", JSON::array({"a", 2}))},
        {"tests missing", changed("tests", missing)},
        {"invariants a string", changed("invariants", "x")},
        {"claim_boundary empty", changed("claim_boundary", "")},
        {"claim_boundary false", changed("claim_boundary", false)},
        {"wrong schema", JSON{{"schema", "tavrix.product_port_evidence.v2"}, {"ports", {registryPort({"F1.1"})}}}},
        {"schema missing", JSON{{"ports", {registryPort({"F1.1"})}}}},
        {"ports an object", JSON{{"schema", "tavrix.product_port_evidence.v1"}, {"ports", JSON::object()}}},
        {"port a string", JSON{{"schema", "tavrix.product_port_evidence.v1"}, {"ports", {"F1.1"}}}},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE((void)loadJSON(row.document), Reader::invalidRegistry);
    }

    // A single blank is enough for claim_boundary; the empty text in the table above is what the
    // rule refuses.
    JSON extra = changed("claim_boundary", " ");
    // Unknown keys are tried at both levels, in the document and inside a port, and with nested
    // values.
    extra["note"] = {{"anything", JSON::array({1, nullptr})}};
    extra["ports"][0]["owner"] = 7;
    EXPECT_EQ(loadJSON(extra).functionIDs, (std::vector<std::string>{"F1.1"}));
}

// A file nested far past any sensible depth is refused like malformed JSON, without recursing.
TEST_F(ProductPortEvidenceReaderTest, DeepNestingIsRefused) {
    // The text is built by hand at about 200,000 bytes, below the 262,144 limit, so the size check
    // does not cut the test short. A parser that called itself for each of the 100,000 levels
    // could exhaust the stack and end the whole run instead of throwing.
    std::string deep = R"({"schema":"tavrix.product_port_evidence.v1","ports":[],"x":)";
    deep.append(100'000, '[');
    deep.append(100'000, ']');
    deep.push_back('}');
    EXPECT_THROW_CASE((void)loadText(deep), Reader::invalidRegistry);
}

// The registry in the runtime bundle loads, with real files behind every port.
TEST_F(ProductPortEvidenceReaderTest, ShippedRegistryLoads) {
    const auto location = NativeCanonicalBundle::file(R::resourceName);
    // The location is dereferenced further down, so the test must stop here if the bundle has no
    // such file.
    ASSERT_TRUE(location.has_value());
    const auto projection = R::load(location);
    EXPECT_EQ(projection.status, "source_ports_registry_loaded");
    EXPECT_EQ(projection.claimBoundary, "Bundled registry is source evidence only; runtime invocation, provider "
                                        "effect, and human outcome remain unproven.");
    // A lower bound and not an exact count, so ports can be added without touching this test.
    EXPECT_GE(projection.portCount, 20);
    // Uses the reader's own order; a plain text comparison would reject a correct list such as
    // F2.9, F2.10.
    EXPECT_TRUE(std::is_sorted(projection.functionIDs.begin(), projection.functionIDs.end(),
                               [](const std::string& a, const std::string& b) { return R::precedes(a, b); }));

    // Parsed again from the raw file, because the check below needs the source and test paths of
    // each port.
    const JSON shipped = JSON::parse(test::readFile(*location));
    // The paths in the registry must be relative: joining an absolute path to this root would drop
    // the root and look elsewhere.
    const fs::path sourceRoot = TAVRIX_TEST_SOURCE_DIR;
    for (const JSON& port : shipped.at("ports")) {
        for (const char* key : {"sources", "tests"}) {
            for (const JSON& file : port.at(key)) {
                SCOPED_TRACE(file.get<std::string>());
                // EXPECT lets the loop go on, so one run names each path that does not lead to a
                // file.
                EXPECT_TRUE(fs::is_regular_file(sourceRoot / file.get<std::string>()));
            }
        }
    }
}

} // namespace
} // namespace tavrix::NativeProductPortEvidenceReaderTests
