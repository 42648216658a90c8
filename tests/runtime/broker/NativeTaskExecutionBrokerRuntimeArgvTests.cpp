// Provider argument lists, as the broker starts them and the approval scope hashes them.
#include "BrokerTestRequests.hpp"
#include "runtime/broker/NativeDrumoCodexCommand.hpp"
#include "runtime/broker/NativeTaskExecutionBrokerRuntime.hpp"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

using Args = std::vector<std::string>;
using test::brokerRequest;

// Each provider and profile yields its exact list.
TEST(ProviderArgumentLists, Table) {
    // Authority, model and image are all set here, so the row pins the place of each optional
    // argument relative to the prompt.
    auto codexFull = brokerRequest(NativeTaskExecutionProvider::codex, "fix it");
    codexFull.authorityMode = NativeTaskExecutionAuthorityMode::readOnly;
    codexFull.model = NativeTaskExecutionModel::gpt6Astra;
    codexFull.imageInput = NativeTaskExecutionImageInput{"/work/shot.png", std::string(64, 'a')};
    auto codexDeclared = brokerRequest(NativeTaskExecutionProvider::codex, "fix it");
    codexDeclared.declaredModel = "m";
    auto claudePlain = brokerRequest(NativeTaskExecutionProvider::claude, "fix it");
    // Copied from the plain request, so the two claude rows differ only by the authority mode and
    // the declared model.
    auto claudeAuthority = claudePlain;
    claudeAuthority.authorityMode = NativeTaskExecutionAuthorityMode::readOnly;
    claudeAuthority.declaredModel = "sonnet";
    auto gemini = brokerRequest(NativeTaskExecutionProvider::gemini, "fix it");
    gemini.declaredModel = "gemini-pro";
    auto responder = brokerRequest(NativeTaskExecutionProvider::codex, "the prompt");
    responder.commandProfile = NativeTaskExecutionCommandProfile::projectResponderStdin;
    // The input repeats the prompt text, yet the expected list ends in "-" and holds neither.
    responder.standardInput = toBytes("the prompt");

    struct Row {
        const char* label;
        NativeTaskExecutionRequest request;
        Args expected;
    };
    // Lists are compared element by element, so order matters as well as content. The approval
    // scope hashes the same list: reordering arguments changes the digest, and a grant given under
    // the old order no longer matches. The prompt's place differs by provider: codex puts
    // "--image" after it, claude puts it last, and gemini passes it as the value of "--prompt".
    const std::vector<Row> rows{
        {"codex with authority, model and image",
         codexFull,
         {"exec", "--skip-git-repo-check", "--sandbox", "read-only", "-c", "approval_policy=\"never\"", "--model",
          "gpt-6-astra", "fix it", "--image", "/work/shot.png"}},
        {"codex with a declared model",
         codexDeclared,
         {"exec", "--skip-git-repo-check", "-c", "approval_policy=\"never\"", "--model", "m", "fix it"}},
        {"claude plain", claudePlain, {"--print", "--output-format", "text", "fix it"}},
        {"claude with authority and model",
         claudeAuthority,
         {"--print", "--output-format", "text", "--permission-mode", "plan", "--model", "sonnet", "fix it"}},
        {"gemini with a declared model",
         gemini,
         {"--prompt", "fix it", "--output-format", "text", "--approval-mode", "plan", "--model", "gemini-pro"}},
        {"project responder",
         responder,
         {"exec", "--ignore-user-config", "--disable", "plugins", "--disable", "remote_plugin", "--disable", "apps",
          "--disable", "hooks", "--skip-git-repo-check", "--sandbox", "read-only", "--ephemeral", "-"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(NativeTaskExecutionBrokerRuntime::argv(row.request), row.expected);
    }
}

// The restricted Drumo profile: 58 elements, restricted head, 22 overrides, "--" and the prompt unchanged.
TEST(ProviderArgumentLists, RestrictedDrumoProfile) {
    // The prompt starts with dashes and holds quotes and a line feed. It must arrive as one
    // untouched element, and the "--" before it keeps it from being read as an option.
    auto request = brokerRequest(NativeTaskExecutionProvider::codex, "--looks like \"an option\"\nsecond line");
    request.model = NativeTaskExecutionModel::gpt6Astra;
    request.commandProfile = NativeTaskExecutionCommandProfile::drumoRestrictedJSON;
    const auto list = NativeTaskExecutionBrokerRuntime::argv(request);
    // An assertion, because the checks below index up to 57. The size is 12 head elements, 22
    // overrides of two elements each, the "--" and the prompt: 12 + 44 + 1 + 1 = 58.
    ASSERT_EQ(list.size(), 58u);
    EXPECT_EQ(Args(list.begin(), list.begin() + 12),
              (Args{"exec", "--skip-git-repo-check", "--model", "gpt-6-astra", "--json", "--ephemeral",
                    "--ignore-user-config", "--strict-config", "--sandbox", "read-only", "--color", "never"}));
    // Overrides fill elements 12 to 55 as pairs of "-c" and a setting. Counting from zero, setting
    // n sits at 13 + 2n, so the fourth is at 19 and the last, n = 21, at 55.
    EXPECT_EQ(list[12], "-c");
    EXPECT_EQ(list[13], "approval_policy=\"never\"");
    EXPECT_EQ(list[15], "web_search=\"disabled\"");
    EXPECT_EQ(list[19], "project_doc_max_bytes=0");
    EXPECT_EQ(list[21], "shell_environment_policy.inherit=\"none\"");
    EXPECT_EQ(list[54], "-c");
    EXPECT_EQ(list[55], "features.skip_host_skill_discovery=true");
    EXPECT_EQ(list[56], "--");
    EXPECT_EQ(list[57], request.prompt);
    EXPECT_EQ(NativeDrumoCodexCommand::configuration().size(), 22u);
    EXPECT_EQ(NativeDrumoCodexCommand::profileVersion, "drumo-codex-json-v1");

    // This call takes only the prompt and still yields the same head, so the model in it comes
    // from the command itself. An empty prompt keeps its element, and the size stays 58.
    const auto empty = NativeDrumoCodexCommand::arguments("");
    ASSERT_EQ(empty.size(), 58u);
    EXPECT_EQ(empty.back(), "");
    // Everything but the last element is equal, so nothing in the list depends on the prompt
    // except the prompt.
    EXPECT_EQ(Args(empty.begin(), empty.end() - 1), Args(list.begin(), list.end() - 1));
}

// Equal requests give equal lists; one changed prompt character changes one argument (not under stdin).
TEST(ProviderArgumentLists, DeterministicAndPromptBound) {
    // Running over all provider cases brings a newly added provider under this rule without an
    // edit here.
    for (auto provider : kNativeTaskExecutionProviderAllCases) {
        SCOPED_TRACE(std::string(rawValue(provider)));
        const auto a = NativeTaskExecutionBrokerRuntime::argv(brokerRequest(provider, "prompt A"));
        EXPECT_EQ(a, NativeTaskExecutionBrokerRuntime::argv(brokerRequest(provider, "prompt A")));
        const auto b = NativeTaskExecutionBrokerRuntime::argv(brokerRequest(provider, "prompt B"));
        // The loop below reads b at the indexes of a, so the sizes must agree first.
        ASSERT_EQ(a.size(), b.size());
        // Each comparison adds 0 or 1. The total must be exactly one: zero would mean the prompt
        // is missing, and more would mean it leaks into other arguments.
        std::size_t differing = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            differing += a[i] != b[i];
        EXPECT_EQ(differing, 1u);
    }
    // The argument list is built here without any standard input set; the point is only that the
    // prompt appears nowhere in it.
    auto responder = brokerRequest(NativeTaskExecutionProvider::codex, "secret prompt text");
    responder.commandProfile = NativeTaskExecutionCommandProfile::projectResponderStdin;
    const auto list = NativeTaskExecutionBrokerRuntime::argv(responder);
    EXPECT_EQ(std::find(list.begin(), list.end(), responder.prompt), list.end());
}

} // namespace
} // namespace tavrix
