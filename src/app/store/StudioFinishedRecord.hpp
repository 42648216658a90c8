#pragma once
// The saved task record a finished run leaves: the record as it was, with the completion's state,
// answer, receipts and token usage, stamped now. Plain runs and strategy stages finish alike.

#include "runtime/studio/NativeStudioSessionStore.hpp"
#include "runtime/studio/NativeStudioTaskCoordinator.hpp"

#include <chrono>

namespace tavrix {

inline NativeStudioTaskRecord finishedRecord(const NativeStudioTaskRecord& record,
                                             const NativeStudioTaskCompletion& result) {
    auto updated = record;
    updated.state = result.state;
    updated.updatedAt = std::chrono::system_clock::now();
    updated.response = result.text;
    updated.receipt = result.receipt;
    updated.localReceipt = result.localReceipt;
    updated.tokenUsage = result.tokenUsage;
    return updated;
}

} // namespace tavrix
