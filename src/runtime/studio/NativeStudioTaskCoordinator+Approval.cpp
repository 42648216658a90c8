// Approval preparation: the request a command-line run of a task will send, bound into the
// broker's approval scope and kept pending until the person confirms or cancels it.
#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/FileURL.hpp"
#include "runtime/studio/NativeStudioTaskCoordinator.hpp"

namespace tavrix {

NativeTaskExecutionRequest
NativeStudioTaskCoordinator::executionRequest(const std::string& taskID, const std::string& prompt,
                                              const Available& available,
                                              const std::optional<NativeTaskExecutionImageInput>& imageInput) const {
    NativeTaskExecutionRequest request;
    request.taskID = taskID;
    request.correlationID = taskID;
    request.idempotencyKey = taskID;
    request.provider = available.provider;
    request.prompt = NativeCanonicalBundle::executionPrompt(prompt, informationPolicy_());
    request.imageInput = imageInput;
    if (const auto& folder = available.contract.workingDirectory) {
        // The contract store admits only file URLs; one that does not decode is refused here.
        request.workingDirectory = FileURL::decode(*folder);
        if (!request.workingDirectory) fail(NativeTaskExecutionBrokerError::invalidRequest);
    } else {
        // No folder chosen: the private folder, made (or re-moded) now so the child can enter it.
        (void)SecureDirectory::openRoot(privateWorkingFolder_, true, 0700,
                                        NativeTaskExecutionBrokerError::invalidRequest);
        request.workingDirectory = privateWorkingFolder_;
    }
    request.limits = NativeTaskExecutionLimits{available.contract.timeoutSeconds, limits_.stdoutLimitBytes,
                                               limits_.stderrLimitBytes};
    request.declaredModel = available.contract.declaredModel;
    request.authorityMode = NativeTaskExecutionAuthorityMode::readOnly;
    return request;
}

NativeTaskExecutionApprovalScope
NativeStudioTaskCoordinator::prepareExecutionApproval(const std::string& taskID, const std::string& prompt,
                                                      const std::string& provider,
                                                      const std::optional<NativeTaskExecutionImageInput>& imageInput) {
    if (imageInput && provider != "codex") fail(NativeStudioTaskCoordinatorRequestError::capabilityUnavailable);
    const std::lock_guard lock(mutex_);
    const auto checked = preflight(provider);
    if (const auto* blocked = std::get_if<Blocked>(&checked)) {
        throw NativeStudioTaskCoordinatorBlocked(blocked->reason, blocked->state);
    }
    const auto request = executionRequest(taskID, prompt, std::get<Available>(checked), imageInput);
    // The authority binds the scope and keeps it pending under its digest, replacing an
    // equal earlier preparation.
    return broker_->prepareApproval(request);
}

void NativeStudioTaskCoordinator::cancelExecutionApprovalPreparation(const NativeTaskExecutionApprovalScope& scope) {
    const std::lock_guard lock(mutex_);
    broker_->cancelApprovalPreparation(scope);
}

void NativeStudioTaskCoordinator::confirmExecutionApproval(const NativeTaskExecutionApprovalScope& scope) {
    const std::lock_guard lock(mutex_);
    broker_->confirmApproval(scope);
}

} // namespace tavrix
