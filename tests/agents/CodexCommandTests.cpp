// The restricted Codex command lines, as the project responder and the Drumo model attempt hand
// them to the broker: Codex takes every argument and override (it gets as far as asking for a
// login), and every feature the lines switch off is one Codex 0.177.3 has.
#include "AgentProgramHarness.hpp"
#include "runtime/broker/NativeDrumoCodexCommand.hpp"
#include "runtime/broker/NativeSystemTaskExecutionProcessDriver.hpp"
#include "runtime/broker/NativeTaskExecutionBrokerRuntime.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/host/NativeConnectionDetector.hpp"

#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <thread>

namespace tavrix::test::agents {
namespace {

// Under --ignore-user-config no setting of the person's reaches Codex, and Codex 0.177.3 then
// sends its metrics to its own collector (reaching only the catcher here).
const std::vector<std::string> codexMetricsCollector{"ab.chatgpt.com:443"};

class RealCodexCommandLines : public AgentProgramTest {
  protected:
    // Starts the request through a broker over the system process driver (no approval: the
    // command line is what is met here) and polls it to its end.
    NativeTaskExecutionReceipt runThroughBroker(NativeTaskExecutionRequest request) {
        NativeTaskExecutionBrokerRuntime broker(std::make_shared<NativeSystemTaskExecutionProcessDriver>(
                                                    NativeConnectionDetector::defaultExecutableSearchPaths()),
                                                nullptr, NativePrivacyPolicyStore(),
                                                NativeTaskExecutionApprovalPolicy::automaticForTests);
        request.correlationID = request.taskID;
        request.provider = NativeTaskExecutionProvider::codex;
        request.workingDirectory = sandbox.work();
        request.limits = NativeTaskExecutionLimits{120, 65536, 65536};
        auto receipt = broker.start(request);
        while (receipt.state == NativeTaskExecutionState::running) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            receipt = broker.poll(request.taskID);
        }
        return receipt;
    }

    static void expectReachedTheLogin(const NativeTaskExecutionReceipt& receipt) {
        const std::string printed = receipt.stdout_.text + receipt.stderr_.text;
        EXPECT_EQ(receipt.state, NativeTaskExecutionState::failed) << printed;
        EXPECT_EQ(receipt.exitCode, std::optional<std::int32_t>(1)) << printed;
        EXPECT_NE(printed.find("Not logged in"), std::string::npos) << printed;
        for (const char* sign : {"unexpected argument", "Usage:", "unknown feature", "unknown configuration"})
            EXPECT_EQ(printed.find(sign), std::string::npos) << sign << "\n" << printed;
    }

    static NativeTaskExecutionRequest responderRequest() {
        NativeTaskExecutionRequest request;
        request.taskID = "project-responder-" + Uuid::random().lowercaseString();
        request.idempotencyKey = request.taskID;
        request.prompt = "sessionless project representative request";
        request.standardInput = toBytes("Tavrix responder question: what does this folder hold?");
        request.commandProfile = NativeTaskExecutionCommandProfile::projectResponderStdin;
        request.authorityMode = NativeTaskExecutionAuthorityMode::readOnly;
        return request;
    }

    static NativeTaskExecutionRequest drumoRequest() {
        NativeTaskExecutionRequest request;
        request.taskID = "drumo-attempt-" + Uuid::random().lowercaseString();
        request.idempotencyKey = request.taskID;
        request.prompt = "Tavrix Drumo prompt: answer with one JSON object.";
        request.model = NativeTaskExecutionModel::gpt6Astra;
        request.commandProfile = NativeTaskExecutionCommandProfile::drumoRestrictedJSON;
        return request;
    }
};

// The responder's standard-input line: accepted whole.
TEST_F(RealCodexCommandLines, ResponderLineIsAccepted) {
    expectReachedTheLogin(runThroughBroker(responderRequest()));
    expectNothingElsewhere(codexMetricsCollector);
}

// The Drumo line with its twenty-two overrides, under --strict-config: accepted whole.
TEST_F(RealCodexCommandLines, DrumoLineIsAccepted) {
    expectReachedTheLogin(runThroughBroker(drumoRequest()));
    expectNothingElsewhere(codexMetricsCollector);
}

// Every `features.<name>` override and every `--disable <name>` of the two lines is a feature
// `codex features list` knows.
TEST_F(RealCodexCommandLines, SwitchedOffFeaturesExist) {
    const auto listed = run({program("codex"), "features", "list"});
    ASSERT_EQ(listed.exitStatus, std::optional<int>(0)) << listed.described();
    std::set<std::string> known;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name;
        if (words >> name) known.insert(name);
    }
    std::vector<std::string> named;
    for (const auto& entry : NativeDrumoCodexCommand::configuration()) {
        if (entry.rfind("features.", 0) == 0) named.push_back(entry.substr(9, entry.find('=') - 9));
    }
    const auto responder = NativeTaskExecutionBrokerRuntime::argv(responderRequest());
    for (std::size_t i = 0; i + 1 < responder.size(); ++i) {
        if (responder[i] == "--disable") named.push_back(responder[i + 1]);
    }
    EXPECT_EQ(named.size(), 21U);
    for (const auto& name : named)
        EXPECT_TRUE(known.contains(name)) << name << " is not a feature of this Codex";
    expectNothingElsewhere(codexMetricsCollector);
}

} // namespace
} // namespace tavrix::test::agents
