// The system facts explorer: the 24 built-in facts, narrowed by category chip and search text,
// each cited into the composer's What field.
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioFlowLayout.hpp"
#include "app/kit/StudioPathLabel.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/orient/StudioOrientKit.hpp"
#include "app/orient/StudioOrientView.hpp"
#include "app/store/StudioConversations.hpp"
#include "app/store/StudioNavigation.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tavrix {

namespace OrientKit = StudioOrientKit;
namespace Named = TavrixDesign::Named;

namespace {

// One row of the catalog in plain pointers to string literals, so the table can be constexpr and
// needs no construction at startup. The strings live as long as the program, and systemFactsList
// turns each row into a SystemFactItem that owns its text.
struct FactRow {
    const char* id;
    const char* category;
    const char* title;
    const char* summary;
    const char* evidence; // relative to the data root; none: outside it
};

// Row order is display order, since neither systemFactsList nor filterFacts sorts. The category
// text must equal a chip's name exactly, because filterFacts compares whole strings: a row with a
// misspelt category would show only under the all-categories chip. The rows stand in six groups of
// four, so FACT-21 to FACT-24 are what the "시각 저작" category passes when the search is empty. Ids
// should stay unique, as they name the card, its cite button and its evidence label.
constexpr FactRow factRows[] = {
    {"FACT-01", "헌법·공리", "최우선 운영체제 주권 (Tavrix Primacy)",
     "Tavrix는 LLM을 통한 정보 처리 등 인간과 AI의 모든 작업을 보좌하는 최상위 기저 운영체제입니다.", "AGENTS.md"},
    {"FACT-02", "헌법·공리", "7대 외연 동사 체계 (7-Verb Framework)",
     "Tavrix의 모든 행동은 통어·기억·조율·관찰·개입·표상·결속 7대 동사로 연결됩니다.", "references/concept-map.md"},
    {"FACT-03", "헌법·공리", "Fixed / Flexible / Decisional 3분기",
     "계산(Fixed 불변식), 해석(Flexible LLM 발산), 선택(Human Decision 멈춤선) 경계를 엄격히 구분합니다.",
     "knowledge/research/20260816_integrated_problem_solving_and_decision_methodology.md"},
    {"FACT-04", "헌법·공리", "DPE 문제 정의 3요소 (AS-IS, TO-BE, GAP)",
     "문제 해결이란 실측된 사실(AS-IS)과 목표 조건(TO-BE) 사이의 GAP을 0으로 좁히는 판단과 실행의 연쇄입니다.",
     "AGENTS.md"},
    {"FACT-05", "스토리지 주권", "용어 사전 및 컨셉 맵 SOT 저장소",
     "개념 맵과 에이전트 용어 사전은 로컬 references 디렉토리에 물리적으로 영구 보존됩니다.", "references"},
    {"FACT-06", "스토리지 주권", "Vossel RAG 및 지식 온톨로지 벡터 기저",
     "자연어 질의 및 코드 시맨틱 검색을 위한 로컬 RAG 엔진 및 파티클 임베딩 저장소입니다.", "engine"},
    {"FACT-07", "스토리지 주권", "Tavrix 스킬 볼트 (Skills Vault) 단일화",
     "모든 런타임은 Tavrix 앱 데이터의 스킬 볼트를 명시적으로 참조합니다.", "skills"},
    {"FACT-08", "스토리지 주권", "세션 장부 및 자가 치유 불변 원장 (Ledger)",
     "실행 이력과 자가 치유 이벤트는 JSONL 포맷으로 state 디렉토리에 append 기록됩니다.", "self-healing-ledger.jsonl"},
    {"FACT-09", "4-Gate 거버넌스", "Gate 1: 사전 앵커링 (Checklist-First Anchor)",
     "작업 전 3~5개 체크리스트를 선언하고, 불분명할 경우 질문 1개와 기본 가정안 1개로 즉시 정지합니다.", "AGENTS.md"},
    {"FACT-10", "4-Gate 거버넌스", "Gate 2: 단위 호흡 쪼개기 (Bounded Step Decomposition)",
     "1개 함수/파일/논점 단위의 독립 검증 가능한 최소 안전 단위(Safest Unit)로 분할 처리합니다.", "AGENTS.md"},
    {"FACT-11", "4-Gate 거버넌스", "Gate 3: 직접 동사 중심 실행 (Direct Action-Oriented)",
     "명확한 행동 동사 기준 비파괴적 편집 및 한국어 자연성 커널을 준수합니다.",
     "knowledge/research/20260509_global_korean_surface_naturalness_kernel.md"},
    {"FACT-12", "4-Gate 거버넌스", "Gate 4: 자체 대조 검증 장부 (Self-Audit Ledger)",
     "원래 요구사항 vs 실제 반영 내역의 O/X 대조표로 무결성을 증명하고 종료합니다.", "AGENTS.md"},
    {"FACT-13", "모델 라우팅", "Cross-LLM 실시간 경험 및 상태 공유 (Rule 18-A)",
     "Claude Code, Codex CLI, Gemini Antigravity 상호 간의 지식 및 상태를 실시간 동기화합니다.", "AGENTS.md"},
    {"FACT-14", "모델 라우팅", "온디바이스 로컬 모델 엔드포인트 (Llamafile @ 8080)",
     "8080/11434 포트를 통해 네트워크 독립적인 오프라인 추론 및 코드 검증을 수행합니다.",
     "engine/llm/local_backend.py"},
    {"FACT-15", "모델 라우팅", "Quendrel 브릿지 격리 세션 통어",
     "격리된 프로세스 채널을 통해 멀티 모델 서브에이전트 실행 및 롤백을 안전하게 지원합니다.", "native"},
    {"FACT-16", "모델 라우팅", "503 서빙 용량 고갈 시 백오프 및 대체 우회",
     "연속 스트림 단절 감지 시 즉시 재시도를 금지하고 지수 백오프 후 대체 엔진으로 우회합니다.",
     "knowledge/research/20260916_llm_session_memory_stream_capacity_engineering_root_cause.md"},
    {"FACT-17", "자가 치유·안전", "자가 치유 은폐 금지 (No Silent Self-Healing, Rule 10-F)",
     "도구 실행 오류를 자체 해결하더라도 은폐하지 않고 원장에 기록하며 사용자에게 브리핑합니다.",
     "self-healing-ledger.jsonl"},
    {"FACT-18", "자가 치유·안전", "macOS 시트벨트 샌드박스 경계 (Seatbelt Guard)",
     "SIGABRT 및 앱 등록 충돌을 방지하기 위해 scripts/safe_chrome_runner.py를 사용합니다.",
     "scripts/safe_chrome_runner.py"},
    {"FACT-19", "자가 치유·안전", "바이너리 LC_RPATH 동적 링킹 실측 검증 (Rule 10-D)",
     "빌드 완료 선언 전 otool -l로 동적 라이브러리 적재 가능성을 기계적으로 실측합니다.", "native"},
    {"FACT-20", "자가 치유·안전", "비파괴적 핀셋 편집 및 메타데이터 보존 (Rule 10-C)",
     "전체 덮어쓰기로 인한 설정 유실을 금지하고 비파괴적 국소 차분 수정을 엄수합니다.", "AGENTS.md"},
    {"FACT-21", "시각 저작", "Zero-AI 시각 린터 사전 방출 차단선 (Rule 13A-3)",
     "AI 시각 클리셰(3단 벤토 도그마, 네온 발광, 무지개 테두리 등) 0건 증명 전에는 UI를 방출하지 않습니다.", nullptr},
    {"FACT-22", "시각 저작", "Cross-LLM 시각 방출 프로토콜 (Image vs Widget)",
     "Antigravity/ChatGPT는 Image-First, Claude Code는 Widget-First로 시각화를 제시합니다.", "AGENTS.md"},
    {"FACT-23", "시각 저작", "1장면 1주동사 화면 설계 원칙",
     "한 장면에는 하나의 핵심 사용자 행동만 전면에 두고 보조 정보는 정돈된 계층으로 배치합니다.",
     "knowledge/research/20260509_global_korean_surface_naturalness_kernel.md"},
    {"FACT-24", "시각 저작", "골든 스레숄드 500스텝 분기 불변식 (Rule 10-G)",
     "단일 세션 500스텝 도달 시 컨텍스트 팽창 방지를 위해 요약본을 남기고 안전하게 새 세션으로 분기합니다.",
     "knowledge/research/20260916_llm_session_memory_stream_capacity_engineering_root_cause.md"},
};

// A thin horizontal rule between the bars of the stage. A Plain frame line is drawn in the
// widget's foreground color, so setting "color" in the style sheet is enough to tint it.
QWidget* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(
        QStringLiteral("color: %1;").arg(OrientKit::withAlpha(OrientKit::primaryText(), 0.12).name(QColor::HexArgb)));
    return line;
}

} // namespace

// Taken from the length of the table, so the explorer's heading and the shortcut that leads to it
// follow by themselves when a row is added or removed.
std::size_t StudioOrientView::systemFactCount() { return std::size(factRows); }

// Builds a fresh list of owning items at each call, in table order. The evidence is resolved here
// from a path relative to the data root to the full path that the cards show, the search reads and
// the citation quotes.
std::vector<SystemFactItem> StudioOrientView::systemFactsList() {
    std::vector<SystemFactItem> facts;
    facts.reserve(std::size(factRows));
    for (const auto& row : factRows) {
        // A null evidence pointer must be tested before use, as tavrixDataPath is meant for the
        // relative paths. FACT-21 is the row that has none, and it gets the visual authoring
        // project's path instead.
        facts.push_back({row.id, row.category, row.title, row.summary,
                         row.evidence ? tavrixDataPath(row.evidence) : std::string(visualAuthoringProjectPath)});
    }
    return facts;
}

// Keeps the facts that pass both the category and the search, in their incoming order. It depends
// on its arguments alone and reads no view state, so it can be called with any list. The category
// is compared exactly, while the search ignores case and accepts a match in the title, the
// summary, the id or the evidence path.
std::vector<SystemFactItem> StudioOrientView::filterFacts(const std::vector<SystemFactItem>& facts,
                                                          const QString& category, const QString& query) {
    const bool everyCategory = category == QString::fromUtf8(allCategories);
    // A query that is empty or holds only spaces does not narrow the list. Without this test a
    // query of one space would drop every fact that has no space in its searched fields.
    const bool searching = OrientKit::hasContentBesideSpaces(query);
    // Lowered once here, and each field is lowered before the comparison. "SIGABRT" becomes
    // "sigabrt" and finds FACT-18 through its summary. Spaces around the words are kept and must
    // match as well.
    const QString needle = query.toLower();
    std::vector<SystemFactItem> passing;
    for (const auto& fact : facts) {
        // The category is tested first, so the text conversions of the search are skipped for
        // facts that the chip already rules out.
        if (!everyCategory && QString::fromStdString(fact.category) != category) continue;
        if (searching) {
            // The match is on any part of a field: "fact-2" finds FACT-20 to FACT-24 by id, but
            // not FACT-02, whose id reads "fact-02". The category is not searched, as the chips
            // cover it.
            const bool found = QString::fromStdString(fact.title).toLower().contains(needle) ||
                               QString::fromStdString(fact.summary).toLower().contains(needle) ||
                               QString::fromStdString(fact.id).toLower().contains(needle) ||
                               QString::fromStdString(fact.evidencePath).toLower().contains(needle);
            if (!found) continue;
        }
        passing.push_back(fact);
    }
    return passing;
}

// Applies the view's current chip and search text to the whole catalog. Nothing is cached, so a
// change to either member takes effect at the next call.
std::vector<SystemFactItem> StudioOrientView::filteredFacts() const {
    return filterFacts(systemFactsList(), selectedFactCategory_, factSearchQuery_);
}

// The text put in the composer for a fact: the id in the heading, then the title, the evidence
// path and the summary, each on its own bullet line.
std::string StudioOrientView::factCitation(const SystemFactItem& fact) {
    return "[팩트 기반 작업 검증: " + fact.id + "]\n• 불변 사실: " + fact.title +
           "\n• 근거 표면: " + fact.evidencePath + "\n• 세부 내용: " + fact.summary;
}

// Hands a fact to the composer and moves the user there. Both stores are checked before anything
// happens, so the text is never replaced without the move, nor the move made without the text.
void StudioOrientView::citeFact(const SystemFactItem& fact) {
    if (!conversations_ || !navigation_) return;
    conversations_->setComposerWhat(factCitation(fact));
    navigation_->setActiveViewMode(StudioViewMode::dispatch);
    navigation_->setActiveSubScene(StudioSubScene::dispatchComposer);
}

// Builds the stage from top to bottom: heading with search field, chip bar with count, scrolling
// list. The cards are not made here but by refreshFacts, which every later change of chip or text
// calls too.
void StudioOrientView::buildFactsStage(QWidget* stage) {
    auto* column = new QVBoxLayout(stage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = stageHeader(*column, QString::number(systemFactCount()) + QStringLiteral("개 불변 사실 탐색기"), stage);
    auto* search = new QLineEdit(stage);
    applyStudioAccessibility(search,
                             {OrientKit::identifier(QStringLiteral("facts.search")), QStringLiteral("사실 검색")});
    search->setPlaceholderText(QStringLiteral("사실 검색 (ID, 제목, 경로, 키워드)..."));
    // 240 wide where the page has room, narrower beside the side panels in a small window.
    search->setMinimumWidth(120);
    search->setMaximumWidth(240);
    search->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The text is put back before the signal is connected. In the other order a remembered search
    // would emit textChanged at once and run refreshFacts before the count label and the list
    // layout of this stage exist.
    search->setText(factSearchQuery_);
    // Each keystroke stores the text and rebuilds the list; there is no delay and no separate
    // search button.
    connect(search, &QLineEdit::textChanged, this, [this](const QString& text) {
        factSearchQuery_ = text;
        refreshFacts();
    });
    row->addWidget(search);
    column->addWidget(divider(stage));

    auto* bar =
        new OrientKit::Panel(OrientKit::withAlpha(OrientKit::controlBackground(), 0.5), 0, Qt::transparent, stage);
    // The chips go on to further lines in a narrow page, the count at the end.
    auto* chips = new StudioFlowLayout(bar, 8, 8);
    chips->setContentsMargins(16, 8, 16, 8);
    for (const char* name : factCategories) {
        const auto category = QString::fromUtf8(name);
        const auto suffix = std::string("facts.chip.") + name;
        auto* chip = OrientKit::button(category, suffix.c_str(), 11, QFont::Normal, OrientKit::primaryText(),
                                       OrientKit::controlBackground(), bar, 10, 4, 12);
        // The category is captured by value, because the loop's variable is gone by the time the
        // chip is clicked.
        connect(chip, &QPushButton::clicked, this, [this, category] {
            selectedFactCategory_ = category;
            refreshFacts();
        });
        chips->addWidget(chip);
        // Chip and category are kept as a pair, so that refreshFacts can tell which chip to mark
        // as selected.
        factChips_.emplace_back(category, chip);
    }
    // Starts empty; refreshFacts writes the number of matching facts into it.
    factCount_ =
        OrientKit::label(QString(), 10, QFont::Normal, OrientKit::secondaryText(), bar, OrientKit::Face::monospaced);
    applyStudioAccessibility(factCount_, {OrientKit::identifier(QStringLiteral("facts.count"))});
    chips->addTrailingWidget(factCount_);
    column->addWidget(bar);
    column->addWidget(divider(stage));

    factListHost_ = new QWidget;
    factList_ = new QVBoxLayout(factListHost_);
    factList_->setContentsMargins(16, 16, 16, 16);
    factList_->setSpacing(10);
    // The stretch factor of 1 gives the list all the height that the heading and the chip bar
    // leave.
    column->addWidget(OrientKit::scrolling(factListHost_, stage), 1);
    // Must stay last: it restyles the chips, writes the count and fills the list layout, all of
    // which are made above.
    refreshFacts();
}

// Brings the whole stage in line with selectedFactCategory_ and factSearchQuery_: first the look
// of the chips, then the count, then the cards. The cards are thrown away and made again, while
// the chips stay the same widgets, so a chip can call this from its own click.
void StudioOrientView::refreshFacts() {
    for (const auto& [category, chip] : factChips_) {
        const bool selected = category == selectedFactCategory_;
        QFont font = chip->font();
        font.setBold(selected);
        chip->setFont(font);
        OrientKit::restyleButton(chip, selected ? OrientKit::accent() : OrientKit::primaryText(),
                                 selected ? OrientKit::withAlpha(OrientKit::accent(), 0.18)
                                          : OrientKit::controlBackground(),
                                 Qt::transparent, 10, 4, 12);
        // Tells assistive tools about the selection, which is otherwise shown by color and weight
        // alone.
        chip->setProperty(StudioAccessibilityKeys::value, selectionValue(selected));
    }
    const auto facts = filteredFacts();
    factCount_->setText(QString::number(facts.size()) + QStringLiteral("개 사실 일치"));
    // takeAt hands the layout item to the caller but leaves its widget alive under the host, so
    // the two are disposed of separately. The stretch added at the end of the last run also comes
    // through here, and its widget() is null.
    while (auto* item = factList_->takeAt(0)) {
        StudioViewKit::retireWidget(item->widget());
        delete item;
    }
    for (const auto& fact : facts)
        factList_->addWidget(factCard(fact));
    // Takes up the spare height, so that a few matches stay at the top instead of being spread
    // over the page.
    factList_->addStretch(1);
}

// Makes one card without a parent; adding it to factList_ gives it to the list's host. The top
// line holds id, category, title and cite button, with the summary and the evidence path below.
QWidget* StudioOrientView::factCard(const SystemFactItem& fact) {
    auto* card = new OrientKit::Panel(OrientKit::controlBackground(), 8);
    applyStudioAccessibility(card,
                             {OrientKit::identifier(QStringLiteral("facts.card.") + QString::fromStdString(fact.id))});
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    auto* id = OrientKit::label(QString::fromStdString(fact.id), 10, QFont::Bold, Named::blue(), card,
                                OrientKit::Face::monospaced);
    // The text color is opaque and can use the short form of name(), while the tinted background
    // needs the form with alpha.
    id->setStyleSheet(QStringLiteral("color: %1; background: %2; padding: 2px 6px; border-radius: 4px;")
                          .arg(Named::blue().name(), OrientKit::withAlpha(Named::blue(), 0.12).name(QColor::HexArgb)));
    top->addWidget(id);
    auto* category =
        OrientKit::label(QString::fromStdString(fact.category), 9, QFont::DemiBold, OrientKit::secondaryText(), card);
    category->setStyleSheet(QStringLiteral("color: %1; background: %2; padding: 2px 5px; border-radius: 4px;")
                                .arg(OrientKit::secondaryText().name(QColor::HexArgb),
                                     OrientKit::withAlpha(OrientKit::secondaryText(), 0.12).name(QColor::HexArgb)));
    top->addWidget(category);
    top->addWidget(
        OrientKit::label(QString::fromStdString(fact.title), 12, QFont::Bold, OrientKit::primaryText(), card));
    top->addStretch(1);
    // Kept in a named string so that the pointer from c_str() is valid for the whole call below.
    const auto suffix = "facts.cite." + fact.id;
    auto* cite = OrientKit::button(QStringLiteral("➤ 지시 작성"), suffix.c_str(), 10, QFont::DemiBold, Qt::white,
                                   OrientKit::accent(), card, 8, 3, 4);
    // The fact is copied into the handler. The reference points into the local vector of
    // refreshFacts, which is destroyed long before anyone clicks.
    connect(cite, &QPushButton::clicked, this, [this, fact] { citeFact(fact); });
    top->addWidget(cite);
    column->addLayout(top);
    column->addWidget(OrientKit::label(QString::fromStdString(fact.summary), 11, QFont::Normal,
                                       OrientKit::withAlpha(OrientKit::primaryText(), 0.9), card,
                                       OrientKit::Face::regular, true));
    // Where the evidence is said to be; the app has not checked that it is there. One line: a
    // path wider than the card is cut in the middle ("…"), the whole line its tool tip.
    auto* evidence = new StudioPathLabel(
        QStringLiteral("근거 위치(확인 안 함): ") + QString::fromStdString(fact.evidencePath), card);
    evidence->setObjectName(OrientKit::identifier(QStringLiteral("facts.evidence.") + QString::fromStdString(fact.id)));
    evidence->setFont(TavrixTypography::font(10, QFont::Normal, TavrixTypography::Design::monospaced));
    evidence->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(OrientKit::secondaryText().name(QColor::HexArgb)));
    column->addWidget(evidence);
    return card;
}

} // namespace tavrix
