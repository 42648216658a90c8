/*
 * Drives a chain of steps in which one result unlocks the next: intake draft, plan, failure
 * receipt, improvement, approved revision, stored revision, review route and review text. The
 * results are optionals, and their presence is the state: isEnabled() reads them, summaryValues()
 * prints them, and a step that renews one clears results derived from the old one. Work on the
 * store or the agent skill runtime goes through onSerial() to a single worker thread and comes
 * back as a value, while the other steps compute on the calling thread. State changes are
 * announced with changed(), from which a view redraws itself.
 */
#include "app/tools/ToolLifecyclePanelModel.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/kit/QuitBound.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/ports/NativeKnowledgeSourceRoutingRuntime.hpp"
#include "runtime/tools/NativeToolLifecycleRuntime.hpp"

#include <exception>
#include <utility>
#include <variant>

namespace tavrix {

namespace {

constexpr const char* separator = " · ";
constexpr const char* intakeRequestID = "tool-lifecycle-intake";
constexpr const char* intakeProjectID = "tavrix";
constexpr const char* localCandidateID = "ui-canonical-owner";
constexpr const char* externalCandidateID = "ui-external-candidate";
// This pair is used twice, to route the approved revision and to observe the catalog. Both uses
// must name the same agent and skill, or the readiness shown would describe a different route.
constexpr const char* reviewAgentID = "tool-improvement-review";
constexpr const char* reviewSkillID = "tool-lifecycle-governance";

// The text after a failure prefix: the error's own description.
std::string toolLifecyclePanelModelDescribe(const std::exception_ptr& failure) {
    // Rethrowing is how the content of an exception_ptr is reached. The pointer must not be null;
    // callers pass the current exception inside a catch block or the error of a failed outcome.
    // What does not derive from std::exception reads "unknown".
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown";
    }
}

// A value of the routing receipt, or the default when the key is missing or of another kind.
std::string textAt(const nlohmann::json& json, const char* key, const char* fallback) {
    // find() on a JSON value that is not an object gives end(), so an array or null receipt yields
    // the fallback too.
    const auto found = json.find(key);
    return found != json.end() && found->is_string() ? found->get<std::string>() : std::string(fallback);
}
bool flagAt(const nlohmann::json& json, const char* key, bool fallback) {
    const auto found = json.find(key);
    return found != json.end() && found->is_boolean() ? found->get<bool>() : fallback;
}
// Gives 0 for a missing key, for a value that is not an integer (1.5, but also 1.0) and for one
// that does not fit.
std::int64_t integerAt(const nlohmann::json& json, const char* key) {
    const auto found = json.find(key);
    if (found == json.end() || !found->is_number_integer()) return 0;
    // JSON integers may be stored unsigned. Without this check 9223372036854775808, one above
    // INT64_MAX, would turn negative in the conversion below.
    if (found->is_number_unsigned() && found->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return 0;
    return found->get<std::int64_t>();
}

} // namespace

// Used only by the serial worker.
struct ToolLifecyclePanelModel::WorkerState {
    NativeToolLifecycleStore store;
    NativeAgentSkillRuntime agentSkillRuntime;
};

ToolLifecyclePanelModel::ToolLifecyclePanelModel(NativeToolLifecycleStore store,
                                                 NativeAgentSkillRuntime agentSkillRuntime, bool visualPreview,
                                                 ActiveSession activeSession, QObject* parent)
    : QObject(parent),
      worker_(std::make_shared<WorkerState>(WorkerState{std::move(store), std::move(agentSkillRuntime)})),
      visualPreview_(visualPreview), activeSession_(std::move(activeSession)) {
    // With one thread the jobs run one after another in the order queued. WorkerState therefore
    // needs no lock, and a count queued behind a persist sees its result.
    serial_->setMaxThreadCount(1);
}

ToolLifecyclePanelModel::~ToolLifecyclePanelModel() {
    // A persist already confirmed finishes on the worker handed over (its lock wait is bounded
    // and ends with the quit); its result has nowhere to go.
    QuitBound::handOver(std::move(serial_));
}

// Runs work on the worker with the shared state, then hands its result to done. The signal goes
// out twice, once when the job is queued and once after done, which is why the done callbacks
// assign notice_ directly instead of calling setNotice(). Callers turn exceptions into values
// inside work, so done has one result to inspect.
template <class Work, class Done>
void ToolLifecyclePanelModel::onSerial(Work work, Done done) {
    // A counter rather than a flag, because jobs can overlap: reloadStoredRevisions() may queue
    // one while a persist is still running.
    ++pendingJobs_;
    // The job holds its own share of the worker state, so the store stays alive for a job that
    // outlasts this model.
    GuiWorker::run(
        *serial_, this, [state = worker_, work = std::move(work)]() mutable { return work(*state); },
        [this, done = std::move(done)](auto result) mutable {
            // Counted down before changed() goes out, so the redraw it causes no longer sees this
            // job as pending.
            --pendingJobs_;
            done(std::move(result));
            Q_EMIT changed();
        });
    Q_EMIT changed();
}

// Splits an editor's text into one item per line and drops blank lines: "report", an empty line
// and "log" give two items. Kept lines are not trimmed, so leading spaces stay part of the string
// that is later matched exactly against the request.
std::vector<std::string> ToolLifecyclePanelModel::lineItems(std::string_view text) {
    std::vector<std::string> items;
    for (const auto piece : unicode::lines(text))
        if (!unicode::isBlank(piece)) items.emplace_back(piece);
    return items;
}

// The one tool specification that planning, use, proposal and approval all work on. It is rebuilt
// on each call instead of being stored, so no step can leave a changed copy behind for the next.
NativeToolLifecycleSpec ToolLifecyclePanelModel::baseSpec() {
    return NativeToolLifecycleSpec::make(std::string(NativeToolLifecycleRuntime::registeredToolID), 1,
                                         "bounded text normalization", "transform", {"text"}, {"normalized"}, 1);
}

// --- editors ---------------------------------------------------------------------------------------

#define TAVRIX_TOOL_LIFECYCLE_SETTER(name, field)                                                                      \
    void ToolLifecyclePanelModel::name(std::string text) {                                                             \
        if (field == text) return;                                                                                     \
        field = std::move(text);                                                                                       \
        Q_EMIT changed();                                                                                              \
    }
// Setting the same text again emits nothing. A real edit leaves the results of earlier steps as
// they are: a draft made from the old request stays until the intake step is run again.
TAVRIX_TOOL_LIFECYCLE_SETTER(setRequestText, requestText_)
TAVRIX_TOOL_LIFECYCLE_SETTER(setIntakeGoal, intakeGoal_)
TAVRIX_TOOL_LIFECYCLE_SETTER(setIntakeDeliverables, intakeDeliverables_)
TAVRIX_TOOL_LIFECYCLE_SETTER(setIntakeTarget, intakeTarget_)
TAVRIX_TOOL_LIFECYCLE_SETTER(setIntakeProhibitedActions, intakeProhibitedActions_)
TAVRIX_TOOL_LIFECYCLE_SETTER(setIntakeSuccessSignal, intakeSuccessSignal_)
TAVRIX_TOOL_LIFECYCLE_SETTER(setCanonicalOwner, canonicalOwner_)
TAVRIX_TOOL_LIFECYCLE_SETTER(setExternalSourceGrade, externalSourceGrade_)
#undef TAVRIX_TOOL_LIFECYCLE_SETTER

// --- derived ---------------------------------------------------------------------------------------

bool ToolLifecyclePanelModel::canCheckIntake() const {
    // Request, goal and deliverables are required and must hold more than white space; target,
    // prohibited actions and success signal may stay empty.
    return !unicode::isBlank(requestText_) && !unicode::isBlank(intakeGoal_) && !unicode::isBlank(intakeDeliverables_);
}

// The single rule for what may run now; the buttons are drawn from it and press() checks it again.
// While busy() holds, no step is available, so a step cannot replace results a queued job will
// build on.
bool ToolLifecyclePanelModel::isEnabled(Step step) const {
    if (busy()) return false;
    switch (step) {
    case Step::intake:
        return canCheckIntake();
    case Step::sourceHold:
        return canCheckIntake() && !unicode::isBlank(canonicalOwner_);
    case Step::plan:
        // A draft that still has questions to settle exists but has another status, and so does
        // not unlock the plan.
        return intakeDraft_ && intakeDraft_->status == NativeIntentIntakeDraft::draftCandidate;
    case Step::useFailure:
        return plan_.has_value();
    case Step::propose:
        return receipt_.has_value();
    case Step::approve:
        // An improvement can come back without a proposal, and then there is nothing to approve.
        return improvement_ && improvement_->proposal;
    case Step::persist:
        // Turns off once the revision is stored. A new approval clears persisted_ and so makes the
        // step available again.
        return revision_ && !persisted_;
    case Step::reviewRoute:
        // Both are needed because the routing packet is built from the stored revision and the
        // plan together.
        return persisted_ && plan_;
    case Step::reviewPlanInput:
        // In visual preview the chain ends before the step that opens the review sheet.
        return route_ && !visualPreview_;
    }
    return false;
}

// The order is a contract: each index belongs to the label at the same index and to the row the
// panel builds for it. A step that has not run shows a fixed word such as "not_run" in place of
// its result.
std::array<std::string, 11> ToolLifecyclePanelModel::summaryValues() const {
    const auto number = [](auto value) { return std::to_string(value); };
    std::array<std::string, 11> values;
    // The span figure adds goal and deliverables; the optional fields are not part of it. With 1
    // goal span, 2 deliverable spans and no questions the text after the status is " · span 3개 ·
    // 질문 0개".
    values[0] =
        intakeDraft_
            ? intakeDraft_->status + " · span " +
                  number(intakeDraft_->sourceSpans.goal.size() + intakeDraft_->sourceSpans.deliverables.size()) +
                  "개 · 질문 " + number(intakeDraft_->clarifyingQuestions.size()) + "개"
            : "not_checked";
    values[1] = sourceRouteSummary_ ? *sourceRouteSummary_ : "not_checked · 외부 수집·저장·승격 0건";
    values[2] =
        plan_ ? plan_->tool.toolID + " r" + number(plan_->tool.revision) + separator + plan_->status : "not_run";
    // A receipt without a reason shows "no_reason", so the row keeps its two parts.
    values[3] = receipt_ ? receipt_->status + separator + receipt_->reason.value_or("no_reason") : "not_run";
    values[4] =
        improvement_ ? improvement_->status + " · 실패 " + number(improvement_->nonSuccessCount) + "건" : "not_run";
    values[5] = revision_ ? "r" + number(revision_->revisedTool.revision) + " preview · source_or_host_mutated=false"
                          : "not_approved";
    values[6] =
        persisted_ ? persisted_->storage + " · r" + number(persisted_->revision.revisedTool.revision) : "not_persisted";
    values[7] = number(storedRevisionCount_) + "개 · 실행 handler 등록 아님";
    values[8] = route_ ? route_->route.agentID + separator + route_->route.skillID + " · candidate_only" : "not_routed";
    values[9] = routeReadiness_ ? "agent=" + routeReadiness_->agent.status +
                                      " · skill=" + routeReadiness_->skill.status + separator + routeReadiness_->status
                                : "not_observed";
    values[10] = "generated_code=false · files=false · provider=false · host_config=false";
    return values;
}

// --- steps -----------------------------------------------------------------------------------------

void ToolLifecyclePanelModel::press(Step step) {
    // Checked again here because a click or a direct call can arrive after the state has moved on
    // from what the button showed.
    if (!isEnabled(step)) return;
    switch (step) {
    case Step::intake:
        return prepareIntake();
    case Step::sourceHold:
        return assessSourceHold();
    case Step::plan:
        return prepare();
    case Step::useFailure:
        return useFailure();
    case Step::propose:
        return propose();
    case Step::approve:
        // Approving and persisting do nothing yet: they raise a flag that shows a question, and
        // the work starts in confirmApproval() or confirmPersistence().
        pendingApproval_ = true;
        Q_EMIT changed();
        return;
    case Step::persist:
        pendingPersistence_ = true;
        Q_EMIT changed();
        return;
    case Step::reviewRoute:
        return prepareReviewRoute();
    case Step::reviewPlanInput:
        return reviewPlanInput();
    }
}

void ToolLifecyclePanelModel::setNotice(std::string notice) {
    notice_ = std::move(notice);
    Q_EMIT changed();
}

void ToolLifecyclePanelModel::prepareIntake() {
    if (busy()) return;
    NativeIntentIntakeCandidate candidate;
    candidate.goal = intakeGoal_;
    candidate.deliverables = lineItems(intakeDeliverables_);
    candidate.target = intakeTarget_;
    candidate.prohibitedActions = lineItems(intakeProhibitedActions_);
    candidate.successSignal = intakeSuccessSignal_;
    std::optional<NativeIntentIntakeDraft> draft;
    try {
        // Provenance links a candidate string to the request where it occurs there exactly; the
        // draft is then prepared from the request, the candidate and these links.
        const auto provenance = NativeIntentIntakeRuntime::exactMatchProvenance(requestText_, candidate);
        draft = NativeIntentIntakeRuntime::prepare(intakeRequestID, intakeProjectID, requestText_, candidate,
                                                   provenance, {}, std::nullopt);
    } catch (...) {
        // Without a draft the plan step is locked until a later check succeeds.
        intakeDraft_.reset();
        return setNotice("요청 근거를 준비하지 않았습니다: " +
                         toolLifecyclePanelModelDescribe(std::current_exception()));
    }
    intakeDraft_ = std::move(draft);
    // A new draft starts the chain over, so everything made from the previous one goes, including
    // the source hold, whose routing was keyed to the old request. storedRevisionCount_ stays, as
    // it describes the store and not this chain. The notice comes last, so the view sees the
    // finished state in one signal.
    plan_.reset();
    receipt_.reset();
    improvement_.reset();
    revision_.reset();
    persisted_.reset();
    route_.reset();
    routeReadiness_.reset();
    sourceHoldEvidence_.reset();
    sourceRouteSummary_.reset();
    setNotice(std::string("요청 원문을 저장하지 않고 출처 span만 검토했습니다. ") +
              (intakeDraft_->status == NativeIntentIntakeDraft::draftCandidate ? "도구 명세를 준비할 수 있습니다."
                                                                               : "보류 질문을 먼저 해결해야 합니다."));
}

// Judges two candidates built from typed text: the named owner as verified local source and an
// external one that has a grade but no owner. Nothing is fetched for either.
void ToolLifecyclePanelModel::assessSourceHold() {
    if (busy()) return;
    using Routing = NativeKnowledgeSourceRoutingRuntime::Candidate;
    const std::vector<Routing> local{{localCandidateID, unicode::trimWhiteSpaceAndNewlines(canonicalOwner_),
                                      "canonical_owner", "verified", "canonical_owner_record"}};
    const std::vector<Routing> external{{externalCandidateID, std::nullopt,
                                         unicode::trimWhiteSpaceAndNewlines(externalSourceGrade_), "unverified",
                                         "external_search_context"}};
    nlohmann::json routed;
    try {
        // The routing receives a digest of the request, not its text.
        routed = NativeKnowledgeSourceRoutingRuntime::route(sha256Hex(requestText_), local, external);
    } catch (...) {
        // Evidence and summary are dropped together, so the summary row cannot describe evidence
        // that propose() no longer has.
        sourceHoldEvidence_.reset();
        sourceRouteSummary_.reset();
        return setNotice("출처 보류를 판정하지 않았습니다: " +
                         toolLifecyclePanelModelDescribe(std::current_exception()));
    }
    NativeToolLifecycleSourceHoldEvidence evidence;
    // Missing or mistyped keys fall to the cautious reading: the route is "unknown", clarification
    // is required and promotion is on hold.
    evidence.route = textAt(routed, "route", "unknown");
    evidence.clarificationRequired = flagAt(routed, "clarification_required", true);
    evidence.promotion = textAt(routed, "promotion", "hold");
    evidence.externalToolsCalled = integerAt(routed, "external_tools_called");
    evidence.ledgerWrites = integerAt(routed, "ledger_writes");
    sourceRouteSummary_ =
        evidence.route + separator + externalSourceGrade_ + separator + evidence.promotion + " · 외부 호출 0 · 원장 0";
    // Moved only after the summary above has read from it.
    sourceHoldEvidence_ = std::move(evidence);
    setNotice("외부 후보를 수집하지 않고 출처 보류만 판정했습니다. 개선안은 이 근거를 읽을 수 있지만, 승인 전에는 "
              "revision을 적용하지 않습니다.");
}

void ToolLifecyclePanelModel::prepare() {
    if (busy()) return;
    // Repeats the condition of isEnabled() for callers that come here another way, and tells them
    // which step to do first.
    if (!intakeDraft_ || intakeDraft_->status != NativeIntentIntakeDraft::draftCandidate)
        return setNotice("요청 근거가 준비되지 않았습니다. 먼저 0단계에서 출처 span과 보류 질문을 확인해 주세요.");
    plan_ = NativeToolLifecycleRuntime::plan(baseSpec());
    // Everything after the plan is cleared. The source hold is kept, since it belongs to the
    // request and not to the plan.
    receipt_.reset();
    improvement_.reset();
    revision_.reset();
    persisted_.reset();
    route_.reset();
    routeReadiness_.reset();
    setNotice("등록된 handler를 확인했습니다. 다음 단계에서 bounded request를 사용해 영수증을 만듭니다.");
}

void ToolLifecyclePanelModel::useFailure() {
    if (busy()) return;
    // The request is meant to be refused: baseSpec() takes the input "text", while this sends
    // "other". The refusal is the receipt that propose() works from.
    receipt_ = NativeToolLifecycleRuntime::use(baseSpec(), {{"other", "x"}});
    improvement_.reset();
    revision_.reset();
    route_.reset();
    routeReadiness_.reset();
    setNotice("명세와 맞지 않는 request를 거부했습니다. 이 영수증은 개선 후보의 입력이 됩니다.");
}

void ToolLifecyclePanelModel::propose() {
    if (busy()) return;
    const auto spec = baseSpec();
    std::vector<NativeToolLifecycleReceipt> receipts;
    // The receipt is copied, so the one shown in the summary stays in place.
    if (receipt_) receipts.push_back(*receipt_);
    try {
        // The source hold step is optional. If it was done, its evidence goes into the proposal;
        // otherwise the receipt alone decides. When either call throws, improvement_ keeps its
        // previous value, because the assignment is not reached.
        if (sourceHoldEvidence_) {
            improvement_ = NativeToolLifecycleRuntime::proposeImprovement(spec, receipts, *sourceHoldEvidence_);
            return setNotice("도구 영수증과 출처 보류를 함께 읽어 개선안을 만들었습니다. 아직 revision은 바뀌지 "
                             "않았습니다.");
        }
        improvement_ = NativeToolLifecycleRuntime::proposeImprovement(spec, receipts);
        setNotice("실패 영수증을 읽어 input contract 개선안을 만들었습니다. 아직 revision은 바뀌지 않았습니다.");
    } catch (...) {
        setNotice("개선안을 만들지 않았습니다: " + toolLifecyclePanelModelDescribe(std::current_exception()));
    }
}

void ToolLifecyclePanelModel::prepareReviewRoute() {
    if (busy() || !persisted_ || !plan_) return;
    NativeToolLifecycleRoutingPacket packet;
    try {
        packet = NativeToolLifecycleRuntime::routeApprovedRevision(*persisted_, *plan_, reviewAgentID, reviewSkillID);
    } catch (...) {
        route_.reset();
        routeReadiness_.reset();
        return setNotice("검토 경로를 준비하지 않았습니다: " +
                         toolLifecyclePanelModelDescribe(std::current_exception()));
    }
    // The catalog read happens on the worker; the packet is kept only with its observation.
    using Observed = std::variant<NativeAgentSkillRouteObservation, std::string>;
    // The packet waits inside the callback until the catalog has been read. A failure travels back
    // as the string alternative of the variant.
    onSerial(
        [](WorkerState& state) -> Observed {
            try {
                return state.agentSkillRuntime.observeRouteCandidates(reviewAgentID, reviewSkillID);
            } catch (...) {
                return toolLifecyclePanelModelDescribe(std::current_exception());
            }
        },
        [this, packet = std::move(packet)](Observed observed) mutable {
            if (auto* failure = std::get_if<std::string>(&observed)) {
                route_.reset();
                routeReadiness_.reset();
                notice_ = "검토 경로를 준비하지 않았습니다: " + *failure;
                return;
            }
            // Route and readiness are set together here and are reset together elsewhere, so one
            // does not appear without the other.
            route_ = std::move(packet);
            routeReadiness_ = std::get<NativeAgentSkillRouteObservation>(std::move(observed));
            notice_ =
                "승인된 metadata를 agent·skill 검토 후보로만 묶고, 기존 로컬 overlay를 쓰지 않고 읽었습니다. " +
                (routeReadiness_ ? routeReadiness_->status : std::string(NativeAgentSkillRouteObservation::unbound)) +
                " 상태이며 agent 생성·skill 설치·handler 등록·host/MCP 변경은 하지 않았습니다.";
        });
}

void ToolLifecyclePanelModel::reviewPlanInput() {
    if (busy() || !route_) return;
    std::string request;
    try {
        request = route_->reviewRequest();
    } catch (...) {
        // The details go to the log, while the notice shown to the user stays general.
        GuiWorker::logFailure("tool review input", std::current_exception());
        return setNotice("검토 입력을 만들지 못했습니다. 기존 계획은 바꾸지 않았습니다.");
    }
    // The active session is asked for at this moment and stored with the review; the panel later
    // compares it with the current one to decide whether the page may be shown. The signal below
    // is what makes the panel open the sheet.
    workflowReview_ = StudioIntakePresentation::make(request, activeSession_ ? activeSession_() : std::nullopt);
    Q_EMIT changed();
}

void ToolLifecyclePanelModel::dismissWorkflowReview() {
    // One close can arrive here by two ways, the dialog's finished signal and the page's dismissed
    // callback. The second finds nothing and emits nothing, which also ends the circle of
    // dismissal, redraw and dismissal.
    if (!workflowReview_) return;
    workflowReview_.reset();
    Q_EMIT changed();
}

// --- approval and persistence ----------------------------------------------------------------------

void ToolLifecyclePanelModel::cancelApproval() {
    if (!pendingApproval_) return;
    pendingApproval_ = false;
    Q_EMIT changed();
}

void ToolLifecyclePanelModel::confirmApproval() {
    if (!canConfirm()) return;
    // Lowered before the attempt, so the question disappears whether the approval succeeds or
    // fails. approvePreview() sets notice_ without a signal of its own; the one below covers both.
    pendingApproval_ = false;
    approvePreview();
    Q_EMIT changed();
}

void ToolLifecyclePanelModel::cancelPersistence() {
    if (!pendingPersistence_) return;
    pendingPersistence_ = false;
    Q_EMIT changed();
}

void ToolLifecyclePanelModel::confirmPersistence() {
    if (!canConfirm()) return;
    // Lowered before the job is queued: the signal from onSerial() then already hides the box, and
    // a second click cannot queue the same revision again.
    pendingPersistence_ = false;
    persistRevision();
    Q_EMIT changed();
}

void ToolLifecyclePanelModel::approvePreview() {
    const std::optional<NativeToolLifecycleProposal> proposal =
        improvement_ ? improvement_->proposal : std::optional<NativeToolLifecycleProposal>();
    // The approval token is the id of the proposal being shown, which ties the user's confirmation
    // to that proposal and no other.
    const std::optional<std::string> token = proposal ? std::optional(proposal->proposalID) : std::nullopt;
    try {
        revision_ = NativeToolLifecycleRuntime::applyImprovement(baseSpec(), proposal, token);
    } catch (...) {
        notice_ = "승인 preview를 만들지 않았습니다: " + toolLifecyclePanelModelDescribe(std::current_exception());
        return;
    }
    // These described the revision approved before. With persisted_ empty, the new revision can be
    // stored in its turn.
    persisted_.reset();
    route_.reset();
    routeReadiness_.reset();
    notice_ = "명시적 승인을 확인했습니다. r" + std::to_string(revision_->revisedTool.revision) +
              " preview만 생성했고 source·host는 바꾸지 않았습니다.";
}

void ToolLifecyclePanelModel::persistRevision() {
    if (!revision_ || !improvement_ || !improvement_->proposal) return;
    // The stored revision (or why it was not stored), then the count read back (or why not).
    using Persisted = std::pair<Outcome<NativeToolLifecycleStoredRevision>, Outcome<std::size_t>>;
    // Revision and token are copied into the job, because it runs on another thread and must not
    // read this model's fields. The revision number for the notice is captured as well.
    onSerial(
        [revision = *revision_, token = improvement_->proposal->proposalID](WorkerState& state) {
            auto persist = [&] { return state.store.persist(revision, token, true); };
            Persisted outcome{GuiWorker::attempt("tool revision persist", persist), {}};
            // If storing failed, the count is not read, and the error is returned as the first
            // half of the pair.
            if (!outcome.first.ok()) return outcome;
            auto count = [&] { return state.store.load().size(); };
            outcome.second = GuiWorker::attempt("tool revision count", count);
            return outcome;
        },
        [this, sent = revision_->revisedTool.revision](Persisted outcome) {
            if (!outcome.first.value) {
                notice_ = "로컬 원장에 보관하지 않았습니다: " + toolLifecyclePanelModelDescribe(outcome.first.error);
                return;
            }
            persisted_ = std::move(outcome.first.value);
            route_.reset();
            routeReadiness_.reset();
            // A failed count does not undo the persist: the stored revision is kept and the count
            // shows 0 until the next successful read.
            storedRevisionCount_ = outcome.second.value ? static_cast<std::int64_t>(*outcome.second.value) : 0;
            notice_ = "명시적 승인을 기록하고 r" + std::to_string(sent) +
                      " metadata를 Tavrix 로컬 원장에 보관했습니다. 실행 handler·source·host는 바꾸지 않았습니다.";
        });
}

// Does not ask busy(): the job queues behind whatever is running, so its count includes a persist
// queued earlier. On success the notice is left alone, so coming back to the panel does not wipe
// the message of the last step.
void ToolLifecyclePanelModel::reloadStoredRevisions() {
    using Loaded = std::variant<std::size_t, std::string>;
    onSerial(
        [](WorkerState& state) -> Loaded {
            try {
                return state.store.load().size();
            } catch (...) {
                return toolLifecyclePanelModelDescribe(std::current_exception());
            }
        },
        [this](Loaded loaded) {
            if (auto* count = std::get_if<std::size_t>(&loaded)) {
                storedRevisionCount_ = static_cast<std::int64_t>(*count);
                return;
            }
            // An unreadable store shows as 0 rather than as the last known number, and the notice
            // says why.
            storedRevisionCount_ = 0;
            notice_ = "저장된 revision을 읽지 않았습니다: " + std::get<std::string>(loaded);
        });
}

} // namespace tavrix
