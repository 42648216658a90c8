#pragma once
// The broker's one error: plain cases without message texts; callers word their own, but for
// unusableProgramHome, whose message is the sentence naming the program's home variable that names
// no folder the program can use (NativeOutsideToolHomes::UnusableHome::sentence).

#include "runtime/foundation/Error.hpp"

namespace tavrix {

TAVRIX_ERROR_CASES(NativeTaskExecutionBrokerError, invalidRequest, unsupportedProvider, executableUnavailable,
                   idempotencyConflict, unknownTask, invalidTransition, processStartFailed, privacyPolicyRejected,
                   approvalRequired, approvalScopeMismatch, fileScopeEnforcementUnsupported, unusableProgramHome)

} // namespace tavrix
