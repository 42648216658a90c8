/*
 * Builds the store's default knowledge graph and two views of the local machine: a check-in
 * summary and a text inspection report. Both views call the collaborator functions without testing
 * them, so installKnowledgeDefaults must fill any empty ones first. The summary takes its host
 * rows from a worker, replaces the stored value and signals the change; the report inspects the
 * hosts on the calling thread and returns text, leaving the store as it was. Both split seconds
 * into hours and minutes the same way, but the summary counts the app's uptime and the report the
 * system's.
 */
#include "app/base/GuiWorker.hpp"
#include "app/base/TavrixRuntimeIsolation.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/host/NativeHostIntegration.hpp"

#include <charconv>
#include <cmath>
#include <ctime>
#include <unistd.h>

namespace tavrix {

namespace {

// Rows are filled by position, so swapping two neighbouring numbers still compiles. The first
// row's 95, 90, 95, 90, 230, 40 gives elicit 95, rep 90, trans 95, repro 90 and the point (230,
// 40).
struct NodeSeed {
    const char* id;
    const char* group;
    const char* colorHex;
    int elicit, rep, trans, repro;
    double x, y;
    // Must stay relative: joining an absolute path to the data root would drop the root.
    const char* path;
    const char* desc;
    const char* what;
    const char* how;
    const char* whenWhy;
};

constexpr const char* methodologyPath =
    "knowledge/research/20260816_integrated_problem_solving_and_decision_methodology.md";

// Order matters: linkSeeds names rows by position, and the first row becomes the initial
// selection. A row inserted in the middle shifts the later links; one added at the end does not.
const NodeSeed nodeSeeds[] = {
    {"사용자 의도 (User Intent)", "dpe", "#2563eb", 95, 90, 95, 90, 230, 40, methodologyPath,
     "자연어 문맥 텍스트 & 상황 징후(Cues) 입력", "인간 사용자의 목표, 제약, 기대 가치 및 1문장 의도",
     "자연어 발화 ➔ 징후(Cues) 추출 ➔ DPE 팩트 앵커링", "새로운 요구사항 또는 작업 요청이 유입될 때 발동"},
    {"DPE 공동 숙의 엔진 (MITL)", "dpe", "#2563eb", 90, 95, 90, 85, 230, 115,
     "state/tavrix-procedural-decision-premise.json", "AS-IS 관찰 ➔ TO-BE 고정 ➔ GAP 0 수렴 문제 해결 프레임워크",
     "AS-IS 96 팩트, TO-BE 완료 조건, GAP 해결 과제 정의", "인간-기계 역할 분리 (사람: 문제·가치, AI: 대안·시뮬레이션)",
     "판단 자체가 곧 문제 해결 과정일 때 상시 적용"},
    {"Tavrix 3대 거버넌스", "gov", "#7c3aed", 95, 95, 90, 90, 100, 195, "AGENTS.md",
     "Fixed(248 불변식) · Flexible(LLM 발산) · Decision(승인 멈춤선)",
     "불변식 스키마, 창의적 대안 탐색 공간, 인간 결속 멈춤선",
     "고정 검증기 (Exit code 0/1) + LLM 다중안 발산 + No-Handshake", "모든 런타임 작업 분기 및 권한 결정 시 엄격 적용"},
    {"4-Gate 절차적 가디언", "gate", "#d97706", 92, 95, 92, 92, 360, 195, "AGENTS.md",
     "사전앵커링 ➔ 단위쪼개기 ➔ 직접실행 ➔ 자가검증 파이프라인",
     "Zero-Guessing 및 100% 무결성을 보장하는 4단계 절차 게이트",
     "Gate 1(체크리스트) ➔ Gate 2(Safest Unit) ➔ Gate 3(비파괴) ➔ Gate 4(자가대조)",
     "세부 누락이나 궤도 이탈, 과잉 가정이 발생할 위험이 있을 때"},
    {"3층 명시지 체계", "ont", "#059669", 90, 95, 90, 88, 30, 285,
     "docs/20260816_tavrix_10_master_global_axioms_and_behavioral_profiler.md",
     "선언적(What) · 절차적(How) · 상황적(if, then) 1세트 결속",
     "단일 결속 지식 온톨로지: 선언적 ⊗ 절차적 ⊗ 상황적 지식",
     "박제된 데이터와 맹목적 실행을 배제하고 3요소를 상호 결속", "새로운 지식 축적, 스킬 생성, 규칙 명문화 시 필수"},
    {"4차원 외현화 모델", "ont", "#059669", 88, 90, 85, 82, 30, 375, methodologyPath,
     "추출 × 표현 × 전달 × 재현 (Externalizability = f(E, R, T, Rep))", "암묵지의 외현화 가능성 측정 척도 (0~100%)",
     "RPD 인지단서 루브릭화 및 의도적 연습 피드백 루프 지원", "지식 전이 난이도 평가 및 전문가 노하우 자산화 시"},
    {"Zero-Port 네이티브 실행기", "engine", "#0f766e", 95, 95, 95, 95, 430, 285, "engine/runner.py",
     "인프로세스 네이티브 태스크 분배 및 비파괴 실행", "외부 네트워크 포트 충돌이 없는 인프로세스 실행 서브스트레이트",
     "Direct Controller 호출 ➔ 지연 0.1ms ➔ Fail-closed 보안", "로컬 에이전트 간 고속 IPC 통신 및 도구 호출 시"},
    {"불변 파일 변경 원장 (Ledger)", "ledger", "#ca8a04", 100, 100, 100, 100, 310, 375, "engine/local_ledger.py",
     "SHA-256 전후 해시 무결성 & O/X 대조 장부", "5대 엄밀 원장 (Session, Turn, Mutation, Eval, Feedback)",
     "비파괴 차분 생성 ➔ SHA-256 해시 봉인 ➔ 불변 감사 기록", "모든 파일 수정 및 상태 변이 발생 시 100% 기록"},
    {"프론티어 3강 브로드캐스터", "trio", "#0284c7", 88, 90, 90, 88, 480, 375,
     "scripts/verify_cross_llm_shared_experience.py", "ChatGPT · Claude · Gemini 실시간 경험 공유 (Rule 18-A)",
     "Cross-LLM 간 실시간 스킬 및 실패 회고 공유 버스", "CCR 및 Tavrix 브릿지를 통한 에피스테믹 이벤트 브로드캐스트",
     "타 모델의 문제 해결 경험을 즉시 상호 이식할 때"},
    {"수식화 사고 커널", "kernel", "#4338ca", 92, 95, 90, 90, 230, 285,
     "knowledge/research/20260509_equation_led_reasoning_kernel.md",
     "Fact · Interpretation · Assumption · Pointer 4분할 에피스테믹 장부",
     "해석이 사실로 둔갑하지 않도록 수식화된 사고 프레임워크", "수식 유도 ➔ 변수 장부 태깅 ➔ 반례 시뮬레이션 ➔ 판정",
     "비단순한 가치 판단이나 복합 시스템 설계 시"},
};

// Node numbers, counted from 1.
constexpr std::pair<int, int> linkSeeds[] = {{1, 2}, {2, 3}, {3, 4}, {3, 5}, {5, 6}, {4, 10}, {4, 7}, {7, 8}, {7, 9}};

// When this process started, as its static data is set up.
const std::chrono::steady_clock::time_point processStart = std::chrono::steady_clock::now();

// Uses the steady clock, so setting the wall clock does not change the result. Part seconds are
// dropped.
std::int64_t processUptimeSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - processStart).count();
}

// A failed clock read gives 0, which is then shown as 0 hours 0 minutes rather than as an error.
std::int64_t monotonicUptimeSeconds() {
    timespec now{};
    if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
    return now.tv_sec;
}

// The data root is settled once, when the store is made: a refresh only reads.
std::function<std::vector<NativeHostIntegrationRow>()> installedHostInspection(const Environment& environment,
                                                                               const std::filesystem::path& dataRoot) {
    // A missing HOME and an empty one are treated alike; falling back to "/" keeps the path
    // absolute.
    const auto home = environment.find("HOME");
    const std::filesystem::path homePath = home != environment.end() && !home->second.empty()
                                               ? std::filesystem::path(home->second)
                                               : std::filesystem::path("/");
    // Everything is captured by value because the function outlives the references passed in. The
    // tool homes are worked out once, here, so later changes to the environment are not seen,
    // while each call makes a new NativeHostIntegration and inspects again.
    return [homePath, dataRoot, tools = NativeOutsideToolHomes::forProcess(homePath, environment)] {
        NativeHostIntegration hosts(homePath, dataRoot, dataRoot);
        hosts.tools = tools;
        return hosts.inspect();
    };
}

struct HoursMinutes {
    std::int64_t hours = 0;
    std::int64_t minutes = 0;
};

// 3725 seconds gives 1 hour and 2 minutes: the remainder 125 holds two full minutes and the last 5
// seconds are dropped. Hours do not roll over into days, so 90000 gives 25 hours.
HoursMinutes splitUptime(std::int64_t seconds) {
    seconds = std::max<std::int64_t>(seconds, 0);
    return {seconds / 3600, (seconds % 3600) / 60};
}

} // namespace

// Looks the colour up by group and does not read colorHex. The seeds carry the same colours as hex
// text, so changing a group's colour means changing both. An unknown group gets grey.
QColor KnowledgeNode::color() const {
    static const std::pair<const char*, QColor> colors[] = {
        {"dpe", QColor(37, 99, 235)},    {"gov", QColor(124, 58, 237)},   {"gate", QColor(217, 119, 6)},
        {"ont", QColor(5, 150, 105)},    {"trio", QColor(2, 132, 199)},   {"engine", QColor(15, 118, 110)},
        {"ledger", QColor(202, 138, 4)}, {"kernel", QColor(67, 56, 202)},
    };
    for (const auto& [name, value] : colors) {
        if (group == name) return value;
    }
    return QColor(142, 142, 147);
}

KnowledgeGraph defaultKnowledgeGraph(const std::filesystem::path& dataRoot) {
    KnowledgeGraph graph;
    for (const auto& seed : nodeSeeds) {
        KnowledgeNode node;
        node.id = seed.id;
        node.group = seed.group;
        node.colorHex = seed.colorHex;
        node.desc = seed.desc;
        node.what = seed.what;
        node.how = seed.how;
        node.whenWhy = seed.whenWhy;
        // Only joins the path; whether the file exists is not checked.
        node.sot = (dataRoot / seed.path).string();
        node.elicit = seed.elicit;
        node.rep = seed.rep;
        node.trans = seed.trans;
        node.repro = seed.repro;
        node.x = seed.x;
        node.y = seed.y;
        graph.nodes.push_back(std::move(node));
    }
    // Runs after every node is in place, since it reads their ids: {4, 10} links nodes[3] to
    // nodes[9]. The numbers are not range-checked, so each must lie between 1 and the number of
    // seeds.
    for (const auto& [source, target] : linkSeeds) {
        graph.links.push_back({graph.nodes[source - 1].id, graph.nodes[target - 1].id});
    }
    return graph;
}

// Joins the process id and the timestamp in seconds: pid 42 at exactly 1700000000 gives
// "42-1700000000.0", and half a second later "42-1700000000.5".
std::string TavrixStudioStore::StudioCheckinSummary::identity() const {
    const double seconds = std::chrono::duration<double>(timestamp.time_since_epoch()).count();
    char buffer[64];
    // Plain digits below 1e16, as a double's default description writes them.
    const auto end = std::abs(seconds) < 1e16
                         ? std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed).ptr
                         : std::to_chars(buffer, buffer + sizeof buffer, seconds).ptr;
    std::string text(buffer, end);
    // A whole number comes out of to_chars without a point, so one is added. The "n" in the search
    // keeps "inf" and "nan" from getting a suffix.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return std::to_string(pid) + "-" + text;
}

void TavrixStudioStore::loadDefaultKnowledgeGraph() {
    // The data root resolved once per process (before any window), not validated here again.
    auto graph = defaultKnowledgeGraph(TavrixRuntimeIsolation::applicationSupportRoot() /
                                       NativeRuntimeDataRoot::productFolderName);
    // Both lists are replaced before either signal, so a slot reacting to the nodes already finds
    // the links that match them.
    knowledgeNodes_ = std::move(graph.nodes);
    knowledgeLinks_ = std::move(graph.links);
    Q_EMIT knowledgeNodesChanged();
    Q_EMIT knowledgeLinksChanged();
    // front() needs a non-empty list, which holds as long as the seed table has a row.
    setSelectedNode(knowledgeNodes_.front());
}

// The selection is a copy of its own, not a reference into knowledgeNodes_; an empty optional
// clears it.
void TavrixStudioStore::setSelectedNode(std::optional<KnowledgeNode> node) {
    selectedNode_ = std::move(node);
    Q_EMIT selectedNodeChanged();
}

// Leaves the links and the selection untouched, so they may still name nodes that the new list
// lacks.
void TavrixStudioStore::setKnowledgeNodes(std::vector<KnowledgeNode> nodes) {
    knowledgeNodes_ = std::move(nodes);
    Q_EMIT knowledgeNodesChanged();
}

void TavrixStudioStore::refreshLiveCheckinSummary() {
    // The hosts are read on a worker; the summary is replaced when they are in.
    GuiWorker::run(
        this, [inspect = collaborators_.hostInspection] { return inspect(); },
        [this](std::vector<NativeHostIntegrationRow> rows) { setCheckinSummary(rows); });
}

void TavrixStudioStore::setCheckinSummary(const std::vector<NativeHostIntegrationRow>& rows) {
    const auto [hours, minutes] = splitUptime(collaborators_.appUptime());
    StudioCheckinSummary summary;
    summary.pid = static_cast<std::int32_t>(::getpid());
    summary.uptimeFormatted = std::to_string(hours) + "시간 " + std::to_string(minutes) + "분";
    summary.buildVersion = checkinBuildVersion;
    for (const auto& row : rows) {
        // installed decides only the status word; the flag after it is false for each row,
        // whatever was found.
        summary.services.push_back({row.title, row.installed ? "DETECTED" : "NOT_DETECTED", false, row.detail});
    }
    summary.ontologyTitle = checkinOntologyTitle;
    summary.securityTitle = checkinSecurityTitle;
    // identity() is derived from this time, so a later refresh in the same process gets a new
    // identity once the clock has moved.
    summary.timestamp = std::chrono::system_clock::now();
    checkinAlertSummary_ = std::move(summary);
    Q_EMIT checkinAlertSummaryChanged();
}

std::string TavrixStudioStore::generateLiveSystemInspectionReport() {
    return inspectionReport(collaborators_.hostInspection());
}

std::string TavrixStudioStore::inspectionReport(const std::vector<NativeHostIntegrationRow>& rows) const {
    const auto [hours, minutes] = splitUptime(collaborators_.systemUptime());
    std::string report = "Tavrix 로컬 관찰 결과\n\n[확인한 사실]\n• 현재 앱 프로세스 ID: PID ";
    report += std::to_string(::getpid());
    report += "\n• 시스템 가동 시간: " + std::to_string(hours) + "시간 " + std::to_string(minutes) +
              "분 (앱 실행 시간과 다름)\n• 앱·CLI 설치와 맥락 설정:\n";
    // The line break goes before each row but the first, because the closing text brings its own
    // blank line.
    bool first = true;
    for (const auto& row : rows) {
        if (!first) report += "\n";
        first = false;
        report += "  • " + row.title + ": " + (row.installed ? "DETECTED (installation only)" : "NOT_DETECTED") +
                  " — " + row.detail;
    }
    // Fixed text, not derived from the rows. It states that the lookup installs nothing, logs in
    // nowhere and starts no child process, so a replacement hostInspection has to keep to that.
    report +=
        "\n\n[미확인]\n• 인증 유효성, 실제 호스트 수신과 응답, 작업 효과\n• 원장 무결성, 스킬·세션 동기화, 관찰 학습 "
        "엔진의 실행\n• 파일 권한, 바이너리·리소스 무결성, 응답 지연\n\n이 조회는 호스트 설정을 설치·정리하거나 "
        "로그인·하위 프로세스를 실행하지 않습니다.\n설치·설정의 존재는 서비스가 정상 실행 중이라는 증거가 아닙니다.";
    return report;
}

// Fills only the empty slots, so functions supplied earlier are kept, and calling it again changes
// nothing. The environment is read only when the host inspection is needed.
void TavrixStudioStore::installKnowledgeDefaults() {
    if (!collaborators_.systemUptime) collaborators_.systemUptime = monotonicUptimeSeconds;
    if (!collaborators_.appUptime) collaborators_.appUptime = processUptimeSeconds;
    if (!collaborators_.hostInspection) {
        const auto environment = processEnvironment();
        collaborators_.hostInspection =
            installedHostInspection(environment, NativeRuntimeDataRoot::tavrixRoot(environment));
    }
}

} // namespace tavrix
