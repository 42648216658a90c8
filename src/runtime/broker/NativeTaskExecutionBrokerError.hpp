#pragma once
// The broker's one error: plain cases without message texts; callers word their own.

#include "runtime/foundation/Error.hpp"

namespace tavrix {

TAVRIX_ERROR_CASES(NativeTaskExecutionBrokerError, invalidRequest, unsupportedProvider, executableUnavailable,
                   idempotencyConflict, unknownTask, invalidTransition, processStartFailed, privacyPolicyRejected,
                   approvalRequired, approvalScopeMismatch, fileScopeEnforcementUnsupported)

} // namespace tavrix
