#pragma once
// The two primitives every change of the SDK runtime's store goes through.
//
// Ledger locks: one mutex for the whole process (no time limit), then the lock files of the
// pointer and of the receipt ledger ("<file>.lock", mode 0600, never deleted, content never
// used), taken in path order, each opened relative to its folder with files/LockFile. Each lock
// file is tried with flock(LOCK_EX|LOCK_NB) every 10 ms for at most 5 s: ledgerLockTimeout (with
// the sentence lockTimeoutText, nothing changed) when another holder keeps it, ledgerLockFailure
// when its folder or it cannot be opened, re-moded,
// examined or locked, or is not a regular file of the user's with one link (checked before its
// mode is set, so a second link to another file never has that file's mode changed) or not
// empty; a link to an existing file is
// symlinkRejected("SDK runtime stable ledger lock").
//
// Atomic write: the bytes go to ".<name>.<UUID>.tmp" beside the target, which is flushed,
// renamed over the target and followed by a flush of the folder; a reader sees the old file or
// the new one. Flush and rename failures are durabilityFailure.

#include "runtime/foundation/FileLock.hpp"
#include "runtime/sdk/NativeSDKRuntimeRecords.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>
#include <sys/types.h>

namespace tavrix::NativeSDKRuntimeLedger {

inline constexpr std::chrono::milliseconds lockWait{5000};
inline constexpr std::chrono::milliseconds lockPoll{10};
// What a transaction that waited out lockWait answers (the text of its ledgerLockTimeout).
inline constexpr std::string_view lockTimeoutText =
    "다른 작업이 SDK 런타임 설치 기록을 쓰고 있어 5초 동안 기다렸지만 설치나 되돌리기를 진행하지 않았습니다. 잠시 "
    "후 다시 시도해 주세요.";

// Takes one lock file (creating it 0600), waiting as above with the given pacing.
[[nodiscard]] FileLock acquireStableLock(const std::filesystem::path& lockFile, const FileLock::Pacing& pacing);

// Runs `body` holding the process-wide lock and the lock files of `pointer` and `ledger`;
// everything taken is released in reverse order whether the body returns or throws.
void withExclusiveLedgerLocks(const std::filesystem::path& pointer, const std::filesystem::path& ledger,
                              const FileLock::Pacing& pacing, const std::function<void()>& body);

// Replaces `target` with `bytes` (mode `permissions`) atomically and durably.
void atomicWrite(std::string_view bytes, const std::filesystem::path& target, mode_t permissions);

} // namespace tavrix::NativeSDKRuntimeLedger
