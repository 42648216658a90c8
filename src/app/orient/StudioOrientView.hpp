#pragma once
// The Studio's orient page ("나침반"): a scope bar, for a project scope the AS-IS / TO-BE / GAP
// framing that goes to the conversation as a prepared prompt, the decision timeline, the four
// gates and two shortcuts; and, chosen by the navigation's sub-page, the system facts explorer
// (orientFacts) and the hypothesis promotion (orientHypothesis). One class, several sources:
// the frame and overview here, the timeline, canvases, gates, facts and hypothesis in
// StudioOrientView+<section>.cpp.
//
// The page never starts a task: it writes the conversations' promptDraft and composerWhat and the
// navigation's activeViewMode and activeSubScene, and the person sends from the conversation. Of all files it writes
// only the decision log, and only through its model (ProjectDecisionLogModel): the load when the page is made and every
// append run on the log's worker in order, each result merged back in one queued call tied to the page (dropped once
// the page is gone; the write itself still happens). The page's state lives as long as the page, which the Studio's
// stage makes anew on every visit.
//
// Identifiers: "tavrix.orient." + scope.<raw>, timeline.{add,title,detail,type,save,cancel,notice},
// gate.<n>, shortcut.{facts,hypothesis}, back, facts.{search,count}, facts.chip.<name>,
// facts.cite.<id>, hypothesis.{title,premise,criteria,evidence,type,rule,reset,promote}.
// The feature list (orientInventory) has no entries to list yet: it shows the overview under a
// place note ("tavrix.orient.place.inventory") that says so. The overview itself is the summary
// layout ("요약" in the view menu): a note over it ("tavrix.orient.place.summary") counts what the
// Studio holds now (conversations, saved tasks, the newest task and how it ended, a run under way).

#include "app/kit/StudioPageChrome.hpp"
#include "app/orient/ProjectDecisionLogModel.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/orient/ProjectDecisionLog.hpp"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QHBoxLayout;
class QScrollArea;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace tavrix {

class StudioPlaceNote;
class StudioOrientationCard;
class StudioConversations;
class StudioExecution;
class StudioNavigation;
class StudioSessionHistory;

// One built-in system fact.
struct SystemFactItem {
    std::string id;
    std::string category;
    std::string title;
    std::string summary;
    std::string evidencePath;
    friend bool operator==(const SystemFactItem&, const SystemFactItem&) = default;
};

class StudioOrientView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifierPrefix = "tavrix.orient.";
    static constexpr const char* headerDetail =
        "Tavrix 전체 환경과 작업 생태계를 총괄 조망하며, 프로젝트별 진행 방향(AS-IS ➔ TO-BE ➔ GAP)을 통어합니다.";
    static constexpr const char* recordedNoticeText = "새 결정이 Tavrix 앱 데이터 원장에 기록되었습니다.";
    static constexpr const char* unrecordedNoticeText = "결정을 원장에 기록하지 못했습니다. 목록에만 남아 있습니다.";
    static constexpr const char* allCategories = "전체";
    static constexpr const char* inventoryPlaceIdentifier = "tavrix.orient.place.inventory";
    static constexpr const char* inventoryPlaceText =
        "이 범위에서 쓸 수 있는 기능을 한 줄씩 모아 두는 곳입니다. 기능 목록으로 모은 항목이 아직 없어 비어 "
        "있습니다: 아래 나침반 개요의 결정과 네 관문으로 범위를 잡습니다.";
    static constexpr const char* summaryPlaceIdentifier = "tavrix.orient.place.summary";
    static constexpr const char* summaryPlaceTitle = "요약";
    static constexpr std::array<const char*, 7> factCategories{
        "전체", "헌법·공리", "스토리지 주권", "4-Gate 거버넌스", "모델 라우팅", "자가 치유·안전", "시각 저작"};
    // FACT-21's evidence: the local visual-authoring project, outside the data root.
    static constexpr const char* visualAuthoringProjectPath = "/opt/tavrix/visual-authoring/rules";
    static constexpr const char* defaultAlignedRule = "Rule 13 (Safest Unit)";

    struct Gate {
        const char* number;
        const char* title;
        const char* line;
    };
    static constexpr std::array<Gate, 4> gates{{{"1", "사전 앵커링", "체크리스트 3~5개 선언"},
                                                {"2", "단위 분할", "최소 안전 단위 쪼개기"},
                                                {"3", "직접 실행", "주 동사 중심 비파괴 편집"},
                                                {"4", "자체 대조", "요구 vs 반영 O/X 100%"}}};

    // `pageBar` makes the bar across the top (the screen's name and its sub-page menu), handed in by
    // whoever places the page; without one the page has none.
    // The page shows the saved tasks and the run in its summary.
    StudioOrientView(StudioNavigation& navigation, StudioConversations& conversations,
                     const StudioSessionHistory& history, const StudioExecution& execution,
                     const Clock& clock = SystemClock::shared(), QWidget* parent = nullptr,
                     const StudioPageBarMaker& pageBar = nullptr);

    // --- page state -------------------------------------------------------------------------
    [[nodiscard]] OrientScope currentScope() const { return currentScope_; }
    void setCurrentScope(OrientScope scope);
    [[nodiscard]] const std::vector<ProjectDecisionRecord>& decisionRecords() const { return decisionRecords_; }
    [[nodiscard]] const std::optional<QString>& recordedNotice() const { return recordedNotice_; }
    // The stage shown: 0 overview, 1 facts, 2 hypothesis.
    [[nodiscard]] int stageIndex() const;

    // --- actions ----------------------------------------------------------------------------
    // The framing prompt into promptDraft, then the conversation.
    void dispatchSetupToChat();
    [[nodiscard]] std::string framingPrompt() const;
    // A new decision from the form, first in the list and appended to the log.
    void saveDecisionRecord();
    // The gate's three-line instruction into composerWhat, then the dispatch composer.
    void writeGateInstruction(std::size_t index);
    [[nodiscard]] static std::string gateInstruction(const Gate& gate);
    // The 24 facts, evidence paths worked out anew; and those passing the chip and the search.
    [[nodiscard]] static std::vector<SystemFactItem> systemFactsList();
    // How many facts the list holds (read without building it).
    [[nodiscard]] static std::size_t systemFactCount();
    [[nodiscard]] std::vector<SystemFactItem> filteredFacts() const;
    // The summary note's sentence, from the conversations, the saved tasks and the run.
    [[nodiscard]] static QString summaryText(const StudioConversations& conversations,
                                             const StudioSessionHistory& history, const StudioExecution& execution);
    [[nodiscard]] static std::vector<SystemFactItem> filterFacts(const std::vector<SystemFactItem>& facts,
                                                                 const QString& category, const QString& query);
    void citeFact(const SystemFactItem& fact);
    [[nodiscard]] static std::string factCitation(const SystemFactItem& fact);
    // The hypothesis as a decision, and its verification task into the composer.
    void promoteHypothesisAndDispatch();

  Q_SIGNALS:
    // The decision list changed (a load merged, a record was added).
    void decisionRecordsChanged();
    // An append landed; `recorded` tells whether the log took it.
    void decisionAppendFinished(bool recorded);

  private:
    // Frame (StudioOrientView.cpp).
    // The bar over the facts and hypothesis stages: the back button and the title; the row is
    // the caller's to add to.
    QHBoxLayout* stageHeader(QVBoxLayout& column, const QString& title, QWidget* stage);
    void buildOverviewStage(QWidget* stage);
    [[nodiscard]] QWidget* scopeSelectorBar();
    void refreshScope();
    void showStage();
    // The place note for the sub-page shown now.
    void showPlaceNote();
    void loadDecisionsFromDisk();
    void appendDecision(const ProjectDecisionRecord& record, bool reportOnPage);
    [[nodiscard]] ProjectDecisionRecord newRecord(const std::string& prefix) const;
    // Timeline (+Timeline.cpp).
    [[nodiscard]] QWidget* contextDecisionTimelineSection();
    void refreshTimeline();
    void refreshNotice();
    // Canvases (+Canvases.cpp).
    [[nodiscard]] QWidget* globalSubstrateGovernanceCanvas();
    [[nodiscard]] QWidget* directionalityVectorCanvas();
    void refreshDirectionality();
    // Gates and shortcuts (+Gates.cpp).
    [[nodiscard]] QWidget* fourGateSection();
    [[nodiscard]] QWidget* factsAndHypothesisShortcuts();
    // Facts (+Facts.cpp).
    void buildFactsStage(QWidget* stage);
    void refreshFacts();
    [[nodiscard]] QWidget* factCard(const SystemFactItem& fact);
    // Hypothesis (+Hypothesis.cpp).
    void buildHypothesisStage(QWidget* stage);
    void refreshPromoteButton();

    QPointer<StudioNavigation> navigation_;
    QPointer<StudioConversations> conversations_;
    QPointer<const StudioSessionHistory> history_;
    QPointer<const StudioExecution> execution_;
    const Clock& clock_;

    OrientScope currentScope_ = OrientScope::global;
    QString asIsInput_, toBeInput_, gapInput_, assetPatternInput_, stoplineInput_;
    QString newDecisionTitle_, newDecisionRationale_;
    ProjectDecisionRecord::DecisionType selectedDecisionType_ = ProjectDecisionRecord::DecisionType::targetState;
    bool showAddDecisionSheet_ = false;
    std::optional<QString> recordedNotice_;
    QString factSearchQuery_;
    QString selectedFactCategory_ = QString::fromUtf8(allCategories);
    QString hypothesisTitle_, hypothesisPremise_, hypothesisTargetCriteria_, hypothesisEvidencePath_;
    ProjectDecisionRecord::DecisionType hypothesisType_ = ProjectDecisionRecord::DecisionType::targetState;
    QString hypothesisAlignedMust_ = QString::fromUtf8(defaultAlignedRule);
    std::vector<ProjectDecisionRecord> decisionRecords_ = ProjectDecisionLog::builtInRecords();
    ProjectDecisionLogModel decisionLog_;

    QStackedWidget* stages_ = nullptr;
    StudioPlaceNote* placeNote_ = nullptr;
    // Overview.
    std::vector<std::pair<OrientScope, QPushButton*>> scopeChips_;
    QLabel* scopeBadge_ = nullptr;
    QWidget* governanceCanvas_ = nullptr;
    // The overview's scroll area and its gate checklist ("확인할 항목" scrolls to it).
    QScrollArea* overviewScroll_ = nullptr;
    QWidget* gateSection_ = nullptr;
    QWidget* directionalityCanvas_ = nullptr;
    StudioOrientationCard* framingCard_ = nullptr;
    QLabel* asIsNode_ = nullptr;
    QLabel* gapConnector_ = nullptr;
    QLabel* toBeNode_ = nullptr;
    QVBoxLayout* recordList_ = nullptr;
    QWidget* noticeRow_ = nullptr;
    QLabel* noticeText_ = nullptr;
    QWidget* decisionForm_ = nullptr;
    QLineEdit* decisionTitle_ = nullptr;
    QLineEdit* decisionDetail_ = nullptr;
    // Facts.
    std::vector<std::pair<QString, QPushButton*>> factChips_;
    QLabel* factCount_ = nullptr;
    QVBoxLayout* factList_ = nullptr;
    QWidget* factListHost_ = nullptr;
    // Hypothesis.
    QPushButton* promoteButton_ = nullptr;
    std::array<QLineEdit*, 4> hypothesisFields_{};
};

} // namespace tavrix
