// verify-artifacts: the request from standard input, the receipt on standard output, exit 0 only
// for a passing receipt; a request the runtime refuses exits 3 with its case.
#include "HostControlProcess.hpp"
#include "runtime/workflow/NativeAgentAcceptanceContract.hpp"
#include "runtime/workflow/NativeArtifactVerificationRuntime.hpp"

#include <regex>

namespace tavrix::test::hostctl {
namespace {

class VerifyArtifactsTest : public HostControlTest {
  protected:
    fs::path root() const { return sandbox.work() / "artifacts"; }
    void SetUp() override {
        makeDirectory(root());
        writeFile(root() / "answer.json", "42\n");
        writeFile(root() / "name.json", "\"tavrix\"");
    }
    // A request whose contract wants 42 in answer.json and "tavrix" in name.json.
    static json request() {
        const NativeAgentAcceptanceContract contract(
            "run-1", "builder",
            {{"c1", "answer", NativeCanonicalJSON::number(42), "exact_json", "file", "alice", "1"},
             {"c2", "name", NativeCanonicalJSON::string("tavrix"), "exact_json", "file", "alice", "1"}});
        json criteria = json::array();
        for (const auto& criterion : contract.criteria())
            criteria.push_back(criterion.toJSON());
        return {{"schema", "tavrix.native_artifact_verification_request.v1"},
                {"run_id", contract.runID()},
                {"role_id", contract.roleID()},
                {"acceptance_sha256", contract.sha256()},
                {"criteria", criteria},
                {"selected_paths", {{"c1", "answer.json"}, {"c2", "name.json"}}}};
    }
    HostControlRun verify(const std::string& input, const fs::path& artifactRoot) const {
        return run({"verify-artifacts", "--artifact-root", artifactRoot}, input);
    }
};

// Matching files: exit 0 and the receipt, its time as ISO 8601 text in UTC; one file holding
// another value: exit 1 with the receipt "fail".
TEST_F(VerifyArtifactsTest, ReceiptDecidesTheExitStatus) {
    const HostControlRun pass = verify(request().dump(), root());
    ASSERT_EQ(pass.exitStatus, 0) << pass.err;
    const json passed = pass.object();
    EXPECT_EQ(passed["status"], "pass");
    const json receipt = passed["receipt"];
    EXPECT_EQ(receipt["schema"], "tavrix.native_artifact_verification.v1");
    EXPECT_EQ(receipt["status"], "pass");
    EXPECT_EQ(receipt["runID"], "run-1");
    EXPECT_EQ(receipt["checks"].size(), 2u);
    EXPECT_EQ(receipt["checks"][0]["reason"], "exact_value_match");
    EXPECT_EQ(receipt["sourceMutated"], false);
    EXPECT_TRUE(
        std::regex_match(receipt["observedAt"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << receipt["observedAt"];
    // The receipt is what the runtime's reader accepts.
    EXPECT_EQ(NativeArtifactVerificationReceipt::fromJSON(receipt,
                                                          NativeArtifactVerificationReceipt::DateForm::iso8601Seconds)
                  .status,
              "pass");
    // The same request through --root.
    EXPECT_EQ(run({"verify-artifacts", "--root", root()}, request().dump()).exitStatus, 0);

    writeFile(root() / "answer.json", "43\n");
    const HostControlRun fail = verify(request().dump(), root());
    EXPECT_EQ(fail.exitStatus, 1);
    EXPECT_EQ(fail.object()["status"], "fail");
    EXPECT_EQ(fail.object()["receipt"]["checks"][0]["reason"], "value_mismatch");
    EXPECT_EQ(fail.object()["receipt"]["checks"][1]["status"], "pass");
}

// Requests the runtime refuses exit 3 with its own case name; the request is read only up to one
// byte past the limit.
TEST_F(VerifyArtifactsTest, RefusedRequests) {
    std::string padded = request().dump();
    padded.insert(1, std::string(NativeArtifactVerificationRuntime::maximumRequestBytes + 1 - padded.size(), ' '));
    ASSERT_EQ(padded.size(), 65537u);
    std::string largest = padded;
    largest.erase(1, 1);
    EXPECT_EQ(verify(largest, root()).exitStatus, 0); // 65,536 bytes are still read whole
    const struct Row {
        const char* label;
        std::string input;
        const char* error;
    } rows[] = {
        {"65,537 bytes", padded, "invalidRequest"},
        {"far too long", std::string(1 << 20, ' '), "invalidRequest"},
        {"empty", "", "invalidRequest"},
        {"41 levels", std::string(41, '['), "invalidRequest"},
        {"seventh key",
         [] {
             json r = request();
             r["extra"] = 1;
             return r.dump();
         }(),
         "invalidRequest"},
        {"other digest",
         [] {
             json r = request();
             r["acceptance_sha256"] = std::string(64, 'a');
             return r.dump();
         }(),
         "selectionMismatch"},
        {"not JSON", "{\"schema\": ", "invalid"},
        {"a fraction", "{\"schema\":1.5}", "unsupportedNumber"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const HostControlRun refused = verify(row.input, root());
        EXPECT_EQ(refused.exitStatus, 3);
        const json object = refused.object();
        EXPECT_EQ(object["status"], "failed");
        EXPECT_EQ(object["error"], row.error) << object;
    }
}

// A root that is a symbolic link is never followed: every check is "root_unavailable" and the
// receipt does not pass; an unsafe root is refused.
TEST_F(VerifyArtifactsTest, RootsThatAreNotPlainFolders) {
    fs::create_directory_symlink(root(), sandbox.work() / "link");
    const HostControlRun linked = verify(request().dump(), sandbox.work() / "link");
    EXPECT_EQ(linked.exitStatus, 1);
    const json receipt = linked.object()["receipt"];
    EXPECT_EQ(receipt["status"], "unknown");
    EXPECT_EQ(receipt["checks"][0]["reason"], "root_unavailable");
    EXPECT_FALSE(receipt.contains("rootIdentitySHA256"));

    const HostControlRun sessions = verify(request().dump(), sandbox.work() / "Sessions");
    EXPECT_EQ(sessions.exitStatus, 3);
    EXPECT_EQ(sessions.object()["error"], "invalidRequest");
}

} // namespace
} // namespace tavrix::test::hostctl
