/*
 * Builds the orient page's frame and overview and keeps them in step with the navigation. The
 * constructor makes three stacked stages first, then connects signals, then pulls the current
 * state once, because the refresh methods use widgets that the build methods store in members.
 * After that, control arrives by signal: a sub-page change goes to showStage, which picks the
 * stage and renews the place note, and a change in tasks, conversations or the run renews the note
 * alone. A chip click goes through setCurrentScope to refreshScope, which swaps the overview's
 * sections. Text typed in the framing card lands in page members, from which framingPrompt is put
 * together on dispatch, while decisions pass through the log model and come back in callbacks.
 */
#include "app/orient/StudioOrientView.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioFlowLayout.hpp"
#include "app/kit/StudioOrientationCard.hpp"
#include "app/kit/StudioPageChrome.hpp"
#include "app/kit/StudioPlaceNote.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/orient/StudioOrientKit.hpp"
#include "app/store/StudioConversations.hpp"
#include "app/store/StudioExecution.hpp"
#include "app/store/StudioNavigation.hpp"
#include "app/store/StudioSessionHistory.hpp"
#include "app/store/TavrixStudioStore.hpp"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <chrono>

namespace tavrix {

namespace OrientKit = StudioOrientKit;
namespace Named = TavrixDesign::Named;

// The navigation, conversations, history and execution are held as QPointers, which turn null if
// one of them is destroyed first; that is why later methods test them. The clock is kept as a
// plain reference and has to outlive the page.
StudioOrientView::StudioOrientView(StudioNavigation& navigation, StudioConversations& conversations,
                                   const StudioSessionHistory& history, const StudioExecution& execution,
                                   const Clock& clock, QWidget* parent, const StudioPageBarMaker& pageBar)
    : QWidget(parent), navigation_(&navigation), conversations_(&conversations), history_(&history),
      execution_(&execution), clock_(clock) {
    applyStudioAccessibility(this, {QStringLiteral("tavrix.studio.orient"), QStringLiteral("나침반")});
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The maker may be empty, and may also return null; in both cases the column simply starts
    // with the place note.
    if (pageBar)
        if (auto* made = pageBar(QString::fromUtf8(headerDetail), this)) column->addWidget(made);
    placeNote_ = new StudioPlaceNote(this);
    column->addWidget(placeNote_);
    stages_ = new QStackedWidget(this);
    // The index is the contract between the stages, showStage and stageIndex: 0 overview, 1 facts,
    // 2 hypothesis. Empty widgets go in first and each build method then fills its own, so a
    // change of order here must be made in showStage too.
    for (int i = 0; i < 3; ++i)
        stages_->addWidget(new QWidget(stages_));
    buildOverviewStage(stages_->widget(0));
    buildFactsStage(stages_->widget(1));
    buildHypothesisStage(stages_->widget(2));
    column->addWidget(stages_, 1);
    // Connected only after the stages and the note exist, since both slots use them without a null
    // check. Each connection ends when the page or the sender is destroyed.
    connect(&navigation, &StudioNavigation::activeSubSceneChanged, this, &StudioOrientView::showStage);
    connect(&history, &StudioSessionHistory::savedTasksChanged, this, &StudioOrientView::showPlaceNote);
    connect(&conversations, &StudioConversations::chatSessionsChanged, this, &StudioOrientView::showPlaceNote);
    connect(&execution, &StudioExecution::isExecutingChanged, this, &StudioOrientView::showPlaceNote);
    // The signals report changes only, so the state at construction is taken over by hand.
    // refreshScope needs the chips, badge, canvases and framing card from buildOverviewStage.
    showStage();
    refreshScope();
    // Last, because its callback redraws the timeline; until it arrives, the page shows the
    // built-in records the member starts with.
    loadDecisionsFromDisk();
}

int StudioOrientView::stageIndex() const { return stages_->currentIndex(); }

void StudioOrientView::showStage() {
    if (!navigation_) return;
    const auto page = navigation_->activeSubScene();
    // Whatever is neither facts nor hypothesis falls to the overview, so orientGaps,
    // orientInventory and orientOverview share stage 0 and differ in note and scroll position.
    stages_->setCurrentIndex(page == StudioSubScene::orientFacts        ? 1
                             : page == StudioSubScene::orientHypothesis ? 2
                                                                        : 0);
    // Before the early return below, so that going to facts or hypothesis also clears the note of
    // the sub-page just left.
    showPlaceNote();
    if (stages_->currentIndex() != 0 || !overviewScroll_) return;
    // "확인할 항목" is the overview scrolled to its gate checklist; the overview itself starts at
    // its top. Once the stage is laid out.
    QPointer<StudioOrientView> self(this);
    // Taken by value now, so each queued call scrolls for the sub-page that caused it. When two
    // changes come quickly, the calls run in order and the later one decides the position.
    const bool gaps = page == StudioSubScene::orientGaps;
    QMetaObject::invokeMethod(
        this,
        [self, gaps] {
            if (!self || !self->overviewScroll_) return;
            // Sizing the content activates its layout, so the gate section's y below is a laid-out
            // position rather than a stale one.
            if (auto* content = self->overviewScroll_->widget()) content->adjustSize();
            // The gate section sits directly in the scrolled content, so its y is already the
            // scroll offset. The scroll bar clamps it to its maximum: with y at 900 and a maximum
            // of 700, the page stops at 700, its bottom.
            self->overviewScroll_->verticalScrollBar()->setValue(gaps ? self->gateSection_->y() : 0);
        },
        Qt::QueuedConnection);
}

void StudioOrientView::showPlaceNote() {
    if (!navigation_) return;
    const auto page = navigation_->activeSubScene();
    // Just two sub-pages carry a note. orientGaps shows the same overview stage but goes to the
    // last branch, so it has none.
    if (page == StudioSubScene::orientInventory) {
        placeNote_->showPlace(QString::fromLatin1(inventoryPlaceIdentifier), QStringLiteral("기능 목록"),
                              QString::fromUtf8(inventoryPlaceText));
    } else if (page == StudioSubScene::orientOverview) {
        placeNote_->showPlace(QString::fromLatin1(summaryPlaceIdentifier), QString::fromUtf8(summaryPlaceTitle),
                              conversations_ && history_ && execution_
                                  ? summaryText(*conversations_, *history_, *execution_)
                                  : QString());
    } else {
        placeNote_->clearPlace();
    }
}

QString StudioOrientView::summaryText(const StudioConversations& conversations, const StudioSessionHistory& history,
                                      const StudioExecution& execution) {
    // With 3 conversations and 2 saved tasks this opens with "대화 3개, 저장된 작업 2개"; the newest task,
    // the run state and the closing sentence are appended in that order.
    QString line = QStringLiteral("지금 Studio에 있는 것: 대화 %1개, 저장된 작업 %2개")
                       .arg(conversations.chatSessions().size())
                       .arg(history.savedTasks().size());
    // Saved tasks are kept newest first.
    if (!history.savedTasks().empty()) {
        const auto& newest = history.savedTasks().front();
        // simplified() folds line breaks and runs of spaces so a long prompt stays on one line,
        // then left() keeps at most 40 characters. Both strings go into a single arg() call, which
        // replaces in one pass: a "%2" typed in the prompt stays literal, whereas chained calls
        // would fill it with the state label.
        line += QStringLiteral(", 가장 최근 작업 “%1” (%2)")
                    .arg(StudioViewKit::text(newest.prompt).simplified().left(40),
                         StudioViewKit::text(TavrixStudioStore::taskStateLabel(newest.state)));
    }
    line +=
        execution.isExecuting() ? QStringLiteral(", 실행 중인 작업 있음.") : QStringLiteral(", 실행 중인 작업 없음.");
    if (history.savedTasks().empty()) line += QStringLiteral(" 대화에서 작업을 보내면 여기에 집계됩니다.");
    return line + QStringLiteral(" 아래는 나침반 개요입니다.");
}

QHBoxLayout* StudioOrientView::stageHeader(QVBoxLayout& column, const QString& title, QWidget* stage) {
    auto* header = new OrientKit::Panel(OrientKit::windowBackground(), 0, Qt::transparent, stage);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(12);
    auto* back = OrientKit::button(QStringLiteral("‹ 나침반 개요"), "back", 11, QFont::DemiBold, OrientKit::accent(),
                                   Qt::transparent, header);
    // The button changes only the navigation. The stage itself switches when activeSubSceneChanged
    // comes back to showStage, so page and navigation cannot disagree.
    connect(back, &QPushButton::clicked, this, [this] {
        if (navigation_) navigation_->setActiveSubScene(StudioSubScene::orientOverview);
    });
    row->addWidget(back);
    row->addWidget(OrientKit::label(title, 13, QFont::Bold, OrientKit::primaryText(), header));
    // Pushes what the caller adds to the returned row to the right edge.
    row->addStretch(1);
    column.addWidget(header);
    return row;
}

// --- overview ---------------------------------------------------------------------------------

void StudioOrientView::buildOverviewStage(QWidget* stage) {
    auto* outer = new QVBoxLayout(stage);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(18);
    column->addWidget(scopeSelectorBar());
    // The two canvases and the framing card are kept in members because refreshScope shows or
    // hides them by scope; all are built once and stay in the column.
    governanceCanvas_ = globalSubstrateGovernanceCanvas();
    column->addWidget(governanceCanvas_);
    directionalityCanvas_ = directionalityVectorCanvas();
    column->addWidget(directionalityCanvas_);
    // Ties a card field to a page member by pointer: reading returns the member, and writing
    // stores the value and then redraws the directionality canvas, in that order so the canvas
    // sees the new text. The pointers hold as long as the page does.
    const auto bind = [this](QString* field) {
        return StudioBinding<QString>{[field] { return *field; },
                                      [this, field](const QString& value) {
                                          *field = value;
                                          refreshDirectionality();
                                      }};
    };
    framingCard_ = new StudioOrientationCard(
        bind(&asIsInput_), bind(&toBeInput_), bind(&gapInput_), bind(&assetPatternInput_), bind(&stoplineInput_),
        [this] { dispatchSetupToChat(); }, content);
    column->addWidget(framingCard_);
    column->addWidget(contextDecisionTimelineSection());
    gateSection_ = fourGateSection();
    gateSection_->setObjectName(QStringLiteral("tavrix.orient.gates"));
    column->addWidget(gateSection_);
    column->addWidget(factsAndHypothesisShortcuts());
    column->addStretch(1);
    overviewScroll_ = OrientKit::scrolling(content, stage);
    outer->addWidget(overviewScroll_);
}

QWidget* StudioOrientView::scopeSelectorBar() {
    auto* bar =
        new OrientKit::Panel(OrientKit::controlBackground(), 10, OrientKit::withAlpha(OrientKit::primaryText(), 0.08));
    auto* column = new QVBoxLayout(bar);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    // The title with its badge, then the chips: each goes on to further lines on a narrow page.
    auto* top = new StudioFlowLayout(nullptr, 8, 6);
    top->setFillsLines(true);
    top->addWidget(OrientKit::label(QStringLiteral("◎ 관측 위상 (Observation Scope)"), 12, QFont::Bold, Named::indigo(),
                                    bar, OrientKit::Face::regular, true));
    scopeBadge_ = OrientKit::label(QString(), 10.5, QFont::DemiBold, Named::blue(), bar);
    top->addTrailingWidget(scopeBadge_);
    column->addLayout(top);
    auto* chips = new StudioFlowLayout(nullptr, 8, 8);
    for (const auto scope : OrientScopes::allCases) {
        // A named local, because the c_str() passed below is valid only while this string lives.
        const auto suffix = "scope." + std::string(OrientScopes::rawValue(scope));
        auto* chip =
            OrientKit::button(StudioViewKit::text(std::string(OrientScopes::label(scope))), suffix.c_str(), 11.5,
                              QFont::Normal, OrientKit::secondaryText(), OrientKit::controlBackground(), bar, 10, 6, 8);
        // Two chips carry the product's own project names: say once what they are.
        if (scope == OrientScope::vossel)
            chip->setToolTip(
                QStringLiteral("Vossel은 로컬 지식 검색(RAG) 색인과 임베딩 저장소를 맡는 프로젝트의 이름입니다."));
        if (scope == OrientScope::halvo)
            chip->setToolTip(QStringLiteral("Halvo는 파일 동기화 저장소를 맡는 프로젝트의 이름입니다."));
        connect(chip, &QPushButton::clicked, this, [this, scope] { setCurrentScope(scope); });
        chips->addWidget(chip);
        scopeChips_.emplace_back(scope, chip);
    }
    column->addLayout(chips);
    return bar;
}

// The framing inputs are left alone, so text typed under one project scope is still there under
// another, or after a detour through the global scope.
void StudioOrientView::setCurrentScope(OrientScope scope) {
    currentScope_ = scope;
    refreshScope();
}

void StudioOrientView::refreshScope() {
    const bool global = OrientScopes::isGlobal(currentScope_);
    const QColor badge = global ? Named::blue() : Named::purple();
    scopeBadge_->setText(global ? QStringLiteral("최우선 운영체제 (Substrate Primacy)")
                                : QStringLiteral("프로젝트 컨텍스트 (Project Scoped)"));
    // The background needs the #AARRGGBB form. The default name() drops the alpha, which would
    // paint the badge in the same solid colour as its text and make it unreadable.
    scopeBadge_->setStyleSheet(QStringLiteral("color: %1; background: %2; padding: 3px 8px; border-radius: 8px;")
                                   .arg(badge.name(), OrientKit::withAlpha(badge, 0.12).name(QColor::HexArgb)));
    // Each chip is restyled, not just the two that changed, so the previously selected one loses
    // its bold face and tint without being remembered.
    for (const auto& [scope, chip] : scopeChips_) {
        const bool selected = scope == currentScope_;
        const QColor tint = OrientScopes::isGlobal(scope) ? Named::blue() : Named::indigo();
        QFont font = chip->font();
        font.setBold(selected);
        chip->setFont(font);
        if (selected) {
            OrientKit::restyleButton(chip, tint, OrientKit::withAlpha(tint, 0.2), OrientKit::withAlpha(tint, 0.5), 10,
                                     6, 8);
        } else {
            OrientKit::restyleButton(chip, OrientKit::secondaryText(), OrientKit::controlBackground(),
                                     OrientKit::withAlpha(OrientKit::primaryText(), 0.08), 10, 6, 8);
        }
        // Gives assistive technology the selection that is otherwise visible only as colour and
        // weight.
        chip->setProperty(StudioAccessibilityKeys::value, selectionValue(selected));
    }
    // The global scope shows the governance canvas alone; a project scope shows the directionality
    // canvas and the framing card instead. The timeline, gates and shortcuts stay in both.
    governanceCanvas_->setVisible(global);
    directionalityCanvas_->setVisible(!global);
    framingCard_->setVisible(!global);
}

std::string StudioOrientView::framingPrompt() const {
    std::string prompt = "[단일 인지 무대: 작업 상황 및 의사결정 프레임 고정]\n";
    // Pairs each input with its label; this order is the order of the lines in the prompt.
    const std::pair<const QString*, const char*> lines[] = {{&asIsInput_, "• AS-IS (현재 사실): "},
                                                            {&toBeInput_, "• TO-BE (완료 목표): "},
                                                            {&gapInput_, "• GAP (해결 과제): "},
                                                            {&assetPatternInput_, "• 선행 자산/RPD 패턴: "},
                                                            {&stoplineInput_, "• 인간 멈춤선 (Stopline): "}};
    for (const auto& [input, label] : lines) {
        // An empty field drops its label too. With only AS-IS "A" and GAP "B" filled, the prompt
        // is the heading, those two lines, a blank line and the closing sentence. The text is not
        // trimmed, so a field holding just spaces still gets its line.
        if (input->isEmpty()) continue;
        prompt += label;
        prompt += input->toStdString();
        prompt += '\n';
    }
    // The heading and each field line already end in a newline, so this leading one makes the
    // blank line, even when no field is filled.
    prompt += "\n위 문제 정의와 멈춤선 경계를 바탕으로 Safest Unit 실행을 시작합니다.";
    return prompt;
}

void StudioOrientView::dispatchSetupToChat() {
    if (!conversations_ || !navigation_) return;
    // The draft is replaced before the view changes, so the conversation already has it when it
    // comes up. If either object is gone nothing happens, rather than half of the hand-over.
    conversations_->setPromptDraft(framingPrompt());
    navigation_->setActiveViewMode(StudioViewMode::dispatch);
}

// --- decision log -------------------------------------------------------------------------------

void StudioOrientView::loadDecisionsFromDisk() {
    // The callback merges with the list as it stands on arrival, not as it was when the load
    // began, so a decision added in between takes part in the merge.
    decisionLog_.load(this, decisionRecords_, [this](std::vector<ProjectDecisionRecord> stored) {
        decisionRecords_ = ProjectDecisionLog::merge(std::move(stored), decisionRecords_);
        refreshTimeline();
        // Sent after the list and the timeline are both renewed, so a listener reads the merged
        // records.
        Q_EMIT decisionRecordsChanged();
    });
}

// Writes to the log only; putting the record into decisionRecords_ is the caller's part, which is
// why the failure notice can say the decision remains in the list.
void StudioOrientView::appendDecision(const ProjectDecisionRecord& record, bool reportOnPage) {
    decisionLog_.append(this, record, [this, reportOnPage](bool recorded) {
        if (reportOnPage) {
            recordedNotice_ = QString::fromUtf8(recorded ? recordedNoticeText : unrecordedNoticeText);
            refreshNotice();
        }
        // Emitted on success and failure alike, and also when the page shows no notice.
        Q_EMIT decisionAppendFinished(recorded);
    });
}

// Fills just the id and the timestamp, both from one clock reading so they agree; the caller sets
// the rest. Part seconds are floored: 100.9 seconds with prefix "x-" gives "x-100".
ProjectDecisionRecord StudioOrientView::newRecord(const std::string& prefix) const {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
    ProjectDecisionRecord record;
    record.decisionId = prefix + std::to_string(seconds);
    // Shown in local time to the minute, while the id keeps the full epoch seconds.
    record.timestamp = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(seconds))
                           .toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                           .toStdString();
    return record;
}

} // namespace tavrix
