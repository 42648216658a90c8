/*
 * Draws a conversation page from the store's state and sends what the person does back to the
 * store. The constructor lays the widgets out once and connects the store's signals; the sync
 * methods then re-read the store and push its present state into those widgets, so repeating one
 * is harmless. Text goes the other way: typing, pills and handed-over prompts write the composer
 * draft into the store, and the draft's change signal returns through syncComposer. syncExecuting
 * ends in syncComposer because the send and stop buttons depend on the run. The page's own state
 * is limited to view matters: input focus, the band shown and the draft a notice belongs to.
 * Callbacks handed out hold the page by QPointer and test it before use.
 */
#include "app/studio/conversation/StudioDeliberationView.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/TavrixConnotationEngine.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/conversation/StudioComposerTextInput.hpp"
#include "app/studio/conversation/StudioConversationModel.hpp"
#include "app/studio/conversation/StudioExecutionApprovalView.hpp"
#include "app/studio/conversation/StudioSkillSelectionStrip.hpp"
#include "app/studio/conversation/StudioTurnListView.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStyle>
#include <QTextCursor>
#include <QVBoxLayout>

namespace tavrix {

namespace {

namespace Palette = TavrixDesign::Palette;

// HexArgb puts the alpha first, a form Qt style sheets accept, so translucent tints survive the
// trip through text. The opaque green below becomes "#ff34c759".
QString deliberationViewCss(const QColor& color) { return color.name(QColor::HexArgb); }

// The colour is taken by value, so tinting one of the shared constants below leaves the constant
// itself opaque.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// These state tones are shared: green marks a succeeded badge and the mitigations, orange any
// other badge and the risk box, red the risk bullets.
const QColor green(52, 199, 89);
const QColor orange(255, 149, 0);
const QColor red(255, 59, 48);

// The parent owns the label, but the caller still has to place it in a layout. Wrapping is on by
// default, and a caller that needs the text's full width on one line turns it off. A later
// setStyleSheet replaces this sheet whole, so such a caller must state the text colour again, as
// the bubble and the chips do.
QLabel* label(const QString& content, qreal size, QFont::Weight weight, const QColor& color, QWidget* parent) {
    auto* made = new QLabel(content, parent);
    made->setFont(TavrixTypography::font(size, weight));
    made->setWordWrap(true);
    made->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(deliberationViewCss(color)));
    return made;
}

// A flat button with its own colours and corners.
QPushButton* plain(const QString& title, qreal size, const QColor& background, const QColor& foreground, int radius,
                   QWidget* parent, const QColor& outline = QColor()) {
    auto* button = new QPushButton(title, parent);
    button->setFont(TavrixTypography::font(size, QFont::Medium));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // An outline left at its default is an invalid QColor and gives "border: none"; a valid one
    // gives a one-pixel solid line. Testing isValid() keeps a missing outline from being drawn as
    // black.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border-radius: %3px; padding: 3px 8px; "
                       "border: %4; }")
            .arg(deliberationViewCss(background), deliberationViewCss(foreground), QString::number(radius),
                 outline.isValid() ? QStringLiteral("1px solid ") + deliberationViewCss(outline)
                                   : QStringLiteral("none")));
    return button;
}

} // namespace

UserTurnBubble::UserTurnBubble(const StudioTurn& turn, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // The stretch takes the spare width on the left and so pushes the bubble to the right edge.
    row->addStretch(1);
    auto* bubble = label(StudioViewKit::text(turn.text), 12.5, QFont::Normal, Qt::white, this);
    bubble->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The cap works with the label's word wrap: longer text grows downwards instead of across the
    // whole page.
    bubble->setMaximumWidth(520);
    bubble->setStyleSheet(QStringLiteral("color: white; background: %1; border-radius: 12px; padding: 9px 14px;")
                              .arg(deliberationViewCss(Palette::actionPrimary())));
    row->addWidget(bubble, 0, Qt::AlignRight);
}

// The match is exact and case-sensitive: "failed" is translated, while "Failed" would fall through
// to the last line and be shown untranslated.
QString AssistantTurnCard::executionLabel(const std::string& word) {
    if (word == "succeeded") return QStringLiteral("응답 수신");
    if (word == "blocked") return QStringLiteral("실행하지 않음");
    if (word == "unavailable") return QStringLiteral("CLI 연결 없음");
    if (word == "failed") return QStringLiteral("실행 실패");
    if (word == "timed_out") return QStringLiteral("시간 초과");
    if (word == "cancelled") return QStringLiteral("실행 취소");
    return StudioViewKit::text(word);
}

// The turn's texts are copied into labels here and the card keeps no link to the turn, so a turn
// that changes later needs a new card.
AssistantTurnCard::AssistantTurnCard(const StudioTurn& turn, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("tavrix.studio.deliberation.card"));
    setMaximumWidth(680);
    // The object-name selector keeps the background and border on the card itself; a sheet without
    // a selector would reach the child labels too. The dots in the name are escaped because a bare
    // dot in a selector starts a class match.
    setStyleSheet(QStringLiteral("#tavrix\\.studio\\.deliberation\\.card { background: %1; border: 1px solid %2; "
                                 "border-radius: 10px; }")
                      .arg(deliberationViewCss(Palette::paper()), deliberationViewCss(Palette::borderSubtle())));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(8);
    // The rationale and the gate badge live inside this row, so a turn without a route target
    // shows neither, even when it has those values.
    if (turn.routeTarget) {
        auto* route = new QHBoxLayout;
        route->setSpacing(6);
        route->addWidget(label(QStringLiteral("🎯 ") + StudioViewKit::text(*turn.routeTarget), 10.5, QFont::Bold,
                               Palette::actionPrimary(), this));
        if (turn.routeRationale)
            route->addWidget(label(QStringLiteral("· ") + StudioViewKit::text(*turn.routeRationale), 10, QFont::Normal,
                                   Palette::textMuted(), this));
        route->addStretch(1);
        if (turn.gateStep) {
            // Green is for "succeeded" alone. Every other word, including "failed" and words
            // executionLabel does not know, gets orange.
            const QColor tone = *turn.gateStep == "succeeded" ? green : orange;
            auto* badge = new QLabel(executionLabel(*turn.gateStep), this);
            badge->setObjectName(QString::fromLatin1(badgeIdentifier));
            badge->setFont(TavrixTypography::font(9, QFont::Bold, TavrixTypography::Design::monospaced));
            badge->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 3px; padding: 1px 5px;")
                                     .arg(deliberationViewCss(tone), deliberationViewCss(withAlpha(tone, 0.12))));
            route->addWidget(badge);
        }
        column->addLayout(route);
    }
    // This line is present on every card: without a fact summary it says that no verification
    // record exists, so a missing check is not mistaken for a passed one.
    auto* verification =
        label(turn.dpeFactSummary ? StudioViewKit::text(*turn.dpeFactSummary) : QString::fromUtf8(noVerificationText),
              10, QFont::Normal, Palette::textMuted(), this);
    verification->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(verification);
    auto* body = label(StudioViewKit::text(turn.text), 12, QFont::Normal, Palette::textPrimary(), this);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(body);

    // Both tests are needed: the list may be absent, or present but empty, and either way no empty
    // box should appear. Mitigations are listed inside this box, so they show when there is at
    // least one blindspot.
    if (turn.adversarialBlindspots && !turn.adversarialBlindspots->empty()) {
        auto* risk = new QFrame(this);
        risk->setObjectName(QStringLiteral("tavrix.studio.deliberation.risk"));
        risk->setStyleSheet(
            QStringLiteral("#tavrix\\.studio\\.deliberation\\.risk { background: %1; border: 1px solid %2; "
                           "border-radius: 6px; }")
                .arg(deliberationViewCss(withAlpha(orange, 0.06)), deliberationViewCss(withAlpha(orange, 0.2))));
        auto* riskColumn = new QVBoxLayout(risk);
        riskColumn->setContentsMargins(8, 8, 8, 8);
        riskColumn->setSpacing(4);
        riskColumn->addWidget(label(QStringLiteral("확인할 위험"), 10, QFont::Bold, QColor(185, 28, 28), risk));
        // Captures by reference are fine because the lambda is used just within this block. The
        // mark is aligned to the top so that it stays beside the first line when the content
        // wraps.
        auto line = [&](const QString& mark, const QColor& markColor, const QString& content, QFont::Weight weight,
                        const QColor& color) {
            auto* row = new QHBoxLayout;
            row->setSpacing(4);
            row->addWidget(label(mark, 9, QFont::Normal, markColor, risk), 0, Qt::AlignTop);
            row->addWidget(label(content, 10, weight, color, risk), 1);
            riskColumn->addLayout(row);
        };
        for (const auto& spot : *turn.adversarialBlindspots)
            line(QStringLiteral("•"), red, QStringLiteral("잠재 위험: ") + StudioViewKit::text(spot), QFont::Normal,
                 Palette::textSecondary());
        if (turn.adversarialMitigations)
            for (const auto& mitigation : *turn.adversarialMitigations)
                line(QStringLiteral("✓"), green, QStringLiteral("방어 조치: ") + StudioViewKit::text(mitigation),
                     QFont::Medium, QColor(5, 150, 105));
        column->addWidget(risk);
    }
    if (turn.selfHealingRemediations && !turn.selfHealingRemediations->empty()) {
        column->addWidget(label(QStringLiteral("다음 제안"), 10, QFont::Bold, Palette::actionPrimary(), this));
        auto* chips = new QHBoxLayout;
        chips->setSpacing(4);
        for (const auto& remedy : *turn.selfHealingRemediations) {
            auto* chip = label(QStringLiteral("▶ ") + StudioViewKit::text(remedy), 9.5, QFont::Medium,
                               Palette::textPrimary(), this);
            // A wrapping label would let the row squeeze the chips into narrow columns; without
            // wrapping each keeps its text on one line. Chips are plain labels with no click
            // handler.
            chip->setWordWrap(false);
            chip->setStyleSheet(
                QStringLiteral("color: %1; background: %2; border-radius: 4px; padding: 2px 6px;")
                    .arg(deliberationViewCss(Palette::textPrimary()), deliberationViewCss(Palette::layerBackground())));
            chips->addWidget(chip);
        }
        chips->addStretch(1);
        column->addLayout(chips);
    }
}

StudioDeliberationView::StudioDeliberationView(TavrixStudioStore& store, TavrixConnotationEngine& connotationEngine,
                                               QWidget* parent)
    : QWidget(parent), store_(&store), connotationEngine_(connotationEngine) {
    applyStudioAccessibility(this, {QString::fromLatin1(identifier), QStringLiteral("대화")});
    // The band widgets are built on this model by reference, so it must exist before the first
    // syncBand and outlive the band; the destructor takes care of the second part.
    conversationModel_ = new StudioStoreConversationModel(store, {}, this);
    // A plain QWidget subclass does not paint a style sheet background by itself, so the page
    // colour goes through the palette and auto-fill instead.
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Palette::rootBackground());
    setPalette(colours);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    auto* header = new QFrame(this);
    header->setObjectName(QStringLiteral("tavrix.studio.deliberation.header"));
    header->setStyleSheet(
        QStringLiteral("#tavrix\\.studio\\.deliberation\\.header { background: %1; border-bottom: 1px "
                       "solid %2; }")
            .arg(deliberationViewCss(Palette::paper()), deliberationViewCss(Palette::borderSubtle())));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 10, 16, 10);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = label(QStringLiteral("대화"), 13, QFont::Bold, Palette::textPrimary(), header);
    title->setFont(TavrixTypography::font(13, QFont::Bold, TavrixTypography::Design::serif));
    titles->addWidget(title);
    auto* subtitle = label(QStringLiteral("요청을 보내고 응답과 실행 상태를 확인합니다."), 10.5, QFont::Normal,
                           Palette::textMuted(), header);
    subtitle->setWordWrap(false);
    titles->addWidget(subtitle);
    headerRow->addLayout(titles);
    headerRow->addStretch(1);
    auto* newSession =
        plain(QStringLiteral("새 세션"), 11, Palette::layerBackground(), Palette::textSecondary(), 5, header);
    applyStudioAccessibility(newSession, {QString::fromLatin1(newSessionIdentifier), QStringLiteral("새 세션")});
    connect(newSession, &QPushButton::clicked, this, [this] {
        if (store_) store_->clearChat();
    });
    headerRow->addWidget(newSession);
    column->addWidget(header);

    // Conversation: only the turns near the visible part are built.
    list_ = new StudioTurnListView(
        [](const StudioTurn& turn, QWidget* viewport) -> QWidget* {
            // Each row is parented to the viewport passed in, not to the page, and the factory
            // captures nothing, so it depends on the turn alone.
            if (turn.isUser) return new UserTurnBubble(turn, viewport);
            return new AssistantTurnCard(turn, viewport);
        },
        {QWIDGETSIZE_MAX, 16, 16, 16}, this);
    applyStudioAccessibility(list_, {QStringLiteral("tavrix.studio.deliberation.turns"), QStringLiteral("대화")});
    progress_ = new QWidget(list_);
    progress_->setObjectName(QString::fromLatin1(progressIdentifier));
    auto* progressRow = new QHBoxLayout(progress_);
    progressRow->setContentsMargins(16, 8, 16, 8);
    progressRow->setSpacing(8);
    auto* spinner = new QProgressBar(progress_);
    // An equal minimum and maximum of zero turns the bar into Qt's busy indicator, as the run
    // reports no percentage here.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(28, 8);
    progressRow->addWidget(spinner);
    progressLabel_ = label(QString(), 11, QFont::Normal, Palette::textMuted(), progress_);
    progressRow->addWidget(progressLabel_, 1);
    list_->setFooter(progress_);
    column->addWidget(list_, 1);

    // Quick command pills, each at its full width: on a narrow window the row scrolls sideways
    // instead of squeezing them.
    auto* pillScroll = new QScrollArea(this);
    pillScroll->setObjectName(QStringLiteral("tavrix.studio.deliberation.pills"));
    pillScroll->setFrameShape(QFrame::NoFrame);
    // The strip fills the viewport when there is room; when the fixed-size pills need more width
    // than that, their minimum wins and the area scrolls.
    pillScroll->setWidgetResizable(true);
    pillScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pillScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    pillScroll->viewport()->setAutoFillBackground(false);
    auto* pillStrip = new QWidget(pillScroll);
    pillStrip->setAutoFillBackground(false);
    auto* pillRow = new QHBoxLayout(pillStrip);
    pillRow->setContentsMargins(16, 6, 16, 6);
    pillRow->setSpacing(6);
    for (const auto& pill : pills) {
        auto* button = plain(QString::fromUtf8(pill.title), 10.5, Palette::paper(), Palette::textSecondary(), 12,
                             pillStrip, Palette::borderSubtle());
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // The command keeps its trailing space for the draft and is captured by value, since the
        // button's handler runs long after this loop has ended.
        const QString command = QString::fromUtf8(pill.command);
        // The slash and the trailing space are dropped for the name: "/audit " gives
        // "tavrix.studio.deliberation.pill.audit".
        button->setObjectName(QString::fromLatin1(pillIdentifierPrefix) + command.mid(1).trimmed());
        connect(button, &QPushButton::clicked, this, [this, command] {
            if (!store_) return;
            // The order matters. The draft is stored first, then the focus wish is set, and
            // syncComposer puts both into the input. The call is made by hand because
            // isInputFocused_ is a plain field that signals nothing. Moving the cursor comes last,
            // as it has to act on the new text.
            store_->conversations().setComposerDraft(command.toStdString());
            isInputFocused_ = true;
            syncComposer();
            // Typing goes on after the command word.
            input_->moveCursor(QTextCursor::End);
        });
        pillRow->addWidget(button);
    }
    pillRow->addStretch(1);
    pillScroll->setWidget(pillStrip);
    // Measured after all pills are in, since the hint depends on them. Room for a scroll bar is
    // added at all times, so one appearing on a narrow window does not cover the pills.
    pillScroll->setFixedHeight(pillStrip->sizeHint().height() + style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    column->addWidget(pillScroll);

    // Starts empty and holds the place between pills and composer; syncBand puts its widget here,
    // so a band can come and go without rebuilding the page.
    bandSlot_ = new QVBoxLayout;
    bandSlot_->setContentsMargins(16, 0, 16, 8);
    column->addLayout(bandSlot_);

    // Composer.
    auto* composerFrame = new QVBoxLayout;
    composerFrame->setContentsMargins(16, 0, 16, 12);
    composer_ = new QFrame(this);
    composer_->setObjectName(QStringLiteral("tavrix.studio.deliberation.composer"));
    auto* composerRow = new QHBoxLayout(composer_);
    composerRow->setContentsMargins(14, 8, 14, 8);
    composerRow->setSpacing(8);
    input_ = new StudioComposerTextInput(composer_);
    // One line tall at rest: a scroll bar would crowd it; longer text still scrolls by keys.
    input_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    composerRow->addWidget(input_, 1);
    stop_ = new QPushButton(QStringLiteral("중단"), composer_);
    applyStudioAccessibility(stop_, {QString::fromLatin1(stopIdentifier), QStringLiteral("현재 AI 실행 중단")});
    connect(stop_, &QPushButton::clicked, this, [this] {
        if (store_) store_->execution().cancelExecution();
    });
    composerRow->addWidget(stop_);
    send_ = new QPushButton(QStringLiteral("↑ 실행"), composer_);
    applyStudioAccessibility(send_, {QString::fromLatin1(sendIdentifier), QStringLiteral("실행")});
    send_->setFont(TavrixTypography::font(11.5, QFont::Bold));
    send_->setFlat(true);
    connect(send_, &QPushButton::clicked, this, &StudioDeliberationView::submit);
    composerRow->addWidget(send_);
    composerFrame->addWidget(composer_);
    // A refused paste is told here, under the composer, until the draft changes.
    inputNotice_ = label(QString(), 11, QFont::Normal, Palette::textSecondary(), this);
    inputNotice_->setObjectName(QStringLiteral("tavrix.studio.deliberation.input-notice"));
    inputNotice_->setWordWrap(true);
    inputNotice_->hide();
    composerFrame->addWidget(inputNotice_);
    column->addLayout(composerFrame);

    // Ctrl+Return on this page only, so it never reaches another page's composer.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Return and the keypad's Enter are different keys in Qt, so each needs its own shortcut.
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            // A shortcut bypasses the button's disabled state and submit() does not look at it, so
            // the test here keeps the keys in line with the button: nothing is sent for a blank
            // draft, during a run or while an approval is pending.
            if (send_->isEnabled()) submit();
        });
    }

    connect(&store, &TavrixStudioStore::turnsChanged, this, &StudioDeliberationView::syncTurns);
    connect(&store.execution(), &StudioExecution::isExecutingChanged, this, &StudioDeliberationView::syncExecuting);
    // A pending approval changes the progress text, the send button and the band. syncExecuting
    // covers the first two, through syncComposer, and syncBand the third.
    connect(&store.execution(), &StudioExecution::pendingExecutionApprovalChanged, this, [this] {
        syncExecuting();
        syncBand();
    });
    connect(&store.conversations(), &StudioConversations::selectedSkillBindingChanged, this,
            &StudioDeliberationView::syncBand);
    connect(&store.conversations(), &StudioConversations::composerDraftChanged, this,
            &StudioDeliberationView::syncComposer);
    connect(&store.conversations(), &StudioConversations::promptDraftChanged, this,
            &StudioDeliberationView::consumePromptDraft);
    // Another session can bring another draft and changes the undo scope, both of which
    // syncComposer reads.
    connect(&store.conversations(), &StudioConversations::activeChatSessionIdChanged, this,
            &StudioDeliberationView::syncComposer);
    // Signals report later changes, so the state already in the store is read once here. The
    // prompt draft is consumed before the last syncComposer, which then shows the composer with it
    // in place.
    syncTurns();
    syncExecuting();
    syncBand();
    consumePromptDraft();
    syncComposer();
}

StudioDeliberationView::~StudioDeliberationView() {
    // Detached while the page's members still exist, because the input holds callbacks that lead
    // back to this page.
    if (input_) input_->detach();
    // The band refers to the model, so it has to go first. Left to the base destructor, children
    // are deleted in the order they were added, which would take the model before the band.
    // Deleting a null band does nothing.
    delete band_.data();
    delete conversationModel_;
}

void StudioDeliberationView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Besides the change signal, each showing checks for a waiting prompt. With none waiting it
    // returns at once, so showing the page again leaves the draft alone.
    consumePromptDraft();
}

QString StudioDeliberationView::progressText() const { return progressLabel_->text(); }

std::vector<QWidget*> StudioDeliberationView::turnWidgets() const { return list_->liveRows(); }

void StudioDeliberationView::submit() {
    if (!store_) return;
    // The callback may run when the page is already gone, so it captures this pointer by value
    // rather than the raw page.
    QPointer<StudioDeliberationView> page(this);
    store_->enqueueComposerSubmission([page](const std::string& accepted) {
        if (!page) return;
        // The scan uses the accepted text passed in, not the draft, which may have moved on by
        // then. The page is tested again afterwards in case the scan led to its deletion. The
        // engine is held by reference and must outlive the page.
        page->connotationEngine_.scanTextAndExtractAll(accepted, std::string());
        if (!page) return;
        page->isInputFocused_ = true;
        page->syncComposer();
    });
}

void StudioDeliberationView::consumePromptDraft() {
    // The empty test also ends the recursion: clearing the prompt draft below can signal a change,
    // which calls this method again and stops here.
    if (!store_ || store_->conversations().promptDraft().empty()) return;
    // Copied before it is cleared, so the text is not lost. Clearing makes the handover happen
    // once: a prompt "/heal " moves to the composer, and if the person extends it to "/heal now",
    // the next showing does not overwrite that. The store is tested again because listeners run in
    // between.
    store_->conversations().setComposerDraft(store_->conversations().promptDraft());
    if (store_) store_->conversations().setPromptDraft(std::string());
}

void StudioDeliberationView::syncTurns() {
    if (!store_) return;
    // A change in the number of turns brings the last one to the bottom edge.
    list_->setTurns(store_->sharedTurns());
}

void StudioDeliberationView::syncExecuting() {
    if (!store_) return;
    const bool executing = store_->execution().isExecuting();
    // Read before the footer changes, as it is the record of the previous state. False to true is
    // a start: the row is shown and scrolled to. True to true, such as an approval arriving
    // mid-run, changes the text without scrolling. True to false hides the row.
    const bool wasShown = list_->isFooterShown();
    // Set before the row is shown, so that it does not appear with the previous run's text.
    progressLabel_->setText(
        QString::fromUtf8(store_->execution().pendingExecutionApproval() ? awaitingApprovalText : workingText));
    if (executing != wasShown) list_->setFooterShown(executing);
    // A task starting brings the progress row to the bottom edge; one ending does not scroll.
    if (executing && !wasShown) list_->scrollToEnd();
    syncComposer();
}

void StudioDeliberationView::syncBand() {
    if (!store_) return;
    // An approval outranks an attached skill. With a skill attached the kind is 2; an approval
    // arriving makes it 1 and replaces the strip; once it is settled, a binding still present
    // brings back 2 with a new strip.
    const int wanted = store_->execution().pendingExecutionApproval()   ? 1
                       : store_->conversations().selectedSkillBinding() ? 2
                                                                        : 0;
    // An unchanged kind keeps the existing widget and whatever state it holds. The extra test on
    // band_ rebuilds it if the widget was destroyed elsewhere, since the QPointer is then null
    // while the kind still says 1 or 2.
    if (wanted == bandKind_ && (wanted == 0 || band_)) return;
    if (auto* old = band_.data()) {
        // The deletion is deferred because this can be running inside a click on the band itself.
        // Hiding it at once keeps the old band from showing beside the new one until the event
        // loop deletes it.
        band_ = nullptr;
        old->hide();
        old->deleteLater();
    }
    bandKind_ = wanted;
    if (wanted == 1) band_ = new StudioExecutionApprovalView(*conversationModel_, this);
    if (wanted == 2) band_ = new StudioSkillSelectionStrip(*conversationModel_, this);
    if (band_) bandSlot_->addWidget(band_);
}

void StudioDeliberationView::syncComposer() {
    if (!store_ || !input_) return;
    // The notice stays as long as the draft equals the one it was given for. With "abc" in the
    // draft, syncs caused by focus or a run leave it up; typing "d" makes the draft "abcd" and
    // hides it.
    if (noticeDraft_ && *noticeDraft_ != store_->conversations().composerDraft()) {
        noticeDraft_.reset();
        inputNotice_->hide();
    }
    QPointer<StudioDeliberationView> page(this);
    StudioComposerTextInput::Input input;
    input.text = StudioViewKit::text(store_->conversations().composerDraft());
    // Typed text goes to the store alone; the input is brought in line when the draft's change
    // signal leads back here.
    input.setText = [page](const QString& typed) {
        if (page && page->store_) page->store_->conversations().setComposerDraft(typed.toStdString());
    };
    input.isFocused = isInputFocused_;
    input.setFocused = [page](bool focused) {
        if (!page) return;
        // The flag is stored before the sync, which reads it for both the input and the composer's
        // border.
        page->isInputFocused_ = focused;
        page->syncComposer();
    };
    input.placeholder = QStringLiteral("요청을 입력하세요.");
    input.identifier = QString::fromLatin1(draftIdentifier);
    input.singleLine = true;
    input.onSubmit = [page] {
        if (page) page->submit();
    };
    // Undo is scoped to the active session's id, so switching conversations switches scope; with
    // no active session the fixed word "unbound" stands in.
    input.undoScope = StudioViewKit::text(store_->conversations().activeChatSessionId().value_or("unbound"));
    input.onNotice = [page](const QString& notice) {
        if (!page || !page->store_) return;
        page->inputNotice_->setText(notice);
        page->inputNotice_->show();
        page->noticeDraft_ = page->store_->conversations().composerDraft();
    };
    input_->apply(input, true);

    // Spaces and line breaks alone do not count as text, so a draft of " \n" leaves sending
    // disabled, while a pill's "/audit " trims to "/audit" and enables it.
    const bool hasText = !unicode::trimWhiteSpaceAndNewlines(store_->conversations().composerDraft()).empty();
    const bool executing = store_->execution().isExecuting();
    stop_->setVisible(executing);
    // All three conditions must hold: no run, no pending approval and some text. Each has a signal
    // that leads to this method, so the button follows whichever changes.
    send_->setEnabled(!executing && !store_->execution().pendingExecutionApproval() && hasText);
    // The colours follow the text alone, so a draft written during a run keeps the accent colour
    // while the button is disabled.
    send_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 14px; padding: 6px 12px; }")
            .arg(deliberationViewCss(hasText ? Palette::actionPrimary() : Palette::layerBackground()),
                 deliberationViewCss(hasText ? QColor(Qt::white) : Palette::textMuted())));
    composer_->setStyleSheet(
        QStringLiteral("#tavrix\\.studio\\.deliberation\\.composer { background: %1; border-radius: 20px; border: %2px "
                       "solid %3; }")
            .arg(deliberationViewCss(Palette::paper()), isInputFocused_ ? QStringLiteral("1.5") : QStringLiteral("1"),
                 deliberationViewCss(isInputFocused_ ? Palette::actionPrimary() : Palette::borderSubtle())));
}

} // namespace tavrix
