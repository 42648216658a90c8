// Policy preparation: the wrapped request is what gets approved, and it starts only while
// a fresh preparation still yields the approved scope.
#include "runtime/broker/NativePrivacyPolicyStore.hpp"
#include "runtime/broker/NativeSystemTaskExecutionProcessDriver.hpp"
#include "runtime/broker/NativeTaskExecutionPolicyPreparationRuntime.hpp"
#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "support/TestSandbox.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using BrokerFailure = NativeTaskExecutionBrokerError;
using TaskExecutionPolicyPreparationTestsRuntime = NativeTaskExecutionPolicyPreparationRuntime;

// A valid policy block whose wording differs with `edition`.
std::string policyBlock(const std::string& edition) {
    std::string block = std::string(NativeCanonicalBundle::policyHeader) + "\n";
    for (int n = 1; n <= 10; ++n)
        block += "G" + std::to_string(n) + " rule " + std::to_string(n) + "\n";
    return block + "edition " + edition;
}

NativeTaskExecutionRequest textRequest(const std::string& prompt = "Summarise the change") {
    return NativeTaskExecutionRequest::make("task-1", "corr-1", "idem-1", NativeTaskExecutionProvider::codex, prompt,
                                            std::nullopt, std::nullopt, std::nullopt, {60, 65536, 8192}, std::nullopt,
                                            std::nullopt, std::nullopt, NativeTaskExecutionAuthorityMode::readOnly,
                                            std::nullopt);
}

class PolicyPreparationTest : public test::SandboxTest {
  protected:
    PolicyPreparationTest() {
        test::makeDirectory(bin());
        // The fake provider leaves a mark when it runs.
        test::writeFile(bin() / "codex", "#!/bin/sh\n/usr/bin/touch '" + marker().string() + "'\nexit 0\n", 0700);
    }

    fs::path bin() const { return sandbox.work() / "bin"; }
    fs::path marker() const { return sandbox.work() / "provider-started"; }
    NativeTaskExecutionApprovalAuthorityRuntime& authority() { return *broker.approvalAuthority(); }

    std::string policy = policyBlock("1");
    NativeTaskExecutionBrokerRuntime broker{
        std::make_shared<NativeSystemTaskExecutionProcessDriver>(std::vector<fs::path>{sandbox.work() / "bin"})};
    TaskExecutionPolicyPreparationTestsRuntime runtime{broker, [this] { return policy; }};
};

// The effective request carries the policy block, the task marker and the prompt; preparing
// the same request twice gives an equal scope and one pending entry.
TEST_F(PolicyPreparationTest, PreparingTwiceGivesAnEqualScope) {
    const auto first = runtime.prepare(textRequest());
    const auto second = runtime.prepare(textRequest());
    EXPECT_EQ(first, second);
    const std::string wrapped = policy + std::string(NativeCanonicalBundle::taskMarker) + "Summarise the change";
    EXPECT_EQ(runtime.preparedInput(first), wrapped);
    EXPECT_EQ(runtime.preparedRequest(first).prompt, wrapped);
    EXPECT_EQ(first.inputSHA256, sha256Hex(wrapped));
    EXPECT_EQ(first, NativeTaskExecutionApprovalScope::bind(runtime.executionRequest(textRequest())));
    EXPECT_EQ(authority().pending().size(), 1u);
}

// A confirmed preparation starts the stored request once; the scope is spent afterwards.
TEST_F(PolicyPreparationTest, ConfirmAndStartRunsThePreparedRequest) {
    const auto scope = runtime.prepare(textRequest());
    const auto receipt = runtime.confirmAndStart(scope);
    EXPECT_EQ(receipt.state, NativeTaskExecutionState::running);
    EXPECT_EQ(receipt.inputSHA256, scope.inputSHA256);
    for (int i = 0; i < 500 && !isTerminal(broker.poll("task-1").state); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(broker.poll("task-1").state, NativeTaskExecutionState::succeeded);
    EXPECT_TRUE(fs::exists(marker()));
    EXPECT_EQ(authority().receipts().size(), 1u);
    EXPECT_THROW_CASE((void)runtime.confirmAndStart(scope), BrokerFailure::approvalScopeMismatch);
}

// A policy changed between preparation and confirmation stops the run: mismatch, nothing
// pending, no grant, and the provider never starts.
TEST_F(PolicyPreparationTest, ChangedPolicyStopsTheRun) {
    const auto scope = runtime.prepare(textRequest());
    const auto effective = runtime.preparedRequest(scope);
    policy = policyBlock("2");
    EXPECT_THROW_CASE((void)runtime.confirmAndStart(scope), BrokerFailure::approvalScopeMismatch);
    EXPECT_TRUE(authority().pending().empty());
    EXPECT_FALSE(authority().isConfirmed(effective));
    EXPECT_THROW_CASE((void)runtime.preparedRequest(scope), BrokerFailure::approvalScopeMismatch);
    EXPECT_TRUE(broker.entries().empty());
    EXPECT_FALSE(fs::exists(marker()));
}

// Only plain text requests are prepared; refusals store nothing and leave nothing pending.
TEST_F(PolicyPreparationTest, NonTextRequestsAreRefused) {
    struct Row {
        const char* label;
        std::function<void(NativeTaskExecutionRequest&)> change;
        BrokerFailure expected;
    };
    const std::vector<Row> rows{
        {"file scope", [](auto& r) { r.fileScope = NativeScopeDraft{}; },
         BrokerFailure::fileScopeEnforcementUnsupported},
        {"standard input", [](auto& r) { r.standardInput = toBytes("x"); }, BrokerFailure::invalidRequest},
        {"image input",
         [](auto& r) {
             r.imageInput = NativeTaskExecutionImageInput{"/tmp/a.png", std::string(64, 'a')};
         },
         BrokerFailure::invalidRequest},
        {"command profile", [](auto& r) { r.commandProfile = NativeTaskExecutionCommandProfile::drumoRestrictedJSON; },
         BrokerFailure::invalidRequest},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        auto request = textRequest();
        row.change(request);
        EXPECT_THROW_CASE((void)runtime.prepare(request), row.expected);
        EXPECT_TRUE(authority().pending().empty());
    }
    // The policy provider's and the wrapper's errors pass through unchanged.
    policy = "too short";
    EXPECT_THROW_CASE((void)runtime.prepare(textRequest()), NativeInformationPolicyError::invalidPolicy);
    policy = policyBlock("1");
    EXPECT_THROW_CASE((void)runtime.prepare(textRequest(" \n ")), NativeInformationPolicyError::oversizedInput);
    EXPECT_TRUE(authority().pending().empty());
}

// A scope that differs in one field is refused and the stored preparation stays; cancel
// ignores scopes it does not hold and withdraws the one it does.
TEST_F(PolicyPreparationTest, OnlyTheExactScopeIsAccepted) {
    const auto scope = runtime.prepare(textRequest());
    auto altered = scope;
    altered.timeoutSeconds += 1;
    EXPECT_THROW_CASE((void)runtime.confirmAndStart(altered), BrokerFailure::approvalScopeMismatch);
    EXPECT_THROW_CASE((void)runtime.preparedInput(altered), BrokerFailure::approvalScopeMismatch);
    runtime.cancel(altered);
    EXPECT_NO_THROW((void)runtime.preparedInput(scope));
    EXPECT_EQ(authority().pending().size(), 1u);

    runtime.cancel(scope);
    EXPECT_TRUE(authority().pending().empty());
    EXPECT_THROW_CASE((void)runtime.confirmAndStart(scope), BrokerFailure::approvalScopeMismatch);
    EXPECT_FALSE(fs::exists(marker()));
}

// With privacy substitution on, confirmation writes the grant and the broker then refuses the start.
TEST_F(PolicyPreparationTest, PrivacyModeRefusesTheStartAfterConfirmation) {
    NativePrivacyPolicyStore().save(NativePrivacySettings::make(NativePrivacyMode::substitute, {}));
    const auto scope = runtime.prepare(textRequest());
    const auto effective = runtime.preparedRequest(scope);
    EXPECT_THROW_CASE((void)runtime.confirmAndStart(scope), BrokerFailure::privacyPolicyRejected);
    EXPECT_TRUE(authority().isConfirmed(effective));
    EXPECT_THROW_CASE((void)runtime.preparedRequest(scope), BrokerFailure::approvalScopeMismatch);
    EXPECT_FALSE(fs::exists(marker()));
}

} // namespace
} // namespace tavrix
