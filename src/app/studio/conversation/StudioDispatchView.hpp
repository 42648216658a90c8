#pragma once
// The conversation page: a band above the stage (the execution approval panel while an
// approval is pending, else the attached-skill strip while a skill is attached, else nothing),
// one stage chosen by the sub-page (dispatchACP the session hub, dispatchModelRouter the AI
// chooser, any other the conversation stream with its composer and execution status), and
// three sheets (agent workflow restore, tool improvement review, intake review).
//
// The page is built per visit and its own state starts afresh each time. When it first comes
// on screen it sets showAdvanced3Tier from the sub-page, refreshes route availability and takes
// over a prompt left in the store's promptDraft; only then does it follow the store's changes:
//   activeSubScene        -> showAdvanced3Tier, the stage
//   promptDraft           -> a non-empty value moves into composerDraft, promptDraft empties
//   activeChatSessionId   -> the intake review sheet closes
//   approval, skill       -> the band
// Band and stage children are rebuilt only when what they show changes; each sheet is one
// dialog per presentation.
//
// The stream stage stacks the conversation tab bar, the context anchor bar (its chips open the
// compass, and the archive on the page each names: "스킬 볼트", "정본 백서"), the check-in
// ribbon, the conversation (the turns, built lazily, or the welcome card, which scrolls, and
// the starters below it, which do not) and
// the composer in its simple or three-part form with the execution status under it (one status
// line, which also says why a typed draft cannot be sent and keeps its room while empty, so the
// composer does not move as messages come and go; the keyboard returns to its editor when the AI
// connection sheet closes). The tab
// strip scrolls sideways (scroll bar, wheel or touchpad) when the tabs overflow and keeps the
// active tab in view; the count beside it keeps its own place. The band scrolls instead of
// pressing the conversation below a third of the page. The session
// hub and the AI chooser are read-only views of the store whose buttons set a store property
// and return to the stream.

#include "app/store/StudioIntakePresentation.hpp"
#include "app/store/StudioTypes.hpp"
#include "app/studio/connection/StudioModelRoutePicker.hpp"
#include "app/studio/conversation/StudioComposerTextInput.hpp"
#include "app/studio/conversation/StudioConversationModel.hpp"
#include "app/studio/conversation/StudioExecutionStatusView.hpp"
#include "app/studio/conversation/StudioSessionHubModel.hpp"
#include "app/studio/conversation/StudioSessionTabModel.hpp"
#include "app/studio/conversation/StudioTurnListView.hpp"
#include "app/studio/conversation/TavrixWelcomeVerificationCard.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

class QAbstractButton;
class QDialog;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tavrix {

class TavrixConnotationEngine;
class TavrixStudioStore;

class StudioDispatchView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.studio.dispatch";
    static constexpr const char* approvalPanelIdentifier = "tavrix.execution-approval.panel";
    static constexpr const char* skillStripIdentifier = "tavrix.skill-selection.strip";
    static constexpr const char* sessionHubIdentifier = "tavrix.studio.dispatch.session-hub";
    static constexpr const char* aiChooserIdentifier = "tavrix.studio.dispatch.model-router";
    static constexpr const char* streamIdentifier = "tavrix.studio.dispatch.stream";
    static constexpr const char* composerIdentifier = "tavrix.studio.chat.composer";
    static constexpr const char* draftIdentifier = "tavrix.studio.chat.draft";
    static constexpr const char* draftPlaceholder = "하고 싶은 일을 적어 주세요.";
    static constexpr const char* restoreSheetIdentifier = "agent-workflow.restore-sheet";
    static constexpr const char* restoreDialogIdentifier = "agent-workflow.restore-dialog";
    static constexpr const char* toolImprovementSheetIdentifier = "tool-lifecycle.sheet";
    static constexpr const char* toolImprovementCloseIdentifier = "tool-lifecycle.close";
    static constexpr const char* intakeSheetIdentifier = "agent-workflow.intake-sheet";
    // Composer.
    static constexpr const char* sendIdentifier = "tavrix.studio.chat.send";
    // In the status line under the composer (and as 보내기's tool tip): why 보내기 cannot send
    // what is typed (an approval above still waits for its answer, no AI chosen, or the chosen one
    // is not ready), after this prefix; not said when it can, or when there is nothing to send.
    static constexpr const char* sendBlockedPrefix = "보낼 수 없습니다: ";
    static constexpr const char* approvalPendingHint = "위의 실행 승인을 먼저 승인하거나 취소하세요.";
    static constexpr const char* noRouteHint = "보낼 AI를 먼저 고르세요.";
    static constexpr const char* sendShortcutHint = "보내기 (Ctrl+Enter)";
    static constexpr const char* cancelIdentifier = "tavrix.studio.chat.cancel";
    static constexpr const char* aiConnectionIdentifier = "tavrix.studio.chat.ai-connection";
    static constexpr const char* reviewIdentifier = "tavrix.studio.chat.review-intake";
    static constexpr const char* conditionsIdentifier = "tavrix.studio.chat.conditions";
    static constexpr const char* advancedComposerIdentifier = "tavrix.studio.advanced.composer";
    static constexpr const char* advancedCloseIdentifier = "tavrix.studio.advanced.close";
    static constexpr const char* advancedSendIdentifier = "tavrix.studio.advanced.send";
    static constexpr const char* advancedCancelIdentifier = "tavrix.studio.advanced.cancel";
    static constexpr const char* whatIdentifier = "tavrix.studio.advanced.what";
    static constexpr const char* howIdentifier = "tavrix.studio.advanced.how";
    static constexpr const char* whyIdentifier = "tavrix.studio.advanced.why";
    // Stream, tab bar and anchor bar.
    static constexpr const char* conversationIdentifier = "tavrix.studio.dispatch.conversation";
    static constexpr const char* emptyStateIdentifier = "tavrix.studio.dispatch.empty-state";
    static constexpr const char* orientButtonIdentifier = "tavrix.studio.dispatch.orient";
    static constexpr const char* starterIdentifierPrefix = "tavrix.studio.dispatch.starter.";
    // The starters and their caption, under the welcome card and always in view above the composer.
    static constexpr const char* startersIdentifier = "tavrix.studio.dispatch.starters";
    static constexpr const char* starterCaption = "항목을 클릭하면 즉시 실행되거나 나침반 조준 화면으로 이동합니다.";
    static constexpr const char* starterHint =
        "누르면 이 문구를 바로 보냅니다. 명령줄 AI로 실행하는 작업은 승인한 뒤에 시작합니다.";
    static constexpr const char* tabBarIdentifier = "tavrix.studio.sessions";
    static constexpr const char* newSessionIdentifier = "tavrix.studio.sessions.new";
    static constexpr const char* sessionCountIdentifier = "tavrix.studio.sessions.count";
    static constexpr const char* tabScrollIdentifier = "tavrix.studio.sessions.scroll";
    static constexpr const char* sessionTabPrefix = "tavrix.studio.sessions.tab.";
    static constexpr const char* sessionClosePrefix = "tavrix.studio.sessions.close.";
    static constexpr const char* anchorBarIdentifier = "tavrix.studio.anchor";
    static constexpr const char* restoreOpenIdentifier = "agent-workflow.open-restore";
    static constexpr const char* toolImprovementOpenIdentifier = "tool-lifecycle.open";
    static constexpr const char* routeIndicatorIdentifier = "tavrix.studio.anchor.route";
    // Hub and chooser.
    static constexpr const char* hubCloseIdentifier = "tavrix.studio.dispatch.session-hub.close";
    static constexpr const char* hubChipPrefix = "tavrix.studio.dispatch.session-hub.filter.";
    static constexpr const char* hubEmptyText = "연결된 세션이 없습니다.";
    static constexpr const char* hubListIdentifier = "tavrix.studio.dispatch.session-hub.list";
    static constexpr const char* hubEmptyIdentifier = "tavrix.studio.dispatch.session-hub.empty";
    static constexpr const char* hubRowPrefix = "tavrix.studio.dispatch.session-hub.row.";
    static constexpr const char* routerCloseIdentifier = "tavrix.studio.dispatch.model-router.close";
    static constexpr const char* routerCardPrefix = "tavrix.studio.dispatch.model-router.";
    static constexpr const char* localCardDetail = "전송할 때 연결과 모델을 확인합니다.";

    struct Starter {
        const char* icon;
        const char* label;
        const char* prompt;
    };
    static constexpr Starter starters[] = {
        {"bolt.shield.fill", "로컬 상태 보기", "/local-status"},
        {"sparkles", "구현 방향 숙의", "현재 작업의 아키텍처와 구현 방향을 함께 숙의하자."},
        {"books.vertical", "개념 찾아보기", "Tavrix 지식 사전에 등록된 핵심 개념들을 조회해줘."},
    };
    // A session hub status is shown green only when it is exactly "ACTIVE", gray otherwise.
    [[nodiscard]] static bool isActiveSessionStatus(const std::string& status) {
        return StudioSessionHubModel::isActiveStatus(status);
    }
    // The route indicator's text for a route.
    [[nodiscard]] static QString routeText(StudioModelRoute route);
    // The three-part prompt: "What: ", "How: " and "Purpose: " pieces of the non-empty fields,
    // joined by single newlines; nothing is trimmed.
    [[nodiscard]] static std::string advancedPrompt(const std::string& what, const std::string& how,
                                                    const std::string& why);

    enum class Band { none, approval, skill };
    enum class Stage { sessionHub, aiChooser, stream };
    [[nodiscard]] static Stage stageFor(StudioSubScene page);

    // `refreshSavedAgentWorkflows` re-reads the saved agent workflow runs before the restore
    // sheet opens (absent: the store's reloadSavedAgentWorkflows, whose answer the sheet shows
    // when it lands).
    StudioDispatchView(TavrixStudioStore& store, TavrixConnotationEngine& connotationEngine, QWidget* parent = nullptr,
                       std::function<void()> refreshSavedAgentWorkflows = {});
    ~StudioDispatchView() override;

    // --- page state -------------------------------------------------------------------------
    [[nodiscard]] bool showAdvanced3Tier() const { return showAdvanced3Tier_; }
    void setShowAdvanced3Tier(bool show);
    [[nodiscard]] bool isWelcomeCardDismissed() const { return isWelcomeCardDismissed_; }
    void setWelcomeCardDismissed(bool dismissed) { isWelcomeCardDismissed_ = dismissed; }
    [[nodiscard]] bool isAgentRestorePresented() const { return isAgentRestorePresented_; }
    void setAgentRestorePresented(bool presented);
    [[nodiscard]] bool isToolImprovementPresented() const { return isToolImprovementPresented_; }
    void setToolImprovementPresented(bool presented);
    [[nodiscard]] const std::optional<StudioIntakePresentation>& intakePresentation() const {
        return intakePresentation_;
    }
    void setIntakePresentation(std::optional<StudioIntakePresentation> presentation);
    [[nodiscard]] bool isChatInputFocused() const { return isChatInputFocused_; }
    void setChatInputFocused(bool focused);
    [[nodiscard]] bool hasAppeared() const { return hasAppeared_; }

    // --- what is shown ----------------------------------------------------------------------
    [[nodiscard]] Band band() const { return band_; }
    [[nodiscard]] QWidget* bandView() const { return bandView_; }
    [[nodiscard]] Stage stage() const { return stage_; }
    [[nodiscard]] QWidget* stageView() const { return stageView_; }
    // The stream stage's parts; null while another stage shows.
    [[nodiscard]] StudioComposerTextInput* composerInput() const { return composerInput_; }
    [[nodiscard]] StudioModelRoutePicker* routePicker() const { return routePicker_; }
    [[nodiscard]] StudioExecutionStatusView* statusView() const { return statusView_; }
    [[nodiscard]] StudioExecutingIndicatorView* executingIndicator() const { return executingIndicator_; }
    [[nodiscard]] StudioTurnListView* turnList() const { return turnList_; }
    [[nodiscard]] TavrixWelcomeVerificationCard* welcomeCard() const { return welcomeCard_; }
    // The tab strip (a sideways list of the conversations) and the conversation (turns or empty
    // state); null while another stage shows.
    [[nodiscard]] StudioSessionTabView* tabScroll() const { return tabScroll_; }
    // The session hub's list; null while another stage shows.
    [[nodiscard]] QListView* hubList() const { return hubList_; }
    [[nodiscard]] QWidget* conversationArea() const { return conversationArea_; }
    // The least height the conversation keeps: a third of the page, a band above it scrolling
    // instead; on a page too short for that beside the band's least height (its buttons) and the
    // stage's other rows as tall as they are at the page's width (a wrapped row with all its
    // lines, the composer whole), what is left there, so neither the band's buttons nor the
    // composer are cut; but a conversation with turns keeps oneTurnHeight of it even then (at
    // most a third), the band scrolling in what is left to it. It is measured again whenever the
    // page or one of its rows changes size.
    [[nodiscard]] int readableConversationHeight() const;
    static constexpr int oneTurnHeight = 96;
    // The stage's rows but the conversation, as tall as they are at the page's width.
    [[nodiscard]] int stageRowsHeight() const;
    // Sets the conversation's least height from readableConversationHeight again.
    void keepConversationReadable();
    [[nodiscard]] StudioConversationModel& conversationModel() { return *conversationModel_; }

    // --- composer rules -------------------------------------------------------------------
    [[nodiscard]] bool chatCanSubmit() const;
    [[nodiscard]] bool advancedPromptIsEmpty() const;
    void submitChatTurn();
    void dispatchTask();
    [[nodiscard]] QDialog* agentRestoreSheet() const { return restoreSheet_; }
    [[nodiscard]] QDialog* toolImprovementSheet() const { return toolSheet_; }
    [[nodiscard]] QDialog* intakeSheet() const { return intakeSheet_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void appear();
    void handOverPrompt(const std::string& draft);
    void subSceneChanged();
    void syncBand();
    void syncStage();
    QWidget* makeStreamStage();
    void applyComposerInput();
    void syncExecutingIndicator();
    QWidget* makeSessionHub();
    QWidget* makeAIChooser();
    QWidget* makeTabBar(QWidget* parent);
    void syncTabs();
    // Scrolls the active tab into view once the strip has laid out its tabs.
    void revealActiveTab();
    QWidget* makeAnchorBar(QWidget* parent);
    QWidget* makeConversationArea(QWidget* parent);
    QWidget* makeEmptyState(QWidget* parent);
    QWidget* makeStarters(QWidget* parent);
    // `follow`: a changed number of turns scrolls to the last one (not when the stage is built).
    void syncConversation(bool follow = true);
    // The starters: shown while the conversation is empty and no band is above the stage.
    void syncStarters();
    // Puts the starters above the composer or, in a short conversation, below the welcome card.
    void placeStarters();
    QWidget* makeComposer(QWidget* parent);
    void syncComposer();
    void syncAdvancedFields();
    void closeSheet(QPointer<QDialog>& sheet);
    // The keyboard to the simple composer's editor, when it is shown.
    void returnFocusToComposer();
    QDialog* makeSheet(const char* sheetIdentifier);

    QPointer<TavrixStudioStore> store_;
    TavrixConnotationEngine& connotationEngine_;
    std::function<void()> refreshSavedAgentWorkflows_;
    StudioStoreConversationModel* conversationModel_ = nullptr;

    bool showAdvanced3Tier_ = false;
    bool isWelcomeCardDismissed_ = false;
    bool isAgentRestorePresented_ = false;
    bool isToolImprovementPresented_ = false;
    std::optional<StudioIntakePresentation> intakePresentation_;
    bool isChatInputFocused_ = false;
    bool hasAppeared_ = false;
    bool aiConnectionSheetOpen_ = false;

    QVBoxLayout* layout_ = nullptr;
    Band band_ = Band::none;
    QPointer<QWidget> bandView_;
    bool hasStage_ = false;
    Stage stage_ = Stage::stream;
    QPointer<QWidget> stageView_;
    QPointer<StudioComposerTextInput> composerInput_;
    QPointer<StudioModelRoutePicker> routePicker_;
    QPointer<StudioExecutionStatusView> statusView_;
    QPointer<StudioExecutingIndicatorView> executingIndicator_;
    QPointer<StudioTurnListView> turnList_;
    QPointer<QWidget> emptyState_;
    QPointer<QWidget> starters_;
    QPointer<QVBoxLayout> emptyColumn_; // the welcome card's scrolling column
    QPointer<TavrixWelcomeVerificationCard> welcomeCard_;
    QPointer<StudioSessionTabView> tabScroll_;
    QPointer<QListView> hubList_;
    QPointer<QWidget> conversationArea_;
    QPointer<QLabel> sessionCount_;
    QPointer<QLabel> routeIndicator_;
    QPointer<QWidget> simpleComposer_;
    QPointer<QWidget> advancedComposer_;
    QPointer<QPushButton> aiConnection_;
    QPointer<QPushButton> review_;
    QPointer<QPushButton> send_;
    QPointer<QPushButton> cancel_;
    QPointer<QPushButton> advancedSend_;
    QPointer<QPushButton> advancedCancel_;
    QPointer<QLineEdit> what_;
    QPointer<QLineEdit> how_;
    QPointer<QLineEdit> why_;
    QPointer<StudioExecutionStatusView> advancedStatusView_;
    QPointer<QDialog> restoreSheet_;
    QPointer<QDialog> toolSheet_;
    QPointer<QDialog> intakeSheet_;
};

} // namespace tavrix
