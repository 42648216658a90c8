// Artifact verification: two bounded reads through a held root, exact value comparison,
// recorded per-file outcomes, thrown request errors and the receipt's fixed fields.
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"
#include "runtime/workflow/NativeArtifactVerificationRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace tavrix::NativeArtifactVerificationRuntimeTests {
namespace {

using J = nlohmann::json;
using VE = NativeArtifactVerificationError;
using Receipt = NativeArtifactVerificationReceipt;
namespace Runtime = NativeArtifactVerificationRuntime;
namespace fs = std::filesystem;

// An exception that is not an Error<E> passes the handler and escapes to the test, which gtest
// reports as a failure. A body that returns normally is caught by ADD_FAILURE, so a check that
// silently stops throwing cannot pass.
template <class E>
void expectFailure(const std::function<void()>& body, E expected) {
    try {
        body();
        ADD_FAILURE() << "no failure";
    } catch (const Error<E>& error) {
        EXPECT_EQ(error.code(), expected);
    }
}

// The braces fill the struct by position, so the seven values must stay in the order of its
// fields. The id is the key used in selected paths, while the artifact name is the key used for
// snapshot values.
NativeAgentAcceptanceCriterion criterion(const std::string& id, const std::string& artifact,
                                         NativeCanonicalJSON expected) {
    return {id, artifact, std::move(expected), "exact_json", "file", "alice", "1"};
}

NativeAgentAcceptanceContract contract() {
    return NativeAgentAcceptanceContract("run-1", "builder",
                                         {criterion("c1", "answer", NativeCanonicalJSON::number(42))});
}

class ArtifactVerification : public test::SandboxTest {
  protected:
    fs::path root() const { return sandbox.work() / "artifacts"; }
    void SetUp() override { test::makeDirectory(root()); }
    void write(const std::string& name, std::string_view text) { test::writeFile(root() / name, text); }
    // Passes the contract's own digest, so the digest check cannot be what decides these cases. It
    // goes through observe because that call takes the hook, which lets a test alter the disk
    // between the two reads.
    Receipt verify(const Runtime::SelectedPaths& paths, const Runtime::Hook& hook = nullptr) {
        const auto c = contract();
        return Runtime::observe(c, c.sha256(), root(), paths, hook);
    }
};

// A file holding the expected value passes with its digest and size; a text of the same digits fails.
TEST_F(ArtifactVerification, ExactValues) {
    write("a.json", "42");
    const auto pass = verify({{"c1", "a.json"}});
    EXPECT_EQ(pass.status, "pass");
    ASSERT_EQ(pass.checks.size(), 1U);
    EXPECT_EQ(pass.checks[0].reason, "exact_value_match");
    // The digest and the byte count describe the raw bytes of the file, here the two characters 4
    // and 2, not the parsed value.
    EXPECT_EQ(pass.checks[0].fileSHA256, sha256Hex(std::string_view("42")));
    EXPECT_EQ(pass.checks[0].byteCount, 2);
    EXPECT_TRUE(pass.rootIdentitySHA256);
    EXPECT_EQ(pass.runID, "run-1");

    // The quotes are part of the file, so it parses as a JSON string and differs in type from the
    // expected number 42.
    write("b.json", "\"42\"");
    const auto failed = verify({{"c1", "b.json"}});
    EXPECT_EQ(failed.status, "fail");
    EXPECT_EQ(failed.checks[0].reason, "value_mismatch");
    // A mismatch is found after a complete read, so the digest of the rejected bytes is still
    // recorded.
    EXPECT_TRUE(failed.checks[0].fileSHA256);
}

// Per-file problems are recorded, never thrown.
TEST_F(ArtifactVerification, RecordedOutcomes) {
    write("line.json", "42\n");
    // Leading spaces are legal JSON and leave the value at 42, so only the length matters in these
    // two files: 4094 + 2 = 4096 bytes is still read, while 4095 + 2 = 4097 is refused as
    // unreadable before its value counts.
    write("exact.json", std::string(4094, ' ') + "42");
    write("big.json", std::string(4095, ' ') + "42");
    write("empty.json", "");
    write("spaces.json", "   ");
    // The link points to line.json, which passes in the same table, so its failure comes from
    // being a link and not from the content behind it.
    fs::create_symlink(root() / "line.json", root() / "link.json");
    const struct {
        const char* path;
        const char* reason;
    } cases[] = {
        {"line.json", "exact_value_match"},   {"exact.json", "exact_value_match"}, {"big.json", "read_unavailable"},
        {"link.json", "read_unavailable"},    {"empty.json", "invalid_json"},      {"spaces.json", "invalid_json"},
        {"missing.json", "read_unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(verify({{"c1", c.path}}).checks.at(0).reason, c.reason);
    }
    // A criterion without a selected path still gets its own check in the receipt; the list of
    // checks does not shrink to the selection.
    const auto none = verify({});
    EXPECT_EQ(none.status, "unknown");
    EXPECT_EQ(none.checks.at(0).reason, "not_selected");
}

// A missing root gives every check "root_unavailable" and no root identity.
TEST_F(ArtifactVerification, MissingRoot) {
    const auto c = contract();
    // The root's parent exists and only the last directory is absent. The check names the root as
    // the cause, not the file below it, and the call returns a receipt instead of throwing.
    const auto receipt = Runtime::verify(c, c.sha256(), root() / "absent", {{"c1", "a.json"}});
    EXPECT_EQ(receipt.status, "unknown");
    EXPECT_EQ(receipt.checks.at(0).reason, "root_unavailable");
    EXPECT_FALSE(receipt.rootIdentitySHA256);
}

// Changes between the two reads: a rewritten file, a swapped root.
TEST_F(ArtifactVerification, ChangesBetweenReads) {
    write("a.json", "42");
    // The new text is also two bytes long, so a comparison of sizes alone would miss this change.
    const auto rewritten = verify({{"c1", "a.json"}}, [&] { write("a.json", "43"); });
    EXPECT_EQ(rewritten.checks.at(0).reason, "file_changed");

    // Each hook leaves the file altered or gone, so it is written anew to make the first read of
    // the next case succeed.
    write("a.json", "42");
    const auto removed = verify({{"c1", "a.json"}}, [&] { fs::remove(root() / "a.json"); });
    EXPECT_EQ(removed.checks.at(0).reason, "readback_unavailable");

    write("a.json", "42");
    // The bytes stay the same and only the file times move, so the outcome depends on file
    // metadata as well as on content.
    const auto touched = verify({{"c1", "a.json"}}, [&] { test::setFileTimes(root() / "a.json", 1'000'000, 7); });
    EXPECT_EQ(touched.checks.at(0).reason, "file_changed");

    write("a.json", "42");
    // The new directory has the same path and an identical a.json, so only the identity of the
    // directory itself can reveal the swap. The receipt keeps a root identity here, unlike the one
    // for a root that was missing from the start.
    const auto swapped = verify({{"c1", "a.json"}}, [&] {
        fs::rename(root(), sandbox.work() / "old");
        test::makeDirectory(root());
        write("a.json", "42");
    });
    EXPECT_EQ(swapped.status, "unknown");
    EXPECT_EQ(swapped.checks.at(0).reason, "root_changed");
    EXPECT_TRUE(swapped.rootIdentitySHA256);
}

// Thrown request errors: digest, unknown key, unsafe components, decomposed letters.
TEST_F(ArtifactVerification, RequestErrors) {
    const auto c = contract();
    // The digest has the usual 64 hex characters, so it is refused for not matching the contract
    // and not for its form.
    expectFailure([&] { (void)Runtime::verify(c, std::string(64, '0'), root(), {}); }, VE::selectionMismatch);
    expectFailure([&] { (void)Runtime::verify(c, c.sha256(), root(), {{"c9", "a.json"}}); }, VE::selectionMismatch);
    // The name is refused in any letter case, both in the root and in a selected path. Neither
    // path exists on disk, yet the result is a thrown error and not a recorded outcome as for a
    // missing root.
    expectFailure([&] { (void)Runtime::verify(c, c.sha256(), root() / "SeSsIoNs", {}); }, VE::invalidRequest);
    expectFailure(
        [&] {
            (void)Runtime::verify(c, c.sha256(), root(), {{"c1", "Sessions/a.json"}});
        },
        VE::invalidRequest);
    // The letter e followed by the bytes CC 81, a combining acute accent in UTF-8, is the
    // decomposed form; the composed letter would be C3 A9. The full stop also ends the hex escape,
    // which would swallow a following hex digit.
    expectFailure(
        [&] {
            (void)Runtime::verify(c, c.sha256(), root(), {{"c1", "e\xCC\x81.json"}});
        },
        VE::invalidRequest);
    expectFailure([&] { (void)Runtime::verify(c, c.sha256(), "relative", {}); }, VE::invalidRequest);
}

// One "fail" makes the receipt fail; an "unknown" without a "fail" makes it unknown.
TEST_F(ArtifactVerification, ReceiptStatus) {
    // The fixture's verify helper is bound to the contract with one criterion, so this test calls
    // the runtime directly. In the last case c2 has no path, which alone turns a passing c1 into
    // an unknown receipt.
    const NativeAgentAcceptanceContract two("run-1", "builder",
                                            {criterion("c1", "answer", NativeCanonicalJSON::number(42)),
                                             criterion("c2", "other", NativeCanonicalJSON::number(42))});
    write("a.json", "42");
    write("b.json", "7");
    const struct {
        const char* label;
        Runtime::SelectedPaths paths;
        const char* status;
    } cases[] = {
        {"all pass", {{"c1", "a.json"}, {"c2", "a.json"}}, "pass"},
        {"one fail", {{"c1", "a.json"}, {"c2", "b.json"}}, "fail"},
        {"fail and unknown", {{"c1", "missing.json"}, {"c2", "b.json"}}, "fail"},
        {"one unknown", {{"c1", "a.json"}}, "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Runtime::verify(two, two.sha256(), root(), c.paths).status, c.status);
    }
}

// A snapshot freezes the expected values of a passing receipt only.
TEST_F(ArtifactVerification, InputSnapshot) {
    // Two criteria share the artifact "answer" and one has "title". Asking for "answer" is refused
    // below even though both criteria expect 42 and both files match, so a requested name must
    // belong to a single criterion.
    const NativeAgentAcceptanceContract two("run-1", "builder",
                                            {criterion("c1", "answer", NativeCanonicalJSON::number(42)),
                                             criterion("c2", "answer", NativeCanonicalJSON::number(42)),
                                             criterion("c3", "title", NativeCanonicalJSON::string("x"))});
    write("a.json", "42");
    write("t.json", "\"x\"");
    write("bad.json", "1");
    const Runtime::SelectedPaths all{{"c1", "a.json"}, {"c2", "a.json"}, {"c3", "t.json"}};
    const auto snapshot = Runtime::verifyInputSnapshot(two, two.sha256(), root(), all, {"title"});
    EXPECT_EQ(snapshot.receipt.status, "pass");
    EXPECT_EQ(snapshot.values.at("title"), NativeCanonicalJSON::string("x"));
    expectFailure([&] { (void)Runtime::verifyInputSnapshot(two, two.sha256(), root(), all, {"answer"}); },
                  VE::selectionMismatch);
    expectFailure([&] { (void)Runtime::verifyInputSnapshot(two, two.sha256(), root(), all, {}); },
                  VE::selectionMismatch);
    // The two remaining failures differ in code: a requested artifact whose criterion has no
    // selected path is a selection mismatch, while a selected file with the wrong value, here 1
    // instead of "x", is an invalid request.
    expectFailure(
        [&] {
            (void)Runtime::verifyInputSnapshot(two, two.sha256(), root(), {{"c1", "a.json"}, {"c2", "a.json"}},
                                               {"title"});
        },
        VE::selectionMismatch);
    expectFailure(
        [&] {
            (void)Runtime::verifyInputSnapshot(two, two.sha256(), root(),
                                               {{"c1", "a.json"}, {"c2", "a.json"}, {"c3", "bad.json"}}, {"title"});
        },
        VE::invalidRequest);
}

// Builds a valid request with six top-level keys that the tests then damage one at a time. The
// braces around the single criterion give an array of one element, while the list of pairs under
// selected_paths gives an object.
J request(const NativeAgentAcceptanceContract& c) {
    return {{"schema", "tavrix.native_artifact_verification_request.v1"},
            {"run_id", c.runID()},
            {"role_id", c.roleID()},
            {"acceptance_sha256", c.sha256()},
            {"criteria", {c.criteria().at(0).toJSON()}},
            {"selected_paths", {{"c1", "a.json"}}}};
}

// Requests: bounds on the raw bytes, exact key sets, the schema and the contract digest.
TEST_F(ArtifactVerification, Requests) {
    write("a.json", "42");
    const auto c = contract();
    EXPECT_EQ(Runtime::verifyRequest(toBytes(request(c).dump()), root()).status, "pass");

    auto padded = request(c).dump();
    // The spaces go in just after the opening brace, where JSON allows them, and bring the request
    // to exactly the maximum size. One more space in front then exceeds the limit without changing
    // the meaning. The request must start out shorter than the maximum, or the subtraction would
    // wrap around.
    padded.insert(1, std::string(Runtime::maximumRequestBytes - padded.size(), ' '));
    EXPECT_EQ(Runtime::verifyRequest(toBytes(padded), root()).status, "pass");
    expectFailure([&] { (void)Runtime::verifyRequest(toBytes(" " + padded), root()); }, VE::invalidRequest);
    expectFailure([&] { (void)Runtime::verifyRequest(toBytes(std::string(41, '[')), root()); }, VE::invalidRequest);
    auto bracketsInText = request(c);
    // Changing the author makes the criterion disagree with acceptance_sha256, which was computed
    // before the edit. The 50 brackets exceed the 41 refused above, so reaching the mismatch shows
    // they were not counted.
    bracketsInText["criteria"][0]["author"] = std::string(50, '[');
    // Brackets inside a text are not nesting: the request reaches the digest check.
    expectFailure([&] { (void)Runtime::verifyRequest(toBytes(bracketsInText.dump()), root()); }, VE::selectionMismatch);

    struct Row {
        const char* label;
        std::function<void(J&)> edit;
        VE expected;
    };
    const std::vector<Row> rows{
        {"no schema", [](J& r) { r.erase("schema"); }, VE::invalidRequest},
        {"seventh key", [](J& r) { r["extra"] = 1; }, VE::invalidRequest},
        {"other schema", [](J& r) { r["schema"] = "x"; }, VE::invalidRequest},
        {"eighth criterion key", [](J& r) { r["criteria"][0]["extra"] = 1; }, VE::invalidRequest},
        {"wrong digest", [](J& r) { r["acceptance_sha256"] = std::string(64, 'a'); }, VE::selectionMismatch},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // A fresh request for each row keeps one edit from hiding the effect of the next.
        auto r = request(c);
        row.edit(r);
        expectFailure([&] { (void)Runtime::verifyRequest(toBytes(r.dump()), root()); }, row.expected);
    }
    expectFailure([&] { (void)Runtime::verifyRequest(Bytes{}, root()); }, VE::invalidRequest);
    // This error carries the JSON reader's own code type, not a VE value, so it is matched by
    // exception type.
    EXPECT_THROW((void)Runtime::verifyRequest(toBytes(R"({"schema":1.5})"), root()), Error<NativeHandoffJSONInvalid>);
}

// A criterion expecting JSON null is read from a request, and a file holding null passes it
// while a file holding 0 does not.
TEST_F(ArtifactVerification, NullExpectedValue) {
    const NativeAgentAcceptanceContract c("run-1", "builder", {criterion("c1", "answer", NativeCanonicalJSON::null())});
    ASSERT_TRUE(request(c)["criteria"][0]["expected"].is_null());
    write("a.json", "null");
    const auto passed = Runtime::verifyRequest(toBytes(request(c).dump()), root());
    EXPECT_EQ(passed.status, "pass");
    EXPECT_EQ(passed.checks.at(0).reason, "exact_value_match");
    // The number 0 is a different value from null, so the receipt fails instead of becoming
    // unknown.
    write("a.json", "0");
    EXPECT_EQ(Runtime::verifyRequest(toBytes(request(c).dump()), root()).status, "fail");
}

// The receipt's constants are set on reading; both date forms round-trip to their precision.
TEST_F(ArtifactVerification, ReceiptJSON) {
    write("a.json", "42");
    const auto receipt = verify({{"c1", "a.json"}});
    auto json = receipt.toJSON(Receipt::DateForm::iso8601Seconds);
    EXPECT_TRUE(json.at("observedAt").is_string());
    // Both fields are falsified in the JSON to show that reading ignores what was stored there.
    json["sourceMutated"] = true;
    json["schema"] = "other";
    const auto read = Receipt::fromJSON(json, Receipt::DateForm::iso8601Seconds);
    EXPECT_FALSE(read.sourceMutated);
    EXPECT_EQ(read.schema, Receipt::schemaValue);
    EXPECT_EQ(read.checks, receipt.checks);
    // The text form keeps whole seconds, so both sides are rounded down first: a time ending in
    // 5.7 seconds comes back as 5 and still compares equal.
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(read.observedAt),
              std::chrono::floor<std::chrono::seconds>(receipt.observedAt));
    const auto numeric = receipt.toJSON();
    EXPECT_TRUE(numeric.at("observedAt").is_number());
    // Writing and reading both use the default date form here; the two calls must agree on it. The
    // numeric form is compared within a millisecond and not for exact equality.
    const auto back = Receipt::fromJSON(numeric);
    EXPECT_EQ(back.rootIdentitySHA256, receipt.rootIdentitySHA256);
    EXPECT_LT(std::chrono::abs(back.observedAt - receipt.observedAt), std::chrono::milliseconds(1));
}

} // namespace
} // namespace tavrix::NativeArtifactVerificationRuntimeTests
