/*
 * Shows the store's task state as a status line with recovery and retry buttons, and as a row with
 * a busy bar and the running notice. The status view works in one direction: store signals and a
 * new draft notice lead to refresh(), which reads the state again and sets text, colour,
 * visibility and enabling. Button clicks only call the store or its history and leave the view to
 * be updated by the signals that follow. Both views hold the store through a QPointer and do
 * nothing once it is destroyed.
 */
#include "app/studio/conversation/StudioExecutionStatusView.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/store/TavrixStudioStore.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

namespace tavrix {

namespace {

// QColor::name() yields "#rrggbb", so an alpha value does not reach the style sheet.
QString colourRule(const QColor& colour) { return QStringLiteral("color: %1;").arg(colour.name()); }

// Sets shape, cursor and font only. The colours come from styleAction(), which refresh() runs, so
// a button made here has its final look after the first refresh().
QPushButton* plainButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(TavrixTypography::font(11, QFont::Medium));
    return button;
}

// Reads the palette at the moment of the call, so it has to run again after a theme change for the
// button to pick up new colours.
void styleAction(QPushButton* button) {
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; padding: 0; text-align: left; }"
                       " QPushButton:disabled { color: %2; }")
            .arg(TavrixDesign::Palette::actionPrimary().name(), TavrixDesign::Palette::textMuted().name()));
}

} // namespace

QColor StudioExecutionStatusView::issueColor() { return TavrixDesign::Palette::cautionText(); }

StudioExecutionStatusView::StudioExecutionStatusView(TavrixStudioStore& store, QWidget* parent)
    : QWidget(parent), store_(&store) {
    setObjectName(QString::fromLatin1(identifier));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(7);

    status_ = new QLabel(this);
    // Messages come from outside the view, and plain text keeps any markup in them from being
    // rendered.
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    status_->setFont(TavrixTypography::font(11));
    status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Its line stays reserved while there is no message, so what is around it does not move.
    QSizePolicy statusPolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    statusPolicy.setRetainSizeWhenHidden(true);
    status_->setSizePolicy(statusPolicy);
    // A sample text is set just long enough to measure it. At so large a width it cannot wrap, so
    // the minimum height becomes that of one line; a longer message can still wrap and grow the
    // label beyond it.
    status_->setText(QStringLiteral("실행 상태"));
    status_->setMinimumHeight(status_->heightForWidth(QWIDGETSIZE_MAX / 2));
    status_->clear();
    layout->addWidget(status_);

    // The explanation and its button share one container, so refresh() shows or hides both with a
    // single call. Unlike the status line it does not retain its size, and the column closes up
    // while it is hidden.
    recovery_ = new QWidget(this);
    auto* recoveryLayout = new QVBoxLayout(recovery_);
    recoveryLayout->setContentsMargins(0, 0, 0, 0);
    recoveryLayout->setSpacing(4);
    recoveryText_ = new QLabel(
        QStringLiteral(
            "이전 작업이 계속 실행 중인지 확인하세요. 이 버튼은 이전 작업을 재실행하거나 종료하지 않습니다."),
        recovery_);
    recoveryText_->setWordWrap(true);
    recoveryText_->setFont(TavrixTypography::font(10.5));
    recoveryLayout->addWidget(recoveryText_);
    acknowledge_ = plainButton(QStringLiteral("이전 작업을 확인하고 새 작업 허용"), recovery_);
    applyStudioAccessibility(acknowledge_,
                             {QString::fromLatin1(acknowledgeIdentifier),
                              QStringLiteral("이전 작업을 확인하고 새 작업 허용"), std::nullopt,
                              QStringLiteral("확인 사실만 저장합니다. 이전 작업을 재실행하거나 종료하지 않습니다.")});
    // The view is the connection's context object, so the lambda is dropped with the view; the
    // store may go earlier, hence the check.
    connect(acknowledge_, &QPushButton::clicked, this, [this] {
        if (store_) store_->history().acknowledgeRecoveredTasks();
    });
    recoveryLayout->addWidget(acknowledge_, 0, Qt::AlignLeft);
    layout->addWidget(recovery_);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    refreshState_ = plainButton(QStringLiteral("상태 다시 확인"), this);
    applyStudioAccessibility(refreshState_,
                             {QString::fromLatin1(refreshIdentifier), QStringLiteral("상태 다시 확인"), std::nullopt,
                              QStringLiteral("실행 중이던 작업의 종료 상태와 저장 결과를 다시 확인합니다.")});
    connect(refreshState_, &QPushButton::clicked, this, [this] {
        if (store_) store_->refreshTaskState();
    });
    row->addWidget(refreshState_);
    retrySave_ = plainButton(QStringLiteral("저장 다시 확인"), this);
    applyStudioAccessibility(retrySave_, {QString::fromLatin1(retrySaveIdentifier), QStringLiteral("저장 다시 확인")});
    connect(retrySave_, &QPushButton::clicked, this, [this] {
        if (store_) store_->history().retrySessionSave();
    });
    row->addWidget(retrySave_);
    row->addStretch(1);
    layout->addLayout(row);

    connect(&store, &TavrixStudioStore::executionNoticeChanged, this, &StudioExecutionStatusView::refresh);
    // Pointers to member signals can share one list because these have the same type. The block
    // reason depends on the active model, so a change of model can change the line.
    for (const auto signal : {&StudioConversations::activeModelChanged, &StudioConversations::unavailableRoutesChanged})
        connect(&store.conversations(), signal, this, &StudioExecutionStatusView::refresh);
    for (const auto signal :
         {&StudioSessionHistory::sessionIssueChanged, &StudioSessionHistory::isRestoringSessionChanged,
          &StudioSessionHistory::requiresRecoveryAcknowledgementChanged})
        connect(&store.history(), signal, this, &StudioExecutionStatusView::refresh);
    connect(&store.execution(), &StudioExecution::isExecutingChanged, this, &StudioExecutionStatusView::refresh);
    // Queued, so refresh() runs from the event loop after the emission has returned, not in the
    // middle of the theme switch, where the palette could still give the old colours.
    connect(&TavrixThemeManager::shared(), &TavrixThemeManager::themeWillChange, this,
            &StudioExecutionStatusView::refresh, Qt::QueuedConnection);
    // The signals report only changes, so the state at construction has to be read here.
    refresh();
}

// The first source that has something wins. With both a session issue and a draft notice set, the
// issue is returned, and the draft notice appears once the issue is gone. The block reason is
// asked for only when the three sources before it are empty.
std::optional<QString> StudioExecutionStatusView::message() const {
    if (!store_) return std::nullopt;
    if (const auto& issue = store_->history().sessionIssue()) return QString::fromStdString(*issue);
    if (draftNotice_) return draftNotice_;
    if (const auto& notice = store_->executionNotice()) return QString::fromStdString(*notice);
    if (const auto reason = store_->executionBlockReason(store_->conversations().activeModel()))
        return QString::fromStdString(*reason);
    return std::nullopt;
}

void StudioExecutionStatusView::setDraftNotice(std::optional<QString> notice) {
    // An equal notice returns early, so a caller may pass its notice on every edit without
    // restyling the widgets each time.
    if (draftNotice_ == notice) return;
    draftNotice_ = std::move(notice);
    // The draft notice lives in this view and no store signal covers it, so the redraw is started
    // by hand.
    refresh();
}

// Derives everything from current state and nothing from which signal fired, so it can be called
// at any time and repeatedly. Without a store the last look stays.
void StudioExecutionStatusView::refresh() {
    if (!store_) return;
    namespace Palette = TavrixDesign::Palette;
    const auto line = message();
    const bool hasIssue = store_->history().sessionIssue().has_value();
    // A draft notice colours the line as an issue does; an execution notice or block reason alone
    // gets the secondary text colour.
    const QColor colour = hasIssue || draftNotice_ ? issueColor() : Palette::textSecondary();
    status_->setVisible(line.has_value());
    status_->setText(line.value_or(QString()));
    status_->setStyleSheet(colourRule(colour));
    // Keeps the colour readable as a QColor, without parsing the style sheet.
    status_->setProperty("statusColor", colour);
    applyStudioAccessibility(
        status_, {QString::fromLatin1(statusIdentifier), QStringLiteral("실행 상태: ") + line.value_or(QString())});

    // isExecutingChanged is connected to refresh() too, so the buttons come back when the run
    // ends.
    const bool executing = store_->execution().isExecuting();
    recovery_->setVisible(store_->history().requiresRecoveryAcknowledgement());
    recoveryText_->setStyleSheet(colourRule(Palette::textSecondary()));
    for (auto* button : {acknowledge_, refreshState_, retrySave_}) {
        styleAction(button);
        button->setEnabled(!executing);
    }
    retrySave_->setVisible(hasIssue);
}

// --- executing indicator ------------------------------------------------------------------------

StudioExecutingIndicatorView::StudioExecutingIndicatorView(TavrixStudioStore& store, QWidget* parent)
    : QWidget(parent), store_(&store) {
    setObjectName(QString::fromLatin1(identifier));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(8);
    auto* busy = new QProgressBar(this);
    // An equal minimum and maximum of 0 puts QProgressBar in its busy state, with no percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(16, 16);
    row->addWidget(busy);
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    label_->setFont(TavrixTypography::font(11.5, QFont::Medium));
    row->addWidget(label_);
    row->addStretch(1);
    connect(&store, &TavrixStudioStore::executionNoticeChanged, this, &StudioExecutingIndicatorView::refresh);
    refresh();
}

QString StudioExecutingIndicatorView::text() const { return label_->text(); }

void StudioExecutingIndicatorView::refresh() {
    if (!store_) return;
    const auto& notice = store_->executionNotice();
    // The fallback holds Korean text, so it is decoded as UTF-8, while the identifiers are ASCII
    // and go through fromLatin1().
    label_->setText(notice ? QString::fromStdString(*notice) : QString::fromUtf8(runningText));
    label_->setStyleSheet(colourRule(TavrixDesign::Palette::actionPrimary()));
    setAccessibleName(label_->text());
    // Changing the label repaints only the label; this schedules the frame behind it, which
    // paintEvent() draws with the palette of that moment.
    update();
}

void StudioExecutingIndicatorView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = TavrixDesign::Palette::actionPrimary();
    QColor stroke = fill;
    fill.setAlphaF(0.06F);
    stroke.setAlphaF(0.2F);
    QPainterPath shape;
    // A 1 px pen straddles its path by half a pixel on each side. For a widget 100 wide the path
    // runs from 0.5 to 99.5, so the stroke fills 0 to 1 and 99 to 100 and is not cut at the edge.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(shape, fill);
    painter.setPen(QPen(stroke, 1));
    painter.drawPath(shape);
}

} // namespace tavrix
