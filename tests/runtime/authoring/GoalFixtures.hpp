#pragma once
// Goal previews, confirmations and receipts the goal and authority tests start from.

#include "AuthoringFixtures.hpp"
#include "runtime/authoring/NativeAgentGoalConfirmationRuntime.hpp"
#include "runtime/foundation/FaultInjection.hpp"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace tavrix::test::authoring {

// A preview of `draftID` issued at noon, valid for 30 minutes.
inline NativeAgentGoalContractPreview noonPreview(const std::filesystem::path& root, const std::string& draftID) {
    return NativeAgentGoalConfirmationRuntime(root).previewGoalContract(
        draftID, januaryNoon() + std::chrono::seconds(1800), januaryNoon());
}

// The explicit confirmation of `preview` at 12:05 under `key`.
inline NativeAgentGoalConfirmationRequest confirmationOf(const NativeAgentGoalContractPreview& preview,
                                                         std::string key = "confirm.key",
                                                         std::string confirmedAt = "2025-01-31T12:05:00Z") {
    return NativeAgentGoalConfirmationRequest(preview, preview.previewDigest, preview.goalContractDigest,
                                              preview.ownerHandle, std::move(confirmedAt), true, std::move(key),
                                              "corr.one");
}

// The goal-bound receipt of the draft's current revision.
inline NativeAgentGoalConfirmationReceipt boundGoal(const std::filesystem::path& root, const std::string& draftID,
                                                    std::string key = "confirm.key") {
    return NativeAgentGoalConfirmationRuntime(root).confirmGoalContract(
        confirmationOf(noonPreview(root, draftID), std::move(key)));
}

// The fault loop of a gate that reads the draft store inside its ledger transaction: runs
// `operation` with its Nth wrapped system call failing, for N = 1, 2, ...; a failure must be the
// gate's E or the draft runtime's error, unsafeFilesystem or durabilityFailure either way. After a
// run that met its fault, `afterFault(threw)` looks at what was left (the hook off by then). The
// first run without a fault must succeed and ends the loop.
template <class E, class Operation, class AfterFault>
void forEachGateFault(Operation&& operation, AfterFault&& afterFault) {
    using DraftFailure = NativeAgentDefinitionDraftRuntimeError;
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        bool threw = false;
        {
            fault::Scope scope(nth, EIO);
            try {
                operation();
            } catch (const Error<E>& failure) {
                threw = true;
                EXPECT_TRUE(failure.code() == E::unsafeFilesystem || failure.code() == E::durabilityFailure)
                    << failure.what();
            } catch (const Error<DraftFailure>& failure) {
                threw = true;
                EXPECT_TRUE(failure.code() == DraftFailure::unsafeFilesystem ||
                            failure.code() == DraftFailure::durabilityFailure)
                    << failure.what();
            }
            if (!fault::fired()) {
                EXPECT_FALSE(threw);
                return;
            }
        }
        afterFault(threw);
    }
}

} // namespace tavrix::test::authoring
