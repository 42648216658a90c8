/*
 * Reads one chosen file in steps: select prepares a scope, requestProposal may ask a model to name
 * that file in a tool call, propose checks the call, and approve spends the scope and reads. Once
 * a call is accepted, the digest to approve covers the call too, and the read must also yield a
 * tool reply. proposalGeneration_ advances on cancel, which select runs first, and on each started
 * request, so late worker results can be recognised and dropped. busy_ covers prepare and read,
 * requestingProposal_ the model exchange.
 */
#include "app/workspace/StudioScopedFileReadModel.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMContractStore.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMRuntime.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMTransport.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

namespace tavrix {

namespace {

// "^[A-Za-z0-9][A-Za-z0-9._:-]{2,127}$", nothing after the last character.
bool acceptableCallID(const std::string& id) {
    // Spelled out as ASCII ranges, so neither the locale nor a negative char value can change the
    // answer.
    const auto alphanumeric = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    // One first character plus 2 to 127 more gives 3 to 128. The length is tested before front(),
    // which an empty string does not have. "a:1" passes, "ab" is too short and "-ab" starts
    // wrongly.
    if (id.size() < 3 || id.size() > 128 || !alphanumeric(id.front())) return false;
    return std::all_of(id.begin() + 1, id.end(),
                       [&](char c) { return alphanumeric(c) || c == '.' || c == '_' || c == ':' || c == '-'; });
}

// An approved read and the tool reply it answers a proposal with.
struct ApprovedRead {
    // toolResult is empty for a read approved without a proposal; with one, the worker delivers
    // either both parts or nothing.
    NativeScopedFileReadResult result;
    std::optional<NativeStudioToolMessage> toolResult;
};

// The tool reply to an approved proposal: {"content","relative_path","sha256"} written compactly
// with sorted keys, at most 32,768 bytes; none when the bytes are not UTF-8 text or the reply is
// too long.
std::optional<NativeStudioToolMessage> toolReply(const NativeScopedFileReadResult& read,
                                                 const NativeStudioToolCall& call) {
    const std::string content = toString(read.content);
    // JSON text must be UTF-8, so other bytes end here, before they reach the serializer.
    if (!unicode::isValidUtf8(content)) return std::nullopt;
    std::string reply = PlatformJSON::compactSorted(
        nlohmann::json{{"content", content}, {"relative_path", read.relativePath}, {"sha256", read.contentSHA256}});
    // Measured on the finished JSON, so escaping counts: 20,000 line feeds take at least 40,000
    // bytes and are refused, though the file itself is below the limit.
    if (reply.size() > StudioScopedFileReadModel::maximumToolResultBytes) return std::nullopt;
    return NativeStudioToolMessage{"tool", std::move(reply), call.id, {}};
}

} // namespace

// Workers copy this shared pointer, so the runtime outlives the model if a call is still out.
StudioScopedFileReadModel::StudioScopedFileReadModel(QObject* parent)
    : QObject(parent), runtime_(std::make_shared<const NativeScopedFileReadRuntime>()) {}

// The enum holds just the selected path, so a reply that follows the schema can name no other
// file. propose compares the path again, because a reply need not follow it.
NativeStudioToolDefinition StudioScopedFileReadModel::toolDefinition(const std::string& relativePath) {
    const nlohmann::json schema{
        {"type", "object"},
        {"properties", {{"relative_path", {{"type", "string"}, {"enum", nlohmann::json::array({relativePath})}}}}},
        {"required", nlohmann::json::array({"relative_path"})},
        {"additionalProperties", false}};
    return NativeStudioToolDefinition{toolName, toolDescription, PlatformJSON::compactSorted(schema)};
}

std::string StudioScopedFileReadModel::proposalDigest(const std::string& scopeDigest,
                                                      const NativeStudioToolCall& call) {
    // The array keeps the boundaries between the parts: id "ab" with name "c" and id "a" with name
    // "bc" would be the same text if simply joined, but give different digests here.
    return sha256Hex(
        PlatformJSON::compactSorted(nlohmann::json::array({scopeDigest, call.id, call.name, call.argumentsJSON})));
}

std::optional<std::string> StudioScopedFileReadModel::approvalDigest() const {
    if (!scope_) return std::nullopt;
    // Without a proposed call the scope's own digest is the one to approve. Accepting a call
    // changes the answer, so a digest taken before it no longer matches.
    if (!proposedCall_) return scope_->scopeDigest();
    try {
        return proposalDigest(scope_->scopeDigest(), *proposedCall_);
    } catch (const std::exception&) {
        // An accepted call's texts are UTF-8 (its arguments parsed); this is never met.
        noteDroppedError("scoped read approval digest");
        return std::nullopt;
    }
}

void StudioScopedFileReadModel::cancel() {
    // Running workers are not stopped: their results fail the generation check, and their flags
    // stay up until they land. seenCallIDs_ is kept, so an accepted id cannot be used again after
    // a cancel.
    ++proposalGeneration_;
    setScope(std::nullopt);
    setResult(std::nullopt);
    setErrorMessage(std::nullopt);
    setProposedCall(std::nullopt);
    setToolResult(std::nullopt);
}

void StudioScopedFileReadModel::select(const std::filesystem::path& file) {
    // Tested before cancel, so a refused select leaves the current selection as it was.
    if (busy_) return;
    cancel();
    std::string relativePath;
    std::filesystem::path root;
    std::optional<NativeScopeDraft> taskScope;
    std::optional<std::string> selectedRootID;
    if (taskSelection_) {
        // relativePath throws unless the file lies strictly below the task's root. The earlier
        // selection is already gone by then, and only the message remains.
        try {
            relativePath = taskSelection_->relativePath(file);
        } catch (const std::exception&) {
            GuiWorker::logFailure("scoped read preparation", std::current_exception());
            setErrorMessage(StudioViewKit::text(prepareFailedMessage));
            return;
        }
        root = taskSelection_->root;
        taskScope = taskSelection_->scope;
        selectedRootID = taskSelection_->scope.projectRoot;
    } else {
        relativePath = file.filename().string();
        root = file.parent_path();
    }
    // Taken after cancel has advanced it. If cancel made it 5, the result lands with 5; another
    // cancel in between makes it 6 and the scope is dropped.
    const std::uint64_t generation = proposalGeneration_;
    setBusy(true);
    GuiWorker::runCatching(
        this, "scoped read prepare",
        [runtime = runtime_, root, relativePath, taskScope, selectedRootID] {
            // Exactly one path goes in, which is why later steps take selectedFiles().front().
            return runtime->prepare(root, {relativePath}, {}, maximumBytes, taskScope, selectedRootID);
        },
        [this, generation](Outcome<NativeScopedFileReadScope> outcome) {
            setBusy(false);
            if (generation != proposalGeneration_) return;
            if (outcome.value) {
                setScope(std::move(outcome.value));
            } else {
                setErrorMessage(StudioViewKit::text(prepareFailedMessage));
            }
        });
}

void StudioScopedFileReadModel::requestProposal(Exchange exchange) {
    if (requestingProposal_ || !scope_) return;
    setRequestingProposal(true);
    // Captured beside the generation because approve empties scope_ without advancing the number;
    // a reply landing after that must not count either.
    const std::string capturedDigest = scope_->scopeDigest();
    const std::uint64_t generation = ++proposalGeneration_;
    // The scope goes too, so after a failed exchange the file has to be selected again before
    // anything can be approved.
    const auto modelFailed = [this] {
        setScope(std::nullopt);
        setProposedCall(std::nullopt);
        setToolResult(std::nullopt);
        setErrorMessage(StudioViewKit::text(proposalFailedMessage));
    };
    std::vector<NativeStudioToolDefinition> tools;
    // This runs on the calling thread, outside runCatching, so a throw must be caught here and the
    // requesting flag lowered by hand.
    try {
        tools.push_back(toolDefinition(scope_->selectedFiles().front().relativePath));
    } catch (const std::exception&) {
        GuiWorker::logFailure("scoped read proposal request", std::current_exception());
        modelFailed();
        setRequestingProposal(false);
        return;
    }
    std::vector<NativeStudioToolMessage> messages{
        NativeStudioToolMessage{"user", proposalInstruction, std::nullopt, {}}};
    GuiWorker::runCatching(
        this, "scoped read proposal",
        [exchange = std::move(exchange), messages = std::move(messages), tools = std::move(tools)] {
            // Runs on the worker, so an exchange must not touch the model or other GUI objects.
            return exchange(messages, tools);
        },
        [this, generation, capturedDigest, modelFailed](Outcome<std::vector<NativeStudioToolCall>> outcome) {
            // A reply counts only for the selection it was asked for; any other is dropped silently.
            if (generation == proposalGeneration_ && scope_ && scope_->scopeDigest() == capturedDigest) {
                // No call and two calls are failures just like an exception; none is picked out of
                // several.
                if (outcome.value && outcome.value->size() == 1) {
                    propose(outcome.value->front());
                } else {
                    modelFailed();
                }
            }
            // Outside the check, so a dropped reply also ends the request. It comes last, so a
            // slot reacting to the proposal cannot start another request in the middle.
            setRequestingProposal(false);
        });
}

void StudioScopedFileReadModel::propose(const NativeStudioToolCall& call) {
    setResult(std::nullopt);
    setToolResult(std::nullopt);
    setProposedCall(std::nullopt);
    // The order matters: scope_ is tested before anything reads it, and the arguments' size is
    // bounded before they are parsed below.
    bool acceptable = scope_ && call.name == toolName && acceptableCallID(call.id) && !seenCallIDs_.contains(call.id) &&
                      call.argumentsJSON.size() <= NativeScopedFileReadRuntime::maximumProposalArgumentBytes;
    if (acceptable) {
        try {
            acceptable =
                NativeScopedFileReadRuntime::proposedRelativePath(call) == scope_->selectedFiles().front().relativePath;
        } catch (const std::exception&) {
            // The model proposed a path this read does not take: a refused proposal, not a fault.
            noteDroppedError("scoped read proposal path");
            acceptable = false;
        }
    }
    if (!acceptable) {
        // Dropping the scope keeps a refused proposal from falling back to a plain read, since
        // approvalDigest would otherwise return the scope's own digest.
        setScope(std::nullopt);
        setErrorMessage(StudioViewKit::text(proposalRefusedMessage));
        return;
    }
    // Recorded only on acceptance: a second "call_1" after an accepted one is refused, while an id
    // that was refused may come again.
    seenCallIDs_.insert(call.id);
    setProposedCall(call);
    setErrorMessage(std::nullopt);
}

void StudioScopedFileReadModel::approve(std::string expectedDigest) {
    if (busy_ || !scope_) return;
    // Copied before the setters below empty the fields. approvalDigest reads both scope_ and
    // proposedCall_, so it has to run before them as well.
    NativeScopedFileReadScope scope = *scope_;
    const std::optional<NativeStudioToolCall> proposal = proposedCall_;
    const std::optional<std::string> digest = approvalDigest();
    // Spent whatever follows.
    setScope(std::nullopt);
    setResult(std::nullopt);
    setErrorMessage(std::nullopt);
    setProposedCall(std::nullopt);
    setToolResult(std::nullopt);
    // Compared after the spending, so a wrong digest costs the scope too and the file must be
    // selected again.
    if (!digest || *digest != expectedDigest) {
        setErrorMessage(StudioViewKit::text(readFailedMessage));
        return;
    }
    std::optional<NativeScopeDraft> currentTaskScope;
    if (taskSelection_) currentTaskScope = taskSelection_->scope;
    const std::uint64_t generation = proposalGeneration_;
    setBusy(true);
    // No read counts without the tool reply its proposal asked for.
    GuiWorker::runCatching(
        this, "scoped read",
        [runtime = runtime_, scope = std::move(scope), proposal, currentTaskScope]() -> std::optional<ApprovedRead> {
            // confirm gets the scope's own digest, because the one the person approved may cover
            // the tool call and was already compared above.
            const auto approval = runtime->confirm(scope, scope.scopeDigest(), true);
            auto read = runtime->read(scope, approval, scope.selectedFiles().front().relativePath, currentTaskScope);
            std::optional<NativeStudioToolMessage> toolResult;
            if (proposal) {
                toolResult = toolReply(read, *proposal);
                // The bytes have been read by now, but without a reply they are discarded and the
                // person sees the same message as for a failed read.
                if (!toolResult) return std::nullopt;
            }
            return ApprovedRead{std::move(read), std::move(toolResult)};
        },
        [this, generation](Outcome<std::optional<ApprovedRead>> outcome) {
            setBusy(false);
            // A cancel during the read drops both result and error.
            if (generation != proposalGeneration_) return;
            // The outer optional is empty when the worker threw, the inner one when no tool reply
            // could be made.
            if (!outcome.value || !*outcome.value) {
                setErrorMessage(StudioViewKit::text(readFailedMessage));
                return;
            }
            ApprovedRead& approved = **outcome.value;
            // Set before the result, so a slot on resultChanged already finds the reply that
            // belongs to it.
            setToolResult(std::move(approved.toolResult));
            setResult(std::move(approved.result));
        });
}

void StudioScopedFileReadModel::setScope(std::optional<NativeScopedFileReadScope> scope) {
    // Scopes are not compared, unlike the values in the setters below: any change other than empty
    // to empty signals.
    if (!scope && !scope_) return;
    scope_ = std::move(scope);
    Q_EMIT scopeChanged();
    Q_EMIT changed();
}

void StudioScopedFileReadModel::setResult(std::optional<NativeScopedFileReadResult> result) {
    if (result == result_) return;
    result_ = std::move(result);
    Q_EMIT resultChanged();
    Q_EMIT changed();
}

void StudioScopedFileReadModel::setErrorMessage(std::optional<QString> message) {
    if (message == errorMessage_) return;
    errorMessage_ = std::move(message);
    Q_EMIT errorMessageChanged();
    Q_EMIT changed();
}

void StudioScopedFileReadModel::setProposedCall(std::optional<NativeStudioToolCall> call) {
    if (call == proposedCall_) return;
    proposedCall_ = std::move(call);
    Q_EMIT proposedCallChanged();
    Q_EMIT changed();
}

void StudioScopedFileReadModel::setToolResult(std::optional<NativeStudioToolMessage> message) {
    if (message == toolResult_) return;
    toolResult_ = std::move(message);
    Q_EMIT toolResultChanged();
    Q_EMIT changed();
}

void StudioScopedFileReadModel::setRequestingProposal(bool requesting) {
    if (requesting == requestingProposal_) return;
    requestingProposal_ = requesting;
    Q_EMIT requestingProposalChanged();
    Q_EMIT changed();
}

void StudioScopedFileReadModel::setBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    Q_EMIT busyChanged();
    Q_EMIT changed();
}

std::vector<NativeStudioToolCall> StudioScopedFileReadModel::proposalCalls(const NativeStudioLocalLLMResult& result) {
    // Any other state throws. Within an exchange this happens on the worker, so requestProposal
    // sees an outcome without a value and shows proposalFailedMessage.
    if (result.receipt.state != "succeeded") fail(NativeScopedFileReadError::denied);
    return result.toolCalls;
}

std::string StudioScopedFileReadModel::newProposalTaskID() {
    // A fresh random UUID gives each exchange a task id of its own.
    return proposalTaskPrefix + Uuid::random().lowercaseString();
}

StudioScopedFileReadModel::Exchange StudioScopedFileReadModel::localModelExchange() {
    // Captures nothing, so it can run on a worker after the model is gone. The contract is loaded
    // on each call, so a request uses the one stored at that time.
    return
        [](const std::vector<NativeStudioToolMessage>& messages, const std::vector<NativeStudioToolDefinition>& tools) {
            const auto contract = NativeStudioLocalLLMContractStore().load();
            const NativeStudioLocalLLMRuntime runtime(NativePrivacyPolicyStore(), NativeStudioLocalLLMContractStore(),
                                                      NativeStudioLocalLLMTransport::loopbackOnly());
            // The tool choice asks for this one tool, yet propose still checks the name in the
            // reply.
            const auto result =
                runtime.exchange(newProposalTaskID(), messages, tools, contract,
                                 NativeStudioToolChoice::required(toolName), NativeStudioResponseFormat::text);
            return proposalCalls(result);
        };
}

} // namespace tavrix
