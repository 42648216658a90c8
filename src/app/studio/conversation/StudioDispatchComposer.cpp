/*
 * Builds the conversation's composer as two stacked forms, a single-draft editor and a three-field
 * one, and keeps both in step with the store. What the person types is written straight to the
 * store's conversations, whose change signals come back to applyInput and sync, so the widgets
 * hold no state of their own worth saving. Which form shows and whether the editor has focus
 * belong to the page and are reached through the hooks. Sends leave by submitChatTurn or
 * dispatchTask, and both finish in callbacks that may run after this widget is gone, so those hold
 * guarded pointers.
 */
#include "app/studio/conversation/StudioDispatchComposer.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/TavrixConnotationEngine.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrix {

namespace {

// In a style sheet selector a bare dot starts a class name, so an object name such as
// "tavrix.studio.chat.composer" must become "tavrix\.studio\.chat\.composer" to match after "#".
// The argument is a copy, so the caller's name keeps its plain dots.
QString selectorName(QString name) { return name.replace(QLatin1Char('.'), QStringLiteral("\\.")); }

// Only a test: the trimmed copy is dropped and the text itself is left alone. " \n" is blank, " a"
// is not.
bool blankDraft(const std::string& text) { return unicode::trimWhiteSpaceAndNewlines(text).empty(); }

} // namespace

// With what "a", how empty and why "c" the result is "What: a\nPurpose: c"; with all three empty
// it is an empty string. dispatchTask also builds it a second time to see whether the fields still
// hold what was sent, so equal fields must give equal text.
std::string StudioDispatchComposer::advancedPrompt(const std::string& what, const std::string& how,
                                                   const std::string& why) {
    std::string prompt;
    const auto add = [&prompt](const char* label, const std::string& field) {
        if (field.empty()) return;
        // The newline goes before every piece but the first one written, whichever field that is,
        // so an empty "what" leaves no blank line at the top.
        if (!prompt.empty()) prompt += '\n';
        prompt += label;
        prompt += field;
    };
    add("What: ", what);
    add("How: ", how);
    add("Purpose: ", why);
    return prompt;
}

// Decides whether 보내기 is enabled and which colour it takes. submitChatTurn does not ask it: the
// editor's shortcut goes directly to the store.
bool StudioDispatchComposer::chatCanSubmit(const TavrixStudioStore& store) {
    return !blankDraft(store.conversations().composerDraft()) && !store.execution().isExecuting() &&
           store.canSubmitToSelectedProvider();
}

// Text in a single field is enough to make this false, so a task may be sent with only the result
// or only a condition filled in.
bool StudioDispatchComposer::advancedPromptIsEmpty(const StudioConversations& conversations) {
    return blankDraft(conversations.composerWhat()) && blankDraft(conversations.composerHow()) &&
           blankDraft(conversations.composerWhy());
}

// Builds the forms and connects them, but calls neither applyInput nor sync. Until the first
// signal or an outside call, the editor has no bindings and the buttons are not yet set for the
// store's state.
StudioDispatchComposer::StudioDispatchComposer(TavrixStudioStore& store, TavrixConnotationEngine& connotationEngine,
                                               Hooks hooks, QWidget* parent)
    : QWidget(parent), store_(&store), connotationEngine_(connotationEngine), hooks_(std::move(hooks)) {
    // Never shorter than it asks: the editor, 보내기 and the route button stay whole.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // Both forms are built before anything is connected, because the slots use input_, send_,
    // what_ and the other widget pointers without testing them for null.
    simple_ = makeSimpleForm();
    outer->addWidget(simple_);
    advanced_ = makeAdvancedForm();
    outer->addWidget(advanced_);

    auto& conversations = store.conversations();
    // The loop works because the listed signals share one member pointer type; a signal with other
    // parameters needs a connect of its own. A session change is listed beside the draft change
    // because it also changes the undo scope handed to the editor.
    for (const auto signal :
         {&StudioConversations::composerDraftChanged, &StudioConversations::activeChatSessionIdChanged})
        connect(&conversations, signal, this, &StudioDispatchComposer::applyInput);
    // The draft signal is connected to applyInput above and to sync here. Qt calls slots in the
    // order they were connected, so the editor has its new text before the buttons are worked out.
    for (const auto signal : {&StudioConversations::composerDraftChanged, &StudioConversations::activeModelChanged,
                              &StudioConversations::unavailableRoutesChanged, &StudioConversations::composerWhatChanged,
                              &StudioConversations::composerHowChanged, &StudioConversations::composerWhyChanged})
        connect(&conversations, signal, this, &StudioDispatchComposer::sync);
    // A pending approval changes only the reason shown for a blocked send, yet it needs its own
    // signal, as it can come or go without the executing state changing.
    for (const auto signal : {&StudioExecution::isExecutingChanged, &StudioExecution::pendingExecutionApprovalChanged})
        connect(&store.execution(), signal, this, &StudioDispatchComposer::sync);
    // sync reads nothing from the history itself. These signals make it ask the store again
    // whether the provider can take a prompt and why a route is blocked.
    for (const auto signal :
         {&StudioSessionHistory::isRestoringSessionChanged, &StudioSessionHistory::sessionIssueChanged,
          &StudioSessionHistory::requiresRecoveryAcknowledgementChanged})
        connect(&store.history(), signal, this, &StudioDispatchComposer::sync);
}

// --- the simple form -----------------------------------------------------------------------------

QWidget* StudioDispatchComposer::makeSimpleForm() {
    namespace Palette = TavrixDesign::Palette;
    // Editor, control row, execution status; at most 780 wide, centred.
    auto* row = new QWidget(this);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(16, 6, 16, 16);
    auto* composer = new QFrame(row);
    composer->setObjectName(StudioViewKit::text(composerIdentifier));
    composer->setMaximumWidth(780);
    // The object name in the selector keeps the border and background on this frame. A plain
    // QFrame selector would also match the labels inside, since QLabel derives from QFrame.
    composer->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 12px; }")
                                .arg(selectorName(StudioViewKit::text(composerIdentifier)), Palette::paper().name(),
                                     Palette::borderSubtle().name()));
    // Alpha 10 of 255 is about 4 percent black, a faint shadow set 3 pixels down. The composer
    // takes ownership of the effect.
    auto* shadow = new QGraphicsDropShadowEffect(composer);
    shadow->setColor(QColor(0, 0, 0, 10));
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 3);
    composer->setGraphicsEffect(shadow);
    auto* composerLayout = new QVBoxLayout(composer);
    composerLayout->setContentsMargins(16, 16, 16, 16);
    composerLayout->setSpacing(12);
    // Created bare: its text, placeholder and callbacks arrive with applyInput.
    input_ = new StudioComposerTextInput(composer);
    composerLayout->addWidget(input_);
    auto* controls = new QHBoxLayout;
    controls->setSpacing(10);
    routePicker_ = new StudioModelRoutePicker(*store_, composer);
    controls->addWidget(routePicker_);
    aiConnection_ = new QPushButton(QStringLiteral("AI 연결"), composer);
    applyStudioAccessibility(aiConnection_, {StudioViewKit::text(aiConnectionIdentifier), QStringLiteral("AI 연결")});
    // The click only asks the navigation for the chooser sheet; no route is changed here. sync
    // decides when this button is visible.
    connect(aiConnection_, &QPushButton::clicked, this, [this] {
        if (store_) store_->navigation().setAIConnectionSheet(StudioAIConnectionSheet::chooser);
    });
    controls->addWidget(aiConnection_);
    auto* conditions = StudioViewKit::flatButton(QStringLiteral("조건 추가"), QString(), composer);
    applyStudioAccessibility(conditions, {StudioViewKit::text(conditionsIdentifier), QStringLiteral("작업 조건 추가"),
                                          std::nullopt, QStringLiteral("목표, 조건, 완료 기준을 추가합니다")});
    conditions->setFont(TavrixTypography::font(12));
    conditions->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::textSecondary().name()));
    connect(conditions, &QPushButton::clicked, this, [this] {
        // Every hook is tested before use, because calling an empty std::function throws. The form
        // does not switch here: the page records the choice, and sync reads it back through
        // hooks_.advanced.
        if (hooks_.setAdvanced) hooks_.setAdvanced(true);
    });
    controls->addWidget(conditions);
    review_ = StudioViewKit::flatButton(QStringLiteral("요청 검토"), QString(), composer);
    applyStudioAccessibility(review_,
                             {StudioViewKit::text(reviewIdentifier), QStringLiteral("요청 검토"), std::nullopt,
                              QStringLiteral("입력한 요청을 검토 화면으로 복사합니다. 보내거나 실행하지 않습니다.")});
    connect(review_, &QPushButton::clicked, this, [this] {
        if (!store_) return;
        const auto& conversations = store_->conversations();
        // The presentation is made from the draft and the active session as they stand at the
        // click. When make returns nothing the click has no effect, and the draft is not changed
        // in either case.
        if (auto presentation =
                StudioIntakePresentation::make(conversations.composerDraft(), conversations.activeChatSessionId()))
            if (hooks_.review) hooks_.review(std::move(*presentation));
    });
    controls->addWidget(review_);
    controls->addStretch(1);
    // 중단 and 보내기 sit side by side after the stretch, and sync shows exactly one of them depending
    // on whether a task is executing, so they take turns at the right end of the row.
    cancel_ = StudioViewKit::flatButton(QStringLiteral("■ 중단"), QString(), composer);
    applyStudioAccessibility(cancel_, {StudioViewKit::text(cancelIdentifier), QStringLiteral("실행 중단")});
    cancel_->setFont(TavrixTypography::font(12, QFont::DemiBold));
    cancel_->setStyleSheet(QStringLiteral("color: #FF3B30;"));
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (store_) store_->execution().cancelExecution();
    });
    controls->addWidget(cancel_);
    send_ = StudioViewKit::flatButton(QStringLiteral("↑ 보내기"), QString(), composer);
    applyStudioAccessibility(send_, {StudioViewKit::text(sendIdentifier), QStringLiteral("작업 보내기")});
    send_->setFont(TavrixTypography::font(12, QFont::DemiBold));
    // The editor's Ctrl+Return submits; the shortcut belongs to the composer, not the window.
    send_->setToolTip(StudioViewKit::text(sendShortcutHint));
    connect(send_, &QPushButton::clicked, this, [this] { submitChatTurn(); });
    controls->addWidget(send_);
    composerLayout->addLayout(controls);
    // Besides following the store, this view receives the reason for a blocked draft from sync.
    // The one in the three-part form does not get it.
    statusView_ = new StudioExecutionStatusView(*store_, composer);
    composerLayout->addWidget(statusView_);
    // The stretch gives the frame all the width up to its maximum, and the layout centres it in
    // what is left. In a row 1000 wide, 968 remain inside the margins, so the 780 wide frame has
    // 94 free on each side.
    rowLayout->addWidget(composer, 1);
    return row;
}

// --- the three-part form -------------------------------------------------------------------------

QWidget* StudioDispatchComposer::makeAdvancedForm() {
    namespace Palette = TavrixDesign::Palette;
    auto* row = new QWidget(this);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(16, 0, 16, 16);
    auto* advanced = new QFrame(row);
    advanced->setObjectName(StudioViewKit::text(advancedComposerIdentifier));
    advanced->setMaximumWidth(780);
    advanced->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 10px; }")
                                .arg(selectorName(StudioViewKit::text(advancedComposerIdentifier)),
                                     Palette::paper().name(), Palette::borderSubtle().name()));
    auto* advancedLayout = new QVBoxLayout(advanced);
    advancedLayout->setContentsMargins(14, 14, 14, 14);
    advancedLayout->setSpacing(10);
    auto* header = new QHBoxLayout;
    auto* heading = new QLabel(QStringLiteral("작업 조건"), advanced);
    heading->setFont(TavrixTypography::font(11, QFont::Bold, TavrixTypography::Design::monospaced));
    heading->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(Palette::actionPrimary().name()));
    header->addWidget(heading);
    header->addStretch(1);
    auto* close =
        StudioViewKit::flatButton(QStringLiteral("조건 닫기"), StudioViewKit::text(advancedCloseIdentifier), advanced);
    close->setFont(TavrixTypography::font(10.5));
    close->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(Palette::textMuted().name()));
    connect(close, &QPushButton::clicked, this, [this] {
        if (hooks_.setAdvanced) hooks_.setAdvanced(false);
    });
    header->addWidget(close);
    advancedLayout->addLayout(header);
    // One row per line edit. The slot is the address of the member that will hold the widget, and
    // the setter is a member function pointer, so one loop can create, bind and store all three.
    struct Field {
        const char* placeholder;
        const char* identifier;
        QLineEdit** slot;
        void (StudioConversations::*set)(std::string);
    };
    const Field fields[] = {
        {"원하는 결과", whatIdentifier, &what_, &StudioConversations::setComposerWhat},
        {"지켜야 할 조건", howIdentifier, &how_, &StudioConversations::setComposerHow},
        {"완료 기준", whyIdentifier, &why_, &StudioConversations::setComposerWhy},
    };
    for (const auto& field : fields) {
        auto* edit = new QLineEdit(advanced);
        applyStudioAccessibility(edit, {StudioViewKit::text(field.identifier), StudioViewKit::text(field.placeholder)});
        edit->setPlaceholderText(StudioViewKit::text(field.placeholder));
        edit->setFont(TavrixTypography::font(12));
        edit->setStyleSheet(
            QStringLiteral("QLineEdit { padding: 9px; border: none; border-radius: 5px; background: %1; }")
                .arg(Palette::layerBackground().name()));
        // Copied out of the row because the lambda outlives the local table.
        const auto set = field.set;
        // textEdited fires for the person's edits but not for setText, so the text that
        // syncAdvancedFields puts in is not written back to the store.
        connect(edit, &QLineEdit::textEdited, this, [this, set](const QString& text) {
            if (store_) (store_->conversations().*set)(text.toStdString());
        });
        advancedLayout->addWidget(edit);
        *field.slot = edit;
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    advancedCancel_ = StudioViewKit::flatButton(QStringLiteral("■ 중단"), QString(), advanced);
    applyStudioAccessibility(advancedCancel_,
                             {StudioViewKit::text(advancedCancelIdentifier), QStringLiteral("실행 중단")});
    advancedCancel_->setFont(TavrixTypography::font(11.5, QFont::Bold));
    advancedCancel_->setStyleSheet(QStringLiteral("QPushButton { color: #FF3B30; padding: 7px 16px; border: none; }"));
    connect(advancedCancel_, &QPushButton::clicked, this, [this] {
        if (store_) store_->execution().cancelExecution();
    });
    buttons->addWidget(advancedCancel_);
    advancedSend_ = StudioViewKit::flatButton(QStringLiteral("⚡ 보내기"), QString(), advanced);
    applyStudioAccessibility(
        advancedSend_, {StudioViewKit::text(advancedSendIdentifier), QStringLiteral("조건을 포함해 작업 보내기")});
    advancedSend_->setFont(TavrixTypography::font(11.5, QFont::Bold));
    // The disabled state has a rule of its own, the same colour at 0.4 opacity, so the button
    // visibly fades when sync disables it.
    advancedSend_->setStyleSheet(
        QStringLiteral(
            "QPushButton { color: white; padding: 7px 16px; border-radius: 5px; background: %1; border: none; }"
            "QPushButton:disabled { background: %2; }")
            .arg(Palette::actionPrimary().name(), StudioViewKit::styleRgba(Palette::actionPrimary(), 0.4)));
    connect(advancedSend_, &QPushButton::clicked, this, [this] { dispatchTask(); });
    buttons->addWidget(advancedSend_);
    advancedLayout->addLayout(buttons);
    advancedStatusView_ = new StudioExecutionStatusView(*store_, advanced);
    advancedLayout->addWidget(advancedStatusView_);
    rowLayout->addWidget(advanced, 1);
    return row;
}

// --- what is shown -------------------------------------------------------------------------------

bool StudioDispatchComposer::showsSimpleForm() const { return !simple_->isHidden(); }

// Hands the editor a complete new set of values and callbacks each time, so nothing from the
// previous conversation's binding remains in the input passed on.
void StudioDispatchComposer::applyInput() {
    if (!store_) return;
    // The callbacks below are kept by the editor and capture this guarded pointer instead of this,
    // so a late call finds null once the composer is destroyed. The store is tested separately,
    // since it can go first.
    QPointer<StudioDispatchComposer> composer(this);
    const auto& conversations = store_->conversations();
    StudioComposerTextInput::Input input;
    input.text = QString::fromStdString(conversations.composerDraft());
    // Typing goes round in a circle: the text is stored as the draft, and the draft's change
    // signal brings it back through applyInput.
    input.setText = [composer](const QString& text) {
        if (composer && composer->store_) composer->store_->conversations().setComposerDraft(text.toStdString());
    };
    // Without the hook the editor is told it is not focused. No signal connected here reports a
    // focus change, so the value is as fresh as the last applyInput.
    input.isFocused = hooks_.inputFocused && hooks_.inputFocused();
    input.setFocused = [composer](bool focused) {
        if (composer && composer->hooks_.setInputFocused) composer->hooks_.setInputFocused(focused);
    };
    input.placeholder = QString::fromUtf8(draftPlaceholder);
    input.identifier = StudioViewKit::text(draftIdentifier);
    input.singleLine = false;
    input.onSubmit = [composer] {
        if (composer) composer->submitChatTurn();
    };
    // The scope is the active session's id, or the shared unbound key while no session is
    // selected. It is handed over together with the text, so the draft and its undo scope belong
    // to the same conversation.
    input.undoScope =
        QString::fromStdString(conversations.activeChatSessionId().value_or(StudioConversations::unboundDraftKey));
    input.onNotice = [composer](const QString& notice) {
        if (composer && composer->store_) composer->store_->setExecutionNotice(notice.toStdString());
    };
    input_->apply(input, true);
}

// The editor is released first, and then the store is told to drop this listener. store_ itself
// stays set, so the null tests in the other methods still pass afterwards for as long as the store
// lives.
void StudioDispatchComposer::detach() {
    input_->detach();
    if (store_) store_->dropListener(*this);
}

void StudioDispatchComposer::syncAdvancedFields() {
    if (!store_) return;
    const auto& conversations = store_->conversations();
    // Pointers to the conversations' own strings, used only within this call. Setting a line edit
    // below does not write to the store, so they stay valid through the loop.
    const std::pair<QLineEdit*, const std::string*> fields[] = {{what_, &conversations.composerWhat()},
                                                                {how_, &conversations.composerHow()},
                                                                {why_, &conversations.composerWhy()}};
    for (const auto& [edit, value] : fields) {
        const auto text = QString::fromStdString(*value);
        // setText moves the cursor to the end and clears the line edit's undo history. While the
        // person types, the store already holds the same text, so the comparison leaves the field
        // being edited untouched.
        if (edit->text() != text) edit->setText(text);
    }
}

// Works everything out again from the store and the hooks, without remembering the last result, so
// signals may arrive in any order or more than once.
void StudioDispatchComposer::sync() {
    namespace Palette = TavrixDesign::Palette;
    if (!store_) return;
    const bool advanced = hooks_.advanced && hooks_.advanced();
    // showsSimpleForm reads isHidden, which reflects this explicit choice even while the page
    // itself is not on screen.
    simple_->setVisible(!advanced);
    advanced_->setVisible(advanced);
    const auto& store = *store_;
    const auto& draft = store.conversations().composerDraft();
    const bool executing = store.execution().isExecuting();
    const auto route = store.conversations().activeModel();
    // Shown while the route is still automatic or the chosen one has a block reason; a chosen
    // route with no reason hides it.
    aiConnection_->setVisible(route == StudioModelRoute::autoRoute || store.executionBlockReason(route).has_value());
    review_->setEnabled(!blankDraft(draft));
    const bool canSubmit = chatCanSubmit(store);
    send_->setVisible(!executing);
    send_->setEnabled(canSubmit);
    // A draft that cannot be sent says why, next to the button that would not answer.
    std::optional<std::string> blocked;
    // With "hi" typed and nothing running, a waiting approval gives its hint; otherwise the
    // route's block reason is used, and if the route has none, the hint to pick an AI. While a
    // task runs or the draft is blank there is nothing to explain, so blocked stays empty.
    if (!executing && !blankDraft(draft) && !store.canSubmitToSelectedProvider()) {
        // An approval still waiting above holds every send until it is answered, whatever the route.
        blocked = store.execution().pendingExecutionApproval()
                      ? std::string(approvalPendingHint)
                      : store.executionBlockReason(route).value_or(noRouteHint);
    }
    // Said in the status line under the composer, in place of its own message: no line of its
    // own that would move the composer as it comes and goes.
    const std::optional<QString> why =
        blocked ? std::optional<QString>(QString::fromUtf8(sendBlockedPrefix) + QString::fromStdString(*blocked))
                : std::nullopt;
    // Passed on even when empty, which takes back an earlier reason once the draft can be sent.
    statusView_->setDraftNotice(why);
    send_->setToolTip(why.value_or(StudioViewKit::text(sendShortcutHint)));
    send_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; }")
                             .arg((canSubmit ? Palette::actionPrimary() : Palette::textSecondary()).name()));
    cancel_->setVisible(executing);
    advancedSend_->setVisible(!executing);
    // Unlike chatCanSubmit, this leaves out the executing state, because the line above hides the
    // button during a run.
    advancedSend_->setEnabled(!advancedPromptIsEmpty(store.conversations()) && store.canSubmitToSelectedProvider());
    advancedCancel_->setVisible(executing);
    syncAdvancedFields();
}

// --- sends ---------------------------------------------------------------------------------------

void StudioDispatchComposer::submitChatTurn() {
    if (!store_) return;
    QPointer<StudioDispatchComposer> composer(this);
    // No text is passed along: the store takes the draft itself and reports back what it accepted.
    // The scan uses that accepted text, as the draft may have changed by then.
    store_->enqueueComposerSubmission([composer](const std::string& accepted) {
        if (composer) composer->connotationEngine_.scanTextAndExtractAll(accepted, std::string());
    });
}

void StudioDispatchComposer::dispatchTask() {
    if (!store_) return;
    const auto& conversations = store_->conversations();
    // Built once and captured by value below, where it serves both as the text to scan and as the
    // record of what the fields held at the send.
    const auto prompt =
        advancedPrompt(conversations.composerWhat(), conversations.composerHow(), conversations.composerWhy());
    if (prompt.empty()) return;
    // The same conditions that hide or disable the button are tested again, because this method is
    // public and can be called without it.
    if (store_->execution().isExecuting() || !store_->canSubmitToSelectedProvider()) return;
    // The fields are cleared once the send went on, which may be when a worker's answer lands
    // (an approval prepared, a skill checked): a send refused then keeps what the person wrote,
    // and fields edited meanwhile are left as they are.
    QPointer<StudioDispatchComposer> composer(this);
    store_->submitPrompt(prompt, [composer, prompt](bool accepted) {
        if (!accepted || !composer || !composer->store_) return;
        composer->connotationEngine_.scanTextAndExtractAll(prompt, std::string());
        // Tested again because the scan is a call into other code, during which the composer or
        // the store might go away.
        if (!composer || !composer->store_) return;
        auto& store = *composer->store_;
        auto& fields = store.conversations();
        // If "What: a" was sent and the field now reads "ab", the rebuilt prompt differs. The new
        // text then stays and the page does not move to the stream either.
        if (advancedPrompt(fields.composerWhat(), fields.composerHow(), fields.composerWhy()) != prompt) return;
        // Reached only when all three fields still match what was sent, so nothing unsent is lost.
        // The change signals of these setters bring sync back to empty the line edits.
        fields.setComposerWhat(std::string());
        fields.setComposerHow(std::string());
        fields.setComposerWhy(std::string());
        store.navigation().setActiveSubScene(StudioSubScene::dispatchStream);
    });
}

} // namespace tavrix
