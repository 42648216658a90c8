/*
 * Turns one role's typed values and risk marks into calls on the store's workflow session, and
 * turns the receipts kept there into Korean label text. Contract and receipt reads pass through
 * current(), which yields the run while the store still holds that same object, so a stale
 * controller gives empty values and refusal messages. Operations return nothing: their outcome is
 * left in message_, and receipts are looked up again by role ID when a label or permission is
 * computed. Setters and setMessage() emit changed(), so a listener can redraw from the getters
 * alone. Exceptions the store throws during an operation are logged and become a fixed failure
 * text.
 */
#include "app/studio/workflow/StudioAgentContractController.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/workflow/StudioRoleContract.hpp"

#include <QPointer>
#include <QString>
#include <algorithm>
#include <utility>
#include <vector>

namespace tavrix {

namespace {

// Shared by the two exits of inputBindingSummary() where the role can't be found: the run is no
// longer current, or its role list lacks this ID.
constexpr const char* planChangedSummary = "역할 계획이 바뀜 · 입력 연결을 다시 확인하세요.";

} // namespace

// Binds to the run the store holds at this moment. If it holds none, workflow_ stays empty for
// good and current() returns null for the controller's whole life, even after a run starts.
StudioAgentContractController::StudioAgentContractController(TavrixStudioStore& store, std::string roleID,
                                                             QObject* parent)
    : QObject(parent), store_(&store), roleID_(std::move(roleID)), workflow_(store.workflow().agentWorkflow()) {}

// A non-null result also proves that store_ is alive, and callers dereference store_ on the
// strength of that. The returned shared_ptr keeps the run from being freed while the caller reads
// it.
std::shared_ptr<NativeAgentWorkflowRuntime> StudioAgentContractController::current() const {
    auto run = workflow_.lock();
    // Holding the run keeps its address ours, so comparing the pointers compares the objects.
    if (!run || !store_ || store_->workflow().agentWorkflow() != run) return nullptr;
    return run;
}

// --- typed state -----------------------------------------------------------------------------------

void StudioAgentContractController::setValue(const std::string& criterionID, const std::string& text) {
    // Kept as raw text with no parsing, so half-typed JSON is accepted here; compare() is where it
    // gets parsed.
    values_[criterionID] = text;
    Q_EMIT changed();
}

void StudioAgentContractController::setSource(const std::string& criterionID, const std::string& text) {
    sources_[criterionID] = text;
    Q_EMIT changed();
}

// Leaves reportsNoSignals_ as it is. A caller that needs the two to exclude each other must set
// both, as setSignal() does for a newly marked signal.
void StudioAgentContractController::setMarkedSignals(std::set<NativeAgentRiskSignal> marked) {
    markedSignals_ = std::move(marked);
    Q_EMIT changed();
}

void StudioAgentContractController::setReportsNoSignals(bool reports) {
    reportsNoSignals_ = reports;
    Q_EMIT changed();
}

// The text must not be null, since it is assigned to a std::string. After the first call message_
// holds a value for the rest of the controller's life; later calls replace it.
void StudioAgentContractController::setMessage(const char* text) {
    message_ = text;
    Q_EMIT changed();
}

// --- derived values --------------------------------------------------------------------------------

std::optional<NativeAgentAcceptanceContract> StudioAgentContractController::acceptance() const {
    const auto run = current();
    if (!run) return std::nullopt;
    // The lambda refers to the local run, whose shared_ptr keeps the object alive during the call.
    return studioRoleContract<NativeAgentAcceptanceContract>("agent acceptance contract",
                                                             [&] { return run->acceptanceContract(roleID_); });
}

std::optional<NativeAgentRiskContract> StudioAgentContractController::risk() const {
    const auto run = current();
    if (!run) return std::nullopt;
    return studioRoleContract<NativeAgentRiskContract>("agent risk contract",
                                                       [&] { return run->riskContract(roleID_); });
}

// Without the current() check, a receipt that a newer run stored under the same role ID would pass
// for this run's. The receipt is returned as a copy, so callers hold no reference into the store's
// map.
std::optional<NativeAgentAcceptanceReceipt> StudioAgentContractController::acceptanceReceipt() const {
    if (!current()) return std::nullopt;
    const auto& receipts = store_->workflow().agentWorkflowAcceptanceReceipts();
    const auto found = receipts.find(roleID_);
    if (found == receipts.end()) return std::nullopt;
    return found->second;
}

std::optional<NativeAgentRiskReceipt> StudioAgentContractController::riskReceipt() const {
    if (!current()) return std::nullopt;
    const auto& receipts = store_->workflow().agentWorkflowRiskReceipts();
    const auto found = receipts.find(roleID_);
    if (found == receipts.end()) return std::nullopt;
    return found->second;
}

// Silence is not a report: with no marks and reportsNoSignals_ false this is false, while either
// one alone makes it true. Whether the role has a risk contract is left to submitRisk().
bool StudioAgentContractController::canSubmitRisk() const {
    return current() && (reportsNoSignals_ || !markedSignals_.empty());
}

// Asks whether a stop may be requested now. Both the panel's buttons and requestRiskStop() rely on
// it, so a condition added here takes effect in the display and in the operation together.
bool StudioAgentContractController::canRequestRiskStop() const {
    const auto run = current();
    if (!run || riskStopRequested_) return false;
    // The store's copies: a step on the workflow worker may hold the run itself.
    const auto& states = store_->workflow().agentWorkflowStates();
    const auto state = states.find(roleID_);
    if (state == states.end() || state->second != "running") return false;
    // A persistence issue in the store blocks the request.
    if (store_->workflow().agentWorkflowPersistenceIssue()) return false;
    const auto contract = risk();
    const auto receipt = riskReceipt();
    // The hash ties the receipt to the policy now in force: a held receipt made under policy hash
    // A does not count once the contract hashes to B. It must also list at least one branch.
    return contract && receipt && receipt->riskPolicySHA256 == contract->sha256() && receipt->status == "held" &&
           !receipt->branches.empty();
}

std::string StudioAgentContractController::inputBindingSummary() const {
    const auto run = current();
    if (!run) return planChangedSummary;
    const auto& roles = run->roles();
    const auto role = std::find_if(roles.begin(), roles.end(), [this](const auto& each) { return each.id == roleID_; });
    if (role == roles.end()) return planChangedSummary;
    // Bindings that were not given differ from an empty list. Not given, with dependencies
    // present, means whole reports are passed on; an empty list means the role takes no input from
    // earlier roles.
    if (!role->inputBindings) {
        return role->dependencies.empty()
                   ? "선행 역할에서 받는 입력 없음"
                   : "기존 전달 방식 · 선행 역할의 보고 본문 전체가 전달됩니다. 필드별 연결은 지정하지 않았습니다.";
    }
    // Sorted as a copy, so the run's own plan keeps its order.
    auto bindings = *role->inputBindings;
    if (bindings.empty()) return "선행 역할에서 받는 입력 없음";
    // Bindings with the same target field keep their plan order, which makes the text the same on
    // repeated calls.
    std::stable_sort(bindings.begin(), bindings.end(),
                     [](const auto& left, const auto& right) { return left.targetField < right.targetField; });
    std::string summary;
    for (const auto& binding : bindings) {
        if (!summary.empty()) summary += '\n';
        // Each binding takes two lines. Field "path" of step "plan" bound to field "input" of role
        // "build" gives "plan.path → build.input", then the line saying what that value proves.
        summary += binding.sourceStep + "." + binding.sourceField + " → " + roleID_ + "." + binding.targetField + "\n";
        if (binding.requiredState == "reported") {
            summary += "성공한 프로세스의 JSON 보고 필드 · 독립 효과 검증 아님";
        } else if (binding.requiredState == "artifact_snapshot_verified") {
            summary += "관찰 시점의 검증된 파일 값 · 새 검증 연결 필요 · 현재 파일 상태나 외부 효과 보장 아님";
        } else {
            // Any other required state lands here, so one this code doesn't know reads as held
            // back rather than as verified.
            summary += "독립 효과 검증 필요 · 검증기 미연결로 실행 보류";
        }
    }
    return summary;
}

// The order of the tests decides the label: a requested stop outranks the receipt, a running role
// outranks a recorded completion, and what remains is described by riskLabel(). A running role
// whose receipt says "no_reported_risk" also falls through to that last step.
std::string StudioAgentContractController::riskStatusLabel() const {
    const auto run = current();
    if (!run) return "역할 계획이 바뀜 · 다시 읽기 필요";
    const auto receipt = riskReceipt();
    const auto& states = store_->workflow().agentWorkflowStates();
    const auto state = states.find(roleID_);
    const bool running = state != states.end() && state->second == "running";
    if (running && riskStopRequested_) return "중단 요청됨 · 실제 종료 미확인";
    if (running && receipt && receipt->status == "held") return "실행 중 중단 신호 있음 · 별도 중단 요청 필요";
    if (running && (!receipt || receipt->status == "unknown")) return "실행 중 관측 없음 · 실제 종료 미확인";
    const auto completion = run->completions().find(roleID_);
    if (completion != run->completions().end() && receipt && receipt->status == "held") {
        const auto& done = completion->second;
        // A completion entry alone does not prove that the process ended. These two states, or a
        // completion without a receipt, keep the label at unconfirmed.
        if (done.state == "termination_unconfirmed" || done.state == "interrupted" || !done.receipt)
            return "중단 신호 있음 · 실제 종료 미확인";
        return "프로세스 종료 확인 · 중단 신호 있음 · 효과 복구 미확인";
    }
    // A missing receipt is passed as an empty status, which matches no known one and so gets the
    // "no observation" label.
    return riskLabel(receipt ? receipt->status : std::string());
}

// Serves a single criterion's check as well as a whole receipt's status, hence two spellings of a
// match. An empty optional equals neither string and falls to the last line, as does an unknown
// status.
std::string StudioAgentContractController::acceptanceLabel(const std::optional<std::string>& status) {
    if (status == "match" || status == "values_match") return "입력값 일치 · 근거/효과 미검증";
    if (status == "mismatch") return "입력값 불일치";
    return "미확인 · 관측 누락 또는 미입력";
}

// An unknown or absent status reads as "start held", so a new status does not look like clearance
// until it is added here.
std::string StudioAgentContractController::riskLabel(const std::optional<std::string>& status) {
    if (status == "held") return "중단 신호 있음 · 시작 보류";
    if (status == "no_reported_risk") return "신고된 신호 없음 · 안전성/승인 미검증";
    return "관측 없음 · 시작 보류";
}

// --- operations ------------------------------------------------------------------------------------

void StudioAgentContractController::compare() {
    const auto contract = acceptance();
    if (!contract) return setMessage(compareRefused);
    // Observations are gathered in full before the store is called. If parsing the third of three
    // values throws, the first two are dropped with the local map and the catch path resets the
    // receipt.
    try {
        std::map<std::string, NativeAgentAcceptanceObservation> observations;
        for (const auto& criterion : contract->criteria()) {
            const auto typed = values_.find(criterion.criterionID);
            // Trimming serves the blank test alone; the parser gets the text exactly as typed.
            const std::string raw = typed == values_.end() ? std::string() : typed->second;
            // A blank field is no observation; the runtime records the criterion as not observed.
            if (QString::fromStdString(raw).trimmed().isEmpty()) continue;
            const auto source = sources_.find(criterion.criterionID);
            // A source that was not typed goes along as an empty string instead of stopping the
            // comparison. The contract hash records which criteria the value was observed against.
            observations.insert_or_assign(
                criterion.criterionID,
                NativeAgentAcceptanceObservation{NativeAgentAcceptanceContract::parseSubmittedValue(raw),
                                                 source == sources_.end() ? std::string() : source->second,
                                                 contract->sha256()});
        }
        (void)store_->workflow().evaluateAgentRoleAcceptance(roleID_, observations);
        return setMessage(compared);
    } catch (...) {
        // No part of a refused comparison may stand: the role's receipt becomes all unobserved.
        GuiWorker::logFailure("agent acceptance comparison", std::current_exception());
    }
    // Needs its own try, because an exception thrown inside the handler above would leave
    // compare(). Neither path touches values_ or sources_, so the person can correct the text and
    // compare again.
    try {
        (void)store_->workflow().evaluateAgentRoleAcceptance(roleID_, {});
    } catch (...) {
        // The failure message below is what the person sees either way.
        GuiWorker::logFailure("agent acceptance reset", std::current_exception());
    }
    setMessage(compareFailed);
}

// Marking a signal withdraws the "none occurred" report. Unmarking does not bring it back: mark
// timeout, unmark it, and canSubmitRisk() is false until the person reports one or the other.
void StudioAgentContractController::setSignal(NativeAgentRiskSignal signal, bool selected) {
    if (selected) {
        markedSignals_.insert(signal);
        reportsNoSignals_ = false;
    } else {
        markedSignals_.erase(signal);
    }
    Q_EMIT changed();
}

void StudioAgentContractController::submitRisk() {
    const auto contract = risk();
    if (!contract || !canSubmitRisk()) return setMessage(submitRefused);
    NativeAgentRiskObservation observation;
    // The same hash that canRequestRiskStop() later compares with the receipt's.
    observation.riskPolicySHA256 = contract->sha256();
    for (const auto signal : markedSignals_)
        observation.signals.push_back(signal);
    // The set iterates in the enum's order; sorting by text makes the submitted order independent
    // of how the enumerators are numbered.
    std::sort(observation.signals.begin(), observation.signals.end(),
              [](auto left, auto right) { return NativeAgentRisk::text(left) < NativeAgentRisk::text(right); });
    try {
        (void)store_->workflow().setAgentRoleRiskObservation(roleID_, std::move(observation));
        setMessage(submitted);
    } catch (...) {
        GuiWorker::logFailure("agent contract submit", std::current_exception());
        setMessage(submitFailed);
    }
}

void StudioAgentContractController::withdrawRisk() {
    // A stale controller must stop here, or it would clear the observation of a newer run that has
    // the same role ID.
    if (!current()) return setMessage(withdrawRefused);
    try {
        (void)store_->workflow().setAgentRoleRiskObservation(roleID_, std::nullopt);
    } catch (...) {
        GuiWorker::logFailure("agent contract withdraw", std::current_exception());
        return setMessage(withdrawFailed);
    }
    // Cleared after the store has accepted, so a failed withdrawal keeps the marks. Writing the
    // fields directly leaves one changed(), sent by setMessage(), instead of one per field.
    markedSignals_.clear();
    reportsNoSignals_ = false;
    setMessage(withdrawn);
}

void StudioAgentContractController::requestRiskStop() {
    if (!canRequestRiskStop()) return setMessage(stopRefused);
    // The stop is asked at once; its record is written on the store's workflow worker, and a
    // failed write is told when its answer lands.
    QPointer<StudioAgentContractController> guard(this);
    // The callback may arrive after this controller is destroyed, so it holds the guarded pointer
    // rather than a bare this.
    try {
        (void)store_->workflow().requestAgentRoleRiskStop(roleID_, [guard](std::exception_ptr failure) {
            if (!failure || !guard) return;
            // Lowered before setMessage(), whose changed() makes listeners ask
            // canRequestRiskStop() again; they then see that a retry is possible.
            guard->riskStopRequested_ = false;
            guard->setMessage(stopFailed);
        });
    } catch (...) {
        GuiWorker::logFailure("agent contract stop", std::current_exception());
        return setMessage(stopFailed);
    }
    // Reached when the call returned without throwing. The flag blocks a second request and stays
    // up unless the callback reports a failure.
    riskStopRequested_ = true;
    setMessage(stopRequested);
}

} // namespace tavrix
