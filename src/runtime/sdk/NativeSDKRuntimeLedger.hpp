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
// the new one. A failed step before the rename is durabilityFailure (a full disk told as one),
// the temporary removed; a failed flush of the folder after it is writtenUnconfirmed: the new
// file is in place, not confirmed on disk. Both carry the sentence a page shows (what()), as does
// ledgerLockFailure (lockFailureText).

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

// The text of ledgerLockFailure.
inline constexpr std::string_view lockFailureText =
    "SDK 런타임 설치 기록의 잠금 파일을 열거나 잠그지 못해 설치나 되돌리기를 진행하지 않았습니다.";
// The texts of a failed write and of one that landed unconfirmed.
inline constexpr std::string_view unwrittenText =
    "SDK 런타임 설치 기록을 디스크에 쓰지 못했습니다. 설치된 런타임은 그대로입니다.";
inline constexpr std::string_view diskFullText =
    "디스크가 가득 차서 SDK 런타임 설치 기록을 쓰지 못했습니다. 설치된 런타임은 그대로입니다.";
inline constexpr std::string_view unreadText =
    "SDK 런타임 파일을 디스크에서 읽지 못했습니다. 설치된 런타임은 그대로입니다.";
inline constexpr std::string_view writtenUnconfirmedText =
    "SDK 런타임을 새 버전으로 바꿨지만 디스크에 기록됐는지 확인하지 못했습니다.";

// durabilityFailure for a write that failed with `error` (a full disk told as one).
[[nodiscard]] NativeSDKRuntimeError unwritten(int error);
// durabilityFailure for a read, or a status, that failed.
[[nodiscard]] NativeSDKRuntimeError unread();

// Takes one lock file (creating it 0600), waiting as above with the given pacing.
[[nodiscard]] FileLock acquireStableLock(const std::filesystem::path& lockFile, const FileLock::Pacing& pacing);

// Runs `body` holding the process-wide lock and the lock files of `pointer` and `ledger`;
// everything taken is released in reverse order whether the body returns or throws.
void withExclusiveLedgerLocks(const std::filesystem::path& pointer, const std::filesystem::path& ledger,
                              const FileLock::Pacing& pacing, const std::function<void()>& body);

// Replaces `target` with `bytes` (mode `permissions`) atomically and durably.
void atomicWrite(std::string_view bytes, const std::filesystem::path& target, mode_t permissions);

} // namespace tavrix::NativeSDKRuntimeLedger
