// The session store's evidence links: the stored facts of one task, or of many from a single
// read of the session file, the journals and the attempt reservations.
#include "runtime/studio/NativeStudioAttemptReservationStore.hpp"
#include "runtime/studio/NativeStudioSessionStore.hpp"
#include "runtime/studio/NativeStudioTaskEvidenceLink.hpp"

namespace tavrix {

namespace {

constexpr std::string_view attemptsFolderName = "attempts";

} // namespace

std::optional<std::string> NativeStudioSessionStore::evidencePolicy() const {
    // Without a readable policy only the plain request digest can match.
    try {
        return informationPolicy_();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

NativeStudioTaskEvidenceLink NativeStudioSessionStore::evidence(const std::string& taskID) const {
    const auto snapshot = load();
    const auto pending = recoverableCompletions();
    const auto attempt = NativeStudioAttemptReservationStore(root_ / attemptsFolderName).read(taskID);
    return NativeStudioTaskEvidenceLink::project(snapshot, taskID, pending, attempt, evidencePolicy());
}

NativeStudioSessionEvidence NativeStudioSessionStore::evidence(const std::vector<std::string>& taskIDs) const {
    NativeStudioSessionEvidence result;
    result.snapshot = load();
    result.pendingCompletions = recoverableCompletions();
    const auto attempts = NativeStudioAttemptReservationStore(root_ / attemptsFolderName).read(taskIDs);
    const NativeStudioTaskEvidenceFacts facts(result.snapshot, result.pendingCompletions, evidencePolicy());
    result.results.reserve(taskIDs.size());
    for (std::size_t index = 0; index < taskIDs.size(); ++index) {
        auto& entry = result.results.emplace_back();
        entry.taskID = taskIDs[index];
        if (attempts[index].error) {
            entry.error = attempts[index].error;
            continue;
        }
        try {
            entry.link = facts.project(taskIDs[index], attempts[index].reservation);
        } catch (const Error<NativeStudioTaskEvidenceLinkError>&) {
            entry.error = std::current_exception();
        }
    }
    return result;
}

} // namespace tavrix
