// NativeStudioLocalLLMRuntime::exchange, the tool-capable sibling of complete():
//   validate the contract, the task id and the caller's conversation → check the information
//   policy can wrap a prompt → put the policy in front as a system message (unless the
//   conversation already begins with exactly that message) and validate again → read the
//   privacy settings (substitute mode, or unreadable settings: blocked) → build the body (the
//   request digest is over its bytes from then on) → the same probes as complete() → one chat
//   request → read text and calls; every call must name one of the tools the caller passed →
//   usage counters (OpenAI-compatible replies only). The receipt's status is kept as complete()
//   keeps it: the chat's own once it is sent, none when it never answered.
// Nothing is written: the contract is never marked verified.
#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMFailure.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMRuntime.hpp"
#include "runtime/localmodel/NativeStudioResponseUsage.hpp"

#include <algorithm>

namespace tavrix {

NativeStudioLocalLLMResult NativeStudioLocalLLMRuntime::exchange(const std::string& taskID,
                                                                 const std::vector<NativeStudioToolMessage>& messages,
                                                                 const std::vector<NativeStudioToolDefinition>& tools,
                                                                 const NativeStudioLocalLLMServiceContract& contract,
                                                                 const NativeStudioToolChoice& toolChoice,
                                                                 NativeStudioResponseFormat responseFormat,
                                                                 const CancellationToken& cancellation) const {
    const WallTime startedAt = now_();
    const std::string receiptID = NativeStudioLocalLLMReceipt::newReceiptID();

    // How far the run got: the receipt fields that depend on it.
    std::optional<std::int64_t> httpStatus;
    bool healthVerified = false;
    bool modelVerified = false;
    std::string requestSHA256 = sha256Hex(std::string_view());

    const auto receiptWith = [&](std::string_view state) {
        NativeStudioLocalLLMReceipt receipt;
        receipt.receiptID = receiptID;
        receipt.taskID = receipt.correlationID = receipt.idempotencyKey = taskID;
        receipt.endpoint = contract.endpoint;
        receipt.serviceKind = contract.serviceKind;
        receipt.protocolKind = contract.protocolKind;
        receipt.model = contract.model;
        receipt.state = std::string(state);
        receipt.startedAt = startedAt;
        receipt.updatedAt = now_();
        receipt.httpStatus = httpStatus;
        receipt.healthVerified = healthVerified;
        receipt.modelVerified = modelVerified;
        receipt.requestSHA256 = requestSHA256;
        return receipt;
    };
    const auto send = [&](const LoopbackHTTPRequest& request, std::optional<std::int64_t>* answeredStatus = nullptr) {
        return NativeStudioLocalLLMSend::send(transport_, request, taskID, contract, cancellation, answeredStatus);
    };

    try {
        NativeStudioLocalLLMContractStore::validate(contract);
        if (!matchesAnchored("^[A-Za-z0-9][A-Za-z0-9._:-]{2,127}$", taskID)) {
            fail(NativeStudioLocalLLMError::invalidRequest);
        }
        NativeStudioToolExchange::validate(messages, tools);
        const std::string policy = informationPolicy_();
        (void)NativeCanonicalBundle::executionPrompt("policy validation", policy);

        const NativeStudioToolMessage policyMessage{"system", policy, std::nullopt, {}};
        std::vector<NativeStudioToolMessage> toSend;
        if (messages.front() != policyMessage) toSend.push_back(policyMessage);
        toSend.insert(toSend.end(), messages.begin(), messages.end());
        NativeStudioToolExchange::validate(toSend, tools);

        NativePrivacySettings settings;
        try {
            settings = privacyPolicyStore_.load();
        } catch (const Error<NativePrivacyPolicyError>&) {
            fail(NativeStudioLocalLLMError::privacyRejected);
        }
        // Protected values are never swapped for tokens in an exchange: it is refused instead.
        if (settings.mode == NativePrivacyMode::substitute) fail(NativeStudioLocalLLMError::privacyRejected);

        const auto chat = NativeStudioToolExchange::request(toSend, tools, contract, toolChoice, responseFormat);
        if (chat.body.empty()) fail(NativeStudioLocalLLMError::invalidRequest);
        requestSHA256 = sha256Hex(chat.body);

        Bytes listBody;
        if (contract.serviceKind == NativeStudioLocalLLMServiceKind::llamaCPP) {
            const auto health = send(request(contract, "health"));
            httpStatus = health.response.statusCode;
            if (!healthIsValid(health.body)) fail(NativeStudioLocalLLMError::unavailable);
            healthVerified = true;
            auto list = send(request(contract, "v1/models"));
            httpStatus = list.response.statusCode;
            listBody = std::move(list.body);
        } else {
            auto list = send(request(
                contract, contract.protocolKind == NativeStudioLocalLLMProtocol::ollama ? "api/tags" : "v1/models"));
            if (!modelPayloadIsValid(list.body, contract.protocolKind)) fail(NativeStudioLocalLLMError::unavailable);
            httpStatus = list.response.statusCode;
            healthVerified = true;
            listBody = std::move(list.body);
        }
        if (!modelIDs(listBody, contract.protocolKind).contains(contract.model)) {
            fail(NativeStudioLocalLLMError::modelUnavailable);
        }
        modelVerified = true;

        // The chat's own status from here, as in complete(): a refused chat keeps its 503, one
        // that never answered has none.
        httpStatus.reset();
        const auto answer = send(chat, &httpStatus);
        auto reply = NativeStudioToolExchange::response(answer.body, taskID, contract, toolChoice, responseFormat);
        for (const auto& call : reply.toolCalls) {
            const bool offered = std::any_of(tools.begin(), tools.end(), [&](const NativeStudioToolDefinition& tool) {
                return tool.name == call.name;
            });
            if (!offered) fail(NativeStudioLocalLLMError::invalidResponse);
        }

        const auto usage = contract.protocolKind == NativeStudioLocalLLMProtocol::ollama
                               ? NativeStudioTokenUsage::unavailable(now_())
                               : NativeStudioResponseUsage::parse(answer.body, now_());
        auto receipt = receiptWith(NativeStudioLocalLLMReceiptState::succeeded);
        receipt.inferenceSucceeded = true;
        receipt.responseSHA256 = sha256Hex(answer.body);
        receipt.serverTerminationConfirmed = true;
        return NativeStudioLocalLLMResult{std::move(reply.text), std::move(receipt), std::move(reply.toolCalls), usage};
    } catch (...) {
        const auto outcome = NativeStudioLocalLLMFailure::outcome(std::current_exception(), cancellation);
        auto receipt = receiptWith(outcome.state);
        receipt.clientCancellationRequested = receipt.clientCancellationConfirmed = outcome.cancelled;
        receipt.serverTerminationConfirmed = outcome.serverTerminationConfirmed;
        return NativeStudioLocalLLMResult{outcome.text, std::move(receipt), {}, std::nullopt};
    }
}

} // namespace tavrix
