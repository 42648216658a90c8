#pragma once
// The conversation page: a band above the stage (the execution approval panel while an
// approval is pending, else the attached-skill strip while a skill is attached, else nothing),
// one stage chosen by the sub-page (dispatchACP the session hub, dispatchModelRouter the AI
// chooser, any other the conversation stream), and three sheets (agent workflow restore, tool
// improvement review, intake review). The stages are views of their own:
//   StudioSessionHubStage     the agent sessions by client
//   StudioAIChooserStage      a card per route
//   StudioConversationStream  the tab bar, the anchor bar, the check-in ribbon, the conversation
//                             and the composer (StudioSessionTabBar, StudioContextAnchorBar,
//                             StudioConversationArea, StudioDispatchComposer)
//
// The page is built per visit and its own state starts afresh each time. When it first comes
// on screen it sets showAdvanced3Tier from the sub-page, refreshes route availability and takes
// over a prompt left in the conversations' promptDraft; only then does it follow their changes:
//   activeSubScene        -> showAdvanced3Tier, the stage
//   promptDraft           -> a non-empty value moves into composerDraft, promptDraft empties
//   activeChatSessionId   -> the intake review sheet closes
//   approval, skill       -> the band
// Band and stage children are rebuilt only when what they show changes; each sheet is one
// dialog per presentation. The band scrolls instead of pressing the conversation below a third
// of the page. The keyboard returns to the composer's editor when the AI connection sheet closes.

#include "app/store/StudioIntakePresentation.hpp"
#include "app/store/StudioTypes.hpp"
#include "app/studio/conversation/StudioConversationModel.hpp"
#include "app/studio/conversation/StudioConversationStream.hpp"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QDialog;
class QListView;
class QVBoxLayout;

namespace tavrix {

class StudioSessionHubStage;
class TavrixConnotationEngine;
class TavrixStudioStore;

class StudioDispatchView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.studio.dispatch";
    static constexpr const char* approvalPanelIdentifier = "tavrix.execution-approval.panel";
    static constexpr const char* skillStripIdentifier = "tavrix.skill-selection.strip";
    static constexpr const char* restoreSheetIdentifier = "agent-workflow.restore-sheet";
    static constexpr const char* restoreDialogIdentifier = "agent-workflow.restore-dialog";
    static constexpr const char* toolImprovementSheetIdentifier = "tool-lifecycle.sheet";
    static constexpr const char* toolImprovementCloseIdentifier = "tool-lifecycle.close";
    static constexpr const char* intakeSheetIdentifier = "agent-workflow.intake-sheet";

    enum class Band { none, approval, skill };
    enum class Stage { sessionHub, aiChooser, stream };
    [[nodiscard]] static Stage stageFor(StudioSubScene page);

    // `refreshSavedAgentWorkflows` re-reads the saved agent workflow runs before the restore
    // sheet opens (absent: the workflow session's reloadSavedAgentWorkflows, whose answer the
    // sheet shows when it lands).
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
    // The stream stage and its parts; null while another stage shows.
    [[nodiscard]] StudioConversationStream* stream() const { return stream_; }
    [[nodiscard]] StudioComposerTextInput* composerInput() const {
        return stream_ ? stream_->composer()->input() : nullptr;
    }
    [[nodiscard]] StudioModelRoutePicker* routePicker() const {
        return stream_ ? stream_->composer()->routePicker() : nullptr;
    }
    [[nodiscard]] StudioExecutionStatusView* statusView() const {
        return stream_ ? stream_->composer()->statusView() : nullptr;
    }
    [[nodiscard]] StudioExecutingIndicatorView* executingIndicator() const {
        return stream_ ? stream_->conversation()->executingIndicator() : nullptr;
    }
    [[nodiscard]] StudioTurnListView* turnList() const {
        return stream_ ? stream_->conversation()->turnList() : nullptr;
    }
    [[nodiscard]] TavrixWelcomeVerificationCard* welcomeCard() const {
        return stream_ ? stream_->conversation()->welcomeCard() : nullptr;
    }
    // The tab strip (a sideways list of the conversations) and the conversation (turns or empty
    // state); null while another stage shows.
    [[nodiscard]] StudioSessionTabView* tabScroll() const { return stream_ ? stream_->tabBar()->strip() : nullptr; }
    [[nodiscard]] QWidget* conversationArea() const { return stream_ ? stream_->conversation() : nullptr; }
    // The session hub's list; null while another stage shows.
    [[nodiscard]] QListView* hubList() const;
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
    [[nodiscard]] int stageRowsHeight() const { return stream_ ? stream_->rowsHeight() : 0; }
    // Sets the conversation's least height from readableConversationHeight again.
    void keepConversationReadable();
    [[nodiscard]] StudioConversationModel& conversationModel() { return *conversationModel_; }

    // --- composer rules -------------------------------------------------------------------
    [[nodiscard]] bool chatCanSubmit() const;
    [[nodiscard]] bool advancedPromptIsEmpty() const;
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
    QWidget* makeStream();
    // The conversation's least height from readableConversationHeight, while the stream shows.
    void measureConversation();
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
    QPointer<StudioConversationStream> stream_;
    QPointer<StudioSessionHubStage> hub_;
    QPointer<QDialog> restoreSheet_;
    QPointer<QDialog> toolSheet_;
    QPointer<QDialog> intakeSheet_;
};

} // namespace tavrix
