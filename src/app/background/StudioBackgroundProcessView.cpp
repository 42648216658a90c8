/*
 * Builds a page that lists background processes and daemons, with counters, filter chips and a
 * search field, and passes the person's actions on to a shared manager. Clicks and typing change
 * the manager, whose change signals then run the sync methods that copy its state back into the
 * widgets. Lists are filled only while the page is visible; a refresh missed while hidden is
 * marked stale and made up at the next show. Showing and hiding also tell the manager when the
 * page is being watched. Colours registered with the style registry are computed again when the
 * theme or palette changes.
 */
#include "app/background/StudioBackgroundProcessView.hpp"

#include "app/design/TavrixButtonStyle.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixIcons.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioFlowLayout.hpp"
#include "app/kit/StudioViewKit.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

namespace tavrix {

namespace {

namespace Palette = TavrixDesign::Palette;
namespace Named = TavrixDesign::Named;
using Typography = TavrixTypography::Design;

// Starts the object names given to the page's parts. It ends in a dot, which has to be escaped
// wherever such a name is used in a style sheet selector.
const QString prefix = QStringLiteral("background-processes.");

// A list whose rows the delegate lays out for the list's width, each as tall as its own lines:
// a new width lays the rows out anew.
class RowList final : public QListView {
  public:
    // With `sized` false both overrides below do nothing beyond the base class. The process list
    // passes true, the daemon list false, since its rows share one height.
    RowList(BackgroundProcessDelegate* delegate, bool sized, QWidget* parent)
        : QListView(parent), delegate_(delegate), sized_(sized) {}

  protected:
    // The viewport's width is used rather than the widget's, because the scroll bar takes its part
    // of the widget. The layout runs again only when the delegate reports true for the width it
    // was given.
    void resizeEvent(QResizeEvent* event) override {
        QListView::resizeEvent(event);
        if (!sized_) return;
        if (delegate_->setRowWidth(viewport()->width())) doItemsLayout();
    }
    // A record changed in place (its figures wider, a badge more) may need another height.
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override {
        QListView::dataChanged(topLeft, bottomRight, roles);
        if (!sized_) return;
        // Compares the height each changed row has on screen with the one the delegate now asks
        // for. The first mismatch is enough, as the scheduled layout covers the whole list. It is
        // delayed so that several changes in one turn share one layout.
        for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
            const QModelIndex index = model()->index(row, 0);
            if (visualRect(index).height() != delegate_->sizeHint(QStyleOptionViewItem(), index).height()) {
                scheduleDelayedItemsLayout();
                return;
            }
        }
    }

  private:
    BackgroundProcessDelegate* delegate_;
    bool sized_;
};

// Takes the opacity from `alpha` and ignores the colour's own alpha channel. For example, a colour
// of 10, 20, 30 with alpha 0.12 gives "rgba(10,20,30,0.12)".
QString css(QColor color, qreal alpha = 1.0) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(alpha);
}

using Colour = QColor (*)();

// A rounded box drawn by its own rule only, so its children keep their looks; its colours are
// read again at each change of theme.
void box(ThemedStyles& styles, QWidget* widget, std::function<QString()> background, Colour border, int radius = 8) {
    // The style rule selects on this property instead of applying to everything below the widget,
    // so child labels and buttons that lack the property get no border or background from it.
    widget->setProperty("tavrixBox", true);
    // A plain QWidget does not paint a style sheet background without this attribute.
    widget->setAttribute(Qt::WA_StyledBackground, true);
    // The lambda keeps the functions that yield the colours, not the colours themselves, so
    // running it again picks up the current theme. A null `border` becomes "border: none".
    styles.follow(widget, [widget, background = std::move(background), border, radius] {
        widget->setStyleSheet(
            QStringLiteral("*[tavrixBox=\"true\"] { background-color: %1; border: %2; border-radius: %3px; }")
                .arg(background(), border ? QStringLiteral("1px solid ") + css(border()) : QStringLiteral("none"))
                .arg(radius));
    });
}

// Keeps the pointer to the colour function, so the colour is looked up at each call and not frozen
// when the box is built.
std::function<QString()> token(Colour colour, qreal alpha = 1.0) {
    return [colour, alpha] { return css(colour(), alpha); };
}

// The widget's own palette colour of `role` (the window's and the text fields' grounds).
std::function<QString()> role(QWidget* widget, QPalette::ColorRole colour) {
    // Reads the palette when the style is applied. That is why a palette change has to run the
    // styles again, which changeEvent does.
    return [widget, colour] { return widget->palette().color(colour).name(); };
}

// `color` is a function to be called at each restyle. Text set later with setText keeps this
// style, so callers may start with an empty value and fill it in from a sync method.
QLabel* text(ThemedStyles& styles, QWidget* parent, const QString& value, Colour color, qreal size,
             QFont::Weight weight = QFont::Normal, Typography design = Typography::regular) {
    auto* label = new QLabel(value, parent);
    label->setFont(TavrixTypography::font(size, weight, design));
    styles.follow(label, [label, color] { label->setStyleSheet(QStringLiteral("color: %1;").arg(css(color()))); });
    return label;
}

// A badge in `accent`: its text in the accent's tone that reads on the badge's own tint.
QLabel* badge(ThemedStyles& styles, QWidget* parent, const QString& value, Colour accent, qreal alpha,
              QFont::Weight weight = QFont::Normal, Typography design = Typography::regular) {
    auto* label = new QLabel(value, parent);
    label->setFont(TavrixTypography::font(11, weight, design));
    // The tint is the accent at `alpha` over the paper colour, and the text colour is computed
    // from the same accent and alpha. Both come from one call so they stay matched when the theme
    // changes.
    styles.follow(label, [label, accent, alpha] {
        label->setStyleSheet(
            QStringLiteral("color: %1; background-color: %2; border-radius: 4px; padding: 2px 6px;")
                .arg(css(TavrixDesign::readableOnTint(accent(), alpha, Palette::paper())), css(accent(), alpha)));
    });
    return label;
}

QLabel* symbol(ThemedStyles& styles, QWidget* parent, const QString& name, Colour color, int size = 16) {
    auto* label = new QLabel(parent);
    label->setProperty(TavrixIcons::symbolProperty, name);
    // The pixmap has its colour painted in, so a new theme needs a newly tinted pixmap; a style
    // sheet colour would not reach it.
    styles.follow(label, [label, name, color, size] { label->setPixmap(TavrixIcons::tinted(name, color(), size)); });
    return label;
}

// The title doubles as the accessible name. With an empty `symbolName` the button has no icon.
QPushButton* button(QWidget* parent, const QString& name, const QString& title, const QString& symbolName = {}) {
    auto* b = new QPushButton(title, parent);
    b->setObjectName(name);
    b->setAccessibleName(title);
    b->setCursor(Qt::PointingHandCursor);
    if (!symbolName.isEmpty()) b->setIcon(TavrixIcons::icon(symbolName));
    return b;
}

} // namespace

// Applies the style at once, so a widget looks right before any theme change, and then keeps the
// function for later runs. Registering one widget twice keeps both entries, and the later one runs
// last.
void ThemedStyles::follow(QWidget* widget, std::function<void()> apply) {
    apply();
    entries_.push_back({widget, std::move(apply)});
}

// Runs the stored functions in the order they were registered and skips entries whose widget is
// null. The functions capture their widgets as raw pointers, so this test has to come before the
// call.
void ThemedStyles::apply() const {
    for (const auto& [widget, restyle] : entries_)
        if (widget) restyle();
}

StudioBackgroundProcessView::StudioBackgroundProcessView(QWidget* parent)
    : StudioBackgroundProcessView(TavrixBackgroundProcessManager::shared(), parent) {}

// The manager is held but not owned: it can be gone before the page, so the methods test
// `manager_` before using it.
StudioBackgroundProcessView::StudioBackgroundProcessView(TavrixBackgroundProcessManager& manager, QWidget* parent)
    : QWidget(parent), manager_(&manager) {
    setObjectName(QStringLiteral("background-processes"));
    // The widgets must exist before the connections and the first syncs, because the sync methods
    // write to them without testing for null.
    build();
    auto* m = manager_.data();
    connect(m, &TavrixBackgroundProcessManager::summaryChanged, this, &StudioBackgroundProcessView::syncCounters);
    connect(m, &TavrixBackgroundProcessManager::actionFeedbackChanged, this,
            &StudioBackgroundProcessView::syncFeedback);
    // The order matters: syncShownList decides between the list and the empty page by the model's
    // row count, so the rows must be set first. The search and process handlers below keep the
    // same order.
    connect(m, &TavrixBackgroundProcessManager::selectedFilterChanged, this, [this] {
        syncChips();
        syncProcesses();
        syncShownList();
    });
    connect(m, &TavrixBackgroundProcessManager::searchQueryChanged, this, [this] {
        syncSearch();
        syncProcesses();
        syncShownList();
    });
    connect(m, &TavrixBackgroundProcessManager::processesChanged, this, [this] {
        syncProcesses();
        syncShownList();
    });
    connect(m, &TavrixBackgroundProcessManager::daemonsChanged, this, &StudioBackgroundProcessView::syncDaemons);
    // Counters, banner, chips and search text are cheap and are filled straight away. The two
    // lists wait for the first show, which `stale_` arranges.
    syncCounters();
    syncFeedback();
    syncChips();
    syncSearch();
    stale_ = true;
    // The theme is written after its announcement: its colours are read one turn later.
    connect(&TavrixThemeManager::shared(), &TavrixThemeManager::themeWillChange, this,
            &StudioBackgroundProcessView::restyle, Qt::QueuedConnection);
}

// Balances pageShown when the page is destroyed while still showing. The override of hideEvent
// cannot do it, as it is no longer reached once this destructor has finished.
StudioBackgroundProcessView::~StudioBackgroundProcessView() {
    if (following_ && manager_) manager_->pageHidden();
}

// Switches unit at 1024 MB: 1536 gives "1.5 GB", while 512.4 gives "512 MB" with no decimals.
QString StudioBackgroundProcessView::memoryText(double totalMemoryMB) {
    if (totalMemoryMB >= 1024) return QString::asprintf("%.1f GB", totalMemoryMB / 1024);
    return QString::asprintf("%.0f MB", totalMemoryMB);
}

// The limit is strictly above 8000 MB, not 8 GB. A total of 8000 stays indigo and 8001 turns
// orange, although memoryText shows both as "7.8 GB".
QColor StudioBackgroundProcessView::memoryColor(double totalMemoryMB) {
    return totalMemoryMB > 8000 ? Named::orange() : Named::indigo();
}

QString StudioBackgroundProcessView::cpuText(double cpuPercent) { return QString::asprintf("%.1f%%", cpuPercent); }

// Exactly 50 keeps the normal text colour; red starts just above it.
QColor StudioBackgroundProcessView::cpuColor(double cpuPercent) {
    return cpuPercent > 50 ? Named::red() : Palette::textPrimary();
}

void StudioBackgroundProcessView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, such as a minimised window being restored,
    // and do not count as opening the page. `following_` keeps pageShown and pageHidden paired one
    // to one.
    if (event->spontaneous() || following_ || !manager_) return;
    following_ = true;
    // Clears the flag before syncing, so a sync that has to put its work off can set it again. The
    // widget already counts as visible in its show event, so the syncs pass their isVisible test.
    // Rows are set before syncShownList reads their count.
    if (std::exchange(stale_, false)) {
        syncProcesses();
        syncDaemons();
        syncShownList();
    }
    // Called after the lists are filled and `following_` is set, so any change the manager
    // announces from here on goes through the normal handlers.
    manager_->pageShown();
}

void StudioBackgroundProcessView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Without `following_` set there was no matching pageShown, so nothing is sent. Minimising the
    // window is spontaneous and leaves the manager following.
    if (event->spontaneous() || !following_) return;
    following_ = false;
    if (manager_) manager_->pageHidden();
}

void StudioBackgroundProcessView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The window's palette follows the theme too: the grounds read from it are set again.
    if (event->type() == QEvent::PaletteChange) restyle();
}

void StudioBackgroundProcessView::restyle() {
    // The figures and chips take their colours from the manager's state and are not registered in
    // `styles_`, so their sync methods run as well. The list rows are painted by the delegate and
    // need just a repaint.
    styles_.apply();
    syncCounters();
    syncChips();
    for (QListView* list : {processList_, daemonList_})
        if (list) list->viewport()->update();
}

// Stacks the page from top to bottom: header, rule, feedback banner, filter bar, rule, lists. The
// lists alone have a stretch factor and take the height that is left.
void StudioBackgroundProcessView::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader());
    const auto divider = [this] {
        auto* line = new QFrame(this);
        line->setFixedHeight(1);
        styles_.follow(line, [line] {
            line->setStyleSheet(QStringLiteral("background-color: %1;").arg(css(Palette::borderSubtle())));
        });
        return line;
    };
    column->addWidget(divider());

    banner_ = new QFrame(this);
    banner_->setObjectName(prefix + QStringLiteral("feedback"));
    // No border and no radius, because the banner spans the full width of the page as a light
    // indigo strip.
    box(
        styles_, banner_, [] { return css(Named::indigo(), 0.12); }, nullptr, 0);
    auto* bannerRow = new QHBoxLayout(banner_);
    bannerRow->setContentsMargins(16, 8, 16, 8);
    bannerRow->addWidget(symbol(styles_, banner_, QStringLiteral("info.circle.fill"), Named::indigo));
    bannerText_ = text(styles_, banner_, {}, Palette::textPrimary, 13, QFont::Medium);
    bannerText_->setObjectName(prefix + QStringLiteral("feedback.text"));
    bannerText_->setWordWrap(true);
    bannerRow->addWidget(bannerText_, 1);
    auto* close = new QToolButton(banner_);
    close->setObjectName(prefix + QStringLiteral("feedback.close"));
    close->setAccessibleName(QStringLiteral("닫기"));
    close->setToolTip(QStringLiteral("닫기"));
    close->setIcon(TavrixIcons::icon(QStringLiteral("xmark")));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, [this] {
        // Closing clears the manager's feedback and does not hide the banner directly. The banner
        // goes away through syncFeedback when the manager signals the change, so the two cannot
        // disagree.
        if (manager_) manager_->setActionFeedback(std::nullopt);
    });
    bannerRow->addWidget(close);
    column->addWidget(banner_);

    column->addWidget(makeFilterBar());
    column->addWidget(divider());

    column->addWidget(makeLists(), 1);
}

QWidget* StudioBackgroundProcessView::makeLists() {
    lists_ = new QStackedWidget(this);
    lists_->setObjectName(prefix + QStringLiteral("lists"));
    lists_->setAttribute(Qt::WA_StyledBackground, true);
    styles_.follow(lists_, [lists = lists_] {
        // The object name contains a dot, which a style sheet would read as the start of a class
        // selector, hence the escape; the doubled backslash is C++ and yields a single one.
        lists->setStyleSheet(QStringLiteral("QStackedWidget#background-processes\\.lists, QListView { "
                                            "background-color: %1; border: none; }")
                                 .arg(css(Palette::rootBackground())));
    });
    // Both lists share this delegate, and its `pressed` signal carries just a row and a button.
    // press() works out from the button which model the row belongs to.
    auto* delegate = new BackgroundProcessDelegate(this);
    connect(delegate, &BackgroundProcessDelegate::pressed, this, &StudioBackgroundProcessView::press);
    const auto makeList = [this, delegate](QAbstractItemModel* model, const QString& name, const QString& title,
                                           int rowHeight) {
        // `processModel_` is read when makeList is called, so both models have to be created
        // before the first call below. The comparison tells the process list, with rows of varying
        // height, from the daemon list.
        auto* list = new RowList(delegate, model == processModel_, lists_);
        list->setObjectName(prefix + name);
        list->setAccessibleName(title);
        list->setFrameShape(QFrame::NoFrame);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        // Scrolling is per pixel, so one step is set to a third of a row.
        list->verticalScrollBar()->setSingleStep(rowHeight / 3);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // A bar that is always there keeps the viewport's width the same as rows come and go.
        // Otherwise the process list would lay its rows out again each time the bar appeared.
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // Uniform sizes let the view measure one row and reuse the result, which is right for
        // daemons but would give process rows of different heights the wrong size.
        list->setUniformItemSizes(model != processModel_);
        list->setMouseTracking(true);
        list->setItemDelegate(delegate);
        list->setModel(model);
        lists_->addWidget(list);
        return list;
    };
    processModel_ = new BackgroundProcessListModel(this);
    daemonModel_ = new BackgroundDaemonListModel(this);
    processList_ = makeList(processModel_, QStringLiteral("processes"), QStringLiteral("프로세스 목록"),
                            BackgroundProcessDelegate::processRowHeight());
    daemonList_ = makeList(daemonModel_, QStringLiteral("daemons"), QStringLiteral("백그라운드 데몬 목록"),
                           BackgroundProcessDelegate::daemonRowHeight());
    processList_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(processList_, &QListView::customContextMenuRequested, this, [this](const QPoint& at) {
        QModelIndex index = processList_->indexAt(at);
        // A menu asked for from the keyboard, or over the blank area, may have no row under the
        // point, so the current row is used. With no current row either, no menu opens.
        if (!index.isValid()) index = processList_->currentIndex();
        if (!index.isValid()) return;
        const int row = index.row();
        QMenu menu(this);
        // The stop actions are offered just for the page's own child processes, the same condition
        // press() applies. Other rows get only the entry that shows the command.
        if (row < processModel_->rowCount() && processModel_->rows()[static_cast<std::size_t>(row)].isOwnChild) {
            connect(menu.addAction(QStringLiteral("종료")), &QAction::triggered, this,
                    [this, row] { press(row, BackgroundProcessDelegate::Button::terminate); });
            connect(menu.addAction(QStringLiteral("강제 종료…")), &QAction::triggered, this,
                    [this, row] { press(row, BackgroundProcessDelegate::Button::kill); });
            menu.addSeparator();
        }
        connect(menu.addAction(QStringLiteral("명령 전체 보기")), &QAction::triggered, this,
                [this, row] { showCommand(row); });
        // Blocks until the menu closes, so the menu can live on the stack and its actions still
        // reach their handlers before it is destroyed.
        menu.exec(processList_->viewport()->mapToGlobal(at));
    });
    connect(processList_, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) showCommand(index.row());
    });

    empty_ = new QWidget(lists_);
    empty_->setObjectName(prefix + QStringLiteral("empty"));
    empty_->setMinimumHeight(180);
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(symbol(styles_, empty_, QStringLiteral("checkmark.shield.fill"), Named::green, 40), 0,
                           Qt::AlignHCenter);
    emptyColumn->addWidget(text(styles_, empty_, QStringLiteral("해당 조건의 백그라운드 프로세스가 없습니다."),
                                Palette::textSecondary, 13, QFont::Medium),
                           0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    lists_->addWidget(empty_);
    // The empty page shows until syncShownList first runs with the page visible.
    lists_->setCurrentWidget(empty_);
    return lists_;
}

QWidget* StudioBackgroundProcessView::makeHeader() {
    auto* header = new QFrame(this);
    // The colour is read from this page's own palette, not the header's, so the header blends with
    // the surrounding window.
    box(styles_, header, role(this, QPalette::Window), nullptr, 0);
    auto* rows = new QVBoxLayout(header);
    rows->setContentsMargins(20, 16, 20, 16);
    rows->setSpacing(12);

    // The texts and the two buttons share a line while it holds them; on a narrow sheet the
    // buttons go on below at the trailing edge and the title wraps rather than holding the page open.
    auto* titleHost = new QWidget(header);
    auto* titleRow = new StudioFlowLayout(titleHost, 12, 8);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setFillsLines(true);
    auto* textsHost = new QWidget(titleHost);
    auto* lines = new QVBoxLayout(textsHost);
    lines->setContentsMargins(0, 0, 0, 0);
    auto* first = new QHBoxLayout;
    first->addWidget(symbol(styles_, textsHost, QStringLiteral("cpu.fill"), Named::indigo, 20));
    auto* title = text(styles_, textsHost, QStringLiteral("백그라운드 프로세스 & 데몬 통어 센터"), Palette::textPrimary,
                       17, QFont::Bold);
    title->setWordWrap(true);
    first->addWidget(title, 1);
    first->addWidget(badge(styles_, textsHost, QStringLiteral("Rule 10-H"), Named::indigo, 0.2, QFont::Bold));
    lines->addLayout(first);
    auto* description =
        text(styles_, textsHost,
             QStringLiteral("AI 호스트, MCP 서버, 로컬 LLM 및 백그라운드 프로세스 리소스를 감시하고 고아 "
                            "프로세스를 즉시 청소합니다."),
             Palette::textSecondary, 12);
    description->setWordWrap(true);
    lines->addWidget(description);
    // Which rows can be stopped, and why the others only show the program.
    auto* policy = text(styles_, textsHost,
                        QString::fromUtf8(BackgroundProcessListModel::stopPolicyText) +
                            QStringLiteral(" 다른 프로그램은 명령의 인수를 표시하지 않습니다."),
                        Palette::textSecondary, 12);
    policy->setObjectName(prefix + QStringLiteral("stop-policy"));
    policy->setWordWrap(true);
    lines->addWidget(policy);
    titleRow->addWidget(textsHost);

    auto* refresh = button(titleHost, prefix + QStringLiteral("refresh"), QStringLiteral("새로고침"),
                           QStringLiteral("arrow.clockwise"));
    refresh->setFlat(true);
    styles_.follow(refresh, [refresh] {
        // The button's icon and its style both depend on the theme, so they are set together here;
        // this replaces the untinted icon that button() gave it.
        refresh->setIcon(QIcon(TavrixIcons::tinted(QStringLiteral("arrow.clockwise"), Palette::textPrimary(), 16)));
        refresh->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; background-color: %2; border: 1px solid %3; "
                           "border-radius: 6px; padding: 6px 12px; }")
                .arg(css(Palette::textPrimary()), css(Palette::paper()), css(Palette::borderSubtle())));
    });
    connect(refresh, &QPushButton::clicked, this, [this] {
        if (manager_) manager_->refresh();
    });
    titleRow->addTrailingWidget(refresh);
    auto* clean = button(titleHost, prefix + QStringLiteral("clean-orphans"), QStringLiteral("고아 프로세스 일괄 청소"),
                         QStringLiteral("trash.circle.fill"));
    clean->setFlat(true);
    clean->setIcon(QIcon(TavrixIcons::tinted(QStringLiteral("trash.circle.fill"), Named::orange(), 16)));
    clean->setFont(TavrixTypography::font(13, QFont::Bold));
    clean->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background-color: %2; border: 1px solid %3; "
                       "border-radius: 6px; padding: 6px 12px; }")
            .arg(css(TavrixDesign::Ink::orange()), css(Named::orange(), 0.18), css(Named::orange(), 0.4)));
    connect(clean, &QPushButton::clicked, this, [this] {
        if (manager_) manager_->cleanAllOrphans();
    });
    titleRow->addTrailingWidget(clean);
    rows->addWidget(titleHost);

    // The five cards go on to a second line when the page is narrower than they are.
    auto* cardsHost = new QWidget(header);
    auto* counters = new StudioFlowLayout(cardsHost, 10, 10);
    counters->setContentsMargins(0, 0, 0, 0);
    // The position in this array is the card's identity: syncCounters fills `values_` and `subs_`
    // by the same index, 0 for the process count up to 4 for daemons. Reordering the titles means
    // reordering the calls there.
    const std::array<QString, 5> titles{QStringLiteral("감시 프로세스"), QStringLiteral("총 점유 메모리"),
                                        QStringLiteral("고아 프로세스"), QStringLiteral("MCP 서버"),
                                        QStringLiteral("백그라운드 데몬")};
    for (std::size_t i = 0; i < titles.size(); ++i) {
        auto* card = new QFrame(cardsHost);
        card->setObjectName(prefix + QStringLiteral("metric.%1").arg(i));
        box(styles_, card, token(Palette::paper), Palette::borderSubtle);
        auto* cardColumn = new QVBoxLayout(card);
        cardColumn->setContentsMargins(12, 10, 12, 10);
        cardColumn->setSpacing(2);
        cardColumn->addWidget(text(styles_, card, titles[i], Palette::textSecondary, 11));
        // Not made with text(), because the colour of the figure depends on its value and is set
        // in syncCounters.
        values_[i] = new QLabel(card);
        values_[i]->setFont(TavrixTypography::font(20, QFont::Bold, Typography::monospaced));
        values_[i]->setObjectName(prefix + QStringLiteral("metric.%1.value").arg(i));
        cardColumn->addWidget(values_[i]);
        subs_[i] = text(styles_, card, {}, Palette::textSecondary, 10);
        subs_[i]->setObjectName(prefix + QStringLiteral("metric.%1.sub").arg(i));
        cardColumn->addWidget(subs_[i]);
        counters->addWidget(card);
    }
    rows->addWidget(cardsHost);
    return header;
}

QWidget* StudioBackgroundProcessView::makeFilterBar() {
    auto* bar = new QFrame(this);
    box(styles_, bar, role(this, QPalette::Base), nullptr, 0);
    // The filters, and the search at the end, go on to further lines on a narrow page.
    auto* row = new StudioFlowLayout(bar, 6, 6);
    row->setContentsMargins(20, 8, 20, 8);
    // Chip i stands for category i, and syncChips relies on that pairing to find the selected one.
    // The object name uses the case name and the label the raw value.
    for (std::size_t i = 0; i < allBackgroundProcessCategories.size(); ++i) {
        const auto category = allBackgroundProcessCategories[i];
        chips_[i] = button(bar, prefix + QStringLiteral("filter.") + StudioViewKit::text(caseName(category)),
                           StudioViewKit::text(rawValue(category)));
        chips_[i]->setFlat(true);
        // The click only sets the filter. The chip is drawn as selected when the manager announces
        // the change, so a filter set from elsewhere looks the same.
        connect(chips_[i], &QPushButton::clicked, this, [this, category] {
            if (manager_) manager_->setSelectedFilter(category);
        });
        row->addWidget(chips_[i]);
    }
    auto* searchBox = new QFrame(bar);
    box(styles_, searchBox, token(Palette::paper), Palette::borderSubtle, 6);
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(8, 4, 8, 4);
    searchRow->addWidget(symbol(styles_, searchBox, QStringLiteral("magnifyingglass"), Palette::textSecondary, 14));
    search_ = new QLineEdit(searchBox);
    search_->setObjectName(prefix + QStringLiteral("search"));
    search_->setAccessibleName(QStringLiteral("프로세스명, PID, 명령 검색"));
    search_->setPlaceholderText(QStringLiteral("프로세스명, PID, 명령 검색"));
    search_->setFrame(false);
    search_->setFixedWidth(160);
    styles_.follow(search_, [field = search_] {
        field->setStyleSheet(
            QStringLiteral("QLineEdit { background: transparent; color: %1; }").arg(css(Palette::textPrimary())));
    });
    // textEdited fires for the person's typing but not for setText, so the text syncSearch puts in
    // does not come back to the manager as a new query.
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& value) {
        if (manager_) manager_->setSearchQuery(value);
    });
    searchRow->addWidget(search_);
    row->addTrailingWidget(searchBox);
    return bar;
}

// Copies the manager's summary into the five cards. It runs when the summary changes and again on
// a restyle, since it also sets the colours.
void StudioBackgroundProcessView::syncCounters() {
    if (!manager_) return;
    const auto& summary = manager_->summary();
    const auto set = [this](std::size_t i, const QString& value, QColor color, const QString& sub) {
        values_[i]->setText(value);
        // The figure's accent in its text tone, readable on the card.
        values_[i]->setStyleSheet(QStringLiteral("color: %1;").arg(css(TavrixDesign::readableText(color))));
        subs_[i]->setText(sub);
    };
    // Appends the Korean counter to the number, so 3 becomes "3개".
    const auto count = [](std::int64_t n) { return QString::number(n) + QStringLiteral("개"); };
    set(0, count(summary.totalProcesses), Palette::textPrimary(), QStringLiteral("활성 백그라운드"));
    set(1, memoryText(summary.totalMemoryMB), memoryColor(summary.totalMemoryMB), QStringLiteral("RSS 메모리 합계"));
    set(2, count(summary.orphanCount), summary.orphanCount < 1 ? Named::green() : Named::red(),
        summary.orphanCount == 0 ? QStringLiteral("안전 (정상)") : QStringLiteral("청소 권장"));
    set(3, count(summary.mcpCount), Named::blue(), QStringLiteral("연결된 도구 프로세스"));
    set(4, count(summary.daemonCount), Named::purple(), QStringLiteral("systemd 사용자 유닛 등록"));
}

// The banner depends on whether feedback is present, not on its text: an empty string would still
// show it, while nullopt, or no manager, hides it.
void StudioBackgroundProcessView::syncFeedback() {
    const auto feedback = manager_ ? manager_->actionFeedback() : std::nullopt;
    bannerText_->setText(feedback.value_or(QString()));
    banner_->setVisible(feedback.has_value());
}

void StudioBackgroundProcessView::syncChips() {
    if (!manager_) return;
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        // Compares the category at the same index with the manager's filter. The selected chip
        // gets white bold text on indigo, the others normal text on the paper colour.
        const bool selected = allBackgroundProcessCategories[i] == manager_->selectedFilter();
        chips_[i]->setFont(TavrixTypography::font(12, selected ? QFont::Bold : QFont::Medium));
        chips_[i]->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; background-color: %2; border: none; border-radius: 6px; "
                           "padding: 5px 10px; }")
                .arg(selected ? QStringLiteral("white") : css(Palette::textPrimary()),
                     selected ? css(Named::indigo()) : css(Palette::paper())));
    }
}

void StudioBackgroundProcessView::syncSearch() {
    // What the person types comes back here through searchQueryChanged. Skipping equal text keeps
    // setText from moving the cursor to the end while they edit in the middle.
    if (manager_ && search_->text() != manager_->searchQuery()) search_->setText(manager_->searchQuery());
}

void StudioBackgroundProcessView::syncProcesses() {
    if (!manager_) return;
    // A hidden page does no model work; it notes that the rows are out of date and showEvent
    // fetches them.
    if (!isVisible()) {
        stale_ = true;
        return;
    }
    processModel_->setRows(manager_->filteredProcesses());
}

void StudioBackgroundProcessView::syncDaemons() {
    if (!manager_) return;
    // Shares the one `stale_` flag with the process rows, so the next show refreshes both lists
    // whichever was put off.
    if (!isVisible()) {
        stale_ = true;
        return;
    }
    daemonModel_->setRows(manager_->daemons());
}

void StudioBackgroundProcessView::syncShownList() {
    // Being hidden needs no note of its own: the signal handlers that lead here call syncProcesses
    // first, and that has already set `stale_`.
    if (!manager_ || !isVisible()) return;
    QWidget* shown = processModel_->rowCount() == 0 ? empty_ : static_cast<QWidget*>(processList_);
    // The daemon filter wins whatever the process rows hold, so it shows the daemon list even when
    // that list is empty. The empty page speaks for processes alone.
    if (manager_->selectedFilter() == BackgroundProcessCategory::daemonService) shown = daemonList_;
    lists_->setCurrentWidget(shown);
}

void StudioBackgroundProcessView::press(int row, BackgroundProcessDelegate::Button button) {
    if (!manager_ || row < 0) return;
    using Button = BackgroundProcessDelegate::Button;
    // Restart and stop exist for daemons, so here `row` counts in the daemon model; for the other
    // buttons it counts in the process model. Each branch checks the row against its own model.
    if (button == Button::restart || button == Button::stop) {
        if (row >= daemonModel_->rowCount()) return;
        const auto& daemon = daemonModel_->rows()[static_cast<std::size_t>(row)];
        // Makes strings of its own, so the call does not depend on the row still being in the
        // model.
        const QString path = QString::fromStdString(daemon.path);
        const QString label = QString::fromStdString(daemon.label);
        if (button == Button::restart)
            manager_->restartDaemon(path, label);
        else
            manager_->unloadDaemon(path, label);
        return;
    }
    if (row >= processModel_->rowCount()) return;
    // A copy and not a reference, because stopping a process may lead to new rows in the model
    // while the record is still in use.
    const BackgroundProcessRecord record = processModel_->rows()[static_cast<std::size_t>(row)];
    // Another program's process is not this page's to stop.
    if (!record.isOwnChild) return;
    // Terminate goes straight to the manager as an unforced stop. Kill sends nothing yet and asks
    // for confirmation first.
    if (button == Button::terminate) manager_->terminate(record, false);
    if (button == Button::kill) confirmForcedStop(record);
}

void StudioBackgroundProcessView::focusList() {
    // The empty page is not a list view, so the cast gives null there and the focus goes to the
    // search field.
    if (auto* list = qobject_cast<QListView*>(lists_->currentWidget()))
        list->setFocus(Qt::OtherFocusReason);
    else
        search_->setFocus(Qt::OtherFocusReason);
}

void StudioBackgroundProcessView::showCommand(int row) {
    if (row < 0 || row >= processModel_->rowCount()) return;
    // The reference is used only before this method returns: the title and text are copied into
    // the dialog, and open() does not wait for it to close.
    const auto& record = processModel_->rows()[static_cast<std::size_t>(row)];
    auto* dialog = new QDialog(this);
    dialog->setObjectName(prefix + QStringLiteral("command"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("%1 (PID %2) 명령").arg(QString::fromStdString(record.name)).arg(record.pid));
    auto* column = new QVBoxLayout(dialog);
    auto* body = new QPlainTextEdit(BackgroundProcessListModel::commandText(record), dialog);
    body->setObjectName(prefix + QStringLiteral("command.text"));
    body->setReadOnly(true);
    // Arguments such as long paths may have no spaces to break at, so a line may also break inside
    // a word.
    body->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    body->setFont(TavrixTypography::font(11, QFont::Normal, Typography::monospaced));
    column->addWidget(body, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("닫기"));
    // The Close button has the reject role, so the box emits `rejected` and the dialog closes and
    // deletes itself.
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    dialog->resize(720, 360);
    dialog->open();
}

// Asks before a forced stop and returns at once; the answer is handled later in the `finished`
// handler. The pid and the two flags describe the request while the dialog is open.
void StudioBackgroundProcessView::confirmForcedStop(const BackgroundProcessRecord& record) {
    selectedPidToKill_ = record.pid;
    isKillingForced_ = true;
    showingEmergencyAlert_ = true;
    // A new request replaces one still open. Deleting a visible dialog does not emit `finished`,
    // so the older request ends without stopping anything.
    if (confirmation_) confirmation_->deleteLater();
    auto* dialog = new QMessageBox(QMessageBox::Warning, QStringLiteral("프로세스를 강제 종료(SIGKILL)할까요?"),
                                   QStringLiteral("프로세스를 강제 종료(SIGKILL)할까요?"), QMessageBox::NoButton, this);
    dialog->setObjectName(prefix + QStringLiteral("confirm"));
    dialog->setInformativeText(QStringLiteral("저장되지 않은 작업이 유실될 수 있습니다. 정말 진행하시겠습니까?"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* destroy = nullptr;
    // The destructive button is made only when a pid is set, and the handler below treats a null
    // `destroy` as nothing to confirm.
    if (selectedPidToKill_) {
        destroy = tavrixActionButton(dialog->addButton(QStringLiteral("강제 종료"), QMessageBox::DestructiveRole));
        destroy->setObjectName(prefix + QStringLiteral("confirm.kill"));
    }
    auto* cancel = dialog->addButton(QStringLiteral("취소"), QMessageBox::RejectRole);
    cancel->setObjectName(prefix + QStringLiteral("confirm.cancel"));
    // Cancel is both the default and the escape button, so Enter pressed by reflex or Escape
    // leaves the process running.
    dialog->setDefaultButton(cancel);
    dialog->setEscapeButton(cancel);
    // The process as it was listed when the button was pressed: if its pid names another process
    // by the time the person confirms, nothing is sent and the failure is shown.
    const std::optional<BackgroundProcessRecord> held =
        selectedPidToKill_ ? std::optional<BackgroundProcessRecord>(record) : std::nullopt;
    // Compares the clicked button itself, because custom buttons in a QMessageBox give result
    // codes with no fixed meaning. Using this page as the context drops the connection if the page
    // is destroyed first. Whatever the answer, the pid and the alert flag are cleared.
    connect(dialog, &QMessageBox::finished, this, [this, dialog, destroy, held] {
        if (destroy && dialog->clickedButton() == destroy && held && manager_)
            manager_->terminate(*held, isKillingForced_);
        selectedPidToKill_.reset();
        showingEmergencyAlert_ = false;
    });
    // Remembered so that the next request can find this dialog and replace it.
    confirmation_ = dialog;
    dialog->open();
}

} // namespace tavrix
