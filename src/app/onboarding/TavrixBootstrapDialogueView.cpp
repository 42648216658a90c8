/*
 * Builds the onboarding window as a chat: a header with stage dots, a scrolling column of message
 * bubbles and a status bar with an entry button. A BootstrapDialogueController holds the messages
 * and the current stage; its messageAppended signal leads to new bubbles and its changed signal to
 * refreshed controls. Clicks go back to the controller, so the widgets decide nothing themselves.
 * The controller is started on the first show, after its signals are connected. Finishing records
 * the completion flag, then runs the caller's callback, and the outer onboarding widget also emits
 * a signal.
 */
#include "app/onboarding/TavrixBootstrapDialogueView.hpp"

#include "app/base/TavrixUserDefaults.hpp"
#include "app/design/AccessibleActionButton.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixIcons.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/ShownLog.hpp"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <spdlog/spdlog.h>

namespace tavrix {

namespace Palette = TavrixDesign::Palette;
using BootstrapDialogueViewKind = BootstrapCardType::Kind;

namespace {

using Stage = BootstrapDialogueStage;

// Order matters twice: the constructor makes one header dot per entry, and refreshControls pairs
// dots_[index] with stages[index] to colour it. A reordered entry moves its dot in the header.
constexpr std::array<Stage, BootstrapDialogueController::stageCount> stages = {
    Stage::welcome, Stage::permissions, Stage::hosts, Stage::ontology, Stage::ready};

// Prefixes the view's identifier and a dot, so "title" becomes identifier + ".title". Child
// widgets get these object names, which lets them be found by name; the text must be Latin-1.
QString bootstrapDialogueViewName(const char* item) {
    return QString::fromLatin1(TavrixBootstrapDialogueView::identifier) + QLatin1Char('.') + QLatin1String(item);
}

// Formats a colour for a style sheet, with red, green and blue as 0 to 255 and alpha as a fraction
// with three decimals: an alpha of 0.4 is written "0.400". QString::number ignores the user's
// locale, so the decimal separator stays a point and cannot be taken for another comma in the
// list.
QString bootstrapDialogueViewCss(const QColor& color) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}

// Replaces the alpha instead of multiplying it: a colour already at 0.6 given 0.4 ends at 0.4, not
// 0.24. The colour is taken by value, so the caller's stays unchanged.
QColor withOpacity(QColor color, qreal opacity) {
    color.setAlphaF(opacity);
    return color;
}

// A plain child widget does not paint its own background by default, so the palette colour alone
// would stay invisible; auto-fill makes Qt paint the Window role before the widget draws.
void fill(QWidget* widget, const QColor& color) {
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
}

// Returns a label without a parent; the caller has to put it in a layout that belongs to a widget,
// which then takes ownership. Without an item name the object name stays empty. The colour goes in
// through the palette, so a style sheet set later for a background can leave the text colour
// alone.
QLabel* bootstrapDialogueViewLabel(const QString& text, const QFont& font, const QColor& color,
                                   const char* item = nullptr) {
    auto* result = new QLabel(text);
    if (item) result->setObjectName(bootstrapDialogueViewName(item));
    result->setFont(font);
    QPalette palette = result->palette();
    palette.setColor(QPalette::WindowText, color);
    result->setPalette(palette);
    return result;
}

QFrame* line() {
    auto* result = new QFrame;
    result->setFixedHeight(1);
    fill(result, Palette::borderSubtle());
    return result;
}

// A rounded, outlined panel; only the frame itself takes the style.
QFrame* panel(const QColor& background, int radius) {
    auto* frame = new QFrame;
    // QLabel derives from QFrame, so a bare QFrame selector would also draw the border around
    // every label inside the panel. The property narrows the rule to the panel, and it is set
    // before the style sheet because Qt does not restyle a widget by itself when a dynamic
    // property changes.
    frame->setProperty("tavrixPanel", true);
    frame->setStyleSheet(
        QStringLiteral("QFrame[tavrixPanel=\"true\"] { background: %1; border: 1px solid %2; "
                       "border-radius: %3px; }")
            .arg(bootstrapDialogueViewCss(background), bootstrapDialogueViewCss(Palette::borderSubtle()))
            .arg(radius));
    return frame;
}

// Shows the tinted icon, or the fallback text in the same colour and size when no pixmap comes
// back. The symbol name is stored as a property in both cases, so the intended icon can still be
// read from the widget when the text stands in for it.
QLabel* symbol(const char* symbolName, const QColor& color, const QString& fallback, int size = 14) {
    auto* icon = new QLabel;
    icon->setProperty(TavrixIcons::symbolProperty, QString::fromLatin1(symbolName));
    const QPixmap pixmap = TavrixIcons::tinted(QString::fromLatin1(symbolName), color, size);
    if (!pixmap.isNull()) {
        icon->setPixmap(pixmap);
    } else {
        icon->setText(fallback);
        QPalette palette = icon->palette();
        palette.setColor(QPalette::WindowText, color);
        icon->setPalette(palette);
        icon->setFont(TavrixTypography::font(size, QFont::Bold));
    }
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    return icon;
}

// Makes a white-on-colour button whose disabled look is the same background at 0.4 alpha, so
// disabling it from refreshControls is visible without further styling. The action is moved into
// the button.
QPushButton* filledButton(const QString& title, const char* item, const QColor& background, QFont::Weight weight,
                          std::function<void()> action) {
    auto* button = new AccessibleActionButton(title, bootstrapDialogueViewName(item), true, false, std::move(action));
    button->setFont(TavrixTypography::font(TavrixTypography::captionSize + 1, weight));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 6px; "
                       "padding: 5px 10px; } QPushButton:disabled { background: %2; }")
            .arg(bootstrapDialogueViewCss(background), bootstrapDialogueViewCss(withOpacity(background, 0.4))));
    return button;
}

// One progress dot of the header.
class StageDot : public QWidget {
  public:
    // The fixed 8 by 8 size makes the ellipse drawn in paintEvent a circle, as it fills the whole
    // rectangle.
    explicit StageDot(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(8, 8); }
    void setColor(const QColor& color) {
        // The property is the only place the colour is kept: paintEvent reads it back, and it can
        // be inspected from outside through the object name. Setting a property does not repaint
        // the widget, hence the update call.
        setProperty("indicatorColor", color);
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(property("indicatorColor").value<QColor>());
        painter.drawEllipse(rect());
    }
};

} // namespace

// --- dialogue view ------------------------------------------------------------------------------

QString TavrixBootstrapDialogueView::statusText(const QString& status, const QString& category) {
    // The category matters only for PASS: with "보안" the text says the item is not needed on Linux,
    // while any other category reads as passed.
    if (status == QStringLiteral("PASS")) {
        return category == QStringLiteral("보안") ? QStringLiteral("Linux에서는 필요 없음") : QStringLiteral("통과");
    }
    if (status == QStringLiteral("HOLD")) return QStringLiteral("확인 중");
    if (status == QStringLiteral("DIRECTORY_OBSERVED")) return QStringLiteral("폴더 있음");
    if (status == QStringLiteral("UNVERIFIED")) return QStringLiteral("확인하지 않음");
    if (status == QStringLiteral("DETECTED")) return QStringLiteral("설치 확인");
    if (status == QStringLiteral("NOT_DETECTED")) return QStringLiteral("찾지 못함");
    if (status == QStringLiteral("UNAVAILABLE")) return QStringLiteral("읽지 못함");
    if (status == QStringLiteral("FAILED")) return QStringLiteral("설치 실패");
    if (status == QStringLiteral("ACTIVATED")) return QStringLiteral("설치됨");
    // An unknown code is shown as it came, so a new status stays visible even before it has a
    // translation here.
    return status;
}

// `defaults` is kept by reference in the completion callback, so it must outlive this view and its
// controller. Widgets are created before the signals are connected and before the closing
// refreshControls call, because that method uses the dots, the processing line, the status text
// and the entry button without null checks.
TavrixBootstrapDialogueView::TavrixBootstrapDialogueView(std::function<void()> onReadyForToday,
                                                         TavrixUserDefaults& defaults,
                                                         BootstrapDialogueController::Inspections inspections,
                                                         QWidget* parent)
    : QWidget(parent) {
    setObjectName(QString::fromLatin1(identifier));
    setAccessibleName(QStringLiteral("Tavrix 부트스트래핑 대화"));
    fill(this, Palette::rootBackground());

    controller_ = new BootstrapDialogueController(
        std::move(inspections),
        [&defaults, onReadyForToday = std::move(onReadyForToday)] {
            try {
                // A failure to store the flag is logged and goes no further, so the person still
                // gets into the studio; the callback below runs either way.
                defaults.setBool(onboardingCompleteKey, true);
            } catch (const std::exception& error) {
                spdlog::warn("[Tavrix] onboarding completion was not recorded: {}", error.what());
            }
            if (onReadyForToday) onReadyForToday();
        },
        this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header bar.
    auto* header = new QWidget;
    header->setObjectName(bootstrapDialogueViewName("header"));
    fill(header, Palette::paper());
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 12, 20, 12);
    headerRow->setSpacing(10);
    headerRow->addWidget(bootstrapDialogueViewLabel(QStringLiteral("⬡"), TavrixTypography::font(20, QFont::Bold),
                                                    Palette::actionPrimary()));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(bootstrapDialogueViewLabel(QStringLiteral("Tavrix 부트스트래핑 대화"),
                                                 TavrixTypography::font(14, QFont::Bold), Palette::textPrimary(),
                                                 "title"));
    titles->addWidget(bootstrapDialogueViewLabel(QStringLiteral("실행 환경 관찰 · 시스템 권한 · AI 호스트 설치 흔적"),
                                                 TavrixTypography::caption(), Palette::textSecondary(), "subtitle"));
    headerRow->addLayout(titles);
    headerRow->addStretch(1);
    auto* strip = panel(Palette::fieldBackground(), 8);
    strip->setObjectName(bootstrapDialogueViewName("stages"));
    auto* dotsRow = new QHBoxLayout(strip);
    dotsRow->setContentsMargins(10, 6, 10, 6);
    dotsRow->setSpacing(6);
    for (const Stage stage : stages) {
        auto* dot = new StageDot;
        // The name ends in the stage's raw value, giving each dot its own name, for example
        // identifier + ".stage." + rawValue(Stage::hosts).
        dot->setObjectName(bootstrapDialogueViewName("stage.") +
                           QLatin1String(BootstrapDialogueController::rawValue(stage)));
        // Kept in creation order, which is the order of `stages`; refreshControls relies on this
        // and on each entry being a StageDot when it casts.
        dots_.push_back(dot);
        dotsRow->addWidget(dot);
    }
    headerRow->addWidget(strip);
    layout->addWidget(header);
    layout->addWidget(line());

    // Conversation.
    scroll_ = new QScrollArea;
    scroll_->setObjectName(bootstrapDialogueViewName("conversation"));
    // The scroll area leaves the canvas size alone, because fitConversation sets both width and
    // height. With automatic resizing the two would compete.
    scroll_->setWidgetResizable(false);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setFrameShape(QFrame::NoFrame);
    auto* canvas = new QWidget;
    canvas_ = canvas;
    fill(canvas, Palette::rootBackground());
    auto* centring = new QHBoxLayout(canvas);
    centring->setContentsMargins(20, 20, 20, 20);
    auto* column = new QWidget;
    // On a wide window the bubbles stop growing at 860 pixels; the canvas around them still takes
    // the full viewport width.
    column->setMaximumWidth(860);
    conversation_ = new QVBoxLayout(column);
    conversation_->setContentsMargins(0, 0, 0, 0);
    conversation_->setSpacing(14);
    processing_ = new QWidget;
    processing_->setObjectName(bootstrapDialogueViewName("processing"));
    auto* processingRow = new QHBoxLayout(processing_);
    processingRow->setContentsMargins(46, 0, 0, 0);
    auto* busy = new QProgressBar;
    // Equal minimum and maximum of zero put the bar in Qt's busy mode, which shows activity
    // without a percentage.
    busy->setRange(0, 0);
    busy->setFixedSize(40, 6);
    busy->setTextVisible(false);
    processingRow->addWidget(busy);
    processingRow->addWidget(bootstrapDialogueViewLabel(QStringLiteral("설정을 바꾸지 않고 상태를 관찰하는 중…"),
                                                        TavrixTypography::caption(), Palette::textSecondary()));
    processingRow->addStretch(1);
    // The processing line and the stretch after it must stay the last two items of this layout,
    // since appendBubbles finds its insertion point by counting back two. Adding anything below
    // them means changing that number.
    conversation_->addWidget(processing_);
    conversation_->addStretch(1);
    centring->addStretch(0);
    centring->addWidget(column, 1);
    centring->addStretch(0);
    scroll_->setWidget(canvas);
    // Scrolling up by hand stops following the newest bubble; reaching the end resumes it.
    connect(scroll_->verticalScrollBar(), &QScrollBar::sliderMoved, this,
            [this](int value) { followNewest_ = value >= scroll_->verticalScrollBar()->maximum(); });
    // Both filters lead to fitConversation: the viewport reports a changed window size, the canvas
    // reports changed content. They are installed once scroll_ and canvas_ are set, as eventFilter
    // compares against both.
    scroll_->viewport()->installEventFilter(this);
    canvas_->installEventFilter(this);
    layout->addWidget(scroll_, 1);

    // Bottom status bar.
    layout->addWidget(line());
    auto* bottom = new QWidget;
    bottom->setObjectName(bootstrapDialogueViewName("statusBar"));
    fill(bottom, Palette::paper());
    auto* bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(20, 8, 20, 8);
    status_ = bootstrapDialogueViewLabel({}, TavrixTypography::caption(), Palette::textSecondary(), "status");
    bottomRow->addWidget(status_);
    bottomRow->addStretch(1);
    // Calls the same controller method as the button in the completion bubble, so both ways into
    // the studio take one path. refreshControls hides this button until entry is allowed.
    enter_ = new AccessibleActionButton(QStringLiteral("스튜디오 진입 ›"), bootstrapDialogueViewName("enter"), true,
                                        true, [this] { controller_->completeAndEnterStudio(); });
    enter_->setAccessibleName(QStringLiteral("스튜디오 진입"));
    enter_->setProperty(TavrixIcons::symbolProperty, QStringLiteral("chevron.right"));
    enter_->setFlat(true);
    enter_->setFont(TavrixTypography::font(TavrixTypography::bodySize, QFont::Bold));
    enter_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; }")
                              .arg(bootstrapDialogueViewCss(Palette::actionPrimary())));
    bottomRow->addWidget(enter_);
    layout->addWidget(bottom);

    connect(controller_, &BootstrapDialogueController::messageAppended, this,
            &TavrixBootstrapDialogueView::appendBubbles);
    connect(controller_, &BootstrapDialogueController::changed, this, &TavrixBootstrapDialogueView::refreshControls);
    // A permission changed in the system shows up when the person comes back.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // Only becoming active triggers the new reading; losing focus or being suspended does
        // nothing. The refresh concerns the permission state and does not move the dialogue on.
        if (state == Qt::ApplicationActive) controller_->permissionReadiness().refresh();
    });
    // Gives dots, status text and buttons their first values, as the controller is started later,
    // in showEvent, and has not signalled anything through this path yet.
    refreshControls();
}

// The current stage is checked first, then enum values are compared as integers, so the enum has
// to be declared in the order of progress. With hosts current, welcome and permissions get the
// pass colour, hosts the primary one, ontology and ready the border colour.
QColor TavrixBootstrapDialogueView::stageIndicatorColor(Stage stage) const {
    const auto current = controller_->currentStage();
    if (stage == current) return Palette::actionPrimary();
    return static_cast<int>(stage) < static_cast<int>(current) ? Palette::pass() : Palette::borderSubtle();
}

void TavrixBootstrapDialogueView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events come again whenever the window is hidden and reopened, but the dialogue must
    // begin once. The flag is set before start() so that a show event arriving during that call
    // cannot start it a second time.
    if (started_) return;
    started_ = true;
    controller_->start();
}

// Only watches: the result of the base class is returned, so the viewport and the canvas still
// handle their events as usual.
bool TavrixBootstrapDialogueView::eventFilter(QObject* watched, QEvent* event) {
    // New bubbles join the layout once they are shown, which asks for a new layout.
    if ((watched == scroll_->viewport() && event->type() == QEvent::Resize) ||
        (watched == canvas_ && event->type() == QEvent::LayoutRequest))
        fitConversation();
    return QWidget::eventFilter(watched, event);
}

// Sizes the canvas by hand: its width follows the viewport, and its height is what the wrapped
// texts need at that width. Runs after a resize, after a layout request and after new bubbles.
void TavrixBootstrapDialogueView::fitConversation() {
    const int width = scroll_->viewport()->width();
    auto* layout = canvas_->layout();
    // Applies pending layout changes first; otherwise the height below could be computed from
    // hints that do not yet include the latest bubble.
    layout->activate();
    // Wrapped labels get taller as the width shrinks, so the height has to be asked for this
    // width. The plain size hint serves only when nothing in the layout depends on width.
    const int needed =
        layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    // The canvas never gets shorter than the viewport: with 300 pixels needed in a 500 pixel
    // viewport it is 500 high, and the stretch at the end takes up the rest. With 1200 needed it
    // is 1200 and can be scrolled. The resize comes before the scroll below because the scroll
    // bar's maximum depends on it.
    canvas_->resize(width, std::max(needed, scroll_->viewport()->height()));
    // The newest bubble stays in view until the person scrolls elsewhere.
    if (followNewest_) scroll_->verticalScrollBar()->setValue(scroll_->verticalScrollBar()->maximum());
}

// Catches up with the controller's list instead of taking one message per signal. If two messages
// arrived before this runs, both are added in order; if none is new, the loop does nothing. It
// assumes that the list only grows at its end, since shownMessages_ is a position in it.
void TavrixBootstrapDialogueView::appendBubbles() {
    const auto& messages = controller_->messages();
    while (shownMessages_ < messages.size()) {
        // Bubbles go above the processing line and the closing stretch.
        auto* bubble = makeBubble(messages[shownMessages_]);
        // With no bubbles the layout holds two items, so the first goes to index 0; then there are
        // three and the next goes to index 1, which keeps the newest just above the processing
        // line.
        conversation_->insertWidget(conversation_->count() - 2, bubble);
        // Shown now, so the fitting below already counts it.
        bubble->show();
        ++shownMessages_;
    }
    // A new message brings the view back to the end, even if the person had scrolled up before.
    followNewest_ = true;
    fitConversation();
    // Needed after building bubbles: cards made in the loop start with their default state and
    // text, and get the right ones only here.
    refreshControls();
}

// Derives the state of the controls from the controller on each call and keeps nothing from the
// previous one, so it may be called at any time after construction and repeated without effect.
void TavrixBootstrapDialogueView::refreshControls() {
    for (std::size_t index = 0; index < dots_.size(); ++index)
        static_cast<StageDot*>(dots_[index])->setColor(stageIndicatorColor(stages[index]));
    const bool processing = controller_->isProcessing();
    processing_->setHidden(!processing);
    status_->setText(QStringLiteral("부트스트래핑 상태: ") +
                     BootstrapDialogueController::title(controller_->currentStage()));
    const bool canEnter = controller_->canEnterStudio();
    enter_->setVisible(canEnter);
    // Old permission cards stay in the conversation, so they are switched off once the dialogue
    // has left that stage, and also while the controller is busy. Disabling the card disables the
    // buttons inside it.
    const bool permissionsLive = !processing && controller_->currentStage() == Stage::permissions;
    for (const auto& card : permissionCards_)
        if (card) card->setEnabled(permissionsLive);
    // The install card comes after the start button: while the runtime is missing, the buttons
    // say so, so that starting is not taken for having installed it.
    const QString missing = controller_->isSDKRuntimeMissing() ? QString::fromUtf8(runtimeMissingSuffix) : QString();
    // The suffix goes between the title and the arrow in the visible text, while the accessible
    // name below has the suffix but no arrow. When the runtime is present the suffix is empty and
    // the plain title remains.
    enter_->setText(QStringLiteral("스튜디오 진입") + missing + QStringLiteral(" ›"));
    enter_->setAccessibleName(QStringLiteral("스튜디오 진입") + missing);
    // Each message with a completion action adds its own button, so all of them are updated;
    // entries whose button no longer exists are skipped.
    for (const auto& button : completionButtons_) {
        if (!button) continue;
        button->setEnabled(canEnter);
        button->setText(QStringLiteral("➜  Tavrix 스튜디오 시작하기") + missing);
        button->setAccessibleName(QStringLiteral("Tavrix 스튜디오 시작하기") + missing);
    }
    const bool canInstall = controller_->canInstallSDK();
    for (const auto& button : sdkInstallButtons_) {
        if (!button) continue;
        // Whether installing is allowed and whether it is running are separate questions to the
        // controller: the first sets the enabled state, the second only the text.
        button->setEnabled(canInstall);
        button->setText(controller_->isInstallingSDK() ? QStringLiteral("설치하는 중…")
                                                       : QStringLiteral("SDK 런타임 설치 승인"));
    }
}

// Turns one message into an avatar, a heading with a stage badge, the text and at most one card.
// The returned row has no parent; appendBubbles inserts it into the conversation, which then owns
// it.
QWidget* TavrixBootstrapDialogueView::makeBubble(const BootstrapDialogueMessage& message) {
    auto* row = new QWidget;
    row->setObjectName(bootstrapDialogueViewName("message"));
    // Id and stage are kept as properties because the bubbles share one object name and could not
    // be told apart by it.
    row->setProperty("messageId", message.id);
    row->setProperty("stage", QString::fromLatin1(BootstrapDialogueController::rawValue(message.stage)));
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(10);
    rowLayout->setAlignment(Qt::AlignTop);

    auto* avatar = bootstrapDialogueViewLabel(QStringLiteral("⬡"), TavrixTypography::font(15, QFont::Bold),
                                              Palette::actionPrimary());
    // The 17 pixel corner radius below is half of 34, which turns the square label into a circle;
    // change both together.
    avatar->setFixedSize(34, 34);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 17px; }")
                              .arg(bootstrapDialogueViewCss(withOpacity(Palette::actionPrimary(), 0.15))));
    rowLayout->addWidget(avatar, 0, Qt::AlignTop);

    auto* body = panel(Palette::paper(), 10);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(14, 12, 14, 12);
    bodyLayout->setSpacing(8);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(bootstrapDialogueViewLabel(QStringLiteral("Tavrix Substrate"),
                                                  TavrixTypography::font(12, QFont::Bold), Palette::textPrimary()));
    auto* badge =
        bootstrapDialogueViewLabel(BootstrapDialogueController::title(message.stage),
                                   TavrixTypography::font(10, QFont::DemiBold), Palette::actionPrimary(), "badge");
    badge->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 4px; padding: 1px 6px; }")
                             .arg(bootstrapDialogueViewCss(withOpacity(Palette::actionPrimary(), 0.12))));
    heading->addWidget(badge);
    heading->addStretch(1);
    bodyLayout->addLayout(heading);
    auto* text = bootstrapDialogueViewLabel(message.text, TavrixTypography::body(), Palette::textPrimary(), "text");
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bodyLayout->addWidget(text);
    // The card kind chooses what follows the text, and only the inspection and install cards take
    // data from the message. A kind not listed leaves the bubble with text alone. A new kind with
    // controls needs a case here and, if its state can change, a list that refreshControls goes
    // through.
    switch (message.cardType.kind) {
    case BootstrapDialogueViewKind::inspectionDetails:
        bodyLayout->addWidget(makeInspectionCard(message.cardType.items));
        break;
    case BootstrapDialogueViewKind::permissionAction:
        bodyLayout->addWidget(makePermissionCard());
        break;
    case BootstrapDialogueViewKind::completionAction:
        bodyLayout->addWidget(makeCompletionCard());
        break;
    case BootstrapDialogueViewKind::sdkInstallAction:
        bodyLayout->addWidget(makeSDKInstallCard(message.cardType.digest));
        break;
    }
    rowLayout->addWidget(body, 1);
    return row;
}

// Shows a snapshot: the rows are built from the items once and are not updated later. An empty
// list gives the heading with a count of 0 and no rows.
QWidget* TavrixBootstrapDialogueView::makeInspectionCard(const std::vector<SystemInspectionItem>& items) {
    auto* card = panel(withOpacity(Palette::layerBackground(), 0.6), 8);
    card->setObjectName(bootstrapDialogueViewName("inspection"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);
    auto* heading = new QHBoxLayout;
    heading->addWidget(bootstrapDialogueViewLabel(QStringLiteral("시스템 관찰 결과와 미확인 항목"),
                                                  TavrixTypography::font(11, QFont::Bold), Palette::actionPrimary()));
    heading->addStretch(1);
    heading->addWidget(bootstrapDialogueViewLabel(QString::number(items.size()) + QStringLiteral("개 항목"),
                                                  TavrixTypography::caption(), Palette::textMuted(),
                                                  "inspection.count"));
    layout->addLayout(heading);
    for (const auto& item : items) {
        auto* row = new QWidget;
        row->setObjectName(bootstrapDialogueViewName("inspection.item"));
        // The raw values are kept on the row, as the labels show them only joined or translated.
        row->setProperty("category", item.category);
        row->setProperty("target", item.target);
        row->setProperty("status", item.status);
        row->setProperty("isPassed", item.isPassed);
        // The row's ground follows the theme like the bubble around it, so the themed texts on it
        // read in the dark theme as in the light ones.
        const QColor ground = Palette::panelBackground();
        fill(row, ground);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(8, 6, 8, 6);
        rowLayout->setSpacing(8);
        // Colour and icon depend on isPassed alone, while the wording comes from the status code;
        // the two are read from separate fields of the item.
        const QColor tone = item.isPassed ? Palette::pass() : Palette::warn();
        rowLayout->addWidget(item.isPassed ? symbol("checkmark.circle.fill", tone, QStringLiteral("✓"))
                                           : symbol("exclamationmark.circle.fill", tone, QStringLiteral("!")),
                             0, Qt::AlignTop);
        auto* block = new QVBoxLayout;
        block->setSpacing(2);
        auto* first = new QHBoxLayout;
        auto* target = bootstrapDialogueViewLabel(QLatin1Char('[') + item.category + QStringLiteral("] ") + item.target,
                                                  TavrixTypography::font(11, QFont::DemiBold), Palette::textPrimary());
        target->setWordWrap(true);
        first->addWidget(target, 1);
        auto* status =
            bootstrapDialogueViewLabel(statusText(item.status, item.category), TavrixTypography::font(10, QFont::Bold),
                                       TavrixDesign::readableOn(tone, ground), "inspection.status");
        // The label shows translated wording, so the tooltip keeps the raw code, for instance
        // NOT_DETECTED behind "찾지 못함".
        status->setToolTip(item.status);
        first->addWidget(status);
        block->addLayout(first);
        auto* detail = bootstrapDialogueViewLabel(item.detail, TavrixTypography::caption(), Palette::textSecondary());
        detail->setWordWrap(true);
        block->addWidget(detail);
        rowLayout->addLayout(block, 1);
        layout->addWidget(row);
    }
    return card;
}

// The two request buttons go to the permission model, while rechecking and continuing without
// permissions go to the controller itself. The buttons have no enabled state of their own here;
// they follow the card's.
QWidget* TavrixBootstrapDialogueView::makePermissionCard() {
    auto* card = new QWidget;
    card->setObjectName(bootstrapDialogueViewName("permissionCard"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // The actions hold a guarded pointer that becomes null when the controller is destroyed, so a
    // click arriving after that does nothing.
    QPointer<BootstrapDialogueController> controller(controller_);
    auto* accessibility = filledButton(QStringLiteral("손쉬운 사용 권한 부여"), "permission.accessibility",
                                       Palette::actionPrimary(), QFont::Medium, [controller] {
                                           if (controller) controller->permissionReadiness().requestAccessibility();
                                       });
    accessibility->setProperty(TavrixIcons::symbolProperty, QStringLiteral("hand.raised.fill"));
    auto* screenCapture = filledButton(QStringLiteral("화면 기록 권한 부여"), "permission.screenCapture",
                                       Palette::actionPrimary(), QFont::Medium, [controller] {
                                           if (controller) controller->permissionReadiness().requestScreenCapture();
                                       });
    screenCapture->setProperty(TavrixIcons::symbolProperty, QStringLiteral("display"));
    auto* recheck = filledButton(QStringLiteral("권한 다시 확인"), "permission.recheck", Palette::pass(), QFont::Bold,
                                 [controller] {
                                     if (controller) controller->confirmPermissionsAndProceed();
                                 });
    recheck->setProperty(TavrixIcons::symbolProperty, QStringLiteral("checkmark.circle.fill"));
    buttons->addWidget(accessibility);
    buttons->addWidget(screenCapture);
    buttons->addWidget(recheck);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    auto* without = new AccessibleActionButton(
        QStringLiteral("권한 없이 계속"), bootstrapDialogueViewName("permission.continue"), true, false, [controller] {
            if (controller) controller->continueWithoutPermissions();
        });
    without->setFlat(true);
    QFont underlined = TavrixTypography::caption();
    underlined.setUnderline(true);
    without->setFont(underlined);
    without->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; background: transparent; text-align: left; }")
            .arg(bootstrapDialogueViewCss(Palette::textMuted())));
    layout->addWidget(without, 0, Qt::AlignLeft);
    // Registers the card so that refreshControls can switch it on and off; a card left out would
    // stay clickable after its stage has passed.
    permissionCards_.emplace_back(card);
    return card;
}

// Builds the start button inside a holder whose stretch keeps it at its natural width on the left.
// Title and accessible name are starting values that refreshControls rewrites with the runtime
// suffix, so a change of wording has to be made in both places.
QWidget* TavrixBootstrapDialogueView::makeCompletionCard() {
    QPointer<BootstrapDialogueController> controller(controller_);
    auto* button = filledButton(QStringLiteral("➜  Tavrix 스튜디오 시작하기"), "completion.enter",
                                Palette::actionPrimary(), QFont::Bold, [controller] {
                                    if (controller) controller->completeAndEnterStudio();
                                });
    button->setAccessibleName(QStringLiteral("Tavrix 스튜디오 시작하기"));
    button->setProperty(TavrixIcons::symbolProperty, QStringLiteral("arrow.right.circle.fill"));
    completionButtons_.emplace_back(button);
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(button);
    layout->addStretch(1);
    return holder;
}

// Shows the digest carried by the message next to the approval button, so the person can see it
// before approving. The digest is for display: the click passes no value to the controller.
QWidget* TavrixBootstrapDialogueView::makeSDKInstallCard(const QString& digest) {
    auto* card = panel(withOpacity(Palette::layerBackground(), 0.6), 8);
    card->setObjectName(bootstrapDialogueViewName("sdkCard"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);
    layout->addWidget(bootstrapDialogueViewLabel(QStringLiteral("설치할 묶음 (collection SHA-256)"),
                                                 TavrixTypography::font(11, QFont::Bold), Palette::actionPrimary()));
    const QFont mono =
        TavrixTypography::font(TavrixTypography::captionSize + 1, QFont::Normal, TavrixTypography::Design::monospaced);
    auto* shown = bootstrapDialogueViewLabel(digest, mono, Palette::textPrimary(), "sdk.digest");
    shown->setWordWrap(true);
    // Lets the digest be selected and copied with the mouse, for comparing it elsewhere.
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(shown);
    QPointer<BootstrapDialogueController> controller(controller_);
    auto* install = filledButton(QStringLiteral("SDK 런타임 설치 승인"), "sdk.install", Palette::actionPrimary(),
                                 QFont::Bold, [controller] {
                                     if (controller) controller->confirmSDKInstall();
                                 });
    install->setProperty(TavrixIcons::symbolProperty, QStringLiteral("arrow.down"));
    ShownLog::watch(*install, "the SDK runtime install button");
    // From here on refreshControls sets this button's enabled state and swaps its title while an
    // installation runs.
    sdkInstallButtons_.emplace_back(install);
    auto* row = new QHBoxLayout;
    row->addWidget(install);
    row->addStretch(1);
    layout->addLayout(row);
    return card;
}

// --- onboarding ---------------------------------------------------------------------------------

OnboardingView::OnboardingView(std::function<void()> onReadyForToday, QWidget* parent)
    : OnboardingView(std::move(onReadyForToday), TavrixUserDefaults::standard(), {}, parent) {}

// Wraps the dialogue and adds the readyForToday signal to its completion. `defaults` is captured
// by reference here as well and must outlive the view; `inspections` is handed on to the dialogue
// untouched.
OnboardingView::OnboardingView(std::function<void()> onReadyForToday, TavrixUserDefaults& defaults,
                               BootstrapDialogueController::Inspections inspections, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QString::fromLatin1(identifier));
    setAccessibleName(QStringLiteral("Tavrix 시작 준비"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<OnboardingView> self(this);
    dialogue_ = new TavrixBootstrapDialogueView(
        [self, &defaults, onReadyForToday = std::move(onReadyForToday)] {
            try {
                // The dialogue's own callback sets the same key just before calling this one, so
                // on the usual path this repeats the write with the same value. A failure is again
                // only logged.
                defaults.setBool(TavrixBootstrapDialogueView::onboardingCompleteKey, true);
            } catch (const std::exception& error) {
                spdlog::warn("[Tavrix] onboarding completion was not recorded: {}", error.what());
            }
            // The caller's callback runs before the signal, so receivers of readyForToday can
            // count on it having finished. An empty callback is skipped and the signal is still
            // sent.
            if (onReadyForToday) onReadyForToday();
            if (self) Q_EMIT self->readyForToday();
        },
        defaults, std::move(inspections));
    // The dialogue was created without a parent; adding it to the layout makes this widget its
    // owner.
    layout->addWidget(dialogue_);
}

} // namespace tavrix
