#pragma once
// Refusals of the project responder's receipt verifier and of its strict JSON parser.
// `invalidContract` carries its lower snake case code as the error's message.
#include "runtime/foundation/Error.hpp"

namespace tavrix {

TAVRIX_ERROR_CASES(NativeProjectResponderVerificationError, invalidContract, unsafePath, pathOutsideAllowedRoots,
                   missingPath, unsafeOrOversizedFile, fileChangedDuringRead, fileChangedDuringVerification,
                   artifactMismatch, bindingDigestMismatch, identityMismatch, semanticBindingMismatch)

} // namespace tavrix
