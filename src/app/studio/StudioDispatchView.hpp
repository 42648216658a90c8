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

#include "studio/StudioComposerTextInput.hpp"
#include "studio/StudioExecutionStatusView.hpp"
#include "studio/StudioModelRoutePicker.hpp"
#include "studio/StudioTypes.hpp"

#include <QFrame>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>
#include <string>

class QDialog;
class QVBoxLayout;

namespace tavrix {

class TavrixConnotationEngine;
class TavrixStudioStore;

// Stands in for a view that is not built yet: a titled panel named by the view it holds.
class StudioViewPlaceholder : public QFrame {
    Q_OBJECT
  public:
    StudioViewPlaceholder(const QString& identifier, const QString& viewName, QWidget* parent = nullptr);

    [[nodiscard]] QString viewName() const { return viewName_; }

  private:
    QString viewName_;
};

// A request offered to the agent workflow sheet for review.
struct StudioIntakePresentation {
    QUuid id;
    std::string text;
    std::optional<std::string> sessionID;

    // Nothing for a request that is empty once white space and line breaks are trimmed; the
    // text is kept as given.
    [[nodiscard]] static std::optional<StudioIntakePresentation> make(const std::string& request,
                                                                      std::optional<std::string> sessionID);
};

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
    static constexpr const char* toolImprovementSheetIdentifier = "tool-lifecycle.sheet";
    static constexpr const char* toolImprovementCloseIdentifier = "tool-lifecycle.close";
    static constexpr const char* intakeSheetIdentifier = "agent-workflow.intake-sheet";

    enum class Band { none, approval, skill };
    enum class Stage { sessionHub, aiChooser, stream };
    [[nodiscard]] static Stage stageFor(StudioSubScene page);

    StudioDispatchView(TavrixStudioStore& store, TavrixConnotationEngine& connotationEngine,
                       QWidget* parent = nullptr);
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
    [[nodiscard]] QDialog* agentRestoreSheet() const { return restoreSheet_; }
    [[nodiscard]] QDialog* toolImprovementSheet() const { return toolSheet_; }
    [[nodiscard]] QDialog* intakeSheet() const { return intakeSheet_; }

  protected:
    void showEvent(QShowEvent* event) override;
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
    void submitChatTurn();
    void closeSheet(QPointer<QDialog>& sheet);
    QDialog* makeSheet(const char* sheetIdentifier);

    QPointer<TavrixStudioStore> store_;
    TavrixConnotationEngine& connotationEngine_;

    bool showAdvanced3Tier_ = false;
    bool isWelcomeCardDismissed_ = false;
    bool isAgentRestorePresented_ = false;
    bool isToolImprovementPresented_ = false;
    std::optional<StudioIntakePresentation> intakePresentation_;
    bool isChatInputFocused_ = false;
    bool hasAppeared_ = false;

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
    QPointer<QDialog> restoreSheet_;
    QPointer<QDialog> toolSheet_;
    QPointer<QDialog> intakeSheet_;
};

} // namespace tavrix
