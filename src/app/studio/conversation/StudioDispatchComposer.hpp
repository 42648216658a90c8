#pragma once
// The composer at the foot of the conversation stream, in one of two forms the page chooses:
//   simple      the editor (the composer's draft of the selected conversation; Ctrl+Return
//               sends), the route picker, "AI 연결" (while no AI is chosen or the chosen one is not
//               ready), "조건 추가" (the three-part form), "요청 검토" (the page's intake review of
//               what is typed), "■ 중단" while a task runs, else "↑ 보내기", and the execution status
//   three-part  the result, conditions and done-criteria fields, "조건 닫기", "■ 중단" or
//               "⚡ 보내기" and its own execution status
// The status line under the editor also says why a typed draft cannot be sent (an approval above
// still waits, no AI chosen, or the chosen one not ready) and keeps its room while empty, so the
// composer does not move as messages come and go. A send goes through the store; the three-part
// fields are cleared once the send went on, unless they were edited meanwhile. The composer
// follows the conversations, the runs and the saved tasks' state.

#include "app/store/StudioIntakePresentation.hpp"
#include "app/studio/connection/StudioModelRoutePicker.hpp"
#include "app/studio/conversation/StudioComposerTextInput.hpp"
#include "app/studio/conversation/StudioExecutionStatusView.hpp"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

class QLineEdit;
class QPushButton;

namespace tavrix {

class StudioConversations;
class TavrixConnotationEngine;
class TavrixStudioStore;

class StudioDispatchComposer : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* composerIdentifier = "tavrix.studio.chat.composer";
    static constexpr const char* draftIdentifier = "tavrix.studio.chat.draft";
    static constexpr const char* draftPlaceholder = "하고 싶은 일을 적어 주세요.";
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

    // The three-part prompt: "What: ", "How: " and "Purpose: " pieces of the non-empty fields,
    // joined by single newlines; nothing is trimmed.
    [[nodiscard]] static std::string advancedPrompt(const std::string& what, const std::string& how,
                                                    const std::string& why);
    // A typed draft can be sent now.
    [[nodiscard]] static bool chatCanSubmit(const TavrixStudioStore& store);
    // The three-part fields hold nothing but white space.
    [[nodiscard]] static bool advancedPromptIsEmpty(const StudioConversations& conversations);

    // What the composer keeps of the page: the form shown, the editor's focus, the intake review.
    struct Hooks {
        std::function<bool()> advanced;
        std::function<void(bool)> setAdvanced;
        std::function<bool()> inputFocused;
        std::function<void(bool)> setInputFocused;
        std::function<void(StudioIntakePresentation)> review;
    };

    StudioDispatchComposer(TavrixStudioStore& store, TavrixConnotationEngine& connotationEngine, Hooks hooks,
                           QWidget* parent = nullptr);

    [[nodiscard]] StudioComposerTextInput* input() const { return input_; }
    [[nodiscard]] StudioModelRoutePicker* routePicker() const { return routePicker_; }
    [[nodiscard]] StudioExecutionStatusView* statusView() const { return statusView_; }
    // The simple form shows (not the three-part one).
    [[nodiscard]] bool showsSimpleForm() const;

    // Shows the form the page chose and what can be sent.
    void sync();
    // Hands the editor the draft and its bindings again (the draft, the selection or the focus changed).
    void applyInput();
    // Takes the editor out of its bindings before the composer goes (the page's stage is replaced).
    void detach();
    // The simple form's send (보내기, Ctrl+Return): the draft one event-loop turn later.
    void submitChatTurn();
    // The three-part form's send.
    void dispatchTask();

  private:
    QWidget* makeSimpleForm();
    QWidget* makeAdvancedForm();
    void syncAdvancedFields();

    QPointer<TavrixStudioStore> store_;
    TavrixConnotationEngine& connotationEngine_;
    Hooks hooks_;
    QWidget* simple_ = nullptr;
    QWidget* advanced_ = nullptr;
    StudioComposerTextInput* input_ = nullptr;
    StudioModelRoutePicker* routePicker_ = nullptr;
    StudioExecutionStatusView* statusView_ = nullptr;
    QPushButton* aiConnection_ = nullptr;
    QPushButton* review_ = nullptr;
    QPushButton* send_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* advancedSend_ = nullptr;
    QPushButton* advancedCancel_ = nullptr;
    QLineEdit* what_ = nullptr;
    QLineEdit* how_ = nullptr;
    QLineEdit* why_ = nullptr;
    StudioExecutionStatusView* advancedStatusView_ = nullptr;
};

} // namespace tavrix
