#pragma once
// The one failure of the Studio session store, its session file and its pending-completion
// journals. The session file's and the journals' cases carry no text (the Studio's views word
// them); a start record's failures carry the sentence the Studio shows. writtenUnconfirmed: the
// new file was renamed into place, but a later step (the folder flush, the read-back) failed, so
// it is there without being confirmed; the next load may show it. A stale revision is thrown as
// NativeStudioSessionStaleRevision, which carries the revision the caller named and the one
// stored; catching Error<NativeStudioSessionStoreError> catches it too.

#include "runtime/foundation/Error.hpp"

#include <cstdint>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeStudioSessionStoreError, staleRevision, unsafeFilesystem, corruptStore,
                   corruptCompletionJournal, invalidRecords, recordLimitExceeded, encodedSizeLimitExceeded, lockTimeout,
                   durabilityFailure, writtenUnconfirmed)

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
