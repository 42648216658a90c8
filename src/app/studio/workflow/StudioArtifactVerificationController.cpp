/*
 * Gates, starts and publishes file checks for one role. Both kinds of check go through run(),
 * which tests the conditions, drops the old result, hands the readers to the store and takes the
 * answer in a callback. Most questions start with current(), because the store's states and
 * receipts are keyed by role ID alone and would otherwise be read for another run. The generation
 * ties an answer to the choices it was asked for, while the reading flag keeps a second check from
 * starting until the first has answered.
 */
#include "app/studio/workflow/StudioArtifactVerificationController.hpp"

#include "app/studio/workflow/StudioRoleContract.hpp"

#include <algorithm>
#include <utility>

namespace tavrix {

namespace {
bool anyRunning(const std::map<std::string, std::string>& states) {
    return std::any_of(states.begin(), states.end(), [](const auto& entry) { return entry.second == "running"; });
}
} // namespace

// --- readers ---------------------------------------------------------------------------------------

NativeArtifactVerificationReceipt
StudioArtifactFileReader::read(const NativeAgentAcceptanceContract& contract, const std::filesystem::path& root,
                               const NativeArtifactVerificationRuntime::SelectedPaths& selectedPaths) {
    return NativeArtifactVerificationRuntime::verify(contract, contract.sha256(), root, selectedPaths);
}

NativeArtifactInputSnapshot
StudioArtifactFileReader::readSnapshot(const NativeAgentAcceptanceContract& contract, const std::filesystem::path& root,
                                       const NativeArtifactVerificationRuntime::SelectedPaths& selectedPaths,
                                       const std::vector<std::string>& sourceFields) {
    return NativeArtifactVerificationRuntime::verifyInputSnapshot(contract, contract.sha256(), root, selectedPaths,
                                                                  sourceFields);
}

// --- controller ------------------------------------------------------------------------------------

StudioArtifactVerificationController::StudioArtifactVerificationController(TavrixStudioStore& store, std::string roleID,
                                                                           QObject* parent)
    : QObject(parent), store_(&store), roleID_(std::move(roleID)), workflow_(store.workflow().agentWorkflow()) {}

// The shared pointer returned keeps the run alive for the caller's whole use of it. A non-null
// result also proves that store_ is still there, which mayCheck() and mayConnect() rely on when
// they dereference it.
std::shared_ptr<NativeAgentWorkflowRuntime> StudioArtifactVerificationController::current() const {
    auto run = workflow_.lock();
    // Holding the run keeps its address ours, so comparing the pointers compares the objects.
    if (!run || !store_ || store_->workflow().agentWorkflow() != run) return nullptr;
    return run;
}

// Does not withdraw the old receipt, and receipt() does not compare folders. A caller must
// invalidate() first, or a result from the former folder stays published. The same holds for
// setPath().
void StudioArtifactVerificationController::setRoot(std::optional<std::filesystem::path> root) {
    root_ = std::move(root);
    Q_EMIT changed();
}

void StudioArtifactVerificationController::setPath(const std::string& criterionID, const std::string& path) {
    paths_[criterionID] = path;
    Q_EMIT changed();
}

void StudioArtifactVerificationController::setMessage(std::optional<std::string> message) {
    message_ = std::move(message);
    Q_EMIT changed();
}

bool StudioArtifactVerificationController::isCurrent() const { return current() != nullptr; }

std::optional<NativeAgentAcceptanceContract> StudioArtifactVerificationController::contract() const {
    const auto run = current();
    if (!run) return std::nullopt;
    return studioRoleContract<NativeAgentAcceptanceContract>("artifact acceptance contract",
                                                             [&] { return run->acceptanceContract(roleID_); });
}

// A cleared field stays in paths_ as an empty string and is dropped here: {a: "result.json", b:
// ""} gives {a: "result.json"}.
NativeArtifactVerificationRuntime::SelectedPaths StudioArtifactVerificationController::selectedPaths() const {
    NativeArtifactVerificationRuntime::SelectedPaths selected;
    for (const auto& [criterionID, path] : paths_)
        if (!path.empty()) selected.emplace(criterionID, path);
    return selected;
}

bool StudioArtifactVerificationController::canVerify() const {
    const auto run = current();
    // The run is tested first because mayCheck() dereferences the store without a test of its own.
    return run && mayCheck(*run, contract());
}

bool StudioArtifactVerificationController::mayCheck(const NativeAgentWorkflowRuntime& run,
                                                    const std::optional<NativeAgentAcceptanceContract>& shown) const {
    (void)run; // its states are read from the store's copies
    // One non-empty path is enough; criteria without a path do not block a check. A role of the
    // workflow that is "running" does block it, even when it is not this one.
    return shown && root_ && !selectedPaths().empty() && !isReading_ && !store_->history().isRestoringSession() &&
           !store_->execution().isExecuting() && !store_->workflow().agentWorkflowOperationBusy() &&
           !anyRunning(store_->workflow().agentWorkflowStates());
}

bool StudioArtifactVerificationController::mayConnect(const NativeAgentWorkflowRuntime& run) const {
    if (!hasSnapshotConsumers()) return false;
    (void)run; // the store's copies: a step on the workflow worker may hold the run itself
    const auto& states = store_->workflow().agentWorkflowStates();
    const auto state = states.find(roleID_);
    // A role with no entry in the states counts as not succeeded.
    return state != states.end() && state->second == "succeeded";
}

std::optional<NativeArtifactVerificationReceipt> StudioArtifactVerificationController::receipt() const {
    if (!current() || !lastReceipt_) return std::nullopt;
    const auto shown = contract();
    // Guards against a contract that changed after the check: the receipt carries the digest it
    // was checked against.
    if (!shown || lastReceipt_->acceptanceSHA256 != shown->sha256()) return std::nullopt;
    const auto& held = store_->workflow().agentWorkflowArtifactReceipts();
    const auto found = held.find(roleID_);
    // The store has the last word. If it dropped or replaced its receipt for this role, nothing is
    // shown, although lastReceipt_ still holds the old one.
    if (found == held.end() || !(found->second == *lastReceipt_)) return std::nullopt;
    return lastReceipt_;
}

bool StudioArtifactVerificationController::hasSnapshotConsumers() const {
    const auto run = current();
    if (!run) return false;
    return std::any_of(run->roles().begin(), run->roles().end(), [this](const auto& role) {
        // Bindings are optional on a role; one without them waits for nothing.
        if (!role.inputBindings) return false;
        return std::any_of(role.inputBindings->begin(), role.inputBindings->end(), [this](const auto& binding) {
            return binding.sourceStep == roleID_ && binding.requiredState == "artifact_snapshot_verified";
        });
    });
}

bool StudioArtifactVerificationController::canConnectInputs() const {
    const auto run = current();
    return run && mayCheck(*run, contract()) && mayConnect(*run);
}

void StudioArtifactVerificationController::invalidate() {
    // A fresh ID makes the callback of a check still under way discard its answer. isReading_ is
    // left alone, so a new check is refused until that callback has run. Folder and paths are kept
    // too.
    draftGeneration_ = QUuid::createUuid();
    lastReceipt_.reset();
    message_.reset();
    // Only for the bound run: after a replacement, the same role ID may name a role of the new
    // run, whose artifacts must not be withdrawn from here.
    if (current()) store_->workflow().invalidateAgentRoleArtifacts(roleID_);
    Q_EMIT changed();
}

void StudioArtifactVerificationController::verify(TavrixStudioStore::ArtifactReader reader, CancellationToken task) {
    run(false, std::move(reader), nullptr, std::move(task));
}

void StudioArtifactVerificationController::verifyAndConnect(TavrixStudioStore::InputSnapshotReader reader,
                                                            CancellationToken task) {
    // Connecting hands the store both readers, the plain one and the snapshot one; verify() leaves
    // the snapshot reader empty.
    run(true, StudioArtifactFileReader::live, std::move(reader), std::move(task));
}

void StudioArtifactVerificationController::run(bool connect, TavrixStudioStore::ArtifactReader reader,
                                               TavrixStudioStore::InputSnapshotReader snapshot,
                                               CancellationToken task) {
    // The contract is built once for the whole decision: building it digests every expected value.
    const auto bound = current();
    const auto shown = contract();
    // A refusal changes the message only. Generation, receipt and the store's observations stay as
    // they were, so a refused press does not cost an earlier result.
    if (!bound || !mayCheck(*bound, shown) || (connect && !mayConnect(*bound))) {
        message_ = connect ? connectRefused : verifyRefused;
        Q_EMIT changed();
        return;
    }
    // mayCheck() has established that a folder is set. The copy fixes it for this check, since the
    // signals emitted below may run code that changes the choice.
    const auto root = *root_;
    // A new check never shows an earlier receipt again, a passing one included.
    invalidate();
    // Must be read after invalidate(), which replaces it. Taken earlier, it could not match in the
    // callback and the answer would be dropped.
    const auto generation = draftGeneration_;
    const auto selection = selectedPaths();
    // Set before the store is asked, so mayCheck() already refuses a second check from here on.
    isReading_ = true;
    Q_EMIT changed();
    QPointer<StudioArtifactVerificationController> guard(this);
    store_->workflow().verifyAgentRoleArtifacts(
        roleID_, shown->sha256(), root, selection, std::move(reader), std::move(snapshot),
        [guard, generation, connect, task](Outcome<NativeArtifactVerificationReceipt> outcome) {
            // The controller may be destroyed before the answer arrives.
            if (!guard) return;
            auto& self = *guard;
            const bool stillAsked = self.draftGeneration_ == generation && self.isCurrent() && !task.stop_requested();
            if (stillAsked) {
                // A value means that a receipt was produced, not that the files matched; that is
                // in the receipt's status, which statusLabel() words separately.
                if (outcome.value) {
                    self.lastReceipt_ = std::move(outcome.value);
                    self.message_ = connect ? connected : verified;
                } else {
                    self.message_ = connect ? connectFailed : verifyFailed;
                }
            }
            // Cleared for dropped answers too. Otherwise a path edited during a read would leave
            // the flag set and block later checks.
            self.isReading_ = false;
            Q_EMIT self.changed();
        });
}

// An absent status equals none of the three strings, so it ends at the last label, as does an
// unrecognised one.
std::string StudioArtifactVerificationController::statusLabel(const std::optional<std::string>& status) {
    if (status == "pass") return "관찰 시점의 파일 값 일치";
    if (status == "fail") return "파일 값 불일치";
    if (status == "unknown") return "미확인 · 읽을 수 없거나 선택하지 않은 기준 있음";
    return "파일 검사 결과 없음";
}

std::string StudioArtifactVerificationController::reasonLabel(const std::string& reason) {
    static const std::map<std::string, const char*> labels{
        {"exact_value_match", "기대 JSON과 일치"},
        {"value_mismatch", "기대 JSON과 다름"},
        {"not_selected", "파일 미선택"},
        {"read_unavailable", "읽기 불가 · 경로/유형/권한/크기 확인"},
        {"root_unavailable", "선택 폴더를 열 수 없음"},
        {"root_changed", "검사 중 폴더 변경 감지"},
        {"file_changed", "검사 중 파일 변경 감지"},
        {"invalid_json", "지원하지 않는 JSON 형식"},
    };
    if (const auto found = labels.find(reason); found != labels.end()) return found->second;
    // An unlisted code is shown raw after the prefix, so "timeout" reads "관찰 불가 · timeout".
    return "관찰 불가 · " + reason;
}

} // namespace tavrix
