// The conversation stream stage of the dispatch page: tab bar, anchor bar, check-in ribbon,
// the conversation (turn list or welcome card and starters) and the composer.
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioFlowLayout.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/TavrixConnotationEngine.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/conversation/StudioCheckinRibbon.hpp"
#include "app/studio/conversation/StudioDispatchView.hpp"
#include "app/studio/conversation/StudioTurnListView.hpp"
#include "app/studio/conversation/TavrixWelcomeVerificationCard.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cstdlib>
#include <variant>

namespace tavrix {

namespace {

// Builds a style sheet colour from the red, green and blue parts and a separate opacity, so the
// colour's own alpha is ignored. QColor(88, 86, 214) with 0.10 gives "rgba(88,86,214,0.10)".
// QString::number writes a decimal point whatever the system locale, which the style sheet parser
// needs.
QString rgba(const QColor& colour, qreal opacity) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(QString::number(opacity, 'f', 2));
}

// Object names here can hold dots, and in a style sheet selector a bare dot starts a class name.
// Putting a backslash before the dots lets "QFrame#a.b" be matched as the single name "a.b". The
// name is taken by value because replace() changes it in place.
QString escaped(QString name) { return name.replace(QLatin1Char('.'), QStringLiteral("\\.")); }

// Text made up of spaces and line breaks counts as blank, so a field that merely looks empty does
// not enable a send.
bool isBlank(const std::string& text) { return unicode::trimWhiteSpaceAndNewlines(text).empty(); }

// Used twice in makeTabBar: added to the strip's fixed height and written into the scroll bar's
// style. Both must agree, or the bar would cover part of the tabs or leave a gap below them.
constexpr int tabScrollBarHeight = 6;

// Turns an up-and-down wheel over the tab strip into sideways scrolling; a sideways wheel or
// touchpad swipe scrolls as it is.
class SidewaysWheel : public QObject {
  public:
    // The area is also the QObject parent, so the filter is deleted along with the area it points
    // to and area_ needs no guard.
    explicit SidewaysWheel(QAbstractScrollArea* area) : QObject(area), area_(area) {}

  protected:
    // Picks the stronger of the two wheel directions and moves the horizontal bar by it. Returning
    // true keeps the event from the viewport, so the view does not scroll a second time by itself.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return QObject::eventFilter(watched, event);
        auto* wheel = static_cast<QWheelEvent*>(event);
        const QPoint pixels = wheel->pixelDelta();
        const QPoint angle = wheel->angleDelta();
        // Pixel deltas, sent by touchpads, are used as they are. Without them the angle is halved:
        // one usual wheel notch of 120 becomes 60 steps of the bar. When both directions are
        // equally strong the vertical one wins.
        const int along = !pixels.isNull() ? (std::abs(pixels.x()) > std::abs(pixels.y()) ? pixels.x() : pixels.y())
                                           : (std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y()) / 2;
        auto* bar = area_->horizontalScrollBar();
        // With no movement or nothing to scroll, the event goes on to its usual handling instead
        // of being swallowed here.
        if (along == 0 || bar->maximum() == 0) return false;
        // A positive delta, the wheel turned away from the person, moves towards the first tab.
        // setValue keeps the result within the bar's range, so no check of the ends is needed.
        bar->setValue(bar->value() - along);
        return true;
    }

  private:
    QAbstractScrollArea* area_;
};

// Runs `follow` a turn after the watched widget was resized or its layout asked for a new pass.
class FollowsLayout : public QObject {
  public:
    // Makes the watched widget its parent, so watcher and widget go together. The callback may
    // reach objects with a shorter life, which is why the callers in makeStreamStage capture a
    // QPointer to the page.
    FollowsLayout(QWidget& watched, std::function<void()> follow) : QObject(&watched), follow_(std::move(follow)) {
        watched.installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // pending_ folds a burst of events into one call: ten resizes before the event loop runs
        // again queue a single follow_. Running it later also keeps follow_ from changing sizes in
        // the middle of the layout pass that raised the event.
        if ((event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) && !pending_) {
            pending_ = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Cleared before the call, so a layout change caused by follow_ itself can
                    // queue another pass. This settles as long as follow_ changes nothing once its
                    // result is reached, as placeStarters does with its early return.
                    pending_ = false;
                    follow_();
                },
                Qt::QueuedConnection);
        }
        // The event is passed on in either case; this filter observes and does not consume.
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> follow_;
    bool pending_ = false;
};

// With an identifier, the caption also serves as the accessible name. Callers that want a
// different name, or a hint as well, pass an empty identifier and call applyStudioAccessibility
// themselves.
QPushButton* dispatchViewStreamPlainButton(const QString& text, const QString& identifier, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    if (!identifier.isEmpty()) applyStudioAccessibility(button, {identifier, text});
    return button;
}

// A holder named `identifier` whose row centres a column at most 820 pixels wide; the column's
// layout has the given margins and spacing, and the caller fills it.
struct DispatchViewStreamColumn {
    // Plain pointers that own nothing: the parent handed to the builder owns the holder, and the
    // holder owns the column and its layout.
    QWidget* holder;
    QWidget* column;
    QVBoxLayout* layout;
};

DispatchViewStreamColumn dispatchViewStreamCentredColumn(const char* identifier, const QMargins& margins, int spacing,
                                                         QWidget* parent) {
    auto* holder = new QWidget(parent);
    holder->setObjectName(StudioViewKit::text(identifier));
    holder->setAutoFillBackground(false);
    auto* centre = new QHBoxLayout(holder);
    centre->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget(holder);
    column->setMaximumWidth(820);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    // The column has stretch 1 and the sides 0, so the column grows first and the sides share what
    // is left once it reaches its maximum. In a holder 1000 wide the column gets 820 and about 90
    // stays on either side.
    centre->addStretch(0);
    centre->addWidget(column, 1);
    centre->addStretch(0);
    return {holder, column, layout};
}

// A band's bottom edge: a 1-pixel line across the full width.
QFrame* hairline(const QColor& colour, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    // HexArgb keeps the alpha in the colour text; the anchor bar passes a half-transparent line
    // and would get a solid one from the plain name().
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(colour.name(QColor::HexArgb)));
    return line;
}

} // namespace

// The text shown for a route in the anchor bar. For autoRoute it asks the person to choose an AI,
// since there is no single engine to name.
QString StudioDispatchView::routeText(StudioModelRoute route) {
    switch (route) {
    case StudioModelRoute::autoRoute:
        return QStringLiteral("실행할 AI를 선택하세요");
    case StudioModelRoute::gemini:
        return QStringLiteral("Gemini CLI");
    case StudioModelRoute::claude:
        return QStringLiteral("Claude Code");
    case StudioModelRoute::codex:
        return QStringLiteral("Codex CLI");
    case StudioModelRoute::localQwen:
        return QStringLiteral("로컬 모델");
    }
    // Reached only for a value outside the enumerators above. With no default case in the switch,
    // a compiler can warn when a new route is added without its text.
    return {};
}

// Joins the filled fields in a fixed order, one per line, and leaves out the empty ones with their
// labels. What "A", how empty and why "B" give "What: A", a line break, then "Purpose: B". Three
// empty fields give an empty string. dispatchTask compares two results of this function to notice
// edits, so equal fields must keep giving equal text.
std::string StudioDispatchView::advancedPrompt(const std::string& what, const std::string& how,
                                               const std::string& why) {
    std::string prompt;
    const auto add = [&prompt](const char* label, const std::string& field) {
        if (field.empty()) return;
        // The line break goes before a part and only when something is already there, so the
        // prompt neither starts nor ends with one.
        if (!prompt.empty()) prompt += '\n';
        prompt += label;
        prompt += field;
    };
    add("What: ", what);
    add("How: ", how);
    add("Purpose: ", why);
    return prompt;
}

// --- stage -------------------------------------------------------------------------------------

QWidget* StudioDispatchView::makeStreamStage() {
    // Builds the widgets first and fills them afterwards, because the sync methods work through
    // members that the make methods set. The store and the conversation model must be present
    // here: both are dereferenced while the children are built.
    auto* stage = new QWidget(this);
    stage->setObjectName(StudioViewKit::text(streamIdentifier));
    auto* column = new QVBoxLayout(stage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeTabBar(stage));
    column->addWidget(makeAnchorBar(stage));
    column->addWidget(new StudioCheckinRibbon(*conversationModel_, stage));
    // The one row with a stretch factor, so spare height goes to the conversation while the bars,
    // the ribbon and the composer keep the height they ask for.
    column->addWidget(makeConversationArea(stage), 1);
    column->addWidget(makeComposer(stage));
    // A row that grows (the composer's notes, a wrapped line) takes its height from the
    // conversation's share; the starters find their place in what the conversation has.
    // A stage replaced by another may outlive the page for a turn.
    QPointer<StudioDispatchView> page(this);
    // Must come after makeConversationArea, which sets conversationArea_. The member is read again
    // when the callback runs, so a watcher left on an old stage acts on the page's current area.
    new FollowsLayout(*stage, [page] {
        if (page && page->conversationArea_)
            page->conversationArea_->setMinimumHeight(page->readableConversationHeight());
    });
    // Watches the conversation itself rather than the stage, since its own width and height decide
    // where the starters go.
    new FollowsLayout(*conversationArea_, [page] {
        if (page) page->placeStarters();
    });
    conversationModel_->refreshLiveCheckinSummary();
    syncTabs();
    // The stage's first filling opens the conversation at its newest turn, as any other
    // conversation opens.
    syncConversation(false);
    syncComposer();
    return stage;
}

// --- tab bar -----------------------------------------------------------------------------------

QWidget* StudioDispatchView::makeTabBar(QWidget* parent) {
    namespace Palette = TavrixDesign::Palette;
    // Lays out the new-session button, the tab strip and the session count in one row above a
    // hairline. The strip has the stretch, so it takes the width the other two leave.
    auto* band = new QWidget(parent);
    band->setObjectName(StudioViewKit::text(tabBarIdentifier));
    band->setAutoFillBackground(true);
    // A widget takes its palette as a whole: the current one is copied, its Window colour replaced
    // and the copy set back. The fill shows because autoFillBackground is on.
    auto colours = band->palette();
    colours.setColor(QPalette::Window, Palette::paper());
    band->setPalette(colours);
    auto* outer = new QVBoxLayout(band);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(12, 3, 12, 3);
    row->setSpacing(8);

    auto* create =
        dispatchViewStreamPlainButton(QStringLiteral("＋ 새 세션"), StudioViewKit::text(newSessionIdentifier), band);
    applyStudioAccessibility(create, {StudioViewKit::text(newSessionIdentifier), QStringLiteral("새 세션"),
                                      std::nullopt, QStringLiteral("새 대화 세션을 만듭니다")});
    // Replaces the caption given at construction, which had a plus sign, so the visible text
    // matches the accessible name.
    create->setText(QStringLiteral("새 세션"));
    create->setFont(TavrixTypography::font(11, QFont::DemiBold));
    create->setStyleSheet(
        QStringLiteral(
            "QPushButton { padding: 6px 10px; border-radius: 6px; background: %1; color: %2; border: none; }")
            .arg(rgba(Palette::actionPrimary(), 0.12), Palette::actionPrimary().name()));
    // The store is tested when the button is clicked, not when the connection is made; the other
    // handlers of this page do the same.
    connect(create, &QPushButton::clicked, this, [this] {
        if (store_) store_->createNewChatSession(std::nullopt, std::nullopt);
    });
    row->addWidget(create);

    // Tabs that do not fit scroll sideways: a slim bar below them, and the wheel or touchpad
    // over them. The strip is always tall enough for the bar, so the band never jumps.
    auto* strip =
        new StudioSessionTabView(new StudioSessionTabModel(StudioViewKit::text(sessionTabPrefix), band), band);
    strip->setObjectName(StudioViewKit::text(tabScrollIdentifier));
    strip->setFrameShape(QFrame::NoFrame);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // 40 for the tabs plus 6 for the bar makes 46, whether or not the bar is showing.
    strip->setFixedHeight(40 + tabScrollBarHeight);
    strip->setStyleSheet(
        QStringLiteral("QListView { background: transparent; }"
                       "QScrollBar:horizontal { height: %1px; background: transparent; margin: 0; }"
                       "QScrollBar::handle:horizontal { background: %2; border-radius: 3px; min-width: 24px; }"
                       "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"
                       "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }")
            .arg(tabScrollBarHeight)
            .arg(rgba(Palette::textMuted(), 0.45)));
    strip->viewport()->setAutoFillBackground(false);
    // Wheel events of a scroll area arrive at its viewport, so the filter has to sit there; on the
    // strip itself it would come after the viewport had its turn.
    strip->viewport()->installEventFilter(new SidewaysWheel(strip));
    // Tabs report the session's ID rather than a position, so a request still names the right
    // conversation if the order of the tabs has changed.
    connect(strip, &StudioSessionTabView::selectRequested, this, [this](const std::string& sessionID) {
        if (store_) store_->selectChatSession(sessionID);
    });
    connect(strip, &StudioSessionTabView::closeRequested, this, [this](const std::string& sessionID) {
        if (store_) store_->deleteChatSession(sessionID);
    });
    row->addWidget(strip, 1);
    tabScroll_ = strip;

    auto* count = new QLabel(band);
    count->setObjectName(StudioViewKit::text(sessionCountIdentifier));
    // The count keeps its full width; the strip gives way.
    count->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    count->setFont(TavrixTypography::font(10, QFont::Medium, TavrixTypography::Design::monospaced));
    count->setStyleSheet(QStringLiteral("color: %1; padding-right: 8px;").arg(Palette::textMuted().name()));
    row->addWidget(count);
    sessionCount_ = count;

    outer->addLayout(row);
    outer->addWidget(hairline(Palette::borderSubtle(), band));
    return band;
}

// Brings the count and the tabs in line with the store. The test of tabScroll_ covers
// sessionCount_ too, since makeTabBar sets both.
void StudioDispatchView::syncTabs() {
    if (!store_ || !tabScroll_) return;
    const auto& sessions = store_->chatSessions();
    sessionCount_->setText(QString::number(sessions.size()) + QStringLiteral("개 세션"));
    // Only the tabs that changed repaint; a new or removed conversation lays the strip out again.
    tabScroll_->tabModel()->setSessions(sessions, store_->activeChatSessionId());
    // Comes after setSessions, because the strip has to know the new active tab before it can
    // scroll to it. This first call takes effect at once when the strip is already laid out.
    revealActiveTab();
    // The page may not be laid out yet: once more after this turn.
    QMetaObject::invokeMethod(this, &StudioDispatchView::revealActiveTab, Qt::QueuedConnection);
}

void StudioDispatchView::revealActiveTab() {
    if (tabScroll_) tabScroll_->revealActive();
}

// --- context anchor bar ------------------------------------------------------------------------

QWidget* StudioDispatchView::makeAnchorBar(QWidget* parent) {
    namespace Palette = TavrixDesign::Palette;
    // Holds the two sheet buttons, the chips that lead to other screens and, at the end, the
    // active route. The content sits in a flow layout, so the band's height depends on its width.
    auto* band = new QWidget(parent);
    band->setObjectName(StudioViewKit::text(anchorBarIdentifier));
    band->setAutoFillBackground(true);
    auto colours = band->palette();
    auto window = colours.color(QPalette::Window);
    // The window colour is made 60 percent opaque, so what lies behind the band shows through a
    // little.
    window.setAlphaF(0.6);
    colours.setColor(QPalette::Window, window);
    band->setPalette(colours);
    auto* outer = new QVBoxLayout(band);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The anchors go on to a second line when the column is narrow, the route at the end.
    auto* row = new StudioFlowLayout(nullptr, 8, 4);
    row->setContentsMargins(12, 4, 12, 4);

    auto* restore = dispatchViewStreamPlainButton(QStringLiteral("역할 실행 복원"),
                                                  StudioViewKit::text(restoreOpenIdentifier), band);
    restore->setFont(TavrixTypography::font(12));
    // The refresh callback is optional; without one the sheet opens all the same with what is
    // already known. The refresh is asked for first, so that it is under way when the sheet
    // appears.
    connect(restore, &QPushButton::clicked, this, [this] {
        // The sheet shows the runs saved since the last look once they are read.
        if (refreshSavedAgentWorkflows_) refreshSavedAgentWorkflows_();
        setAgentRestorePresented(true);
    });
    row->addWidget(restore);
    auto* tools = dispatchViewStreamPlainButton(QStringLiteral("도구 개선 검토"),
                                                StudioViewKit::text(toolImprovementOpenIdentifier), band);
    tools->setFont(TavrixTypography::font(12));
    connect(tools, &QPushButton::clicked, this, [this] { setToolImprovementPresented(true); });
    row->addWidget(tools);

    // One row of the table for the coloured shortcuts. The name completes the identifier: "orient"
    // becomes "tavrix.studio.anchor.orient". The colour is used for the text and, at the row's
    // opacity, for the background.
    struct Chip {
        const char* symbol;
        const char* text;
        QFont::Weight weight;
        QColor colour;
        qreal opacity;
        // The screen it opens, or the archive page it names.
        std::variant<StudioViewMode, StudioSubScene> target;
        const char* name;
    };
    const Chip chips[] = {
        {"🧭", "나침반 목표 설정", QFont::DemiBold, QColor(88, 86, 214), 0.10, StudioViewMode::orient, "orient"},
        {"▤", "스킬 볼트", QFont::Medium, QColor(0, 122, 255), 0.08, StudioSubScene::knowledgeSkills, "skills"},
        {"🔍", "정본 백서", QFont::Medium, QColor(48, 176, 199), 0.08, StudioSubScene::knowledgeWhitepapers, "papers"},
    };
    for (const auto& chip : chips) {
        auto* button = dispatchViewStreamPlainButton(
            StudioViewKit::text(chip.text),
            StudioViewKit::text("tavrix.studio.anchor.") + StudioViewKit::text(chip.name), band);
        button->setFont(TavrixTypography::font(10.5, chip.weight));
        button->setStyleSheet(
            QStringLiteral(
                "QPushButton { padding: 3px 8px; border-radius: 4px; border: none; background: %1; color: %2; }")
                .arg(rgba(chip.colour, chip.opacity), TavrixDesign::readableText(chip.colour).name()));
        // Copied out of the row because chips is a local array that is gone by the time a button
        // is clicked.
        const auto target = chip.target;
        connect(button, &QPushButton::clicked, this, [this, target] {
            // The variant holds one of two enum types, and visit calls the navigate overload for
            // the one it holds. A new kind of target needs a matching overload, or this line does
            // not compile.
            if (store_) std::visit([this](auto place) { store_->navigate(place); }, target);
        });
        row->addWidget(button);
    }
    auto* routeBox = new QWidget(band);
    auto* routeRow = new QHBoxLayout(routeBox);
    routeRow->setContentsMargins(0, 0, 0, 0);
    routeRow->setSpacing(6);
    auto* dot = new QLabel(QStringLiteral("●"), routeBox);
    dot->setFont(TavrixTypography::font(5));
    dot->setStyleSheet(QStringLiteral("color: #34C759;"));
    routeRow->addWidget(dot);
    // Reads the store while the bar is being built, so the label starts with the current route.
    // The label is kept in routeIndicator_ below, as its text is fixed at this moment.
    auto* route = new QLabel(routeText(store_->activeModel()), routeBox);
    route->setObjectName(StudioViewKit::text(routeIndicatorIdentifier));
    route->setFont(TavrixTypography::font(10.5, QFont::Medium));
    route->setStyleSheet(QStringLiteral("color: %1; padding-right: 4px;").arg(Palette::textSecondary().name()));
    routeRow->addWidget(route, 1);
    row->addTrailingWidget(routeBox);
    routeIndicator_ = route;
    outer->addLayout(row);
    auto line = Palette::borderSubtle();
    line.setAlphaF(0.5);
    outer->addWidget(hairline(line, band));
    return band;
}

// --- conversation ------------------------------------------------------------------------------

QWidget* StudioDispatchView::makeConversationArea(QWidget* parent) {
    // Stacks the turn list, the running indicator, the scrolling welcome card and the starters in
    // one column. The list and the card both have stretch 1, but syncConversation shows one of
    // them at a time, so the visible one gets the spare height.
    auto* area = new QWidget(parent);
    area->setObjectName(StudioViewKit::text(conversationIdentifier));
    area->setMinimumHeight(readableConversationHeight());
    conversationArea_ = area;
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    turnList_ = new StudioTurnListView(*conversationModel_, area);
    layout->addWidget(turnList_, 1);
    executingIndicator_ = new StudioExecutingIndicatorView(*store_, area);
    executingIndicator_->setContentsMargins(16, 0, 16, 8);
    layout->addWidget(executingIndicator_);
    auto* empty = new QScrollArea(area);
    empty->setFrameShape(QFrame::NoFrame);
    // Lets the holder grow to the viewport's size. Without it the holder would stay at its size
    // hint, and neither the centring nor the stretch below the card would have room to work.
    empty->setWidgetResizable(true);
    empty->setWidget(makeEmptyState(empty));
    empty->viewport()->setAutoFillBackground(false);
    // The selector reaches the viewport's child, the holder, as well as the area itself, so the
    // page's background shows behind the card.
    empty->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    layout->addWidget(empty, 1);
    emptyState_ = empty;
    // The starters stay in view just above the composer, outside the scrolling welcome card.
    starters_ = makeStarters(area);
    layout->addWidget(starters_);
    return area;
}

QWidget* StudioDispatchView::makeEmptyState(QWidget* parent) {
    const auto [holder, column, layout] =
        dispatchViewStreamCentredColumn(emptyStateIdentifier, QMargins(24, 24, 24, 24), 16, parent);
    layout->addSpacing(16);
    QPointer<StudioDispatchView> page(this);
    // Whether the card was dismissed is stored in the page, not in the card, so a card built for a
    // new stage still knows it. With the page gone the first callback answers false and the second
    // does nothing.
    auto* card = new TavrixWelcomeVerificationCard([page] { return page && page->isWelcomeCardDismissed_; },
                                                   [page](bool dismissed) {
                                                       if (page) page->isWelcomeCardDismissed_ = dismissed;
                                                   },
                                                   column);
    layout->addWidget(card);
    welcomeCard_ = card;
    // This stretch must stay the last item: placeStarters inserts the starters one place before
    // the end and relies on the stretch being there.
    layout->addStretch(1);
    emptyColumn_ = layout;
    return holder;
}

QWidget* StudioDispatchView::makeStarters(QWidget* parent) {
    namespace Palette = TavrixDesign::Palette;
    // Built with the conversation area as its parent; placeStarters may later move the whole
    // holder, buttons and caption together, into the welcome card's column.
    const auto [holder, column, layout] =
        dispatchViewStreamCentredColumn(startersIdentifier, QMargins(24, 8, 24, 8), 8, parent);
    // The starters go on to further lines in a narrow column.
    auto* starterRow = new StudioFlowLayout(nullptr, 8, 8);
    starterRow->setContentsMargins(0, 0, 0, 0);
    auto* orient = dispatchViewStreamPlainButton(QStringLiteral("🧭 나침반으로 새 작업 조준"),
                                                 StudioViewKit::text(orientButtonIdentifier), column);
    applyStudioAccessibility(
        orient, {StudioViewKit::text(orientButtonIdentifier), QStringLiteral("🧭 나침반으로 새 작업 조준"),
                 std::nullopt,
                 QStringLiteral("새 작업을 시작하기 전에 AS-IS / TO-BE / GAP과 자원, 멈춤선을 먼저 조준합니다.")});
    // Taken from the page's palette, so this button follows the highlight colour in use when it is
    // built, unlike the chips below it with their fixed design colours.
    const QColor accent = palette().color(QPalette::Highlight);
    orient->setFont(TavrixTypography::font(11, QFont::Bold));
    orient->setStyleSheet(
        QStringLiteral(
            "QPushButton { padding: 6px 10px; border-radius: 6px; background: %1; color: %2; border: 1px solid %3; }")
            .arg(rgba(accent, 0.12), accent.name(), rgba(accent, 0.3)));
    connect(orient, &QPushButton::clicked, this, [this] {
        if (store_) store_->navigate(StudioViewMode::orient);
    });
    starterRow->addWidget(orient);
    int index = 0;
    for (const auto& starter : StudioDispatchView::starters) {
        // The counter is raised before it is used, so the identifiers end in 1, 2 and so on,
        // following the order of the starters table. Reordering that table changes which chip has
        // which identifier.
        const QString chipID = StudioViewKit::text(starterIdentifierPrefix) + QString::number(++index);
        auto* chip = dispatchViewStreamPlainButton(StudioViewKit::text(starter.label), chipID, column);
        applyStudioAccessibility(chip, {chipID, StudioViewKit::text(starter.label), StudioViewKit::text(starterHint)});
        chip->setFont(TavrixTypography::font(12, QFont::Medium));
        chip->setStyleSheet(
            QStringLiteral("QPushButton { padding: 10px 14px; border-radius: 8px; background: %1; color: %2; border: "
                           "1px solid %3; }")
                .arg(Palette::paper().name(), Palette::textPrimary().name(), Palette::borderSubtle().name()));
        // Copied into a string that the click handler keeps for itself, so it does not depend on
        // the loop variable.
        const std::string prompt = starter.prompt;
        connect(chip, &QPushButton::clicked, this, [this, prompt] {
            // Sent at once; the store decides what follows and the result is not needed here.
            if (store_) (void)store_->submitPrompt(prompt);
        });
        starterRow->addWidget(chip);
    }
    layout->addLayout(starterRow);
    auto* caption = new QLabel(StudioViewKit::text(starterCaption), column);
    caption->setObjectName(QStringLiteral("tavrix.studio.dispatch.starter-caption"));
    caption->setFont(TavrixTypography::font(11));
    caption->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::textSecondary().name()));
    caption->setWordWrap(true);
    layout->addWidget(caption);
    return holder;
}

// Shows either the turn list or the welcome card, depending on whether the store has turns. The
// follow flag is handed to the list unchanged; the first filling in makeStreamStage passes false.
void StudioDispatchView::syncConversation(bool follow) {
    if (!store_) return;
    const bool empty = store_->turns().empty();
    if (turnList_) {
        // The list receives its turns before it is made visible, so it does not appear for a
        // moment with older content.
        turnList_->setTurns(store_->sharedTurns(), follow);
        turnList_->setVisible(!empty);
    }
    if (emptyState_) emptyState_->setVisible(empty);
    // The starters depend on the same empty test as the card, so they are updated in the same
    // pass, before the minimum height is worked out again below.
    syncStarters();
    syncExecutingIndicator();
    // The first turn or the last one gone changes what the conversation keeps beside a band.
    if (conversationArea_) conversationArea_->setMinimumHeight(readableConversationHeight());
}

// Moves the starters between the conversation's column and the welcome card's scrolling column,
// depending on the height. Runs whenever the conversation area is resized or laid out, so it must
// be cheap and change nothing when they are already in place.
void StudioDispatchView::placeStarters() {
    if (!starters_ || !conversationArea_ || !emptyColumn_) return;
    auto* beside = qobject_cast<QVBoxLayout*>(conversationArea_->layout());
    if (beside == nullptr) return;
    // Just above the composer, outside the scrolling welcome card, while they leave the card at
    // least as much of the conversation as they take; in a shorter or narrower conversation (the
    // side panels open in the least window) they follow the card in its scrolling column, and the
    // card has the conversation's whole height.
    const int width = conversationArea_->width();
    // The buttons and the caption wrap, so their height depends on the width. It is measured at
    // the conversation's width in both positions, so a move does not alter the measure and send
    // them straight back.
    const int tall = starters_->hasHeightForWidth() ? starters_->heightForWidth(width) : starters_->sizeHint().height();
    // Same as asking for at least twice the starters' height. If they need 120, a conversation 300
    // high leaves 180 and they stay beside the card; one 200 high leaves 80 and they move into the
    // scrolling column.
    const bool room = conversationArea_->height() - tall >= tall;
    // indexOf gives -1 when the starters are not in this layout. Returning when they are already
    // where they belong ends the cycle, since a move raises a new layout request and brings the
    // call back here.
    if (room == (beside->indexOf(starters_) >= 0)) return;
    if (room) {
        // Taken out of the old layout first, so that it does not go on placing a widget that the
        // new layout now manages. Adding it to the other layout also gives the widget its new
        // parent.
        emptyColumn_->removeWidget(starters_);
        beside->addWidget(starters_);
    } else {
        beside->removeWidget(starters_);
        // One before the last item, which is the stretch. With the spacing, the card and the
        // stretch in the column the count is 3, so the starters go in at index 2, directly below
        // the card.
        emptyColumn_->insertWidget(emptyColumn_->count() - 1, starters_);
    }
    // Qt hides a widget when its parent changes, so the visibility is decided again after the
    // move.
    syncStarters();
}

void StudioDispatchView::syncStarters() {
    // The starters give way to a band: its answer comes before a new send, and the composer
    // below keeps its whole height.
    if (starters_ && store_) starters_->setVisible(store_->turns().empty() && band_ == Band::none);
}

// --- composer ----------------------------------------------------------------------------------

QWidget* StudioDispatchView::makeComposer(QWidget* parent) {
    namespace Palette = TavrixDesign::Palette;
    // Builds the simple form and the three-part form together; syncComposer shows one and hides
    // the other. Because both stay alive, switching between them keeps their contents.
    auto* holder = new QWidget(parent);
    // Never shorter than it asks: the editor, 보내기 and the route button stay whole.
    holder->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto* outer = new QVBoxLayout(holder);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The simple form: editor, control row, execution status; at most 780 wide, centred.
    auto* simpleRow = new QWidget(holder);
    auto* simpleRowLayout = new QHBoxLayout(simpleRow);
    simpleRowLayout->setContentsMargins(16, 6, 16, 16);
    auto* composer = new QFrame(simpleRow);
    composer->setObjectName(StudioViewKit::text(composerIdentifier));
    composer->setMaximumWidth(780);
    // The selector names this one frame. A plain QFrame rule would also put the border and
    // background on the labels inside, because QLabel is a QFrame.
    composer->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 12px; }")
                                .arg(escaped(StudioViewKit::text(composerIdentifier)), Palette::paper().name(),
                                     Palette::borderSubtle().name()));
    auto* shadow = new QGraphicsDropShadowEffect(composer);
    // Alpha 10 out of 255 is about 4 percent black, so the shadow is barely visible.
    shadow->setColor(QColor(0, 0, 0, 10));
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 3);
    composer->setGraphicsEffect(shadow);
    auto* composerLayout = new QVBoxLayout(composer);
    composerLayout->setContentsMargins(16, 16, 16, 16);
    composerLayout->setSpacing(12);
    composerInput_ = new StudioComposerTextInput(composer);
    composerLayout->addWidget(composerInput_);
    auto* controls = new QHBoxLayout;
    controls->setSpacing(10);
    routePicker_ = new StudioModelRoutePicker(*store_, composer);
    controls->addWidget(routePicker_);
    auto* connection = new QPushButton(QStringLiteral("AI 연결"), composer);
    applyStudioAccessibility(connection, {StudioViewKit::text(aiConnectionIdentifier), QStringLiteral("AI 연결")});
    connect(connection, &QPushButton::clicked, this, [this] {
        if (store_) store_->setAIConnectionSheet(StudioAIConnectionSheet::chooser);
    });
    controls->addWidget(connection);
    aiConnection_ = connection;
    auto* conditions = dispatchViewStreamPlainButton(QStringLiteral("조건 추가"), QString(), composer);
    applyStudioAccessibility(conditions, {StudioViewKit::text(conditionsIdentifier), QStringLiteral("작업 조건 추가"),
                                          std::nullopt, QStringLiteral("목표, 조건, 완료 기준을 추가합니다")});
    conditions->setFont(TavrixTypography::font(12));
    conditions->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::textSecondary().name()));
    connect(conditions, &QPushButton::clicked, this, [this] { setShowAdvanced3Tier(true); });
    controls->addWidget(conditions);
    auto* review = dispatchViewStreamPlainButton(QStringLiteral("요청 검토"), QString(), composer);
    applyStudioAccessibility(review,
                             {StudioViewKit::text(reviewIdentifier), QStringLiteral("요청 검토"), std::nullopt,
                              QStringLiteral("입력한 요청을 검토 화면으로 복사합니다. 보내거나 실행하지 않습니다.")});
    connect(review, &QPushButton::clicked, this, [this] {
        if (!store_) return;
        // Works on the draft as it is at the click. If no presentation can be made from it nothing
        // opens, and the draft itself is not changed here.
        if (auto presentation = StudioIntakePresentation::make(store_->composerDraft(), store_->activeChatSessionId()))
            setIntakePresentation(std::move(presentation));
    });
    controls->addWidget(review);
    review_ = review;
    controls->addStretch(1);
    auto* cancel = dispatchViewStreamPlainButton(QStringLiteral("■ 중단"), QString(), composer);
    applyStudioAccessibility(cancel, {StudioViewKit::text(cancelIdentifier), QStringLiteral("실행 중단")});
    cancel->setFont(TavrixTypography::font(12, QFont::DemiBold));
    cancel->setStyleSheet(QStringLiteral("color: #FF3B30;"));
    // Cancel and send take the same place in the row: syncComposer shows the first while a run is
    // going on and the second otherwise.
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (store_) store_->cancelExecution();
    });
    controls->addWidget(cancel);
    cancel_ = cancel;
    auto* send = dispatchViewStreamPlainButton(QStringLiteral("↑ 보내기"), QString(), composer);
    applyStudioAccessibility(send, {StudioViewKit::text(sendIdentifier), QStringLiteral("작업 보내기")});
    send->setFont(TavrixTypography::font(12, QFont::DemiBold));
    // The editor's Ctrl+Return submits; the shortcut belongs to the composer, not the window.
    send->setToolTip(StudioViewKit::text(sendShortcutHint));
    connect(send, &QPushButton::clicked, this, [this] { submitChatTurn(); });
    controls->addWidget(send);
    send_ = send;
    composerLayout->addLayout(controls);
    statusView_ = new StudioExecutionStatusView(*store_, composer);
    composerLayout->addWidget(statusView_);
    simpleRowLayout->addWidget(composer, 1);
    outer->addWidget(simpleRow);
    simpleComposer_ = simpleRow;

    // The three-part form.
    auto* advancedRow = new QWidget(holder);
    auto* advancedRowLayout = new QHBoxLayout(advancedRow);
    advancedRowLayout->setContentsMargins(16, 0, 16, 16);
    auto* advanced = new QFrame(advancedRow);
    advanced->setObjectName(StudioViewKit::text(advancedComposerIdentifier));
    advanced->setMaximumWidth(780);
    advanced->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 10px; }")
                                .arg(escaped(StudioViewKit::text(advancedComposerIdentifier)), Palette::paper().name(),
                                     Palette::borderSubtle().name()));
    auto* advancedLayout = new QVBoxLayout(advanced);
    advancedLayout->setContentsMargins(14, 14, 14, 14);
    advancedLayout->setSpacing(10);
    auto* header = new QHBoxLayout;
    auto* heading = new QLabel(QStringLiteral("작업 조건"), advanced);
    heading->setFont(TavrixTypography::font(11, QFont::Bold, TavrixTypography::Design::monospaced));
    heading->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(Palette::actionPrimary().name()));
    header->addWidget(heading);
    header->addStretch(1);
    auto* close = dispatchViewStreamPlainButton(QStringLiteral("조건 닫기"),
                                                StudioViewKit::text(advancedCloseIdentifier), advanced);
    close->setFont(TavrixTypography::font(10.5));
    close->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(Palette::textMuted().name()));
    connect(close, &QPushButton::clicked, this, [this] { setShowAdvanced3Tier(false); });
    header->addWidget(close);
    advancedLayout->addLayout(header);
    // Ties an input to the member that remembers it and to the store setter that receives its
    // text, so the loop below can treat the three alike. A new field also has to be added to
    // advancedPrompt, advancedPromptIsEmpty and syncAdvancedFields.
    struct Field {
        const char* placeholder;
        const char* identifier;
        QPointer<QLineEdit>* slot;
        void (TavrixStudioStore::*set)(std::string);
    };
    const Field fields[] = {
        {"원하는 결과", whatIdentifier, &what_, &TavrixStudioStore::setComposerWhat},
        {"지켜야 할 조건", howIdentifier, &how_, &TavrixStudioStore::setComposerHow},
        {"완료 기준", whyIdentifier, &why_, &TavrixStudioStore::setComposerWhy},
    };
    for (const auto& field : fields) {
        auto* edit = new QLineEdit(advanced);
        applyStudioAccessibility(edit, {StudioViewKit::text(field.identifier), StudioViewKit::text(field.placeholder)});
        edit->setPlaceholderText(StudioViewKit::text(field.placeholder));
        edit->setFont(TavrixTypography::font(12));
        edit->setStyleSheet(
            QStringLiteral("QLineEdit { padding: 9px; border: none; border-radius: 5px; background: %1; }")
                .arg(Palette::layerBackground().name()));
        const auto set = field.set;
        // textEdited fires for typing but not for setText, so when syncAdvancedFields writes the
        // store's value into the line it is not sent back to the store.
        connect(edit, &QLineEdit::textEdited, this, [this, set](const QString& text) {
            if (store_) (store_.data()->*set)(text.toStdString());
        });
        advancedLayout->addWidget(edit);
        *field.slot = edit;
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* advancedCancel = dispatchViewStreamPlainButton(QStringLiteral("■ 중단"), QString(), advanced);
    applyStudioAccessibility(advancedCancel,
                             {StudioViewKit::text(advancedCancelIdentifier), QStringLiteral("실행 중단")});
    advancedCancel->setFont(TavrixTypography::font(11.5, QFont::Bold));
    advancedCancel->setStyleSheet(QStringLiteral("QPushButton { color: #FF3B30; padding: 7px 16px; border: none; }"));
    connect(advancedCancel, &QPushButton::clicked, this, [this] {
        if (store_) store_->cancelExecution();
    });
    buttons->addWidget(advancedCancel);
    advancedCancel_ = advancedCancel;
    auto* advancedSend = dispatchViewStreamPlainButton(QStringLiteral("⚡ 보내기"), QString(), advanced);
    applyStudioAccessibility(
        advancedSend, {StudioViewKit::text(advancedSendIdentifier), QStringLiteral("조건을 포함해 작업 보내기")});
    advancedSend->setFont(TavrixTypography::font(11.5, QFont::Bold));
    // The disabled state is styled explicitly, at 40 percent of the same colour, because the white
    // text and fixed background would otherwise look the same as when enabled.
    advancedSend->setStyleSheet(
        QStringLiteral(
            "QPushButton { color: white; padding: 7px 16px; border-radius: 5px; background: %1; border: none; }"
            "QPushButton:disabled { background: %2; }")
            .arg(Palette::actionPrimary().name(), rgba(Palette::actionPrimary(), 0.4)));
    connect(advancedSend, &QPushButton::clicked, this, [this] { dispatchTask(); });
    buttons->addWidget(advancedSend);
    advancedSend_ = advancedSend;
    advancedLayout->addLayout(buttons);
    // Both forms have a status line of their own, as just one form is visible at a time. The
    // notice about a blocked draft goes to the simple form's line.
    advancedStatusView_ = new StudioExecutionStatusView(*store_, advanced);
    advancedLayout->addWidget(advancedStatusView_);
    advancedRowLayout->addWidget(advanced, 1);
    outer->addWidget(advancedRow);
    advancedComposer_ = advancedRow;
    return holder;
}

// Needs a store, a draft that is not blank, no run going on and a provider that accepts a send.
// The store is tested first, so the later parts can use it.
bool StudioDispatchView::chatCanSubmit() const {
    return store_ && !isBlank(store_->composerDraft()) && !store_->isExecuting() &&
           store_->canSubmitToSelectedProvider();
}

// Without a store the prompt counts as empty, which keeps the send button disabled. One field with
// visible text is enough to make it non-empty.
bool StudioDispatchView::advancedPromptIsEmpty() const {
    return !store_ ||
           (isBlank(store_->composerWhat()) && isBlank(store_->composerHow()) && isBlank(store_->composerWhy()));
}

void StudioDispatchView::syncAdvancedFields() {
    if (!store_) return;
    // The table points at the store's strings instead of copying them, so it is meant for use
    // right here, before anything changes the store.
    const std::pair<QLineEdit*, const std::string*> fields[] = {
        {what_, &store_->composerWhat()}, {how_, &store_->composerHow()}, {why_, &store_->composerWhy()}};
    for (const auto& [edit, value] : fields) {
        if (!edit) continue;
        const auto text = QString::fromStdString(*value);
        // Writing the same text again would move the cursor to the end and clear the undo history
        // while the person is typing, so a line is touched only when it differs from the store.
        if (edit->text() != text) edit->setText(text);
    }
}

// Sets what both forms show and allow from the store's present state, without remembering anything
// between calls, so it can be called after any change. It expects the forms to exist and returns
// early before they do.
void StudioDispatchView::syncComposer() {
    namespace Palette = TavrixDesign::Palette;
    if (!store_ || !simpleComposer_ || !advancedComposer_) return;
    simpleComposer_->setVisible(!showAdvanced3Tier_);
    advancedComposer_->setVisible(showAdvanced3Tier_);
    const bool executing = store_->isExecuting();
    const auto route = store_->activeModel();
    // The connection button appears when it can help: no AI has been chosen yet, or the chosen
    // route reports a reason why it cannot run.
    aiConnection_->setVisible(route == StudioModelRoute::autoRoute || store_->executionBlockReason(route).has_value());
    review_->setEnabled(!isBlank(store_->composerDraft()));
    const bool canSubmit = chatCanSubmit();
    send_->setVisible(!executing);
    send_->setEnabled(canSubmit);
    // A draft that cannot be sent says why, next to the button that would not answer.
    std::optional<std::string> blocked;
    // A blank draft or a running task gives no reason, as there is nothing to explain yet. So a
    // disabled send button with an empty editor shows no notice.
    if (!executing && !isBlank(store_->composerDraft()) && !store_->canSubmitToSelectedProvider()) {
        // An approval still waiting above holds every send until it is answered, whatever the route.
        blocked = store_->pendingExecutionApproval() ? std::string(approvalPendingHint)
                                                     : store_->executionBlockReason(route).value_or(noRouteHint);
    }
    // Said in the status line under the composer, in place of its own message: no line of its
    // own that would move the composer as it comes and goes.
    const std::optional<QString> why =
        blocked ? std::optional<QString>(QString::fromUtf8(sendBlockedPrefix) + QString::fromStdString(*blocked))
                : std::nullopt;
    statusView_->setDraftNotice(why);
    // The tooltip gives the same reason as the status line, and goes back to the shortcut hint
    // once the draft can be sent.
    send_->setToolTip(why.value_or(StudioViewKit::text(sendShortcutHint)));
    send_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; }")
                             .arg((canSubmit ? Palette::actionPrimary() : Palette::textSecondary()).name()));
    cancel_->setVisible(executing);
    advancedSend_->setVisible(!executing);
    // Execution is not tested here because the button is hidden during a run; dispatchTask tests
    // it again before sending.
    advancedSend_->setEnabled(!advancedPromptIsEmpty() && store_->canSubmitToSelectedProvider());
    advancedCancel_->setVisible(executing);
    syncAdvancedFields();
}

// Hands the draft to the store, which calls back with the text it accepted. That text is scanned
// rather than the current draft, which may have changed by then. The QPointer covers a page that
// closes before the answer comes.
void StudioDispatchView::submitChatTurn() {
    if (!store_) return;
    QPointer<StudioDispatchView> page(this);
    store_->enqueueComposerSubmission([page](const std::string& accepted) {
        if (page) page->connotationEngine_.scanTextAndExtractAll(accepted, std::string());
    });
}

void StudioDispatchView::dispatchTask() {
    if (!store_) return;
    // The prompt is fixed here and copied into the callback, so what is sent, what is scanned and
    // what is compared afterwards are one and the same text.
    const auto prompt = advancedPrompt(store_->composerWhat(), store_->composerHow(), store_->composerWhy());
    if (prompt.empty()) return;
    // Tested again although the button is disabled or hidden in these cases, because the store may
    // have changed since syncComposer last ran.
    if (store_->isExecuting() || !store_->canSubmitToSelectedProvider()) return;
    // The fields are cleared once the send went on, which may be when a worker's answer lands
    // (an approval prepared, a skill checked): a send refused then keeps what the person wrote,
    // and fields edited meanwhile are left as they are.
    QPointer<StudioDispatchView> page(this);
    store_->submitPrompt(prompt, [page, prompt](bool accepted) {
        if (!accepted || !page || !page->store_) return;
        page->connotationEngine_.scanTextAndExtractAll(prompt, std::string());
        // Page and store are tested again because the scan runs in between, and the lines below
        // would use both if it led to either going away.
        if (!page || !page->store_) return;
        auto& store = *page->store_;
        // Rebuilding the prompt from the fields shows whether they were edited while the send was
        // pending. If "A" became "AB", "What: AB" no longer equals "What: A", so the fields stay
        // and the scene does not change either.
        if (advancedPrompt(store.composerWhat(), store.composerHow(), store.composerWhy()) != prompt) return;
        store.setComposerWhat(std::string());
        store.setComposerHow(std::string());
        store.setComposerWhy(std::string());
        store.setActiveSubScene(StudioSubScene::dispatchStream);
    });
}

} // namespace tavrix
