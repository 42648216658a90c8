/*
 * Runs NativeRPDLLMRuntime inside a sandbox directory, with plain functions standing in for the
 * model executors, and checks its health projection and its completion path. The completion tests
 * follow a request through field validation, the settings load, the privacy and permission checks,
 * the executor call and the restoring of hidden values. The fixture and its runtimes share one
 * settings store, so a mode saved partway through a test governs the next call on a runtime that
 * already exists. Statement order within a test therefore matters.
 */
#include "runtime/rpd/NativeRPDLLMRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using JSON = nlohmann::json;
using test::expectThrowCase;

// The defaults are valid for a matching route and provider, so a test can change one field and
// blame the outcome on it. Permission defaults to false, which is enough for the local route but
// gets the external route rejected by policy.
NativeLLMCompleteRequest llmCompleteRequest(NativeRPDLLMRoute route, NativeLLMProvider provider,
                                            bool permission = false) {
    return NativeLLMCompleteRequest{"complete-0001",     route, provider, "model-1",
                                    {{"user", "hello"}}, 16,    0.5,      permission};
}

class NativeRPDLLMCompletionTest : public test::SandboxTest {
  protected:
    // Must stay declared before the store, whose initializer reads this path; members are
    // initialized in declaration order.
    fs::path root = sandbox.work() / "Tavrix";
    std::shared_ptr<NativePrivacyPolicyStore> store =
        std::make_shared<NativePrivacyPolicyStore>(root / "privacy-settings.json");

    // Each call builds a separate runtime over the same store. With no search paths given, the
    // detector receives an empty list.
    NativeRPDLLMRuntime runtimeWith(NativeLLMExecutors executors = NativeLLMExecutors(),
                                    std::vector<fs::path> searchPaths = {}) const {
        return NativeRPDLLMRuntime(root, std::move(executors),
                                   NativeConnectionDetector{sandbox.home(), std::move(searchPaths), {}}, store);
    }
    void setPrivacy(NativePrivacyMode mode, std::vector<std::string> values = {}) const {
        store->save(NativePrivacySettings::make(mode, std::move(values)));
    }
};

TEST_F(NativeRPDLLMCompletionTest, HealthFromInstallationMetadata) {
    const auto bin = test::makeDirectory(sandbox.work() / "bin");
    // The file is executable and sits in the only search path, so codex alone should move from
    // unavailable to detected_unverified.
    test::writeFile(bin / "codex", "#!/bin/sh\n", 0700);
    const auto runtime = runtimeWith(NativeLLMExecutors(), {bin});
    const NativeLLMHealthRequest request{"health-0001", true, false, false};
    const auto response = runtime.health(request);
    EXPECT_EQ(response.status, "health_projected");
    EXPECT_EQ(response.request_digest, NativeRPDLLMRuntime::digest(request));
    using P = NativeLLMProvider;
    using R = NativeRPDLLMRoute;
    // Vector equality compares by position, so this fixes the order of the providers as well as
    // their values.
    const std::vector<NativeLLMHealthProvider> expected{
        {P::localRuntime, R::credentialFreeLocalRuntime, "unavailable", "none"},
        {P::claude, R::authenticatedLocalHostAdapter, "unavailable", "none"},
        {P::codex, R::authenticatedLocalHostAdapter, "detected_unverified", "none"},
        {P::antigravity, R::authenticatedLocalHostAdapter, "unavailable", "none"},
        {P::zendry, R::zendryAppLoginExternal, "app_login_required", "start_zendry_app_login"},
    };
    EXPECT_EQ(response.providers, expected);
    const JSON written = response;
    for (const auto& row : written["providers"]) {
        EXPECT_EQ(row["credential_discovery"], false);
        EXPECT_EQ(row["credential_storage_queried"], false);
        EXPECT_EQ(row["provider_or_network_called"], false);
    }
    EXPECT_EQ(written["provider_or_network_called"], false);
    // The keys must be missing altogether; a key written with a null value would still count as
    // contained and fail here.
    for (const char* absent : {"external_dispatch_authorized", "receipt", "route", "provider", "completion"}) {
        EXPECT_FALSE(written.contains(absent)) << absent;
    }
    // Asking again must give an equal response, so nothing that varies per call, such as a
    // timestamp, may enter it.
    EXPECT_EQ(runtime.health(request), response);
    // Each row differs from the accepted request in one value: one of the three flags, or the key.
    for (const auto& refused : {NativeLLMHealthRequest{"health-0001", false, false, false},
                                NativeLLMHealthRequest{"health-0001", true, true, false},
                                NativeLLMHealthRequest{"health-0001", true, false, true},
                                NativeLLMHealthRequest{"health1", true, false, false}}) {
        expectThrowCase([&] { (void)runtime.health(refused); }, NativeRPDLLMError::invalidRequest, std::nullopt);
    }
    // A health query leaves no trace on disk: neither it nor building the fixture's store may
    // create the root directory.
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(NativeRPDLLMCompletionTest, ValidationRefusesBeforeAnythingIsLoaded) {
    using R = NativeRPDLLMRoute;
    using P = NativeLLMProvider;
    const auto runtime = runtimeWith();
    // The edits are lambdas without captures, which convert to plain function pointers; an edit
    // that captured a local would not compile here.
    const struct {
        const char* label;
        void (*edit)(NativeLLMCompleteRequest&);
    } cases[] = {
        {"max_tokens 32769", [](NativeLLMCompleteRequest& r) { r.max_tokens = 32769; }},
        {"max_tokens 0", [](NativeLLMCompleteRequest& r) { r.max_tokens = 0; }},
        {"temperature 2.1", [](NativeLLMCompleteRequest& r) { r.temperature = 2.1; }},
        {"temperature -0.1", [](NativeLLMCompleteRequest& r) { r.temperature = -0.1; }},
        {"temperature NaN", [](NativeLLMCompleteRequest& r) { r.temperature = std::nan(""); }},
        {"role System", [](NativeLLMCompleteRequest& r) { r.messages[0].role = "System"; }},
        {"role tool", [](NativeLLMCompleteRequest& r) { r.messages[0].role = "tool"; }},
        {"empty content", [](NativeLLMCompleteRequest& r) { r.messages[0].content.clear(); }},
        {"no messages", [](NativeLLMCompleteRequest& r) { r.messages.clear(); }},
        {"empty model", [](NativeLLMCompleteRequest& r) { r.model.clear(); }},
        {"257-grapheme model",
         [](NativeLLMCompleteRequest& r) {
             r.model.clear();
             // Each step appends a letter plus a combining accent, which is one grapheme but two
             // code points and three UTF-8 bytes. The result is 257 graphemes in 771 bytes, one
             // grapheme over the limit.
             for (int i = 0; i < 257; ++i)
                 r.model += "e\u0301";
         }},
        {"local route with permission", [](NativeLLMCompleteRequest& r) { r.explicit_user_permission = true; }},
        {"local route, claude", [](NativeLLMCompleteRequest& r) { r.provider = P::claude; }},
        {"host route, zendry",
         [](NativeLLMCompleteRequest& r) {
             r.route = R::authenticatedLocalHostAdapter;
             r.provider = P::zendry;
         }},
        {"bad key", [](NativeLLMCompleteRequest& r) { r.idempotency_key = "Complete-0001"; }},
    };
    setPrivacy(NativePrivacyMode::off);
    test::writeFile(root / "privacy-settings.json", "{"); // would be a policyRejected if read
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Built afresh for each case so that edits do not pile up.
        auto request = llmCompleteRequest(R::credentialFreeLocalRuntime, P::localRuntime);
        c.edit(request);
        expectThrowCase([&] { (void)runtime.complete(request); }, NativeRPDLLMError::invalidRequest, std::nullopt);
    }
    // The upper limits are inclusive: 32768 tokens, temperature 2 and 256 graphemes pass. That
    // model name holds 512 code points, so a limit counted in code points or bytes would wrongly
    // refuse it.
    auto boundary = llmCompleteRequest(R::credentialFreeLocalRuntime, P::localRuntime);
    boundary.max_tokens = 32768;
    boundary.temperature = 2;
    boundary.model.clear();
    for (int i = 0; i < 256; ++i)
        boundary.model += "e\u0301";
    // A valid request gets as far as loading the settings, so the broken file has to go first.
    // With no file, the request proceeds.
    fs::remove(root / "privacy-settings.json");
    EXPECT_EQ(runtime.complete(boundary).status, "completion_returned");
}

TEST_F(NativeRPDLLMCompletionTest, GatesAndDefaultExecutors) {
    using R = NativeRPDLLMRoute;
    using P = NativeLLMProvider;
    const auto runtime = runtimeWith();
    const auto external = llmCompleteRequest(R::zendryAppLoginExternal, P::zendry);
    auto response = runtime.complete(external);
    EXPECT_EQ(response.status, "policy_rejected");
    // With no substitution in force, the digest is that of the request as the caller sent it.
    EXPECT_EQ(response.request_digest, NativeRPDLLMRuntime::digest(external));
    JSON written = response;
    EXPECT_FALSE(written.contains("completion"));
    for (const char* present : {"route", "provider", "external_dispatch_authorized", "provider_or_network_called"}) {
        EXPECT_TRUE(written.contains(present)) << present;
    }

    response = runtime.complete(llmCompleteRequest(R::credentialFreeLocalRuntime, P::localRuntime));
    // This status means an executor answered, not that it succeeded; the completion itself carries
    // ok as false and the error.
    EXPECT_EQ(response.status, "completion_returned");
    ASSERT_TRUE(response.completion);
    EXPECT_FALSE(response.completion->ok);
    EXPECT_EQ(response.completion->error, "local_runtime_not_configured");
    EXPECT_EQ(response.external_dispatch_authorized, false);
    // Authorization and an actual call are reported separately: permission makes the first true,
    // while the default executor leaves the second false.
    response = runtime.complete(llmCompleteRequest(R::zendryAppLoginExternal, P::zendry, true));
    EXPECT_EQ(response.completion->error, "zendry_app_login_required");
    EXPECT_EQ(response.external_dispatch_authorized, true);
    EXPECT_EQ(response.provider_or_network_called, false);

    setPrivacy(NativePrivacyMode::blockExternal);
    response = runtime.complete(llmCompleteRequest(R::authenticatedLocalHostAdapter, P::codex));
    EXPECT_EQ(response.status, "privacy_rejected");
    EXPECT_EQ(response.completion->error, "privacy_external_blocked");
    EXPECT_EQ(response.completion->model, "privacy");

    setPrivacy(NativePrivacyMode::substitute);
    response = runtime.complete(llmCompleteRequest(R::authenticatedLocalHostAdapter, P::claude));
    EXPECT_EQ(response.completion->error, "privacy_cli_route_unsupported");
    // In substitute mode a permission refusal no longer echoes the caller's key, and two identical
    // requests get different digests, unlike the refusal at the start of this test.
    const auto first = runtime.complete(external);
    EXPECT_EQ(first.status, "policy_rejected");
    EXPECT_EQ(first.idempotency_key, "privacy-rejected");
    EXPECT_NE(runtime.complete(external).request_digest, first.request_digest);

    // The same local request returned a completion earlier; under substitution the executor's
    // failed answer becomes a privacy rejection, though the key is still echoed.
    response = runtime.complete(llmCompleteRequest(R::credentialFreeLocalRuntime, P::localRuntime));
    EXPECT_EQ(response.status, "privacy_rejected");
    EXPECT_EQ(response.completion->error, "privacy_provider_failed");
    EXPECT_EQ(response.idempotency_key, "complete-0001");

    // Only the key differs from the previous request. It contains tavrix_, which changes the error
    // and keeps the key out of the response.
    auto reserved = llmCompleteRequest(R::credentialFreeLocalRuntime, P::localRuntime);
    reserved.idempotency_key = "key-tavrix_0001";
    response = runtime.complete(reserved);
    EXPECT_EQ(response.completion->error, "privacy_processing_failed");
    EXPECT_EQ(response.idempotency_key, "privacy-rejected");

    // Unreadable settings raise an exception instead of a response, even for a request that the
    // permission check would have turned down.
    test::writeFile(root / "privacy-settings.json", "{", 0600);
    expectThrowCase([&] { (void)runtime.complete(external); }, NativeRPDLLMError::policyRejected, std::nullopt);
}

TEST_F(NativeRPDLLMCompletionTest, SubstitutionHidesAndRestoresProtectedValues) {
    using R = NativeRPDLLMRoute;
    using P = NativeLLMProvider;
    std::string seen;
    // Records what the executor was given and sends it straight back, so the answer contains the
    // token and the runtime has something to restore. The closing true reports that a provider was
    // called.
    const auto echo = [&seen](const NativeLLMCompleteRequest& request) {
        seen = request.messages[0].content;
        return NativeLLMExecutionResult{
            NativeLLMCompletion{seen, request.model, request.provider, 3, 4, true, std::nullopt}, true};
    };
    const auto runtime = runtimeWith(NativeLLMExecutors(echo, echo, echo));
    setPrivacy(NativePrivacyMode::substitute, {"Alice Kim"});
    auto request = llmCompleteRequest(R::zendryAppLoginExternal, P::zendry, true);
    request.messages = {{"user", "Alice Kim"}};
    const auto response = runtime.complete(request);
    EXPECT_EQ(seen.rfind("[[TAVRIX_", 0), 0u) << seen;
    EXPECT_EQ(seen.find("Alice"), std::string::npos);
    EXPECT_EQ(response.status, "completion_returned");
    ASSERT_TRUE(response.completion);
    EXPECT_EQ(response.completion->content, "Alice Kim");
    EXPECT_EQ(response.external_dispatch_authorized, true);
    EXPECT_EQ(response.provider_or_network_called, true);
    // The digest covers the request after substitution, so the expected value is rebuilt from the
    // content the executor saw.
    auto protectedRequest = request;
    protectedRequest.messages[0].content = seen;
    EXPECT_EQ(response.request_digest, NativeRPDLLMRuntime::digest(protectedRequest));

    // A sensitive key, an answer for another model and an unknown token are refused.
    auto sensitive = request;
    // The protected list holds only the name, so this key is refused for its own content, not for
    // matching a listed value.
    sensitive.idempotency_key = "key-010-1234-5678";
    EXPECT_EQ(runtime.complete(sensitive).completion->error, "privacy_sensitive_metadata");
    // Only the third executor is replaced, as that is the one the external route uses.
    const auto otherModel = runtimeWith(NativeLLMExecutors(echo, echo, [](const NativeLLMCompleteRequest& r) {
        return NativeLLMExecutionResult{NativeLLMCompletion{"x", "other", r.provider, 1, 1, true, std::nullopt}, true};
    }));
    auto refused = otherModel.complete(request);
    EXPECT_EQ(refused.completion->error, "privacy_provider_failed");
    // The executor reported a call, yet the rejection carries false: its flag is not passed on
    // when the answer is refused.
    EXPECT_EQ(refused.provider_or_network_called, false);
    // The answer imitates a token's shape, with 32 a's and 32 b's between the markers, but matches
    // none made for this request. It must end in an error, not reach the caller as text.
    const auto forged = runtimeWith(NativeLLMExecutors(echo, echo, [](const NativeLLMCompleteRequest& r) {
        return NativeLLMExecutionResult{
            NativeLLMCompletion{"[[TAVRIX_" + std::string(32, 'a') + "_" + std::string(32, 'b') + "]]", r.model,
                                r.provider, 1, 1, true, std::nullopt},
            true};
    }));
    EXPECT_EQ(forged.complete(request).completion->error, "privacy_processing_failed");
}

} // namespace
} // namespace tavrix
