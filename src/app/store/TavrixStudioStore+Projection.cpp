// What the views read of the saved tasks (turns, flows, labels) and the late check of runs whose
// end was unconfirmed.
#include "app/base/GuiWorker.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <QString>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tavrix {
namespace {

constexpr std::string_view localObservationProvider = "tavrix-local-observation";
constexpr std::string_view localModelProvider = "local-qwen";

bool isASCII(char byte) { return static_cast<unsigned char>(byte) < 0x80; }

// The end of the ASCII run starting at `at`, eight bytes at a time.
std::size_t asciiRunEnd(std::string_view text, std::size_t at) {
    while (at + 8 <= text.size()) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        if ((word & 0x8080808080808080ULL) != 0) break;
        at += 8;
    }
    while (at < text.size() && isASCII(text[at]))
        ++at;
    return at;
}

// Characters of an ASCII stretch: one per byte, a carriage return and line feed together one.
std::size_t asciiCharacters(std::string_view run) {
    std::size_t pairs = 0;
    for (auto cr = run.find('\r'); cr != std::string_view::npos; cr = run.find('\r', cr + 1))
        if (cr + 1 < run.size() && run[cr + 1] == '\n') ++pairs;
    return run.size() - pairs;
}

// User-perceived characters. Between two ASCII characters there is always a cluster break
// (carriage return and line feed excepted), so ASCII stretches are counted byte by byte and only
// the pieces around other characters go through the full segmentation.
std::optional<std::size_t> graphemes(std::string_view text) {
    const auto safeBreak = [&](std::size_t at) {
        return isASCII(text[at - 1]) && isASCII(text[at]) && !(text[at - 1] == '\r' && text[at] == '\n');
    };
    std::size_t count = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto runEnd = asciiRunEnd(text, at);
        if (runEnd == text.size()) return count + asciiCharacters(text.substr(at));
        // The run's last character (with a line feed's carriage return) may join what follows.
        std::size_t keep = runEnd > at ? runEnd - 1 : at;
        if (keep > at && text[keep - 1] == '\r' && text[keep] == '\n') --keep;
        count += asciiCharacters(text.substr(at, keep - at));
        std::size_t end = std::max(keep, runEnd) + 1;
        while (end < text.size() && !safeBreak(end))
            ++end;
        const auto piece = unicode::graphemeCount(text.substr(keep, end - keep));
        if (!piece) return std::nullopt;
        count += *piece;
        at = end;
    }
    return count;
}

std::string length(std::string_view text) { return std::to_string(graphemes(text).value_or(text.size())); }

// The first `count` user-perceived characters.
std::string prefixGraphemes(const std::string& text, int count) {
    const auto whole = QString::fromStdString(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, whole);
    int end = 0;
    for (int taken = 0; taken < count; ++taken) {
        const auto next = finder.toNextBoundary();
        if (next < 0) return text;
        end = static_cast<int>(next);
    }
    return whole.left(end).toStdString();
}

double latencyMs(const NativeStudioTaskRecord& record) {
    const auto elapsed = std::chrono::duration<double, std::milli>(record.updatedAt - record.startedAt).count();
    return std::max(0.0, elapsed);
}

std::string storageText(NativeStudioEvidenceStorage value) {
    switch (value) {
    case NativeStudioEvidenceStorage::mainSnapshot:
        return "본문 저장 기록";
    case NativeStudioEvidenceStorage::pendingCompletionJournal:
        return "완료 보관 기록";
    }
    return {};
}
std::string pendingText(NativeStudioPendingCompletionState value) {
    switch (value) {
    case NativeStudioPendingCompletionState::none:
        return "별도 완료 기록 없음";
    case NativeStudioPendingCompletionState::matchesSnapshot:
        return "본문과 완료 기록 일치";
    case NativeStudioPendingCompletionState::needsMerge:
        return "완료 기록이 본문보다 앞섬 · 병합 필요";
    case NativeStudioPendingCompletionState::pendingOnly:
        return "완료 기록만 있음 · 본문 복구 필요";
    }
    return {};
}
std::string attemptText(NativeStudioAttemptBinding value) {
    return value == NativeStudioAttemptBinding::matched ? "작업 ID·제공자·전달 입력 해시 일치" : "예약 기록 없음";
}
std::string requestText(NativeStudioRequestBinding value) {
    switch (value) {
    case NativeStudioRequestBinding::matched:
        return "영수증의 전달 입력 해시 일치";
    case NativeStudioRequestBinding::legacyDigestMissing:
        return "이전 영수증에 전달 입력 해시 없음";
    case NativeStudioRequestBinding::noExecutionReceipt:
        return "실행 영수증 없음";
    }
    return {};
}
std::string executionText(NativeStudioExecutionEvidence value) {
    switch (value) {
    case NativeStudioExecutionEvidence::notObserved:
        return "실행 관찰 없음";
    case NativeStudioExecutionEvidence::preparedOrUnknown:
        return "실행 준비 기록만 있음 · 시작 여부 미확인";
    case NativeStudioExecutionEvidence::processReceipt:
        return "CLI 프로세스 영수증 있음";
    case NativeStudioExecutionEvidence::localTransportReceipt:
        return "로컬 모델 전송 영수증 있음";
    case NativeStudioExecutionEvidence::localObservation:
        return "앱의 로컬 관찰 · 모델 실행 아님";
    case NativeStudioExecutionEvidence::outcomeUnknown:
        return "실행 결과 불명";
    }
    return {};
}
std::string terminationText(NativeStudioTerminationEvidence value) {
    switch (value) {
    case NativeStudioTerminationEvidence::notApplicable:
        return "프로세스 종료 확인 대상 아님";
    case NativeStudioTerminationEvidence::notObserved:
        return "종료 관찰 없음";
    case NativeStudioTerminationEvidence::localExitObserved:
        return "로컬 프로세스 종료 확인";
    case NativeStudioTerminationEvidence::terminationRequestedUnconfirmed:
        return "중단 요청 뒤 실제 종료 미확인";
    case NativeStudioTerminationEvidence::remoteEffectUnknown:
        return "클라이언트 중단 뒤 모델 서버 효과 불명";
    case NativeStudioTerminationEvidence::unknown:
        return "종료 결과 불명";
    }
    return {};
}

// The number followed by the particle "(으)로" as the number is read aloud: "로" after a vowel
// or ㄹ (일, 이, 사, 오, 칠, 팔, 구), "으로" after any other final consonant (영, 삼, 육, and
// 십, 백, 천, 만 for a number ending in zeros): "3으로", "500으로", "1로", "404로".
std::string withDirectionParticle(std::int64_t number) {
    const auto last = number < 0 ? -(number % 10) : number % 10;
    const bool consonant = last == 0 || last == 3 || last == 6;
    return std::to_string(number) + (consonant ? "으로" : "로");
}

} // namespace

std::string TavrixStudioStore::taskStateLabel(std::string_view state) {
    if (state == "observed") return "로컬 관찰을 기록했습니다";
    if (state == "running") return "실행 중";
    if (state == "succeeded") return "응답을 받았습니다";
    if (state == "cancelled") return "중단 후 종료를 확인했습니다";
    if (state == "cancelled_before_start") return "시작 전에 취소했습니다";
    if (state == "timed_out") return "시간 초과 후 종료를 확인했습니다";
    if (state == "termination_unconfirmed") return "중단 요청 후 종료 확인 필요";
    if (state == "interrupted") return "이전 작업의 종료 확인 필요";
    if (state == "interrupted_acknowledged") return "종료 미확인 · 사용자 확인 후 새 작업 허용";
    if (state == "blocked" || state == "unavailable") return "실행 전 확인 필요";
    return "실행 실패 · 결과를 확인하세요";
}

std::optional<std::string> TavrixStudioStore::turnOutcomeNotice(const NativeStudioTaskRecord& record) {
    const std::string& state = record.state;
    if (state == "observed" || state == "running" || state == "held") return std::nullopt;
    if (state == "cancelled" || state == "interrupted" || state == "interrupted_acknowledged" ||
        state == "termination_unconfirmed") {
        return "⏹ 중단됨 · " + taskStateLabel(state) + " · 아래 내용은 완성된 답이 아닙니다.";
    }
    // Another step held the attempt record: nothing was sent, and sending again is the answer.
    if (NativeStudioTaskCoordinator::wasRefusedAsBusy(state, record.response))
        return "⛔ 실행하지 않았습니다 · 다른 작업이 실행 기록을 쓰는 중 · 잠시 후 다시 보내 주세요";
    if (state == "cancelled_before_start" || state == "blocked" || state == "approval_required" ||
        state == "approval_scope_mismatch") {
        return "⛔ 실행하지 않았습니다 · " + taskStateLabel(state);
    }
    if (const auto& local = record.localReceipt; local && state != "succeeded") {
        if (!local->healthVerified) {
            const std::string why = local->httpStatus
                                        ? "서버가 HTTP " + withDirectionParticle(*local->httpStatus) + " 응답했습니다"
                                        : "응답이 없습니다 · 서버가 꺼져 있거나 주소가 다릅니다";
            return "⚠️ 모델 서버에 연결하지 못했습니다: " + local->endpoint + " (" + why + ")";
        }
        if (!local->modelVerified)
            return "⚠️ 모델 서버 " + local->endpoint + "에 모델 " + local->model + "이 없습니다";
        // The chat itself was refused by the server (a 503 while the model loads): its status,
        // not an unreadable answer.
        if (const auto status = local->httpStatus; status && (*status < 200 || *status > 299)) {
            return "⚠️ 실행 실패 · 모델 서버(" + local->endpoint + ")가 답 대신 HTTP " +
                   withDirectionParticle(*status) + " 응답했습니다";
        }
        // The chat got no answer at all: the server closed the connection first.
        if (!local->httpStatus) {
            return "⚠️ 실행 실패 · 모델 서버(" + local->endpoint + ")가 답하기 전에 연결을 닫았습니다";
        }
        return "⚠️ 실행 실패 · 모델 서버 " + local->endpoint + "의 응답을 쓸 수 없습니다";
    }
    // At the limit Tavrix itself stops the process: its exit code (128 + the signal) follows that
    // stop and is no fault of the program's, so it is not the headline.
    if (state == "timed_out") return "⏱ 시간 제한에 Tavrix가 실행을 멈췄습니다 · " + taskStateLabel(state);
    if (const auto& receipt = record.receipt) {
        const auto& cut = receipt->stdout_.truncated ? receipt->stdout_ : receipt->stderr_;
        if (cut.truncated) {
            return "⚠️ 출력 한도 초과 · " + std::to_string(cut.capturedBytes) + "바이트에서 잘렸습니다" +
                   (state == "succeeded" ? std::string() : " · " + taskStateLabel(state));
        }
        if (state != "succeeded" && receipt->exitCode && *receipt->exitCode != 0) {
            return "⚠️ 실행 실패 · AI 프로그램이 종료 코드 " +
                   withDirectionParticle(*receipt->exitCode) + " 끝났습니다";
        }
    }
    if (state == "succeeded") return std::nullopt;
    return "⚠️ " + taskStateLabel(state);
}

std::string TavrixStudioStore::turnModelLabel(const NativeStudioTaskRecord& record) {
    if (record.localReceipt && !record.localReceipt->model.empty()) return record.localReceipt->model;
    if (record.receipt) {
        if (record.receipt->observedModel && !record.receipt->observedModel->empty())
            return *record.receipt->observedModel;
        if (record.receipt->declaredModel && !record.receipt->declaredModel->empty())
            return *record.receipt->declaredModel;
    }
    // Refused before any call: no model was reached, so the route is named as the person knows
    // it, never the local route's id, which reads like a model that was called.
    if (!record.receipt && !record.localReceipt && record.provider == localModelProvider) return "로컬 모델";
    return record.provider;
}

namespace {

void appendEvidenceRows(DetailRows& out, const std::optional<NativeStudioTaskEvidenceLink>& evidence,
                        const std::optional<std::string>& issue) {
    if (!evidence) {
        out.add("증거 조회", issue.value_or("이 화면에서 아직 조회하지 않았습니다."));
        return;
    }
    const auto& link = *evidence;
    out.add("증거 출처", storageText(link.storage));
    out.add("완료 보관", pendingText(link.pendingCompletion));
    out.add("시도 ID", link.attemptID.value_or("예약 기록 없음 · 이전 작업 또는 시작 전 상태"));
    out.add("시도 요청 SHA-256", link.attemptRequestSHA256.value_or("예약 기록 없음"));
    out.add("시도 결속", attemptText(link.attemptBinding));
    out.add("실행 요청 결속", requestText(link.requestBinding));
    out.add("실행 관찰", executionText(link.executionEvidence));
    out.add("종료 관찰", terminationText(link.terminationEvidence));
    out.add("목표 검증", link.goalVerificationState == NativeStudioTaskEvidenceLink::notEvaluated
                             ? "미평가 · 응답이나 종료만으로 목표 달성을 확인할 수 없음"
                             : link.goalVerificationState);
}

// The link's parts a flow shows (appendEvidenceRows); a new snapshot revision alone changes
// nothing on screen.
bool sameShownEvidence(const NativeStudioTaskEvidenceLink* a, const NativeStudioTaskEvidenceLink* b) {
    if (!a || !b) return (a == nullptr) == (b == nullptr);
    return a->storage == b->storage && a->pendingCompletion == b->pendingCompletion && a->attemptID == b->attemptID &&
           a->attemptRequestSHA256 == b->attemptRequestSHA256 && a->attemptBinding == b->attemptBinding &&
           a->requestBinding == b->requestBinding && a->executionEvidence == b->executionEvidence &&
           a->terminationEvidence == b->terminationEvidence && a->goalVerificationState == b->goalVerificationState;
}

} // namespace

std::string TavrixStudioStore::savedTasksPath() const {
    return (sessionStore_->root().filename() / NativeStudioSessionStore::sessionFileName).generic_string();
}

DetailRows TavrixStudioStore::evidenceDetailRows(const std::optional<NativeStudioTaskEvidenceLink>& evidence,
                                                 const std::optional<std::string>& issue) {
    DetailRows rows;
    appendEvidenceRows(rows, evidence, issue);
    return rows;
}

InteractionFlowRecord
TavrixStudioStore::savedInteractionFlow(const NativeStudioTaskRecord& record,
                                        const std::optional<NativeStudioTaskEvidenceLink>& evidence,
                                        const std::optional<std::string>& evidenceIssue) {
    InteractionStep step;
    step.id = record.id + "-result";
    step.stepNumber = 1;
    step.latencyMs = latencyMs(record);
    step.color = QColor(255, 149, 0); // orange
    step.actor = record.provider;
    if (record.provider == localObservationProvider) {
        step.title = "로컬 관찰 기록";
        step.subtitle = "LLM 호출 없음";
        step.actionVerb = "관찰";
        step.status = record.state;
        step.payloadPreview = "로컬 보고서 " + length(record.response) + "자";
        step.icon = "doc.text";
        step.details.rows.reserve(24);
        step.details.add("기록 범위", "앱이 생성한 로컬 관찰 보고서");
        step.details.add("인증·호스트 수신·작업 효과", "미확인");
        step.details.add("실행 영수증", "없음 · 모델을 호출하지 않음");
        step.details.add("입력 SHA-256", record.inputSHA256());
        step.details.add("보고서 SHA-256", record.responseSHA256());
    } else {
        step.title = record.provider == localModelProvider ? "로컬 모델 호출 기록" : "CLI 실행 기록";
        step.subtitle = record.provider;
        step.actionVerb = "결과 확인";
        step.status = record.state == "succeeded" ? "응답 수신 · 목표 미검증" : record.state;
        step.payloadPreview = "입력 " + length(record.prompt) + "자 · 결과 " + length(record.response) + "자";
        step.icon = "terminal";
        const auto& local = record.localReceipt;
        const auto& broker = record.receipt;
        std::string correlation = local    ? local->correlationID
                                  : broker ? broker->correlationID
                                           : "실행 전 또는 확인 불가";
        std::string idempotency = local ? local->idempotencyKey : broker ? broker->idempotencyKey : "확인 불가";
        std::string declared = local                             ? local->model
                               : broker && broker->declaredModel ? *broker->declaredModel
                                                                 : "CLI 설정을 따름";
        std::string scope = local                             ? "이 컴퓨터의 모델에 입력 전송"
                            : broker && broker->authorityMode ? "읽기·검토"
                                                              : "기존 CLI 설정 · 미확인";
        step.details.rows.reserve(24);
        step.details.add("작업 ID", record.id);
        step.details.add("연결 ID", correlation);
        step.details.add("중복 실행 식별자", idempotency);
        step.details.add("기록 범위", "이 앱에서 보낸 입력·참고 정의·응답을 로컬에 보존");
        step.details.add("로컬 모델", local ? local->model : "해당 없음");
        step.details.add("로컬 주소", local ? local->endpoint : "해당 없음");
        step.details.add("연결 계약",
                         local ? (local->contractPersisted ? "실제 응답 후 검증 기록 저장됨" : "검증 기록 저장 미확인")
                               : "해당 없음");
        step.details.add("관찰하지 못한 범위", "CLI 내부 도구·파일 변경·다른 호스트 작업; 답변 정확도 미검증");
        step.details.add("종료 코드", broker && broker->exitCode ? std::to_string(*broker->exitCode)
                                                                 : "해당 없음 또는 확인되지 않음");
        step.details.add("지정한 모델", declared);
        step.details.add("작업 범위", scope);
        auto inputDigest = record.inputSHA256();
        // Without a context the request sent is the prompt itself.
        auto requestDigest = record.context.empty() ? inputDigest : record.effectiveRequestSHA256();
        step.details.add("입력 SHA-256", std::move(inputDigest));
        step.details.add("전달 요청 SHA-256", std::move(requestDigest));
    }
    appendEvidenceRows(step.details, evidence, evidenceIssue);

    InteractionFlowRecord flow;
    flow.id = record.id;
    flow.turnId = record.id + "-output";
    flow.prompt = record.prompt;
    flow.timestamp = record.updatedAt;
    flow.totalLatencyMs = step.latencyMs;
    flow.steps.push_back(std::move(step));
    flow.selectedStepIndex = 0;
    return flow;
}

void TavrixStudioStore::setSessionFlows(std::vector<InteractionFlowRecord> flows) {
    sessionFlows_ = std::move(flows);
    flowSources_.clear();
    Q_EMIT sessionFlowsChanged();
}

void TavrixStudioStore::setSelectedSessionFlow(std::optional<InteractionFlowRecord> flow) {
    selectedSessionFlow_ = std::move(flow);
    Q_EMIT selectedSessionFlowChanged();
}

void TavrixStudioStore::projectSavedTasks(const std::optional<EvidenceMap>& evidenceByID) {
    projectSelectedConversation();
    inMemoryLedgerRecordCount_ = static_cast<int>(history_.savedTasks().size());
    Q_EMIT inMemoryLedgerRecordCountChanged();
    projectFlowsAndSessions(evidenceByID);
}

void TavrixStudioStore::projectSelectedConversation() {
    const NativeStudioConversation* active = nullptr;
    if (conversations_.activeChatSessionId())
        for (const auto& session : conversations_.chatSessions())
            if (session.id == *conversations_.activeChatSessionId()) active = &session;
    std::unordered_set<std::string_view> visible;
    if (active) visible.insert(active->taskIds.begin(), active->taskIds.end());
    // A send refused because another step held the attempt record went nowhere, and its prompt
    // went back to the composer: once the same prompt was sent again in the conversation, only
    // that later turn is shown (the refused task stays in the saved list and its flow).
    std::unordered_set<std::string_view> resent;
    const bool anyRefused =
        std::any_of(history_.savedTasks().begin(), history_.savedTasks().end(), [&](const auto& record) {
            return NativeStudioTaskCoordinator::wasRefusedAsBusy(record.state, record.response) &&
                   (!active || visible.contains(record.id));
        });
    if (anyRefused) {
        std::unordered_set<std::string_view> later;
        for (const auto& record : history_.savedTasks()) {
            if (active && !visible.contains(record.id)) continue;
            if (NativeStudioTaskCoordinator::wasRefusedAsBusy(record.state, record.response) &&
                later.contains(record.prompt))
                resent.insert(record.id);
            later.insert(record.prompt);
        }
    }
    std::vector<StudioTurn> turns;
    turns.reserve(2 * (active ? active->taskIds.size() : history_.savedTasks().size()));
    // The saved list is newest first; the conversation reads oldest first, so the newest answer
    // is the last turn and the stream's scroll to the end lands on it.
    for (auto newest = history_.savedTasks().rbegin(); newest != history_.savedTasks().rend(); ++newest) {
        const auto& record = *newest;
        if (active && !visible.contains(record.id)) continue;
        if (resent.contains(record.id)) continue;
        // A run shown while its save waits for the lock (or failed) says so beside its turns.
        std::optional<std::string> saveMark;
        if (history_.isWaitingToBeSaved(record.id)) saveMark = StudioSessionHistory::waitingToBeSavedMark;
        StudioTurn input;
        input.id = record.id + "-input";
        input.isUser = true;
        input.text = record.prompt;
        input.timestamp = record.startedAt;
        input.saveMark = saveMark;
        turns.push_back(std::move(input));
        auto notice = turnOutcomeNotice(record);
        // A run that ended without an answer still shows how it ended.
        if (record.response.empty() && !notice) continue;
        StudioTurn output;
        output.id = record.id + "-output";
        output.text = record.response;
        output.timestamp = record.updatedAt;
        output.outcomeNotice = std::move(notice);
        output.saveMark = std::move(saveMark);
        output.routeTarget = turnModelLabel(record);
        if (*output.routeTarget != record.provider) output.routeID = record.provider;
        output.routeRationale = record.provider == localObservationProvider ? "앱이 읽은 로컬 관찰 · LLM 호출 아님"
                                : record.provider == localModelProvider ? "선택한 로컬 모델의 응답"
                                                                        : "선택한 AI의 CLI 결과";
        output.gateStep = record.state;
        output.dpeFactSummary = "작업 ID: " + record.id + " · 답변 정확도는 별도 확인이 필요합니다.";
        turns.push_back(std::move(output));
    }
    turnCount_ = static_cast<int>(turns.size() / 2);
    turns_ = std::make_shared<const std::vector<StudioTurn>>(std::move(turns));
    Q_EMIT turnsChanged();
    Q_EMIT turnCountChanged();
}

void TavrixStudioStore::projectFlowsAndSessions(const std::optional<EvidenceMap>& evidenceByID) {
    // With a map (the restoration's) the flows show it; otherwise they show the evidence last
    // read, and one batch read on the pool brings it up to date.
    ++evidenceGeneration_;
    if (evidenceByID) {
        evidence_ = *evidenceByID;
        evidenceUnreadable_.clear();
        for (const auto& record : history_.savedTasks())
            if (!evidence_.contains(record.id)) evidenceUnreadable_.insert(record.id);
    }
    // A flow whose record and shown evidence are those it was built from is kept: a click that
    // changes one task (or none) builds one flow (or none), not one per saved task.
    std::unordered_map<std::string_view, std::size_t> built;
    built.reserve(flowSources_.size());
    for (std::size_t index = 0; index < flowSources_.size() && index < sessionFlows_.size(); ++index)
        built.emplace(flowSources_[index].record.id, index);
    std::vector<InteractionFlowRecord> flows;
    std::vector<FlowSource> sources;
    flows.reserve(history_.savedTasks().size());
    sources.reserve(history_.savedTasks().size());
    // Which saved tasks are as they were at the last projection: their agent session is kept too.
    std::vector<bool> unchanged(history_.savedTasks().size(), false);
    for (std::size_t index = 0; index < history_.savedTasks().size(); ++index) {
        const auto& record = history_.savedTasks()[index];
        if (const auto found = built.find(record.id); found != built.end()) {
            auto& old = flowSources_[found->second];
            const auto evidence = evidence_.find(record.id);
            const auto* link = evidence == evidence_.end() ? nullptr : &evidence->second;
            const bool unreadable = !link && evidenceUnreadable_.contains(record.id);
            if (old.unreadable == unreadable && sameShownEvidence(old.evidence ? &*old.evidence : nullptr, link) &&
                old.record == record) {
                // The flow and its source move out (the old lists are replaced below); the key
                // that views the old record's id goes first.
                const auto at = found->second;
                built.erase(found);
                flows.push_back(std::move(sessionFlows_[at]));
                sources.push_back(FlowSource{std::move(old.record), std::move(old.evidence), unreadable});
                unchanged[index] = true;
                continue;
            }
        }
        auto source = flowSource(record);
        flows.push_back(flowFor(source));
        sources.push_back(std::move(source));
    }
    built.clear();
    sessionFlows_ = std::move(flows);
    flowSources_ = std::move(sources);
    Q_EMIT sessionFlowsChanged();
    // The flows follow the saved list, newest first: the inspector shows the newest task's flow.
    selectedSessionFlow_ = sessionFlows_.empty() ? std::nullopt : std::optional(sessionFlows_.front());
    Q_EMIT selectedSessionFlowChanged();
    if (!evidenceByID) refreshEvidence();

    // Agent sessions are listed for tasks whose provider names a session-hub client; saved
    // providers are route identifiers, which name none.
    std::unordered_map<std::string_view, std::size_t> listed;
    listed.reserve(acpSessions_.size());
    for (std::size_t index = 0; index < acpSessions_.size(); ++index)
        listed.emplace(acpSessions_[index].id, index);
    std::vector<ACPSession> sessions;
    sessions.reserve(history_.savedTasks().size());
    for (std::size_t index = 0; index < history_.savedTasks().size(); ++index) {
        const auto& record = history_.savedTasks()[index];
        if (unchanged[index]) {
            // The topic is cut by graphemes: an unchanged task keeps the session made for it.
            if (const auto found = listed.find(record.id); found != listed.end()) {
                sessions.push_back(acpSessions_[found->second]);
                continue;
            }
        }
        const auto client = Studio::acpClient(record.provider);
        if (!client) continue;
        ACPSession session;
        session.id = record.id;
        session.client = *client;
        session.modelName = record.provider;
        session.topic = prefixGraphemes(record.prompt, 100);
        session.startedAt = record.startedAt;
        session.turnCount = 1;
        session.lastTurnSummary = taskStateLabel(record.state);
        session.status = record.state;
        session.protocolVersion = "local-cli";
        sessions.push_back(std::move(session));
    }
    selectedACPSessionId_ = sessions.empty() ? std::nullopt : std::optional(sessions.back().id);
    acpSessions_ = std::move(sessions);
    Q_EMIT acpSessionsChanged();
}

TavrixStudioStore::FlowSource TavrixStudioStore::flowSource(const NativeStudioTaskRecord& record) const {
    FlowSource source;
    source.record = record;
    if (const auto found = evidence_.find(record.id); found != evidence_.end()) {
        source.evidence = found->second;
    } else {
        source.unreadable = evidenceUnreadable_.contains(record.id);
    }
    return source;
}

InteractionFlowRecord TavrixStudioStore::flowFor(const FlowSource& source) {
    return savedInteractionFlow(source.record, source.evidence,
                                source.unreadable ? std::optional<std::string>(evidenceUnreadableIssue) : std::nullopt);
}

void TavrixStudioStore::refreshEvidence() {
    std::vector<std::string> ids;
    ids.reserve(history_.savedTasks().size());
    for (const auto& record : history_.savedTasks())
        ids.push_back(record.id);
    struct Answer {
        bool failed = false;
        std::vector<NativeStudioTaskEvidenceResult> results;
    };
    GuiWorker::run(
        this,
        [sessionStore = sessionStore_, read = collaborators_.readEvidence, ids = std::move(ids)] {
            Answer answer;
            try {
                // One load, one journal listing and one pass over the reservations for all.
                // Only the links travel back; the snapshot read for them is freed here.
                answer.results = (read ? read(*sessionStore, ids) : sessionStore->evidence(ids)).results;
            } catch (const std::exception&) {
                GuiWorker::logFailure("task evidence read", std::current_exception());
                answer.failed = true;
            }
            return answer;
        },
        [this, generation = evidenceGeneration_](Answer answer) {
            // A newer projection asks again; this answer may describe other tasks.
            if (generation != evidenceGeneration_) return;
            std::set<std::string> changed;
            if (answer.failed) {
                for (const auto& record : history_.savedTasks()) {
                    if (evidence_.erase(record.id) > 0 || evidenceUnreadable_.insert(record.id).second)
                        changed.insert(record.id);
                }
            } else {
                for (auto& result : answer.results) {
                    if (result.link) {
                        const auto found = evidence_.find(result.taskID);
                        if (found != evidence_.end()) {
                            // Only what the flow shows decides whether it is built again.
                            const bool shown = sameShownEvidence(&found->second, &*result.link);
                            found->second = std::move(*result.link);
                            if (shown) continue;
                        } else {
                            evidenceUnreadable_.erase(result.taskID);
                            evidence_.emplace(result.taskID, std::move(*result.link));
                        }
                        changed.insert(result.taskID);
                    } else {
                        if (evidence_.erase(result.taskID) > 0 || evidenceUnreadable_.insert(result.taskID).second)
                            changed.insert(result.taskID);
                    }
                }
            }
            if (changed.empty()) return;
            for (std::size_t index = 0; index < sessionFlows_.size() && index < history_.savedTasks().size(); ++index) {
                const auto& record = history_.savedTasks()[index];
                if (changed.contains(record.id) && sessionFlows_[index].id == record.id) {
                    auto source = flowSource(record);
                    sessionFlows_[index] = flowFor(source);
                    if (index < flowSources_.size()) flowSources_[index] = std::move(source);
                }
            }
            Q_EMIT sessionFlowsChanged();
            selectedSessionFlow_ = sessionFlows_.empty() ? std::nullopt : std::optional(sessionFlows_.front());
            Q_EMIT selectedSessionFlowChanged();
        });
}

void TavrixStudioStore::refreshTaskState() {
    if (history_.isRestoringSession() || execution_.isExecuting()) return;
    if (history_.isSavingSession()) {
        // What it folds into is the saved list, which the saves under way are about to change.
        setExecutionNotice(StudioSessionHistory::savingNotice);
        return;
    }
    // The coordinator's reconciliation and the journal writes run on a worker over copies of
    // what they fold into; saves and sends wait meanwhile (isSavingSession), so the records
    // saved afterwards are still the ones shown.
    TaskStateRefresh refresh;
    refresh.records = history_.savedTasks();
    refresh.owners = execution_.strategyChildOwners();
    refresh.pending = execution_.pendingStrategyReconciliations();
    taskStateRefreshing_ = true;
    history_.otherSaveChanged();
    GuiWorker::run(
        this,
        [refresh = std::move(refresh), reconcile = collaborators_.reconcileUnconfirmedTask,
         sessionStore = sessionStore_, context = fault::current()]() mutable {
            const fault::Share share(context);
            try {
                if (reconcile) refresh.completion = reconcile(std::nullopt);
            } catch (const std::exception&) {
                GuiWorker::logFailure("unconfirmed task reconciliation", std::current_exception());
                refresh.completion.reset();
            }
            foldTaskState(refresh, *sessionStore);
            return std::move(refresh);
        },
        [this](TaskStateRefresh answer) { landTaskState(std::move(answer)); });
}

void TavrixStudioStore::foldTaskState(TaskStateRefresh& refresh, NativeStudioSessionStore& store) {
    if (refresh.completion && refresh.owners.contains(refresh.completion->taskID))
        refresh.pending.insert_or_assign(refresh.completion->taskID, *refresh.completion);
    const auto preserve = [&store](const NativeStudioTaskRecord& updated) {
        try {
            store.preserveCompletion(updated);
            return true;
        } catch (const std::exception&) {
            GuiWorker::logFailure("task completion journal", std::current_exception());
            return false;
        }
    };

    std::vector<std::string> keys;
    for (const auto& [key, value] : refresh.pending)
        keys.push_back(key);
    for (const auto& stageID : keys) {
        const auto entry = refresh.pending.find(stageID);
        if (entry == refresh.pending.end()) continue;
        const auto owner = refresh.owners.find(stageID);
        if (owner == refresh.owners.end()) continue;
        const auto ownerID = owner->second;
        const auto saved = std::find_if(refresh.records.begin(), refresh.records.end(),
                                        [&](const auto& record) { return record.id == ownerID; });
        if (saved == refresh.records.end()) continue;
        auto object = nlohmann::json::parse(saved->response, nullptr, false);
        if (object.is_discarded() || !object.is_object()) continue;
        const auto root = object.find("root_task_id");
        if (root == object.end() || !root->is_string() || root->get<std::string>() != ownerID) continue;
        const auto stages = object.find("stage_results");
        if (stages == object.end() || !stages->is_array()) continue;
        if (!std::all_of(stages->begin(), stages->end(), [](const auto& stage) { return stage.is_object(); })) continue;
        const auto matching = std::count_if(stages->begin(), stages->end(), [&](const auto& stage) {
            const auto id = stage.find("task_id");
            return id != stage.end() && id->is_string() && id->template get<std::string>() == stageID;
        });
        if (matching != 1) continue;
        const auto& stageCompletion = entry->second;
        if (!stageCompletion.receipt) continue;
        auto receipt = stageCompletion.receipt->toJSON();
        if (!receipt.is_object()) continue;
        object["termination_reconciliation"] = nlohmann::json{{"task_id", stageID},
                                                              {"state", stageCompletion.state},
                                                              {"receipt", std::move(receipt)},
                                                              {"automatic_resume", false}};
        std::string text;
        try {
            text = PlatformJSON::compactSorted(object);
        } catch (const std::exception&) {
            GuiWorker::logFailure("termination reconciliation encoding", std::current_exception());
            continue;
        }
        auto& updated = *saved;
        updated.state = stageCompletion.state == "succeeded" ? "interrupted" : stageCompletion.state;
        updated.response = std::move(text);
        updated.updatedAt = std::chrono::system_clock::now();
        refresh.folded.push_back({stageID, preserve(updated)});
        refresh.notice = taskStateLabel(updated.state);
    }

    if (refresh.completion && !refresh.owners.contains(refresh.completion->taskID)) {
        const auto saved = std::find_if(refresh.records.begin(), refresh.records.end(),
                                        [&](const auto& record) { return record.id == refresh.completion->taskID; });
        if (saved != refresh.records.end()) {
            auto& updated = *saved;
            updated.state = refresh.completion->state;
            updated.response = refresh.completion->text;
            updated.receipt = refresh.completion->receipt;
            updated.localReceipt = refresh.completion->localReceipt;
            updated.tokenUsage = refresh.completion->tokenUsage;
            updated.updatedAt = std::chrono::system_clock::now();
            refresh.folded.push_back({std::string(), preserve(updated)});
            refresh.notice = taskStateLabel(refresh.completion->state);
        }
    }
}

void TavrixStudioStore::landTaskState(TaskStateRefresh refresh) {
    taskStateRefreshing_ = false;
    if (refresh.completion && execution_.strategyChildOwners().contains(refresh.completion->taskID))
        execution_.pendingStrategyReconciliations().insert_or_assign(refresh.completion->taskID, *refresh.completion);
    if (refresh.folded.empty() || isQuitting()) {
        history_.otherSaveChanged();
        refreshExecutionAvailability();
        return;
    }
    // The save is queued before the flag's fall is announced: saving holds throughout.
    history_.persistTasks(
        refresh.records, std::nullopt, false,
        [this, records = refresh.records, folded = refresh.folded, notice = refresh.notice](bool saved) {
            if (!saved) history_.setSavedTasks(records);
            for (const auto& fold : folded) {
                if (fold.stageID.empty()) {
                    // Neither the journal nor the file holds the result, and the coordinator has
                    // already let go of it: only this window does.
                    if (!saved && !fold.preserved) history_.setSessionIssue(resultAndJournalLostIssue);
                } else if (saved || fold.preserved) {
                    execution_.pendingStrategyReconciliations().erase(fold.stageID);
                }
            }
            projectSavedTasks(std::nullopt);
            history_.setRequiresRecoveryAcknowledgement(history_.anyUnconfirmed());
            if (notice) setExecutionNotice(*notice);
            refreshExecutionAvailability();
        });
}

} // namespace tavrix
