#pragma once
// Refusals of the project responder call. The two cases with a payload carry it as the
// error's message: `unsupportedProvider` the provider string, `executionFailed` the raw value
// of the broker task's final state.
#include "runtime/foundation/Error.hpp"

namespace tavrix {

TAVRIX_ERROR_CASES(NativeProjectResponderApplicationError, unsupportedProvider, executionFailed, invalidSelection,
                   unsafePath, pathOutsideProject, unsafeFile, fileChanged, invalidProfile, invalidQuestion,
                   invalidStructuredAnswer, identityMismatch)

} // namespace tavrix
