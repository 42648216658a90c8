/*
 * Wraps a text request in the policy block, has the broker bind an approval scope to it, and keeps
 * it in preparations_ until it is started or withdrawn. prepare() adds an entry, lookup() guards
 * reads of it, and cancel() or confirmAndStart() removes it. The policy provider runs in prepare()
 * and again in confirmAndStart(), so both must see the same policy for a start to go ahead.
 */
#include "runtime/broker/NativeTaskExecutionPolicyPreparationRuntime.hpp"

#include "runtime/bundle/NativeCanonicalBundle.hpp"

namespace tavrix {

namespace {
using BrokerFailure = NativeTaskExecutionBrokerError;
} // namespace

std::string NativeTaskExecutionPolicyPreparationRuntime::defaultInformationPolicy() {
    return NativeCanonicalBundle::informationPolicy();
}

NativeTaskExecutionPolicyPreparationRuntime::NativeTaskExecutionPolicyPreparationRuntime(
    NativeTaskExecutionBrokerRuntime& broker, InformationPolicy informationPolicy)
    : broker_(broker), informationPolicy_(std::move(informationPolicy)) {}

NativeTaskExecutionRequest
NativeTaskExecutionPolicyPreparationRuntime::executionRequest(const NativeTaskExecutionRequest& request) const {
    // Both refusals come before the policy provider is called, and a file scope is reported first
    // when several unsupported parts are present.
    if (request.fileScope) fail(BrokerFailure::fileScopeEnforcementUnsupported);
    if (request.standardInput || request.imageInput || request.commandProfile) fail(BrokerFailure::invalidRequest);
    const std::string policy = informationPolicy_();
    return NativeTaskExecutionRequest::make(
        request.taskID, request.correlationID, request.idempotencyKey, request.provider,
        NativeCanonicalBundle::executionPrompt(request.prompt, policy), std::nullopt, std::nullopt,
        request.workingDirectory, request.limits, request.model, std::nullopt, request.declaredModel,
        request.authorityMode, std::nullopt);
}

NativeTaskExecutionApprovalScope
NativeTaskExecutionPolicyPreparationRuntime::prepare(const NativeTaskExecutionRequest& request) {
    auto effective = executionRequest(request);
    auto scope = broker_.prepareApproval(effective);
    // The key is the digest of the wrapped request's scope, so preparing to the same digest again
    // replaces the entry and leaves the count unchanged.
    preparations_.insert_or_assign(scope.scopeDigest, Preparation{request, std::move(effective), scope});
    return scope;
}

const NativeTaskExecutionPolicyPreparationRuntime::Preparation&
NativeTaskExecutionPolicyPreparationRuntime::lookup(const NativeTaskExecutionApprovalScope& scope) const {
    const auto found = preparations_.find(scope.scopeDigest);
    // A matching digest alone is not enough: the whole scope must compare equal.
    if (found == preparations_.end() || !(found->second.scope == scope)) fail(BrokerFailure::approvalScopeMismatch);
    return found->second;
}

const NativeTaskExecutionRequest&
NativeTaskExecutionPolicyPreparationRuntime::preparedRequest(const NativeTaskExecutionApprovalScope& scope) const {
    // The reference points into the map entry, so it is valid only until that entry is cancelled,
    // started or replaced.
    return lookup(scope).effective;
}

const std::string&
NativeTaskExecutionPolicyPreparationRuntime::preparedInput(const NativeTaskExecutionApprovalScope& scope) const {
    return lookup(scope).effective.prompt;
}

void NativeTaskExecutionPolicyPreparationRuntime::cancel(const NativeTaskExecutionApprovalScope& scope) {
    const auto found = preparations_.find(scope.scopeDigest);
    if (found == preparations_.end() || !(found->second.scope == scope)) return;
    broker_.cancelApprovalPreparation(scope);
    preparations_.erase(found);
}

NativeTaskExecutionReceipt
NativeTaskExecutionPolicyPreparationRuntime::confirmAndStart(const NativeTaskExecutionApprovalScope& scope) {
    const Preparation& preparation = lookup(scope);
    try {
        // The rebuilt request only proves that nothing changed; the stored one runs.
        const auto rebuilt = NativeTaskExecutionApprovalScope::bind(executionRequest(preparation.original));
        if (!(rebuilt == scope)) fail(BrokerFailure::approvalScopeMismatch);
        broker_.confirmApproval(scope);
    } catch (...) {
        cancel(scope);
        throw;
    }
    // Copied because the erase destroys the entry that preparation refers to. Erasing before the
    // start makes an approval single-use: even if start() throws, a second call ends in
    // approvalScopeMismatch.
    const NativeTaskExecutionRequest effective = preparation.effective;
    preparations_.erase(scope.scopeDigest);
    return broker_.start(effective);
}

} // namespace tavrix
