/*
 * Runs one prompt against a local model server and reports the outcome as a result with a receipt.
 * complete() checks the input, wraps the prompt, applies the privacy settings, probes the server,
 * looks for the model in its list, sends the chat and restores protected values in the answer.
 * Each stage records its success in a Progress value, from which both the success and the failure
 * receipt are built. Failures are thrown inside complete() and turned into a result by its final
 * catch. The static helpers build requests and read replies without touching the object's state.
 */
#include "runtime/localmodel/NativeStudioLocalLLMRuntime.hpp"

#include "runtime/broker/NativePrivacySession.hpp"
#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/json/OutsideJSON.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMFailure.hpp"
#include "runtime/localmodel/NativeStudioResponseUsage.hpp"

#include <memory>
#include <nlohmann/json.hpp>

namespace tavrix {

namespace {
// One leading letter or digit plus 2 to 127 further characters, so IDs are 3 to 128 long: "a1" is
// refused, "a-1" passes.
constexpr std::string_view kStudioLocalLLMTaskIDPattern = "^[A-Za-z0-9][A-Za-z0-9._:-]{2,127}$";
using Protocol = NativeStudioLocalLLMProtocol;

// The reply's document; discarded when it is not JSON, is nested deeper than the reply bound or
// holds a number beyond the double range.
nlohmann::json parsed(ByteView body) {
    return OutsideJSON::parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()),
                              NativeStudioLocalLLMRuntime::maximumReplyDepth);
}

// The returned pointer aims into the document passed in, so callers keep that document in a local
// variable for as long as they use the array. Null means the reply is no object or lacks the array
// its protocol uses.
const nlohmann::json* modelArray(const nlohmann::json& document, Protocol protocolKind) {
    if (!document.is_object()) return nullptr;
    const auto found = document.find(protocolKind == Protocol::ollama ? "models" : "data");
    if (found == document.end() || !found->is_array()) return nullptr;
    return &*found;
}

// How far a call got: the fields of its receipt that depend on it.
struct Progress {
    // Status of the latest recorded answer; complete() empties it before the chat.
    std::optional<std::int64_t> httpStatus;
    bool healthVerified = false;
    bool modelVerified = false;
    bool inferenceSucceeded = false;
    // Starts as the digest of the bare prompt and becomes that of the wrapped prompt once there is
    // one.
    std::string requestSHA256;
};
} // namespace

// An empty clock or policy callable is replaced by a default here, so complete() can call both
// without testing them.
NativeStudioLocalLLMRuntime::NativeStudioLocalLLMRuntime(NativePrivacyPolicyStore privacyPolicyStore,
                                                         NativeStudioLocalLLMContractStore contractStore,
                                                         NativeStudioLocalLLMTransport transport, Now now,
                                                         InformationPolicy informationPolicy)
    : privacyPolicyStore_(std::move(privacyPolicyStore)), contractStore_(std::move(contractStore)),
      transport_(std::move(transport)), now_(now ? std::move(now) : Now([] { return SystemClock::shared().now(); })),
      informationPolicy_(informationPolicy ? std::move(informationPolicy) : InformationPolicy([] {
          return NativeCanonicalBundle::informationPolicy();
      })) {}

// Joins endpoint and path with exactly one added slash when the endpoint lacks it: an endpoint
// ending in ":8080" and "health" give ":8080/health". Paths must therefore be passed without a
// leading slash. A base path in the endpoint is kept.
LoopbackHTTPRequest NativeStudioLocalLLMRuntime::request(const NativeStudioLocalLLMServiceContract& contract,
                                                         std::string_view path) {
    LoopbackHTTPRequest request;
    std::string url = contract.endpoint;
    if (url.empty() || url.back() != '/') url += '/';
    url += path;
    request.url = std::move(url);
    request.method = "GET";
    request.timeout = std::chrono::seconds(contract.timeoutSeconds);
    return request;
}

// Starts from the plain GET of request() and turns it into a POST, so URL joining and timeout stay
// the same for all calls. The two protocols differ in path and in where the limits go: nested
// under "options" for Ollama, at the top level otherwise.
LoopbackHTTPRequest NativeStudioLocalLLMRuntime::inferenceRequest(const std::string& prompt,
                                                                  const NativeStudioLocalLLMServiceContract& contract) {
    const bool ollama = contract.protocolKind == Protocol::ollama;
    LoopbackHTTPRequest chat = request(contract, ollama ? "api/chat" : "v1/chat/completions");
    chat.method = "POST";
    chat.headers.emplace_back("Content-Type", "application/json");
    // Streaming is switched off because responseText() parses the body as one JSON document.
    nlohmann::json body = {
        {"model", contract.model},
        {"messages", nlohmann::json::array({{{"role", "user"}, {"content", prompt}}})},
        {"stream", false},
    };
    if (ollama) {
        body["options"] = {{"num_predict", contract.maxOutputTokens}, {"temperature", contract.temperature}};
    } else {
        body["max_tokens"] = contract.maxOutputTokens;
        body["temperature"] = contract.temperature;
    }
    // dump() throws on text that is not valid UTF-8; within complete() that ends in the final
    // catch like other failures.
    chat.body = toBytes(body.dump());
    return chat;
}

// Either sign is enough: a "status" of exactly "ok" or "ready", or else a boolean "ok" that is
// true. An unrecognised status does not decide by itself, so {"status":"up","ok":true} passes and
// {"status":"up"} does not.
bool NativeStudioLocalLLMRuntime::healthIsValid(ByteView body) {
    const auto document = parsed(body);
    if (!document.is_object()) return false;
    if (const auto status = document.find("status"); status != document.end() && status->is_string()) {
        const auto& text = status->get_ref<const std::string&>();
        if (text == "ok" || text == "ready") return true;
    }
    if (const auto ok = document.find("ok"); ok != document.end() && ok->is_boolean()) return ok->get<bool>();
    return false;
}

// Stricter than modelIDs(): a single element that is no object spoils the list. An empty array is
// valid, since it still shows a server that answers in the right form.
bool NativeStudioLocalLLMRuntime::modelPayloadIsValid(ByteView body, Protocol protocolKind) {
    const auto document = parsed(body);
    const auto* models = modelArray(document, protocolKind);
    if (!models) return false;
    for (const auto& element : *models) {
        if (!element.is_object()) return false;
    }
    return true;
}

// Collects what it can and skips elements without a text name, so an unreadable reply yields an
// empty set and no exception. complete() then reports the model as unavailable.
std::set<std::string> NativeStudioLocalLLMRuntime::modelIDs(ByteView body, Protocol protocolKind) {
    std::set<std::string> ids;
    const auto document = parsed(body);
    const auto* models = modelArray(document, protocolKind);
    if (!models) return ids;
    const char* key = protocolKind == Protocol::ollama ? "name" : "id";
    for (const auto& element : *models) {
        if (!element.is_object()) continue;
        const auto id = element.find(key);
        if (id != element.end() && id->is_string()) ids.insert(id->get<std::string>());
    }
    return ids;
}

// Takes the text from message.content for Ollama and from choices[0].message.content otherwise. An
// Ollama reply without the first form is also tried against the second. An empty string is
// returned as found; complete() is what rejects blank answers.
std::string NativeStudioLocalLLMRuntime::responseText(ByteView body, Protocol protocolKind) {
    const auto document = parsed(body);
    if (!document.is_object()) fail(NativeStudioLocalLLMError::invalidResponse);
    if (protocolKind == Protocol::ollama) {
        const auto message = document.find("message");
        if (message != document.end() && message->is_object()) {
            const auto content = message->find("content");
            if (content != message->end() && content->is_string()) return content->get<std::string>();
        }
    }
    const auto choices = document.find("choices");
    if (choices != document.end() && choices->is_array() && !choices->empty() && choices->front().is_object()) {
        const auto& first = choices->front();
        const auto message = first.find("message");
        if (message != first.end() && message->is_object()) {
            const auto content = message->find("content");
            if (content != message->end() && content->is_string()) return content->get<std::string>();
        }
    }
    fail(NativeStudioLocalLLMError::invalidResponse);
}

// Once the try block is entered, failures come back as a result whose receipt tells how far the
// call got, so callers must read the receipt's state and not wait for an exception. The start time
// and receipt ID are fixed before it, because the failure path needs them too.
NativeStudioLocalLLMResult NativeStudioLocalLLMRuntime::complete(const std::string& taskID, const std::string& prompt,
                                                                 const NativeStudioLocalLLMServiceContract& contract,
                                                                 const std::optional<std::string>& expectedInputSHA256,
                                                                 const CancellationToken& cancellation) const {
    const WallTime startedAt = now_();
    const std::string receiptID = NativeStudioLocalLLMReceipt::newReceiptID();
    Progress progress;
    // Gives a call refused before wrapping a digest for its receipt.
    progress.requestSHA256 = sha256Hex(prompt);
    std::unique_ptr<NativePrivacySession> session;

    // Captures by reference and so copies progress as it stands when called: update progress
    // first, then build the receipt. The response digest, persistence, cancellation and
    // termination fields are left for the caller to fill.
    const auto receiptWith = [&](std::string state, WallTime updatedAt) {
        NativeStudioLocalLLMReceipt receipt;
        receipt.receiptID = receiptID;
        receipt.taskID = receipt.correlationID = receipt.idempotencyKey = taskID;
        receipt.endpoint = contract.endpoint;
        receipt.serviceKind = contract.serviceKind;
        receipt.protocolKind = contract.protocolKind;
        receipt.model = contract.model;
        receipt.state = std::move(state);
        receipt.startedAt = startedAt;
        receipt.updatedAt = updatedAt;
        receipt.httpStatus = progress.httpStatus;
        receipt.healthVerified = progress.healthVerified;
        receipt.modelVerified = progress.modelVerified;
        receipt.inferenceSucceeded = progress.inferenceSucceeded;
        receipt.requestSHA256 = progress.requestSHA256;
        return receipt;
    };
    const auto send = [&](const LoopbackHTTPRequest& request, std::optional<std::int64_t>* answeredStatus = nullptr) {
        return NativeStudioLocalLLMSend::send(transport_, request, taskID, contract, cancellation, answeredStatus);
    };

    try {
        NativeStudioLocalLLMContractStore::validate(contract);
        // The prompt limit counts bytes, not characters, so Korean text in UTF-8 reaches it at
        // about a third as many characters as ASCII.
        if (!matchesAnchored(kStudioLocalLLMTaskIDPattern, taskID) || prompt.empty() ||
            prompt.size() > maximumPromptBytes) {
            fail(NativeStudioLocalLLMError::invalidRequest);
        }
        const std::string wrapped = NativeCanonicalBundle::executionPrompt(prompt, informationPolicy_());
        // The digest covers the wrapped prompt before any substitution. A caller that passes an
        // expected digest must hash that same wrapped text; the digest of the bare prompt would
        // not match. The receipt keeps this digest even when the text sent differs.
        progress.requestSHA256 = sha256Hex(wrapped);
        if (expectedInputSHA256 && *expectedInputSHA256 != progress.requestSHA256) {
            fail(NativeStudioLocalLLMError::invalidRequest);
        }

        NativePrivacySettings settings;
        // Policy errors become privacyRejected, which the receipt shows as blocked. This happens
        // before the first request, so nothing is sent when the settings cannot be loaded.
        try {
            settings = privacyPolicyStore_.load();
        } catch (const Error<NativePrivacyPolicyError>&) {
            fail(NativeStudioLocalLLMError::privacyRejected);
        }
        std::string textToSend = wrapped;
        if (settings.mode == NativePrivacyMode::substitute) {
            // The same session has to live until the answer arrives, because restore() is called
            // on it to undo the substitutions made here.
            session =
                std::make_unique<NativePrivacySession>(settings.protectedValues, privacyBudget, privacyLifetimeSeconds);
            // The model name travels unprotected, so it must hold nothing protection would change.
            if (session->protect(contract.model) != contract.model) fail(NativeStudioLocalLLMError::privacyRejected);
            textToSend = session->protect(wrapped);
        }

        Bytes listBody;
        // llama.cpp gets a separate health request before the list. Its status is recorded before
        // the body is judged, so a refused health reply still shows its code in the receipt.
        if (contract.serviceKind == NativeStudioLocalLLMServiceKind::llamaCPP) {
            const auto health = send(request(contract, "health"));
            progress.httpStatus = health.response.statusCode;
            if (!healthIsValid(health.body)) fail(NativeStudioLocalLLMError::unavailable);
            progress.healthVerified = true;
            auto list = send(request(contract, "v1/models"));
            progress.httpStatus = list.response.statusCode;
            listBody = std::move(list.body);
        } else {
            // Other services have no health request here, so a well-formed model list stands in
            // for it and sets healthVerified.
            auto list = send(request(contract, contract.protocolKind == Protocol::ollama ? "api/tags" : "v1/models"));
            if (!modelPayloadIsValid(list.body, contract.protocolKind)) fail(NativeStudioLocalLLMError::unavailable);
            progress.httpStatus = list.response.statusCode;
            progress.healthVerified = true;
            listBody = std::move(list.body);
        }
        // The name must match a listed one exactly: a contract for "a" does not match a server
        // that lists "a:latest".
        if (!modelIDs(listBody, contract.protocolKind).contains(contract.model)) {
            fail(NativeStudioLocalLLMError::modelUnavailable);
        }
        progress.modelVerified = true;

        // From here the status is the chat's own: the one it answered, also when the send step
        // refuses it (a 503 while the model loads), and none when it never answered (the
        // connection closed first), never the list's 200.
        progress.httpStatus.reset();
        const auto chat = send(inferenceRequest(textToSend, contract), &progress.httpStatus);
        std::string answer = responseText(chat.body, contract.protocolKind);
        // Restoring comes before the checks, so the size limit and the digest below apply to the
        // text the caller receives, not to the server's version.
        if (session) answer = session->restore(answer);
        // Trimming serves the blank test alone; the answer is returned with its white space.
        if (unicode::trimWhiteSpaceAndNewlines(answer).empty() || answer.size() > maximumAnswerBytes) {
            fail(NativeStudioLocalLLMError::invalidResponse);
        }

        const WallTime updatedAt = now_();
        // Must precede receiptWith(), which copies the flag; set later, the receipt passed to
        // markVerified() would not show a successful call.
        progress.inferenceSucceeded = true;
        auto receipt = receiptWith(std::string(NativeStudioLocalLLMReceiptState::succeeded), updatedAt);
        receipt.responseSHA256 = sha256Hex(answer);
        receipt.serverTerminationConfirmed = true;
        // The store sees the receipt with contractPersisted still false; the flag turns true only
        // after markVerified() has returned. If it throws, the answer is still delivered and the
        // receipt says that nothing was persisted.
        try {
            (void)contractStore_.markVerified(contract, receipt);
            receipt.contractPersisted = true;
        } catch (...) {
            // Verification is a record of success, not a condition of it.
            noteDroppedError("local model verification record");
        }
        // Token usage is read from the chat body for the OpenAI-compatible form only; Ollama calls
        // report it as unavailable. Both carry the receipt's own end time.
        const auto usage = contract.protocolKind == Protocol::ollama
                               ? NativeStudioTokenUsage::unavailable(updatedAt)
                               : NativeStudioResponseUsage::parse(chat.body, updatedAt);
        if (session) session->close();
        return NativeStudioLocalLLMResult{std::move(answer), std::move(receipt), {}, usage};
    } catch (...) {
        // Captured first so that the original error can still be sorted after the session is
        // closed and the clock read.
        const auto error = std::current_exception();
        if (session) session->close();
        const WallTime updatedAt = now_();
        // The token is passed along because a stop request outranks the error itself when the
        // state is chosen.
        const auto outcome = NativeStudioLocalLLMFailure::outcome(error, cancellation);
        auto receipt = receiptWith(outcome.state, updatedAt);
        receipt.clientCancellationRequested = receipt.clientCancellationConfirmed = outcome.cancelled;
        receipt.serverTerminationConfirmed = outcome.serverTerminationConfirmed;
        // The result's text is the failure sentence here, not an answer, and no usage is given.
        return NativeStudioLocalLLMResult{outcome.text, std::move(receipt), {}, std::nullopt};
    }
}

} // namespace tavrix
