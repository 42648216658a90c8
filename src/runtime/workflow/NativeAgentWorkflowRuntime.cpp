// The run object itself: creation and restore from the journal, readiness, the blocking rule,
// the checkpoint after every change, contracts and risk evaluation.
#include "runtime/workflow/NativeAgentWorkflowRuntime.hpp"

#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/Sha256.hpp"

#include <algorithm>
#include <set>

namespace tavrix {

namespace {

using WorkflowError = NativeAgentWorkflowError;

// Counts bytes, not characters, and rejects empty text. With a maximum of 4, "abcd" passes while
// "" and "abcde" fail.
bool withinBytes(std::string_view text, std::size_t maximum) { return !text.empty() && text.size() <= maximum; }

// Gives the order in which a replacement source must list its role IDs; restore compares the two
// lists element by element.
std::vector<std::string> sortedRoleIDs(const std::vector<NativeAgentWorkflowRole>& roles) {
    std::vector<std::string> ids;
    for (const auto& role : roles)
        ids.push_back(role.id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

// Exact, case-sensitive match against the states a role may have. A state added elsewhere must be
// added here too, or restore refuses checkpoints that contain it.
bool NativeAgentWorkflowRuntime::validState(std::string_view state) {
    static const std::set<std::string_view> states{"queued", "awaiting_approval", "running",     "succeeded",
                                                   "failed", "blocked",           "unconfirmed", "cancelled"};
    return states.contains(state);
}

// Tells a cancellation that is known to have ended from one that is merely reported. Cancelled
// before start must carry no receipt. Cancelled later needs a receipt with an exit code and the
// same task and provider, so a "cancelled" completion whose receipt lacks an exit code returns
// false.
bool NativeAgentWorkflowRuntime::confirmedCancellation(const NativeStudioTaskCompletion& completion) {
    if (completion.state == "cancelled_before_start") return !completion.receipt.has_value();
    if (completion.state != "cancelled" || !completion.receipt) return false;
    const auto& receipt = *completion.receipt;
    return receipt.state == NativeTaskExecutionState::cancelled && receipt.exitCode.has_value() &&
           receipt.taskID == completion.taskID && rawValue(receipt.provider) == completion.provider;
}

// Checks all arguments before moving any into members, then either restores the journal's
// checkpoint or writes the first one. A throw from any step means no run object exists.
NativeAgentWorkflowRuntime::NativeAgentWorkflowRuntime(
    std::string runID, std::string goal, std::vector<NativeAgentWorkflowRole> roles,
    std::shared_ptr<NativeStudioTaskCoordinator> coordinator, std::optional<NativeAgentWorkflowJournal> journal,
    bool requireExistingCheckpoint, RiskObservationCheck riskObservationCheck, SkillSourceProvider skillSourceProvider,
    std::optional<NativeAgentWorkflowReviewedIntake> reviewedIntake, Executor executor,
    CheckpointWriter checkpointWriter, PreLaunchReader preLaunchReader) {
    if (!NativeAgentWorkflowIdentifier::valid(runID)) fail(WorkflowError::invalidRole);
    if (!withinBytes(goal, maximumGoalBytes)) fail(WorkflowError::invalidRole);
    for (const auto& role : roles) {
        if (!NativeAgentWorkflowIdentifier::valid(role.id) || !withinBytes(role.prompt, maximumPromptBytes) ||
            role.skills.empty()) {
            fail(WorkflowError::invalidRole);
        }
        std::set<std::string> skillIDs;
        for (const auto& skill : role.skills) {
            // Skill IDs must be unique within a role; two roles may use the same one.
            if (!skillIDs.insert(skill.id).second) fail(WorkflowError::invalidRole);
        }
    }
    for (const auto& role : roles) {
        NativeAgentWorkflowInputBinding::validate(role.inputBindings, role.dependencies);
        if (role.acceptance) {
            // Built just to prove that the criteria and policy are acceptable, then dropped. Bad
            // ones fail here rather than when the role is prepared.
            const NativeAgentAcceptanceContract acceptance(runID, role.id, *role.acceptance);
            if (role.riskPolicy) (void)NativeAgentRiskContract(acceptance, *role.riskPolicy);
        } else if (role.riskPolicy) {
            // A risk contract is built on top of an acceptance contract, so a policy without
            // criteria cannot stand.
            fail(NativeAgentRiskError::invalidPolicy);
        }
        for (const auto& skill : role.skills) {
            if (skill.sourceBinding) skill.sourceBinding->validateStructure();
            // The digest is recomputed, so instructions edited without updating sha256 are
            // refused. A bad skill ID or length is reported under the same error code.
            if (!NativeAgentWorkflowIdentifier::valid(skill.id) ||
                !withinBytes(skill.instructions, maximumInstructionBytes) ||
                skill.sha256 != sha256Hex(skill.instructions)) {
                fail(WorkflowError::skillDigestMismatch);
            }
        }
    }
    (void)NativeAgentWorkflowPlanDraft::portableTaskPlan(roles);
    // Has to run before the moves below, which empty the arguments it reads.
    if (reviewedIntake) reviewedIntake->validate(runID, goal, roles);

    // Puts roles in ID order whatever order the caller used. restore compares the whole list with
    // the saved one, so the same roles given in another order still match. readyRoleIDs reports in
    // this order too.
    std::stable_sort(roles.begin(), roles.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    runID_ = std::move(runID);
    goal_ = std::move(goal);
    roles_ = std::move(roles);
    reviewedIntake_ = std::move(reviewedIntake);
    coordinator_ = std::move(coordinator);
    journal_ = std::move(journal);
    riskObservationCheck_ = std::move(riskObservationCheck);
    skillSourceProvider_ = std::move(skillSourceProvider);
    executor_ = std::move(executor);
    checkpointWriter_ = std::move(checkpointWriter);
    preLaunchReader_ = std::move(preLaunchReader);
    for (const auto& role : roles_)
        states_[role.id] = "queued";

    // A saved checkpoint takes precedence over the fresh queued states. Both revisions start from
    // the loaded one, as that is what the next save must expect.
    if (journal_) {
        if (auto loaded = journal_->load(runID_)) {
            restore(loaded->checkpoint);
            journalRevision_ = loaded->revision;
            landedRevision_ = journalRevision_;
            return;
        }
    }
    // Reached when there is no journal as well as when it holds nothing for this run, so requiring
    // a checkpoint fails in both cases.
    if (requireExistingCheckpoint) fail(WorkflowError::checkpointMismatch);
    checkpoint();
}

// Returns a pointer into roles_, or nullptr for an unknown ID. It stays good as long as roles_ is
// not changed.
const NativeAgentWorkflowRole* NativeAgentWorkflowRuntime::role(const std::string& roleID) const {
    for (const auto& candidate : roles_) {
        if (candidate.id == roleID) return &candidate;
    }
    return nullptr;
}

void NativeAgentWorkflowRuntime::markChanged() const {
    if (onChange) onChange();
}

bool NativeAgentWorkflowRuntime::isRunning() const {
    return std::any_of(states_.begin(), states_.end(), [](const auto& entry) { return entry.second == "running"; });
}

// ---- Restore and checkpoint -----------------------------------------------------------------

void NativeAgentWorkflowRuntime::restore(const NativeAgentWorkflowCheckpoint& saved) {
    // The checks below rely on this throwing: several of them dereference a value right after
    // testing it.
    const auto mismatch = [] { fail(WorkflowError::checkpointMismatch); };
    if (const auto& source = saved.replacementSource) {
        // A replacement must name this run as the candidate, a different run as the source, a
        // source revision of at least 1, and the same set of roles in sorted order.
        if (source->candidateRunID != runID_ || source->sourceRunID == runID_ || !source->sourceCheckpointRevision ||
            *source->sourceCheckpointRevision < 1 || source->roleIDs != sortedRoleIDs(roles_) ||
            !isSha256Hex(source->sourceSHA256) || !isSha256Hex(source->candidateSHA256)) {
            mismatch();
        }
    }
    if (saved.runID != runID_ || saved.goal != goal_ || saved.roles != roles_) mismatch();
    if (saved.reviewedIntake != reviewedIntake_) mismatch();
    // Equal size plus a state for each role rules out strangers. With roles a and b, saved states
    // for a and c pass the size test but fail on b.
    if (saved.states.size() != roles_.size()) mismatch();
    for (const auto& role : roles_) {
        if (!saved.states.contains(role.id)) mismatch();
    }
    for (const auto& [roleID, stored] : saved.completions) {
        (void)stored;
        if (!role(roleID)) mismatch();
    }
    for (const auto& [roleID, state] : saved.states) {
        (void)roleID;
        if (!validState(state)) mismatch();
    }
    for (const auto& role : roles_) {
        const std::string provider(rawValue(role.provider));
        const auto found = saved.completions.find(role.id);
        const NativeAgentWorkflowStoredCompletion* stored = found != saved.completions.end() ? &found->second : nullptr;
        // The stored result must belong to this run's task and to the provider the role names now;
        // otherwise it could be credited to the wrong work.
        if (stored && (stored->taskID != taskID(role.id) || stored->provider != provider ||
                       stored->text.size() > maximumStoredTextBytes)) {
            mismatch();
        }
        const auto& state = saved.states.at(role.id);
        // A saved cancellation is accepted only with its proof. Without a completion, or with one
        // that confirmedCancellation rejects, the checkpoint is refused.
        if (state == "cancelled" && (!stored || !confirmedCancellation(stored->completion()))) mismatch();
        // Success is what unlocks dependent roles, so it needs the most evidence: non-empty text,
        // a matching succeeded receipt, output that was not truncated, and dependencies that
        // succeeded as well.
        if (state == "succeeded") {
            if (!stored || !stored->receipt || stored->state != "succeeded" || stored->text.empty()) mismatch();
            const auto& receipt = *stored->receipt;
            if (receipt.state != NativeTaskExecutionState::succeeded || receipt.taskID != taskID(role.id) ||
                receipt.provider != role.provider || receipt.stdout_.truncated) {
                mismatch();
            }
            for (const auto& dependency : role.dependencies) {
                if (saved.states.at(dependency) != "succeeded") mismatch();
            }
        }
    }

    // Members are first touched here, after the checks, so a mismatch leaves the run's data as it
    // was.
    completions_.clear();
    for (const auto& [roleID, stored] : saved.completions)
        completions_[roleID] = stored.completion();
    replacementSource_ = saved.replacementSource;
    states_ = saved.states;
    bool unconfirmed = false;
    // Adjusts states that cannot outlive the process that saved them. A running role's outcome is
    // unknown, so it becomes unconfirmed. A waiting role returns to the queue because previews are
    // not part of a checkpoint. A failure whose completion proves a cancellation becomes
    // cancelled.
    for (auto& [roleID, state] : states_) {
        if (state == "running") state = "unconfirmed";
        if (state == "awaiting_approval") state = "queued";
        if (state == "failed") {
            const auto completion = completions_.find(roleID);
            if (completion != completions_.end() && confirmedCancellation(completion->second)) state = "cancelled";
        }
        unconfirmed = unconfirmed || state == "unconfirmed";
    }
    // One unconfirmed role stops the whole run. If build was saved as running and review as
    // queued, build comes back unconfirmed, stopped_ is true and review ends up blocked. These
    // changes stay in memory until the next checkpoint.
    stopped_ = saved.stopped || unconfirmed;
    propagateFailure();
}

// Copies the run's data by value, so a write made later is unaffected by changes in between.
// Previews, risk receipts and input snapshots are left out and do not survive a restore.
NativeAgentWorkflowCheckpoint NativeAgentWorkflowRuntime::checkpointValue() const {
    NativeAgentWorkflowCheckpoint value;
    value.runID = runID_;
    value.goal = goal_;
    value.roles = roles_;
    value.states = states_;
    for (const auto& [roleID, completion] : completions_)
        value.completions.emplace(roleID, NativeAgentWorkflowStoredCompletion(completion));
    value.stopped = stopped_;
    value.replacementSource = replacementSource_;
    value.reviewedIntake = reviewedIntake_;
    return value;
}

namespace {

// Whether a checkpoint's write failed only once its file was in place (written, not confirmed):
// then it landed, and the failure is logged rather than kept.
bool landedUnconfirmed(const std::exception_ptr& failure) {
    // Rethrowing a null exception_ptr is undefined behaviour, and checkpointLater passes null for
    // a write that succeeded.
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const Error<NativeAgentWorkflowJournalError>& error) {
        if (error.code() != NativeAgentWorkflowJournalError::writtenUnconfirmed) return false;
        logOutcome("workflow checkpoint written", failure);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// Writes the current state at once and throws if that fails. Without a journal it does nothing, so
// callers need not ask. The save names the revision it expects to follow.
void NativeAgentWorkflowRuntime::checkpoint() {
    if (!journal_) return;
    const auto expected = journalRevision_;
    try {
        const auto value = checkpointValue();
        // Checked again on each write, so that a reviewed intake that no longer fits the run is
        // not saved with it.
        if (reviewedIntake_) reviewedIntake_->validate(runID_, goal_, roles_);
        journalRevision_ = journal_->save(value, expected);
        landedRevision_ = journalRevision_;
    } catch (...) {
        if (landedUnconfirmed(std::current_exception())) {
            // save() threw, so it returned no revision; it is worked out instead. With 7 expected,
            // the file in place is revision 8, and keeping 7 would make the next save expect the
            // wrong one.
            journalRevision_ = landedRevision_ = expected + 1; // what the journal wrote
            return;
        }
        // While this is set, readyRoleIDs returns nothing, so no further role is prepared on top
        // of a state that was not saved.
        persistenceIssue_ = "checkpoint_write_failed";
        markChanged();
        throw;
    }
}

// Takes the checkpoint now and leaves the writing to checkpointWriter_. The outcome goes to landed
// rather than being thrown: its first argument says whether this object still exists, its second
// holds the failure or null.
void NativeAgentWorkflowRuntime::checkpointLater(std::function<void(bool, std::exception_ptr)> landed) {
    if (!journal_ || !checkpointWriter_) {
        std::exception_ptr failure;
        try {
            checkpoint();
        } catch (...) {
            failure = std::current_exception();
        }
        // Called outside the try, so an exception from the callback itself is not mistaken for a
        // failed write.
        return landed(true, failure);
    }
    // The copy is taken now; a copy that cannot be taken fails as its write would, later.
    std::function<void()> write;
    const auto expected = journalRevision_;
    try {
        auto value = checkpointValue();
        if (reviewedIntake_) reviewedIntake_->validate(runID_, goal_, roles_);
        // The closure owns copies of the journal, the value and the revision. It uses no member of
        // the run and can finish after the run is destroyed.
        write = [journal = *journal_, value = std::move(value), expected] { (void)journal.save(value, expected); };
        // Advanced before the write has happened so that a second call can queue behind it: from
        // revision 4, the first write expects 4 and the second expects 5. This needs the writer to
        // run them in order. It comes last in the try, so a failed copy does not advance it.
        journalRevision_ = expected + 1; // what the journal writes
    } catch (...) {
        write = [failure = std::current_exception()] { std::rethrow_exception(failure); };
    }
    ++pendingCheckpoints_;
    // Lets the completion find out whether the run was destroyed in the meantime, since the
    // captured this pointer cannot tell.
    const std::weak_ptr<int> alive = alive_;
    checkpointWriter_(std::move(write),
                      [this, alive, expected, landed = std::move(landed)](std::exception_ptr failure) {
                          if (landedUnconfirmed(failure)) failure = nullptr;
                          // Has to precede any use of a member; once the run is gone, only the
                          // callback may be called.
                          if (!alive.lock()) return landed(false, failure);
                          --pendingCheckpoints_;
                          if (!failure) landedRevision_ = expected + 1;
                          // A failed write leaves the journal where the last landed one did.
                          if (pendingCheckpoints_ == 0) journalRevision_ = landedRevision_;
                          if (failure) {
                              persistenceIssue_ = "checkpoint_write_failed";
                              markChanged();
                          }
                          landed(true, failure);
                      });
}

// ---- Readiness and blocking -----------------------------------------------------------------

std::vector<std::string> NativeAgentWorkflowRuntime::readyRoleIDs() const {
    if ((reviewedIntake_ && reviewedIntake_->fileScope) || stopped_ || persistenceIssue_) return {};
    // An unconfirmed role may still have effects nobody has accounted for, so it holds back even
    // roles that do not depend on it.
    if (std::any_of(states_.begin(), states_.end(), [](const auto& entry) { return entry.second == "unconfirmed"; })) {
        return {};
    }
    std::vector<std::string> ready;
    for (const auto& role : roles_) {
        const auto& state = states_.at(role.id);
        // Roles awaiting approval stay listed, which is what lets prepare be called on them again.
        if (state != "queued" && state != "awaiting_approval") continue;
        // all_of is true for an empty list, so a role without dependencies passes. A dependency
        // missing from states_ counts as not done.
        const bool dependenciesDone =
            std::all_of(role.dependencies.begin(), role.dependencies.end(), [&](const auto& id) {
                const auto found = states_.find(id);
                return found != states_.end() && found->second == "succeeded";
            });
        if (!dependenciesDone) continue;
        // Run for its exceptions alone. Any failure, including output that is not valid JSON,
        // makes the role unready instead of breaking the whole listing.
        try {
            (void)resolvedInputs(role);
        } catch (...) {
            continue;
        }
        ready.push_back(role.id);
    }
    return ready;
}

// Blocks waiting roles that can no longer run, and withdraws their approvals. It repeats until a
// pass changes nothing, because roles are in ID order, not dependency order. If a needs b, b needs
// c and c failed, the first pass blocks b, the second a, and the third finds nothing. It writes no
// checkpoint itself.
void NativeAgentWorkflowRuntime::propagateFailure() {
    for (bool blocked = true; blocked;) {
        blocked = false;
        for (const auto& role : roles_) {
            auto& state = states_.at(role.id);
            if (state != "queued" && state != "awaiting_approval") continue;
            const bool badDependency =
                std::any_of(role.dependencies.begin(), role.dependencies.end(), [&](const auto& id) {
                    const auto found = states_.find(id);
                    if (found == states_.end()) return false;
                    const auto& other = found->second;
                    return other == "failed" || other == "blocked" || other == "unconfirmed" || other == "cancelled";
                });
            // In a stopped run the dependencies no longer matter: whatever is still queued or
            // waiting is blocked.
            if (!stopped_ && !badDependency) continue;
            state = "blocked";
            blocked = true;
            if (const auto preview = previews_.find(role.id); preview != previews_.end()) {
                // Taken before the erase, which would destroy it.
                const auto scope = preview->second.scope;
                previews_.erase(preview);
                coordinator_->cancelExecutionApprovalPreparation(scope);
            }
        }
    }
}

// ---- Contracts ------------------------------------------------------------------------------

std::optional<NativeAgentAcceptanceContract>
NativeAgentWorkflowRuntime::acceptanceContract(const std::string& roleID) const {
    // Hands out a copy of the cached contract, or nullopt when the role has no criteria.
    const auto contract = sharedAcceptanceContract(roleID);
    if (!contract) return std::nullopt;
    return *contract;
}

std::shared_ptr<const NativeAgentAcceptanceContract>
NativeAgentWorkflowRuntime::sharedAcceptanceContract(const std::string& roleID) const {
    // An unknown role is an error, whereas a known role without criteria gives nullptr; callers
    // treat the two differently.
    const auto* found = role(roleID);
    if (!found) fail(WorkflowError::invalidRole);
    if (!found->acceptance) return nullptr;
    // The cache is filled from const methods, so the lock covers both lookup and build. The shared
    // pointer keeps the contract alive for the caller after the lock is released.
    const std::lock_guard guard(acceptanceContractsLock_);
    // Inserts an empty pointer for a new role. If the build below throws, that empty entry remains
    // and the next call tries again.
    auto& cached = acceptanceContracts_[roleID];
    // A contract that cannot be built throws each time it is asked for; only a built one is kept.
    if (!cached) cached = std::make_shared<const NativeAgentAcceptanceContract>(runID_, roleID, *found->acceptance);
    return cached;
}

// Built anew on each call from the cached acceptance contract and the role's policy. No policy
// gives nullopt, but a policy without acceptance criteria is an error.
std::optional<NativeAgentRiskContract> NativeAgentWorkflowRuntime::riskContract(const std::string& roleID) const {
    const auto* found = role(roleID);
    if (!found) fail(WorkflowError::invalidRole);
    if (!found->riskPolicy) return std::nullopt;
    const auto acceptance = acceptanceContract(roleID);
    if (!acceptance) fail(NativeAgentRiskError::invalidPolicy);
    return NativeAgentRiskContract(*acceptance, *found->riskPolicy);
}

// Judges the given observations and returns the receipt without storing it or changing the role's
// state. Here a role without criteria is an error, as there is nothing to judge against.
NativeAgentAcceptanceReceipt NativeAgentWorkflowRuntime::evaluateAcceptance(
    const std::string& roleID, const std::map<std::string, NativeAgentAcceptanceObservation>& observations) const {
    const auto contract = sharedAcceptanceContract(roleID);
    if (!contract) fail(NativeAgentAcceptanceError::invalidCriteria);
    return contract->evaluate(observations);
}

// Passes the caller's expected digest on together with the current contract. The receipt is
// returned only; it is not entered in inputSnapshots_, where resolvedInputs looks.
NativeArtifactVerificationReceipt NativeAgentWorkflowRuntime::verifyArtifacts(
    const std::string& roleID, const std::string& expectedAcceptanceSHA256, const std::filesystem::path& root,
    const NativeArtifactVerificationRuntime::SelectedPaths& selectedPaths) const {
    const auto contract = sharedAcceptanceContract(roleID);
    if (!contract) fail(NativeAgentAcceptanceError::invalidCriteria);
    return NativeArtifactVerificationRuntime::observe(*contract, expectedAcceptanceSHA256, root, selectedPaths,
                                                      nullptr);
}

// Asks for a fresh observation and judges it. A verdict that holds the role is returned normally;
// checkRisk is what turns it into an error.
NativeAgentRiskReceipt NativeAgentWorkflowRuntime::evaluateRisk(const std::string& roleID) {
    const auto contract = riskContract(roleID);
    if (!contract) fail(NativeAgentRiskError::invalidPolicy);
    // Dropped first, so an earlier favourable receipt cannot be read while the new check is under
    // way.
    riskReceipts_.erase(roleID);
    try {
        // Stays empty when no check is installed; the contract then has to judge without an
        // observation.
        std::optional<NativeAgentRiskObservation> observation;
        if (riskObservationCheck_) observation = riskObservationCheck_(roleID, contract->sha256());
        auto receipt = contract->evaluate(observation);
        riskReceipts_[roleID] = receipt;
        return receipt;
    } catch (...) {
        // A check that throws still leaves a receipt, marked unknown and carrying the policy's
        // recovery owner and retry policy, so that readers can see who is to act. The error itself
        // goes on to the caller.
        NativeAgentRiskReceipt unknown;
        unknown.riskPolicySHA256 = contract->sha256();
        unknown.status = "unknown";
        unknown.recoveryOwner = contract->policy().recoveryOwner;
        unknown.retryPolicy = contract->policy().retryPolicy;
        riskReceipts_[roleID] = unknown;
        throw;
    }
}

} // namespace tavrix
