#pragma once
// The compact conversation page of the "숙의" layout: a header with "새 세션", the turns as
// person bubbles and answer cards, a progress row while a task runs, six quick command pills
// that pre-fill a slash command, the approval panel or the attached-skill strip when one
// applies, and a one-line composer with its stop and send buttons. It keeps no data: it reads
// and writes the store and hands every prompt to the store's guarded submission; an accepted
// prompt goes to the connotation engine once. Its Ctrl+Return belongs to this page only.

#include "app/store/StudioTypes.hpp"

#include <QFrame>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tavrix {

class StudioComposerTextInput;
class StudioStoreConversationModel;
class StudioTurnListView;
class TavrixConnotationEngine;
class TavrixStudioStore;

class UserTurnBubble : public QWidget {
    Q_OBJECT
  public:
    explicit UserTurnBubble(const StudioTurn& turn, QWidget* parent = nullptr);
};

class AssistantTurnCard : public QFrame {
    Q_OBJECT
  public:
    static constexpr const char* badgeIdentifier = "tavrix.studio.deliberation.badge";
    static constexpr const char* noVerificationText = "현재 실행 결과에 대한 추가 검증 기록이 없습니다.";

    explicit AssistantTurnCard(const StudioTurn& turn, QWidget* parent = nullptr);

    // The label of a run's state word; an unknown word is shown as it is.
    [[nodiscard]] static QString executionLabel(const std::string& word);
};

class StudioDeliberationView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.studio.deliberation";
    static constexpr const char* draftIdentifier = "tavrix.studio.deliberation.draft";
    static constexpr const char* sendIdentifier = "tavrix.studio.deliberation.send";
    static constexpr const char* stopIdentifier = "tavrix.studio.deliberation.stop";
    static constexpr const char* newSessionIdentifier = "tavrix.studio.deliberation.new-session";
    static constexpr const char* progressIdentifier = "tavrix.studio.deliberation.executing-indicator";
    static constexpr const char* pillIdentifierPrefix = "tavrix.studio.deliberation.pill.";
    static constexpr const char* workingText = "작업 상태를 확인하는 중…";
    static constexpr const char* awaitingApprovalText = "이번 단계의 승인을 기다리는 중…";

    struct Pill {
        const char* title;
        const char* command;
    };
    static constexpr Pill pills[] = {
        {"/audit 🚨 회귀·허위정상 감사", "/audit "},         {"/patterns 🧠 RPD 패턴 추출", "/patterns "},
        {"/agents 🌐 에이전트 앙상블", "/agents "},          {"/dpe ⚡ DPE 공동 숙의", "/dpe "},
        {"/structure 📂 폴더 구조 거버넌스", "/structure "}, {"/heal 🔧 불변식 자가 치유", "/heal "},
    };

    StudioDeliberationView(TavrixStudioStore& store, TavrixConnotationEngine& connotationEngine,
                           QWidget* parent = nullptr);
    ~StudioDeliberationView() override;

    [[nodiscard]] QPushButton* sendButton() const { return send_; }
    [[nodiscard]] QPushButton* stopButton() const { return stop_; }
    [[nodiscard]] QWidget* progressRow() const { return progress_; }
    [[nodiscard]] QLabel* inputNotice() const { return inputNotice_; }
    [[nodiscard]] QString progressText() const;
    [[nodiscard]] QWidget* band() const { return band_; }
    [[nodiscard]] StudioComposerTextInput* composerInput() const { return input_; }
    [[nodiscard]] bool isInputFocused() const { return isInputFocused_; }
    // The turn widgets that exist now, in order: only those near the visible part are built.
    [[nodiscard]] std::vector<QWidget*> turnWidgets() const;
    [[nodiscard]] StudioTurnListView* turnList() const { return list_; }

    void submit();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void consumePromptDraft();
    void syncTurns();
    void syncExecuting();
    void syncBand();
    void syncComposer();

    QPointer<TavrixStudioStore> store_;
    TavrixConnotationEngine& connotationEngine_;
    StudioStoreConversationModel* conversationModel_ = nullptr;
    bool isInputFocused_ = false;

    StudioTurnListView* list_ = nullptr;
    QWidget* progress_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    QLabel* inputNotice_ = nullptr;
    // The draft a refused paste left; the notice goes when the draft moves on.
    std::optional<std::string> noticeDraft_;
    QVBoxLayout* bandSlot_ = nullptr;
    QPointer<QWidget> band_;
    int bandKind_ = 0;
    QFrame* composer_ = nullptr;
    StudioComposerTextInput* input_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* send_ = nullptr;
};

} // namespace tavrix
