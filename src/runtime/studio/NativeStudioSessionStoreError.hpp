#pragma once
// The one failure of the Studio session store, its session file and its pending-completion
// journals. No case carries text; the Studio's views word them. A stale revision is thrown as
// NativeStudioSessionStaleRevision, which carries the revision the caller named and the one
// stored; catching Error<NativeStudioSessionStoreError> catches it too.

#include "runtime/foundation/Error.hpp"

#include <cstdint>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeStudioSessionStoreError, staleRevision, unsafeFilesystem, corruptStore,
                   corruptCompletionJournal, invalidRecords, recordLimitExceeded, encodedSizeLimitExceeded, lockTimeout,
                   durabilityFailure)

class NativeStudioSessionStaleRevision : public Error<NativeStudioSessionStoreError> {
  public:
    NativeStudioSessionStaleRevision(std::int64_t expected, std::int64_t actual)
        : Error(NativeStudioSessionStoreError::staleRevision), expected_(expected), actual_(actual) {}

    [[nodiscard]] std::int64_t expected() const noexcept { return expected_; }
    [[nodiscard]] std::int64_t actual() const noexcept { return actual_; }

  private:
    std::int64_t expected_;
    std::int64_t actual_;
};

} // namespace tavrix
