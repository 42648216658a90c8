#pragma once
// The one failure of the Studio session store, its session file, its pending-completion
// journals and its run start records. Every failure the store throws carries the Korean sentence
// a person reads (what()), a full disk or quota told as one wherever it met the store; the case
// and the errno stay for logs and callers, who never read the sentence to decide.
// corruptCompletionJournal: a pending-completion journal is broken; corruptRunStart: a start
// record is broken. writtenUnconfirmed: the new file (the list, its selection, a journal or a
// start record) was renamed into place, but a later step (the folder flush, the folder or the
// file read back) could not be made, so it is there without being confirmed; the next load shows
// it, and the caller takes it as written. A stale revision is thrown as
// NativeStudioSessionStaleRevision, which carries the revision the caller named and the one
// stored; catching Error<NativeStudioSessionStoreError> catches it too.

#include "runtime/foundation/Error.hpp"

#include <cstdint>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeStudioSessionStoreError, staleRevision, unsafeFilesystem, corruptStore,
                   corruptCompletionJournal, corruptRunStart, invalidRecords, recordLimitExceeded,
                   encodedSizeLimitExceeded, lockTimeout, durabilityFailure, writtenUnconfirmed)

class NativeStudioSessionStaleRevision : public Error<NativeStudioSessionStoreError> {
  public:
    static constexpr const char* sentence =
        "작업 기록이 다른 창이나 프로그램에서 먼저 바뀌어 저장하지 않았습니다. 원본은 그대로입니다.";

    NativeStudioSessionStaleRevision(std::int64_t expected, std::int64_t actual)
        : Error(NativeStudioSessionStoreError::staleRevision, sentence), expected_(expected), actual_(actual) {}

    [[nodiscard]] std::int64_t expected() const noexcept { return expected_; }
    [[nodiscard]] std::int64_t actual() const noexcept { return actual_; }

  private:
    std::int64_t expected_;
    std::int64_t actual_;
};

} // namespace tavrix
