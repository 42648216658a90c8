// "llm.complete": validation, the permission and privacy gates, and the substituting completion.

#include "runtime/broker/NativePrivacySession.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/rpd/NativeRPDLLMRuntime.hpp"

#include <cmath>

namespace tavrix {

namespace {

using Route = NativeRPDLLMRoute;
using Provider = NativeLLMProvider;

// Takes the place of the caller's key in answers where that key may itself hold protected text or
// has not been shown to be free of it.
constexpr std::string_view privacyRejectedKey = "privacy-rejected";

// Gathers every check into one verdict, so any fault gives the same invalidRequest error, thrown
// before the settings are loaded or an executor runs.
void validate(const NativeLLMCompleteRequest& request) {
    bool paired = false;
    switch (request.route) {
    case Route::credentialFreeLocalRuntime:
        // A permission flag set on a route that needs none makes the request invalid; it is not
        // ignored.
        paired = request.provider == Provider::localRuntime && !request.explicit_user_permission;
        break;
    case Route::authenticatedLocalHostAdapter:
        paired = (request.provider == Provider::claude || request.provider == Provider::codex ||
                  request.provider == Provider::antigravity) &&
                 !request.explicit_user_permission;
        break;
    case Route::zendryAppLoginExternal:
        // The permission flag is left unchecked here because complete() answers its absence with a
        // "policy_rejected" response, not an error.
        paired = request.provider == Provider::zendry;
        break;
    }
    // The length is in graphemes, not bytes: 256 accented letters pass although their UTF-8 form
    // is longer than 256 bytes. An absent count makes the request invalid and is tested before it
    // is dereferenced.
    const auto modelLength = unicode::graphemeCount(request.model);
    bool valid = paired && NativeRPDLLMRuntime::validID(request.idempotency_key) && modelLength && *modelLength >= 1 &&
                 *modelLength <= 256 && !request.messages.empty() && request.max_tokens >= 1 &&
                 request.max_tokens <= 32768 && request.temperature >= 0 && request.temperature <= 2;
    for (const auto& message : request.messages) {
        valid = valid && (message.role == "system" || message.role == "user" || message.role == "assistant") &&
                !message.content.empty();
    }
    if (!valid) fail(NativeRPDLLMError::invalidRequest);
}

// The reference points into `executors`, which must outlive its use.
const NativeLLMExecutors::Executor& executorFor(const NativeLLMExecutors& executors, Route route) {
    switch (route) {
    case Route::credentialFreeLocalRuntime:
        return executors.local;
    case Route::authenticatedLocalHostAdapter:
        return executors.hostAdapter;
    case Route::zendryAppLoginExternal:
        break;
    }
    return executors.external;
}

NativeRPDLLMResponse completeResponse(const NativeLLMCompleteRequest& request, std::string status, std::string_view key,
                                      std::string digest) {
    NativeRPDLLMResponse response;
    response.operation = std::string(NativeLLMCompleteRequest::operation);
    response.status = std::move(status);
    response.idempotency_key = std::string(key);
    response.request_digest = std::move(digest);
    response.route = request.route;
    response.provider = request.provider;
    response.external_dispatch_authorized = false;
    response.provider_or_network_called = false;
    return response;
}

// A "privacy_rejected" answer with the fixed rejection completion, which holds no provider output.
NativeRPDLLMResponse privacyRejected(const NativeLLMCompleteRequest& request, std::string_view key, std::string digest,
                                     std::string code) {
    // The completion keeps its defaults of empty content, zero tokens and `ok` false; the code
    // travels in `error`.
    auto response = completeResponse(request, "privacy_rejected", key, std::move(digest));
    NativeLLMCompletion completion;
    completion.model = "privacy";
    completion.provider = request.provider;
    completion.error = std::move(code);
    response.completion = std::move(completion);
    return response;
}

NativeRPDLLMResponse returned(const NativeLLMCompleteRequest& request, std::string digest,
                              NativeLLMExecutionResult result) {
    auto response = completeResponse(request, "completion_returned", request.idempotency_key, std::move(digest));
    response.completion = std::move(result.completion);
    // The route alone decides, since complete() has already turned away an external request
    // without permission.
    response.external_dispatch_authorized = request.route == Route::zendryAppLoginExternal;
    response.provider_or_network_called = result.provider_or_network_called;
    return response;
}

// A fresh digest that carries nothing of the request.
std::string privacyOpaqueDigest() { return sha256Hex(Uuid::random().uppercaseString()); }

} // namespace

NativeRPDLLMResponse NativeRPDLLMRuntime::complete(const NativeLLMCompleteRequest& request) const {
    validate(request);
    NativePrivacySettings settings;
    try {
        // Only the policy error becomes policyRejected; other exceptions pass through unchanged.
        // Either way no executor runs without loaded settings.
        settings = privacyPolicyStore_->load();
    } catch (const Error<NativePrivacyPolicyError>&) {
        fail(NativeRPDLLMError::policyRejected);
    }
    const bool off = settings.mode == NativePrivacyMode::off;
    // Unless privacy is off, the digest is random, so two identical rejected requests carry
    // different digests and neither can be matched against guessed text.
    const std::string requestDigest = off ? digest(request) : privacyOpaqueDigest();

    // This gate comes before the privacy modes: an external request without permission gets
    // "policy_rejected" even under blockExternal.
    if (request.route == Route::zendryAppLoginExternal && !request.explicit_user_permission) {
        return completeResponse(request, "policy_rejected",
                                off ? std::string_view(request.idempotency_key) : privacyRejectedKey, requestDigest);
    }
    // The host adapter counts as external here too; only credentialFreeLocalRuntime gets past this
    // mode.
    if (settings.mode == NativePrivacyMode::blockExternal && request.route != Route::credentialFreeLocalRuntime) {
        return privacyRejected(request, request.idempotency_key, requestDigest, "privacy_external_blocked");
    }
    if (settings.mode == NativePrivacyMode::substitute) {
        if (request.route == Route::authenticatedLocalHostAdapter) {
            return privacyRejected(request, request.idempotency_key, requestDigest, "privacy_cli_route_unsupported");
        }
        return privacyCompletion(request, requestDigest, settings);
    }
    // Substitution has returned by now, so the executor receives the request exactly as the caller
    // wrote it.
    return returned(request, requestDigest, executorFor(executors_, request.route)(request));
}

// Sends the executor a copy with protected message texts, then restores the reply through the same
// session. Failures come back as "privacy_rejected" answers carrying a fixed code, so no exception
// text reaches the caller.
NativeRPDLLMResponse NativeRPDLLMRuntime::privacyCompletion(const NativeLLMCompleteRequest& request,
                                                            const std::string& opaqueDigest,
                                                            const NativePrivacySettings& settings) const {
    const auto processingFailed = [&] {
        return privacyRejected(request, privacyRejectedKey, opaqueDigest, "privacy_processing_failed");
    };
    // The optional lets construction fail inside the try while the session itself lives on after
    // it.
    std::optional<NativePrivacySession> session;
    try {
        session.emplace(settings.protectedValues, privacyMaxChars, privacyLifetimeSeconds);
    } catch (const std::exception&) {
        return processingFailed();
    }
    // Closed on every path, before the answer leaves.
    struct Closer {
        NativePrivacySession& session;
        ~Closer() { session.close(); }
    };
    std::optional<NativeRPDLLMResponse> answer;
    {
        const Closer closer{*session};
        // A return inside this lambda leaves only the lambda, so each early answer is stored
        // before the closer runs, and restore() still finds the session open.
        answer = [&]() -> NativeRPDLLMResponse {
            NativeLLMCompleteRequest protectedRequest = request;
            try {
                // The key and the model are passed on unsubstituted, so if protect() would change
                // either, the request is refused. Comparing canonically keeps a mere difference in
                // Unicode composition from counting as a change.
                for (const std::string* text : {&request.idempotency_key, &request.model}) {
                    if (!unicode::canonicallyEqual(session->protect(*text), *text)) {
                        return privacyRejected(request, privacyRejectedKey, opaqueDigest, "privacy_sensitive_metadata");
                    }
                }
                for (auto& message : protectedRequest.messages)
                    message.content = session->protect(message.content);
            } catch (const std::exception&) {
                return processingFailed();
            }
            std::string protectedDigest;
            NativeLLMExecutionResult result;
            try {
                // Taken over the protected copy, so the digest in the answer is not computed from
                // the original message texts.
                protectedDigest = digest(protectedRequest);
                result = executorFor(executors_, request.route)(protectedRequest);
            } catch (...) {
                // An executor may throw anything, including types outside std::exception, so
                // everything is caught and its details are dropped.
                return processingFailed();
            }
            const auto& completion = result.completion;
            // A reply counts only if it reports success without an error, names the requested
            // model and provider, and has no negative token count; one with -1 output tokens is
            // refused.
            if (!completion.ok || completion.error || !unicode::canonicallyEqual(completion.model, request.model) ||
                completion.provider != request.provider || completion.input_tokens < 0 ||
                completion.output_tokens < 0) {
                // The caller's own key can be returned here because it passed the metadata check
                // above.
                return privacyRejected(request, request.idempotency_key, protectedDigest, "privacy_provider_failed");
            }
            std::string restored;
            try {
                restored = session->restore(completion.content);
            } catch (const std::exception&) {
                return processingFailed();
            }
            NativeLLMExecutionResult accepted;
            // Built anew, not copied from the reply: only the restored content and the two token
            // counts come from the executor, while model and provider are the request's own.
            accepted.completion =
                NativeLLMCompletion{std::move(restored),      request.model, request.provider, completion.input_tokens,
                                    completion.output_tokens, true,          std::nullopt};
            accepted.provider_or_network_called = result.provider_or_network_called;
            return returned(request, protectedDigest, std::move(accepted));
        }();
    }
    // The inner block has ended, so the session is already closed when the answer is handed over.
    return std::move(*answer);
}

} // namespace tavrix
