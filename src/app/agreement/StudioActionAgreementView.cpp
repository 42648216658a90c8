/*
 * Builds a sheet for reviewing, revising and deciding on action requests, with a header, a status
 * strip, a list of requests on the left and a scrolling detail page on the right. The constructor
 * lays out the fixed frame once; the list rows and the whole detail page are thrown away and built
 * again when the model, the tab or the theme changes. Clicks go to the model, whose change signals
 * come back into the rebuild and sync methods, so the widgets hold little state of their own. The
 * selected tab, the key of the page last shown and the tint registry are what the view keeps
 * between rebuilds. The four builders must run before the first restyle, which uses the widgets
 * they store.
 */
#include "app/agreement/StudioActionAgreementView.hpp"

#include "app/agreement/StudioActionAgreementModel.hpp"
#include "app/design/TavrixButtonStyle.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixIcons.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/StudioConversations.hpp"
#include "app/store/StudioNavigation.hpp"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <utility>

namespace tavrix {

namespace {

namespace Palette = TavrixDesign::Palette;
using Model = StudioActionAgreementModel;

// A plain-shadow line frame is drawn in the palette's WindowText colour, which is why the border
// colour is set on that role and not on the background.
QFrame* divider(Qt::Orientation orientation) {
    auto* line = new QFrame;
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, Palette::borderSubtle());
    line->setPalette(palette);
    return line;
}

// The title doubles as the accessible label, so a renamed button is announced by its new text. The
// style call is given the enabled state as a plain flag, here true; code that later disables a
// button has to style it again, as syncLoading does for the reload button.
QPushButton* styledButton(const QString& title, const QString& identifier, bool prominent, bool destructive,
                          QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setCursor(Qt::PointingHandCursor);
    // Return in a field never presses a button of the sheet.
    button->setAutoDefault(false);
    applyStudioAccessibility(button, {identifier, title});
    tavrixButtonStyle(button, true, prominent, destructive);
    return button;
}

// A request in the list: a flat button painted as a rounded card, filled by the selection rule.
class RequestRow : public QAbstractButton {
  public:
    // The selection is fixed for the life of the row. A change of selection is shown by
    // rebuildList making new rows, not by updating this one. The row has no size hint of its own:
    // its height comes from the layout that requestRow sets on it.
    RequestRow(bool selected, QWidget* parent) : QAbstractButton(parent), selected_(selected) {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset keeps the whole one-pixel border inside the widget, since a pen
        // straddles its path. At a width of 200 the path runs from 0.5 to 199.5 and the stroke
        // covers 0 to 200; without the inset the outer half would be clipped.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.fillPath(path, StudioActionAgreementView::rowFill(selected_));
        painter.setPen(QPen(StudioActionAgreementView::rowBorder(selected_), 1));
        painter.drawPath(path);
    }

  private:
    bool selected_;
};

} // namespace

// Used both for the text on a tab segment and for the value the tab picker reports to
// accessibility, so the two cannot drift apart.
QString StudioActionAgreementView::tabTitle(DetailTab tab) {
    return tab == DetailTab::deliberation ? QStringLiteral("협의·의사") : QStringLiteral("수정안 편집");
}

StudioActionAgreementView::StudioActionAgreementView(StudioActionAgreementModel& model,
                                                     StudioConversations* conversations, StudioNavigation* navigation,
                                                     QWidget* parent)
    : QWidget(parent), model_(&model), conversations_(conversations), navigation_(navigation) {
    setObjectName(QString::fromLatin1(identifier));
    setAccessibleName(QStringLiteral("추가 요청 협의"));
    setMinimumSize(780, 620);
    setAutoFillBackground(true);

    // The order of these calls is the order on screen. Each builder also stores the widgets that
    // the sync and rebuild methods need later: header the symbol and reload button, feedbackStatus
    // the status label and box, requestList the progress bar, rows and folder label, detail the
    // scroll area.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header());
    column->addWidget(divider(Qt::Horizontal));
    column->addWidget(feedbackStatus());
    column->addWidget(divider(Qt::Horizontal));
    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    body->addWidget(requestList());
    body->addWidget(divider(Qt::Vertical));
    body->addWidget(detail(), 1);
    column->addLayout(body, 1);
    // Labels built up to here belong to the permanent frame and are registered in tints_ so they
    // can be recoloured in place. From now on label() makes short-lived labels with fixed colours.
    // This has to come before restyle() below, which builds the first rows and detail page; left
    // on, every rebuild would register more labels that are soon discarded.
    tracking_ = false;

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape works while the focus is on the sheet or on a child of it, and does not fire for
    // other widgets in the same window. It emits the same signal as the close button; the view
    // does not close itself.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &StudioActionAgreementView::dismissRequested);

    connect(&model, &Model::feedbackMessageChanged, this, &StudioActionAgreementView::syncStatus);
    connect(&model, &Model::isLoadingChanged, this, &StudioActionAgreementView::syncLoading);
    // A new set of snapshots can change the selected request as well as the rows, so both sides
    // are rebuilt.
    connect(&model, &Model::snapshotsChanged, this, [this] {
        rebuildList();
        rebuildDetail();
    });
    connect(&model, &Model::selectedSnapshotChanged, this, [this] {
        rebuildList();
        rebuildDetail();
    });
    connect(&model, &Model::rootChanged, this, [this] {
        if (model_) folder_->setText(QString::fromStdString(model_->root().string()));
    });
    // Queued delivery runs restyle from the event loop, after the theme manager's emitting call
    // has returned, and not in the middle of that emit. A direct connection would replace the rows
    // and the detail page inside the theme switch.
    connect(&TavrixThemeManager::shared(), &TavrixThemeManager::themeWillChange, this,
            &StudioActionAgreementView::restyle, Qt::QueuedConnection);
    // These three calls bring the empty frame into line with the model's present state, since the
    // signals connected above report only later changes. syncLoading comes last and sets the
    // progress bar, which restyle leaves alone.
    restyle();
    syncStatus();
    syncLoading();
}

// Spontaneous show events come from the window system, for instance when a minimised window is
// restored, and do not start a load. The load is put off to the event loop so that showing
// finishes first, and the model is the timer's context object, so the call is dropped if the model
// is destroyed in the meantime.
void StudioActionAgreementView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The sheet's appearance reads the folder once more.
    if (!event->spontaneous() && model_) QTimer::singleShot(0, model_.data(), &StudioActionAgreementModel::load);
}

// Choosing the current tab again does nothing, which spares the page a needless rebuild. The list
// is left alone because its rows do not depend on the tab.
void StudioActionAgreementView::setSelectedTab(DetailTab tab) {
    if (tab == selectedTab_) return;
    selectedTab_ = tab;
    rebuildDetail();
}

// Colours reach the widgets in three ways, and each needs its own step here: registered labels are
// recoloured by tints_.apply(), the symbol is a pixmap that must be drawn again in the new colour,
// and the rows and detail page are rebuilt. syncStatus is needed too, because the status label's
// colour depends on its message and is not in the registry.
void StudioActionAgreementView::restyle() {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Palette::rootBackground());
    setPalette(palette);
    tints_.apply();
    symbol_->setPixmap(TavrixIcons::tinted(QStringLiteral("person.2.badge.gearshape"), Palette::actionPrimary(), 20));
    syncStatus();
    rebuildList();
    rebuildDetail();
}

// Plain text format shows user-written content literally, so a title holding "<b>" appears with
// those characters and is not rendered as markup. The colour is passed as a function and not as a
// value, so that a registered label can ask for it again after a theme change.
QLabel* StudioActionAgreementView::label(const QString& content, qreal size, int weight, QColor (*token)(), bool wrap) {
    auto* result = new QLabel(content);
    result->setTextFormat(Qt::PlainText);
    result->setFont(TavrixTypography::font(size, static_cast<QFont::Weight>(weight)));
    result->setWordWrap(wrap);
    // Rebuilt parts take the theme's colours when they are built again.
    if (tracking_) {
        tints_.add(result, token);
    } else {
        QPalette palette = result->palette();
        palette.setColor(QPalette::WindowText, token());
        result->setPalette(palette);
    }
    return result;
}

// --- header and status ----------------------------------------------------------------------------

QWidget* StudioActionAgreementView::header() {
    auto* panel = new StudioViewKit::Panel(Palette::panelBackground, 1, nullptr, 0, 0);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(24, 24, 24, 24);
    row->setSpacing(12);
    auto* symbol = new QLabel;
    symbol_ = symbol;
    // The picture itself is set in restyle(), which repeats this symbol name; a change of icon has
    // to be made in both places.
    symbol->setProperty(TavrixIcons::symbolProperty, QStringLiteral("person.2.badge.gearshape"));
    symbol->setAccessibleName(QString());
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(label(QStringLiteral("추가 요청 협의"), 20, QFont::Bold, Palette::textPrimary, false));
    titles->addWidget(label(QStringLiteral("수정안을 검토하고 의견이나 결정을 남깁니다."), 12, QFont::Normal,
                            Palette::textSecondary));
    row->addLayout(titles, 1);
    row->addSpacing(8);
    auto* close = styledButton(QStringLiteral("닫기"), QStringLiteral("action-agreement.close"), false, false, panel);
    connect(close, &QPushButton::clicked, this, &StudioActionAgreementView::dismissRequested);
    row->addWidget(close, 0, Qt::AlignTop);
    reload_ = styledButton(QStringLiteral("다시 읽기"), QStringLiteral("action-agreement.reload"), false, false, panel);
    reload_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    // Starts a load only when none is running. syncLoading also disables the button during a load,
    // and a disabled button does not answer its shortcut either.
    connect(reload_, &QPushButton::clicked, this, [this] {
        if (model_ && !model_->isLoading()) model_->load();
    });
    row->addWidget(reload_, 0, Qt::AlignTop);
    return panel;
}

// The outer strip stays in place while the inner box, which holds the text, is hidden when there
// is no message. The stretch after the box keeps it at the left, with its width governed by
// fitStatus.
QWidget* StudioActionAgreementView::feedbackStatus() {
    auto* strip = new StudioViewKit::Panel(Palette::paper, 1, nullptr, 0, 0);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(24, 8, 24, 8);
    statusBox_ = new StudioViewKit::Panel(Palette::layerBackground, 1, nullptr, 0, 8);
    auto* inner = new QHBoxLayout(statusBox_);
    inner->setContentsMargins(12, 12, 12, 12);
    status_ = new QLabel;
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    status_->setFont(TavrixTypography::font(11, QFont::DemiBold));
    inner->addWidget(status_);
    row->addWidget(statusBox_);
    row->addStretch(1);
    return strip;
}

// Text, visibility, accessible value and colour are all derived from the one message, so they
// change together. fitStatus has to come after setText because it measures the label's current
// text.
void StudioActionAgreementView::syncStatus() {
    if (!model_ || !status_) return;
    const QString message = model_->feedbackMessage();
    status_->setText(message);
    statusBox_->setVisible(!message.isEmpty());
    applyStudioAccessibility(status_, {QStringLiteral("action-agreement.feedback-status"),
                                       QStringLiteral("협의 기록 상태"), std::nullopt, std::nullopt, message});
    QPalette palette = status_->palette();
    palette.setColor(QPalette::WindowText, feedbackColor(message));
    status_->setPalette(palette);
    fitStatus();
}

void StudioActionAgreementView::fitStatus() {
    // The box is as wide as its text, up to the strip's width; a longer text
    // wraps.
    const int room = std::max(120, width() - 2 * 24 - 2 * 12);
    status_->setMinimumWidth(std::min(room, status_->fontMetrics().horizontalAdvance(status_->text()) + 2));
}

void StudioActionAgreementView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The room for the text depends on the view's width, so it is worked out again on each resize.
    // The check covers a resize that arrives before feedbackStatus has made the label.
    if (status_) fitStatus();
}

// Failure is recognised by wording alone: a message containing 실패 (failure) or 못했 (could not),
// such as "읽지 못했습니다", gets the fail colour. A new failure message without either piece of text
// would be shown in the ordinary secondary colour, so the model's wording and this test belong
// together.
QColor StudioActionAgreementView::feedbackColor(const QString& message) {
    if (message.contains(QStringLiteral("실패")) || message.contains(QStringLiteral("못했"))) return Palette::fail();
    return Palette::textSecondary();
}

void StudioActionAgreementView::syncLoading() {
    if (!model_) return;
    const bool loading = model_->isLoading();
    reload_->setEnabled(!loading);
    // Enabling and styling are separate, so the look is updated along with the state. The button
    // and the progress bar are used without a null check, which holds because the constructor
    // builds both before the first call.
    tavrixButtonStyle(reload_, !loading, false, false);
    progress_->setVisible(loading);
    // The rows are rebuilt because the empty-folder note depends on the loading state: it is held
    // back during a load and has to appear once the load ends with no requests.
    rebuildList();
}

// --- request list ---------------------------------------------------------------------------------

QWidget* StudioActionAgreementView::requestList() {
    auto* panel = new StudioViewKit::Panel(Palette::paper, 1, nullptr, 0, 0);
    panel->setMinimumWidth(220);
    panel->setMaximumWidth(270);
    panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* top = new QHBoxLayout;
    top->addWidget(label(QStringLiteral("협의 요청"), 13, QFont::Bold, Palette::textPrimary, false));
    top->addStretch(1);
    progress_ = new QProgressBar(panel);
    progress_->setObjectName(QStringLiteral("action-agreement.progress"));
    // Equal minimum and maximum turn the bar into a busy indicator without a percentage, as the
    // length of a load is not known.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(48, 6);
    top->addWidget(progress_);
    column->addLayout(top);

    auto* create = styledButton(QStringLiteral("새 요청"), QStringLiteral("action-agreement.new"), true, false, panel);
    create->setIcon(TavrixIcons::icon(QStringLiteral("plus")));
    create->setProperty(TavrixIcons::symbolProperty, QStringLiteral("plus"));
    create->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(create, &QPushButton::clicked, this, [this] {
        if (!model_) return;
        model_->beginNewRequest();
        // With no request selected, rebuildDetail shows the form on either tab. The edit tab is
        // chosen so that the form also stays in view if a request then becomes selected.
        setSelectedTab(DetailTab::edit);
    });
    column->addWidget(create);

    auto* scroll = new QScrollArea(panel);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* holder = new QWidget;
    holder->setAutoFillBackground(false);
    auto* holderColumn = new QVBoxLayout(holder);
    holderColumn->setContentsMargins(0, 0, 0, 0);
    holderColumn->setSpacing(0);
    // The rows get a host and layout of their own above the stretch. rebuildList can then empty
    // rows_ completely, while the stretch in the outer layout stays and keeps the rows at the top.
    auto* rowsHost = new QWidget(holder);
    rows_ = new QVBoxLayout(rowsHost);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(8);
    holderColumn->addWidget(rowsHost);
    holderColumn->addStretch(1);
    scroll->setWidget(holder);
    column->addWidget(scroll, 1);

    column->addWidget(divider(Qt::Horizontal));
    column->addWidget(label(QStringLiteral("협의 폴더"), 11, QFont::DemiBold, Palette::textSecondary, false));
    folder_ = StudioViewKit::selectableLabel(
        QString::fromStdString(model_->root().string()),
        TavrixTypography::font(10, QFont::Normal, TavrixTypography::Design::monospaced), true);
    folder_->setObjectName(QStringLiteral("action-agreement.folder"));
    // A long path wraps, but is held to three lines so that it cannot push the request list out of
    // the panel.
    folder_->setMaximumHeight(folder_->fontMetrics().lineSpacing() * 3);
    // This label is not made by label(), so it has to be registered by hand to follow theme
    // changes.
    tints_.add(folder_, Palette::textMuted);
    column->addWidget(folder_);
    auto* choose = styledButton(QStringLiteral("기존 협의 폴더 선택"), QStringLiteral("action-agreement.choose-folder"),
                                false, false, panel);
    connect(choose, &QPushButton::clicked, this, [this] {
        if (model_) model_->chooseFolder();
    });
    column->addWidget(choose);
    column->addWidget(
        label(QStringLiteral("선택한 폴더의 요청을 읽습니다."), 10, QFont::Normal, Palette::textSecondary));
    return panel;
}

// Empties the layout and fills it from the model again, one row per snapshot in the model's order.
// takeAt hands over the layout item but not its widget, so the item is deleted here and the widget
// retired separately. A rebuild can be set off by a click on one of these rows, which is why the
// row is passed to retireWidget and not deleted on the spot.
void StudioActionAgreementView::rebuildList() {
    if (!model_ || !rows_) return;
    while (auto* item = rows_->takeAt(0)) {
        if (auto* widget = item->widget()) StudioViewKit::retireWidget(widget);
        delete item;
    }
    // The note means that a finished read found nothing. While a load is running the list is
    // simply left blank, so the note does not flash up before the result is known.
    if (model_->snapshots().empty() && !model_->isLoading()) {
        auto* empty = label(QStringLiteral("현재 폴더에는 읽을 수 있는 협의 요청이 없습니다."), 12, QFont::Normal,
                            Palette::textSecondary);
        empty->setObjectName(QStringLiteral("action-agreement.empty"));
        empty->setContentsMargins(0, 12, 0, 12);
        rows_->addWidget(empty);
    }
    for (const auto& snapshot : model_->snapshots())
        rows_->addWidget(requestRow(snapshot));
}

QWidget* StudioActionAgreementView::requestRow(const NativeActionAgreementSnapshot& snapshot) {
    const auto& selected = model_->selectedSnapshot();
    // Rows are matched by proposal ID alone, so a request stays marked as selected when its
    // revision or status has changed.
    const bool isSelected = selected && selected->proposalID == snapshot.proposalID;
    auto* row = new RequestRow(isSelected, nullptr);
    const QString title = StudioViewKit::text(snapshot.spec.title);
    applyStudioAccessibility(row,
                             {QStringLiteral("action-agreement.request.") + StudioViewKit::text(snapshot.proposalID),
                              title, std::nullopt, std::nullopt, selectionValue(isSelected)});
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(4);
    auto* name = label(title, 12, QFont::DemiBold, Palette::textPrimary);
    // Limits the title to two lines plus two pixels: with a line spacing of 18 the cap is 38.
    // Anything longer is cut off, and rows stay close to one height.
    name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2 + 2);
    column->addWidget(name);
    auto* detailLine = label(rowDetail(snapshot), 10, QFont::DemiBold, Palette::textSecondary);
    detailLine->setFont(TavrixTypography::font(10, QFont::DemiBold, TavrixTypography::Design::monospaced));
    detailLine->setObjectName(QStringLiteral("action-agreement.request-detail"));
    column->addWidget(detailLine);
    // The labels cover most of the card. Without this attribute they would be the widgets under
    // the mouse and not the button that has to receive the click.
    for (auto* child : {name, detailLine})
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The snapshot is captured by value, because the reference passed in points into the model's
    // data and need not be valid any more when the click comes. The request is selected first and
    // the tab set second; if the deliberation tab is already showing, the second step does nothing
    // and the page is refreshed by the model's selection signal.
    connect(row, &QAbstractButton::clicked, this, [this, snapshot] {
        if (!model_) return;
        model_->select(snapshot);
        setSelectedTab(DetailTab::deliberation);
    });
    return row;
}

QString StudioActionAgreementView::rowDetail(const NativeActionAgreementSnapshot& snapshot) {
    return QStringLiteral("수정안 ") + QString::number(snapshot.revision) + QStringLiteral(" · ") +
           StudioViewKit::text(snapshot.status);
}

// The theme is read on each call, and RequestRow calls this while painting, so a repaint is enough
// to pick up the current colours. A selected row is a thin wash of the primary colour, twice as
// strong in the dark theme.
QColor StudioActionAgreementView::rowFill(bool selected) {
    if (!selected) return Palette::panelBackground();
    const qreal opacity = TavrixThemeManager::shared().currentTheme() == TavrixTheme::dark ? 0.24 : 0.12;
    return StudioViewKit::withOpacity(Palette::actionPrimary(), opacity);
}

QColor StudioActionAgreementView::rowBorder(bool selected) {
    return selected ? Palette::actionPrimary() : Palette::borderSubtle();
}

// --- detail ---------------------------------------------------------------------------------------

QWidget* StudioActionAgreementView::detail() {
    detailScroll_ = new QScrollArea;
    detailScroll_->setObjectName(QStringLiteral("action-agreement.detail"));
    detailScroll_->setWidgetResizable(true);
    detailScroll_->setFrameShape(QFrame::NoFrame);
    detailScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    detailScroll_->setMinimumWidth(0);
    detailScroll_->viewport()->setAutoFillBackground(false);
    detailScroll_->setAutoFillBackground(false);
    return detailScroll_;
}

// Builds a complete new page, then swaps it for the old one. There are three shapes: no selection
// gives the form without a tab picker, the deliberation tab gives the summary and its sections,
// and the edit tab gives the form with the revision notice.
void StudioActionAgreementView::rebuildDetail() {
    if (!model_ || !detailScroll_) return;
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(24);
    column->addWidget(workflow());
    const auto& selected = model_->selectedSnapshot();
    if (!selected) {
        column->addWidget(form());
        column->addWidget(
            label(QStringLiteral("필수 항목을 적고 요청을 저장하세요."), 12, QFont::Normal, Palette::textSecondary));
    } else if (selectedTab_ == DetailTab::deliberation) {
        // Works on a copy, so that all sections of the page are built from the same state of the
        // request.
        const auto snapshot = *selected;
        column->addWidget(tabPicker());
        column->addWidget(summary(snapshot));
        column->addWidget(decisionSection(snapshot));
        column->addWidget(handoffSection(snapshot));
        column->addWidget(feedbackSection(snapshot));
    } else {
        column->addWidget(tabPicker());
        column->addWidget(form());
        column->addWidget(revisionNotice(*selected));
    }
    column->addStretch(1);
    // The same request on the same tab keeps its place; anything else starts at the top.
    const QString shown = (selected ? StudioViewKit::text(selected->proposalID) : QString()) + QLatin1Char('/') +
                          QString::number(static_cast<int>(selectedTab_));
    const int scroll = shown == shownDetail_ ? detailScroll_->verticalScrollBar()->value() : 0;
    shownDetail_ = shown;
    // The old page is taken out first because setWidget deletes the widget it replaces at once,
    // and a rebuild may have been started by a control on that page. takeWidget passes ownership
    // to this method, which must then retire the page. The scroll position was read before this
    // point, while the old page still set the scroll range.
    QWidget* previous = detailScroll_->takeWidget();
    detailScroll_->setWidget(content);
    if (previous) StudioViewKit::retireWidget(previous);
    detailScroll_->verticalScrollBar()->setValue(scroll);
}

QWidget* StudioActionAgreementView::workflow() {
    auto* strip = new QWidget;
    strip->setObjectName(QStringLiteral("action-agreement.workflow"));
    strip->setAccessibleName(QStringLiteral("요청, 조정, 사용자 의사, 권한 결과 읽기 순서"));
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The first two steps are shown as active in every case, the third only when a request is
    // selected, and the fourth never. With a selection the flags are thus true, true, true, false.
    const bool selected = model_->selectedSnapshot().has_value();
    const std::array<std::pair<const char*, bool>, 4> steps{
        {{"요청", true}, {"조정", true}, {"사용자 의사", selected}, {"권한 결과 읽기", false}}};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // An arrow goes before each step but the first, giving three arrows for four steps. Steps
        // are numbered from 1, so index 0 becomes step1 in the object names.
        if (i > 0) {
            auto* arrow = new QLabel;
            arrow->setPixmap(TavrixIcons::tinted(QStringLiteral("arrow.right"), Palette::textMuted(), 11));
            arrow->setProperty(TavrixIcons::symbolProperty, QStringLiteral("arrow.right"));
            row->addWidget(arrow);
        }
        row->addWidget(workflowStep(static_cast<int>(i) + 1, QString::fromUtf8(steps[i].first), steps[i].second));
    }
    row->addStretch(1);
    return strip;
}

QWidget* StudioActionAgreementView::workflowStep(int number, const QString& title, bool active) {
    auto* step = label(QString::number(number) + QLatin1Char(' ') + title, 11, QFont::DemiBold,
                       active ? Palette::textPrimary : Palette::textSecondary);
    step->setObjectName(QStringLiteral("action-agreement.workflow.step") + QString::number(number));
    // Records the state as a property as well, since otherwise it could be told only from the text
    // colour.
    step->setProperty("active", active);
    return step;
}

QWidget* StudioActionAgreementView::tabPicker() {
    auto* picker = new QWidget;
    applyStudioAccessibility(picker, {QStringLiteral("action-agreement.tab"), QStringLiteral("협의 화면"), std::nullopt,
                                      std::nullopt, tabTitle(selectedTab_)});
    auto* row = new QHBoxLayout(picker);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // A button group is exclusive by default, so the checkable segments act like radio buttons and
    // one stays checked. The picker is made afresh with each page and takes its checked segment
    // from selectedTab_.
    auto* group = new QButtonGroup(picker);
    for (auto tab : {DetailTab::deliberation, DetailTab::edit}) {
        auto* segment = new QPushButton(tabTitle(tab), picker);
        segment->setObjectName(QStringLiteral("action-agreement.tab.") + (tab == DetailTab::deliberation
                                                                              ? QStringLiteral("deliberation")
                                                                              : QStringLiteral("edit")));
        segment->setCheckable(true);
        segment->setAutoDefault(false);
        segment->setChecked(tab == selectedTab_);
        segment->setFont(TavrixTypography::font(12, QFont::DemiBold));
        group->addButton(segment);
        connect(segment, &QPushButton::clicked, this, [this, tab] {
            // After the click returns: the picker goes with the rebuild.
            QTimer::singleShot(0, this, [this, tab] { setSelectedTab(tab); });
        });
        row->addWidget(segment);
    }
    row->addStretch(1);
    return picker;
}

// Takes over the content: adding it to the layout makes the card its parent, so it goes when the
// card goes. The card likewise owns the shadow effect.
QWidget* StudioActionAgreementView::sectionCard(QWidget* content) {
    auto* card = new StudioViewKit::Panel(Palette::panelBackground, 1, Palette::borderSubtle, 1, 12);
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setColor(TavrixDesign::Shadow::color());
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 3);
    card->setGraphicsEffect(shadow);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(content);
    return card;
}

QWidget* StudioActionAgreementView::summary(const NativeActionAgreementSnapshot& snapshot) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // Header row: title and identity, then the status badge.
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    auto* identity = new QVBoxLayout;
    identity->setSpacing(4);
    identity->addWidget(label(StudioViewKit::text(snapshot.spec.title), 17, QFont::Bold, Palette::textPrimary));
    auto* idLine = label(QStringLiteral("Action ID: ") + StudioViewKit::text(snapshot.spec.actionID) +
                             QStringLiteral(" · 수정안 ") + QString::number(snapshot.revision),
                         10, QFont::DemiBold, Palette::textSecondary);
    // Replaces the font that label() has just set, as label() offers no monospaced design.
    idLine->setFont(TavrixTypography::font(10, QFont::DemiBold, TavrixTypography::Design::monospaced));
    identity->addWidget(idLine);
    top->addLayout(identity, 1);
    const QString status = StudioViewKit::text(snapshot.status);
    auto* badge = new QLabel(status);
    badge->setObjectName(QStringLiteral("action-agreement.status-badge"));
    badge->setFont(TavrixTypography::font(10, QFont::Bold, TavrixTypography::Design::monospaced));
    // The status text itself picks both colours. HexArgb keeps their transparency, which the
    // default form of name() would drop. The colours are written into the style sheet as fixed
    // text, so a theme change reaches the badge only through the rebuild in restyle().
    badge->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background-color: %2; border-radius: 9px; padding: 4px 8px; }")
            .arg(TavrixDesign::Status::foreground(status).name(QColor::HexArgb),
                 TavrixDesign::Status::background(status).name(QColor::HexArgb)));
    top->addWidget(badge, 0, Qt::AlignTop);
    column->addLayout(top);
    column->addWidget(summaryField(QStringLiteral("필요한 이유"), StudioViewKit::text(snapshot.spec.need)));
    column->addWidget(summaryField(QStringLiteral("목표"), StudioViewKit::text(snapshot.spec.goal)));
    column->addWidget(summaryField(QStringLiteral("허용 효과"), StudioViewKit::text(snapshot.spec.allowedEffect)));
    column->addWidget(summaryField(QStringLiteral("복구 방법"), StudioViewKit::text(snapshot.spec.rollback)));
    auto* full = new QWidget;
    auto* fullColumn = new QVBoxLayout(full);
    fullColumn->setContentsMargins(0, 8, 0, 0);
    fullColumn->setSpacing(8);
    // These longer lists sit behind the disclosure, while need, goal, allowed effect and rollback
    // stay in view. Constraints are the one list given a text of its own as second argument, 없음
    // (none).
    fullColumn->addWidget(summaryField(QStringLiteral("자원"), lines(snapshot.spec.resources, {})));
    fullColumn->addWidget(summaryField(QStringLiteral("대안"), lines(snapshot.spec.alternatives, {})));
    fullColumn->addWidget(
        summaryField(QStringLiteral("제약"), lines(snapshot.spec.constraints, QStringLiteral("없음"))));
    fullColumn->addWidget(summaryField(QStringLiteral("위험"), lines(snapshot.spec.risks, {})));
    fullColumn->addWidget(summaryField(QStringLiteral("성공 기준"), lines(snapshot.spec.successCriteria, {})));
    column->addWidget(disclosure(QStringLiteral("전체 요청 내용"), full));
    auto* card = sectionCard(content);
    card->setObjectName(QStringLiteral("action-agreement.summary"));
    return card;
}

// The parameter is unnamed because the notice reads the same for every request.
QWidget* StudioActionAgreementView::revisionNotice(const NativeActionAgreementSnapshot&) {
    auto* box = new StudioViewKit::Panel(Palette::decisionBackground, 1, nullptr, 0, 8);
    box->setObjectName(QStringLiteral("action-agreement.revision-notice"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(label(QStringLiteral("수정안을 저장하면 새 revision이 만들어집니다. 이전 동의는 기록에 남지만 새 "
                                           "수정안의 동의로 자동 전환되지 않습니다."),
                            11, QFont::DemiBold, Palette::textPrimary));
    return box;
}

// The content starts hidden and the toggle unchecked, so each rebuild of the detail page closes a
// section the user had opened.
QWidget* StudioActionAgreementView::disclosure(const QString& title, QWidget* content) {
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* toggle = new QToolButton(holder);
    toggle->setText(title);
    toggle->setObjectName(QStringLiteral("action-agreement.disclosure"));
    toggle->setAccessibleName(title);
    toggle->setCheckable(true);
    toggle->setChecked(false);
    toggle->setAutoRaise(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(Qt::RightArrow);
    toggle->setFont(TavrixTypography::font(11, QFont::DemiBold));
    QPalette palette = toggle->palette();
    palette.setColor(QPalette::ButtonText, Palette::textSecondary());
    toggle->setPalette(palette);
    column->addWidget(toggle, 0, Qt::AlignLeft);
    column->addWidget(content);
    content->setVisible(false);
    // The content is the connection's context object, so the handler is disconnected when the
    // content is destroyed and cannot reach a deleted widget through its captured pointer.
    connect(toggle, &QToolButton::toggled, content, [toggle, content](bool open) {
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        content->setVisible(open);
    });
    return holder;
}

} // namespace tavrix
