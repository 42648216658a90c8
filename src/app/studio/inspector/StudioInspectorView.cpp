/*
 * Builds the studio's inspector panel: a row of four tab buttons above a single content page,
 * along with the pages for knowledge nodes, the ledger and the sources of truth. A click on a tab
 * changes only the store's navigation; its signal then runs showTab, which restyles the buttons
 * and swaps the page. Just one page exists at a time, so whatever a page held is lost when another
 * tab is chosen. The pages read the store and rebuild their rows when it signals a change, and a
 * click on a node row travels back the same way, through the store's selection. Theme colours are
 * either read while painting or registered with a page's tints, which are applied again on a theme
 * change.
 */
#include "app/studio/inspector/StudioInspectorView.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioInspectorKit.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <QClipboard>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

namespace tavrix {

namespace Palette = TavrixDesign::Palette;
using StudioInspectorKit::Button;
using Typography = TavrixTypography::Design;

namespace {

// A widget that fills itself with one token (at an opacity) under its children.
class Fill : public QWidget {
  public:
    // The token is kept and called at each paint, not turned into a colour here, so a repaint
    // after a theme change shows the new colour.
    Fill(StudioViewKit::Token token, qreal opacity = 1.0, QWidget* parent = nullptr)
        : QWidget(parent), token_(token), opacity_(opacity) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), StudioViewKit::withOpacity(token_(), opacity_));
    }

  private:
    StudioViewKit::Token token_;
    qreal opacity_;
};

// A one-point line in borderSubtle laid over its parent's edge: it takes no layout space and
// lets clicks through.
class EdgeLine : public QWidget {
  public:
    // Raising puts the line above the siblings that exist at this moment. Ones added later would
    // cover it, so the owners raise it again. It is outside any layout, and the owner sets its
    // geometry by hand.
    explicit EdgeLine(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        raise();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Palette::borderSubtle());
    }
};

// The tab row: its bottom divider is an overlay.
class TabRow : public QWidget {
  public:
    // Creating the divider already sends this widget a child event, before the assignment to
    // divider_ has happened. The member's null default and the test in childEvent are what make
    // that first event harmless.
    explicit TabRow(QWidget* parent) : QWidget(parent) { divider_ = new EdgeLine(this); }

  protected:
    // Keeps the divider on the bottom pixel row over the full width, as no layout places it.
    void resizeEvent(QResizeEvent*) override {
        divider_->setGeometry(0, height() - 1, width(), 1);
        divider_->raise();
    }
    // A tab button added later is stacked on top of the divider and would hide it, so the divider
    // is raised after each addition.
    void childEvent(QChildEvent* event) override {
        QWidget::childEvent(event);
        if (event->added() && divider_) divider_->raise();
    }

  private:
    EdgeLine* divider_ = nullptr;
};

// The content passes into the scroll area's ownership. It follows the viewport's width while
// horizontal scrolling is off, so its text has to wrap and can only grow downwards.
QScrollArea* verticalScroll(QWidget* content, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);
    // The column's paper shows through (setWidget turns filling on).
    content->setAutoFillBackground(false);
    return scroll;
}

// One node row of the knowledge list: a dot in the group's colour, the id (wrapping) over the
// group, on layerBackground when selected and paper otherwise.
class NodeRow : public QAbstractButton {
  public:
    // The row takes the texts and the colour it needs and does not keep the node. The click that
    // selects the node is connected by rebuildRows, which holds a copy of its own.
    NodeRow(const KnowledgeNode& node, StudioViewKit::Tints& tints, QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QString::fromLatin1(KnowledgeMapInspectorTab::nodeIdentifierPrefix) +
                      StudioViewKit::text(node.id));
        setAccessibleName(StudioViewKit::text(node.id));
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 5, 8, 5);
        row->setSpacing(8);
        color_ = node.color();
        auto* dot = new DotOf(color_, this);
        row->addWidget(dot, 0, Qt::AlignVCenter);
        auto* lines = new QVBoxLayout;
        lines->setSpacing(1);
        id_ = StudioInspectorKit::label(StudioViewKit::text(node.id), TavrixTypography::font(10.5, QFont::Medium),
                                        Palette::textPrimary, tints);
        id_->setWordWrap(true);
        lines->addWidget(id_);
        lines->addWidget(StudioInspectorKit::label(StudioViewKit::text(node.group), TavrixTypography::font(9),
                                                   Palette::textSecondary, tints));
        row->addLayout(lines, 1);
        // Gives the font and the accessible value a defined start; markRows sets the real state
        // once all rows exist.
        setSelected(false);
    }

    // The font and the accessible value are pushed here, while the background is chosen in
    // paintEvent from selected_, which is why a repaint has to be requested.
    void setSelected(bool selected) {
        selected_ = selected;
        id_->setFont(TavrixTypography::font(10.5, selected ? QFont::Bold : QFont::Medium));
        setProperty(StudioAccessibilityKeys::value, selectionValue(selected));
        update();
    }
    // The three size functions hand over to the inner layout, so a row grows when its id wraps
    // onto more lines, for instance in a narrow panel or in the wider bold font.
    [[nodiscard]] QSize sizeHint() const override { return layout()->sizeHint(); }
    [[nodiscard]] bool hasHeightForWidth() const override { return layout()->hasHeightForWidth(); }
    [[nodiscard]] int heightForWidth(int width) const override { return layout()->totalHeightForWidth(width); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 5, 5);
        painter.fillPath(shape, selected_ ? Palette::layerBackground() : Palette::paper());
    }

  private:
    class DotOf : public QWidget {
      public:
        // The fixed size of 8 by 8 makes the ellipse drawn over the whole rectangle a circle.
        DotOf(QColor color, QWidget* parent) : QWidget(parent), color_(color) { setFixedSize(8, 8); }

      protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(color_);
            painter.drawEllipse(QRectF(rect()));
        }

      private:
        QColor color_;
    };

    QLabel* id_ = nullptr;
    QColor color_;
    bool selected_ = false;
};

// A rounded box filled with a colour read at every paint.
class InspectorViewBox : public QWidget {
  public:
    // The fill must be callable, since painting calls it without a test. Without an outline
    // callable no border is drawn and the width is ignored.
    InspectorViewBox(StudioInspectorKit::Colour fill, qreal radius, QWidget* parent = nullptr,
                     StudioInspectorKit::Colour outline = {}, qreal outlineWidth = 0)
        : QWidget(parent), fill_(std::move(fill)), outline_(std::move(outline)), radius_(radius),
          outlineWidth_(outlineWidth) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The stroke lies half on each side of its path, so the path moves in by half the width to
        // keep the line inside the widget. Without an outline the fill reaches the edges.
        const qreal inset = outline_ ? outlineWidth_ / 2 : 0;
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius_, radius_);
        painter.fillPath(shape, fill_());
        if (outline_) {
            painter.setPen(QPen(outline_(), outlineWidth_));
            painter.drawPath(shape);
        }
    }

  private:
    StudioInspectorKit::Colour fill_;
    StudioInspectorKit::Colour outline_;
    qreal radius_;
    qreal outlineWidth_;
};

void copyToClipboard(const std::string& content) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(StudioViewKit::text(content));
}

// This order is the order of the buttons. showTab matches tabs_ with this array by index, so the
// two must stay parallel.
constexpr std::array<StudioInspectorTab, 4> inspectorTabs = {StudioInspectorTab::knowledge,
                                                             StudioInspectorTab::connotation,
                                                             StudioInspectorTab::ledger, StudioInspectorTab::sot};

} // namespace

// --- knowledge node JSON -------------------------------------------------------------------------

std::string knowledgeNodeJSON(const KnowledgeNode& node) {
    // The text is put together by hand, which fixes the order of the keys and the indentation.
    // Each string value goes through the quoting helper; adding one unquoted would break the JSON
    // at the first quote or backslash. The last entry of each object has no comma, so a new key
    // needs care there. The node's group, description and source path are not part of the output.
    const auto string = [](const std::string& value) { return PlatformJSON::quoted(value); };
    std::string made = "{\n";
    made += "  \"id\": " + string(node.id) + ",\n";
    made += "  \"what\": " + string(node.what) + ",\n";
    made += "  \"how\": " + string(node.how) + ",\n";
    made += "  \"when_why\": " + string(node.whenWhy) + ",\n";
    made += "  \"externalizability\": {\n";
    made += "    \"elicit\": " + std::to_string(node.elicit) + ",\n";
    made += "    \"represent\": " + std::to_string(node.rep) + ",\n";
    made += "    \"transfer\": " + std::to_string(node.trans) + ",\n";
    made += "    \"reproduce\": " + std::to_string(node.repro) + "\n";
    made += "  }\n";
    made += "}";
    return made;
}

// Keeps what follows the last slash: "docs/map/a.md" gives "a.md". A text without a slash comes
// back whole, and one that ends in a slash gives an empty name.
std::string knowledgeSourceFileName(const std::string& sot) {
    const auto slash = sot.rfind('/');
    return slash == std::string::npos ? sot : sot.substr(slash + 1);
}

// --- knowledge tab ---------------------------------------------------------------------------------

KnowledgeMapInspectorTab::KnowledgeMapInspectorTab(TavrixStudioStore& store, QWidget* parent)
    : QWidget(parent), store_(&store) {
    StudioViewKit::identify(this, QString::fromLatin1(identifier));
    auto* tints = &tints_;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* listPanel = new Fill(Palette::paper, 1.0, this);
    auto* list = new QVBoxLayout(listPanel);
    list->setContentsMargins(12, 12, 12, 12);
    list->setSpacing(6);
    auto* header = new QHBoxLayout;
    header->addWidget(StudioInspectorKit::label(QString::fromUtf8(title), TavrixTypography::font(11.5, QFont::Bold),
                                                Palette::textPrimary, *tints));
    header->addStretch(1);
    header->addWidget(
        StudioInspectorKit::label(QString::fromUtf8(hint), TavrixTypography::font(9), Palette::textSecondary, *tints));
    list->addLayout(header);
    rows_ = new QWidget;
    rowLayout_ = new QVBoxLayout(rows_);
    rowLayout_->setContentsMargins(0, 0, 0, 0);
    rowLayout_->setSpacing(5);
    // The closing stretch holds a short list at the top. rebuildRows inserts rows from position 0
    // upwards, so the stretch stays last.
    rowLayout_->addStretch(1);
    auto* rowScroll = verticalScroll(rows_, listPanel);
    // The list has a fixed height and scrolls by itself; the detail below takes the remaining
    // height through its stretch factor, so a long node list cannot push it out.
    rowScroll->setFixedHeight(listHeight);
    list->addWidget(rowScroll);
    column->addWidget(listPanel);

    auto* detailHost = new QWidget;
    detailLayout_ = new QVBoxLayout(detailHost);
    detailLayout_->setContentsMargins(0, 0, 0, 0);
    detailLayout_->setSpacing(0);
    column->addWidget(verticalScroll(detailHost, this), 1);

    StudioInspectorKit::followTheme(this, [this] { tints_.apply(); });
    connect(&store, &TavrixStudioStore::knowledgeNodesChanged, this, &KnowledgeMapInspectorTab::rebuildRows);
    // A changed selection moves the highlight and replaces the detail. A changed node list
    // rebuilds just the rows, because the detail follows the store's selected node.
    connect(&store, &TavrixStudioStore::selectedNodeChanged, this, [this] {
        markRows();
        rebuildDetail();
    });
    // The signals tell of later changes only, so the present state is read once here, after the
    // layouts it fills have been made.
    rebuildRows();
    rebuildDetail();
}

// The layout is the one record of the rows, returned from top to bottom. The closing stretch has
// no widget, so its null pointer fails the cast and is left out. markRows relies on this order
// matching the store's node order.
QList<QAbstractButton*> KnowledgeMapInspectorTab::nodeRows() const {
    QList<QAbstractButton*> rows;
    for (int index = 0; index < rowLayout_->count(); ++index) {
        if (auto* row = qobject_cast<QAbstractButton*>(rowLayout_->itemAt(index)->widget())) rows << row;
    }
    return rows;
}

void KnowledgeMapInspectorTab::rebuildRows() {
    // The loop walks a list made beforehand, so whatever retiring does to the layout cannot shift
    // the walk.
    for (auto* row : nodeRows())
        StudioViewKit::retireWidget(row);
    if (!store_) return;
    int position = 0;
    for (const auto& node : store_->knowledgeNodes()) {
        auto* row = new NodeRow(node, tints_, rows_);
        // The click handler holds the store weakly and the node by value. It can run long after
        // this loop, when the store's list may have been replaced, and it selects the node as it
        // was when the row was built.
        QPointer<TavrixStudioStore> store = store_;
        connect(row, &QAbstractButton::clicked, this, [store, node] {
            if (store) store->setSelectedNode(node);
        });
        // Inserting at a rising position keeps the store's order and stays ahead of the stretch; a
        // plain add would place rows behind it.
        rowLayout_->insertWidget(position++, row);
    }
    // New rows start unselected, so a rebuild has to mark the selected node again.
    markRows();
}

// Pairs rows with nodes by position and compares ids. With nothing selected, all rows are cleared.
// The loop stops at the shorter of the two lists, so a list that has changed before the rows were
// rebuilt is not read past its end.
void KnowledgeMapInspectorTab::markRows() {
    if (!store_) return;
    const auto& selected = store_->selectedNode();
    const auto rows = nodeRows();
    const auto& nodes = store_->knowledgeNodes();
    for (int index = 0; index < rows.size() && index < static_cast<int>(nodes.size()); ++index) {
        // The cast holds because rebuildRows puts nothing but NodeRow objects into this layout.
        static_cast<NodeRow*>(rows[index])
            ->setSelected(selected && selected->id == nodes[static_cast<std::size_t>(index)].id);
    }
}

void KnowledgeMapInspectorTab::rebuildDetail() {
    // The old panel goes first, before the store is checked, so a store that has gone leaves an
    // empty area and no outdated node.
    StudioViewKit::retire(detail_);
    if (!store_) return;
    const auto& selected = store_->selectedNode();
    if (!selected) {
        auto* empty = new QWidget;
        StudioViewKit::identify(empty, QString::fromLatin1(emptyIdentifier));
        auto* layout = new QVBoxLayout(empty);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->setSpacing(8);
        // This stretch and the equal one at the end centre the symbol and the hint vertically.
        layout->addStretch(1);
        auto* symbol = new QLabel(QString::fromUtf8(emptySymbol));
        symbol->setFont(TavrixTypography::font(24));
        symbol->setAlignment(Qt::AlignCenter);
        layout->addWidget(symbol);
        auto* line = new QLabel(QString::fromUtf8(emptyHint));
        line->setFont(TavrixTypography::font(11));
        line->setWordWrap(true);
        line->setAlignment(Qt::AlignCenter);
        auto palette = line->palette();
        palette.setColor(QPalette::WindowText, Palette::textMuted());
        line->setPalette(palette);
        layout->addWidget(line);
        layout->addStretch(1);
        detail_ = empty;
    } else {
        detail_ = makeDetail(*selected);
    }
    // Both branches make a widget without a parent; adding it to the layout gives it its place and
    // its owner.
    detailLayout_->addWidget(detail_);
}

// Builds the panel for one node from top to bottom. The node is a reference to the store's
// selection and is good for this call alone, so the click handlers capture copies.
QWidget* KnowledgeMapInspectorTab::makeDetail(const KnowledgeNode& node) {
    auto* detail = new QWidget;
    auto* tints = &tints_;
    auto* column = new QVBoxLayout(detail);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);

    // Taken by value because the badge's fill callable runs at paint time, long after this
    // function has returned. The badge has the same colour as its text, at an opacity of 0.14.
    const QColor color = node.color();
    auto* source = new QHBoxLayout;
    auto* badge = new InspectorViewBox([color] { return StudioViewKit::withOpacity(color, 0.14); }, 3);
    auto* badgeLayout = new QHBoxLayout(badge);
    badgeLayout->setContentsMargins(5, 2, 5, 2);
    auto* group = new QLabel(StudioViewKit::text(node.group).toUpper());
    group->setObjectName(QStringLiteral("group"));
    // Plain text keeps a group name that looks like markup from being interpreted as rich text.
    group->setTextFormat(Qt::PlainText);
    group->setFont(TavrixTypography::font(9, QFont::Black, Typography::monospaced));
    auto groupPalette = group->palette();
    groupPalette.setColor(QPalette::WindowText, color);
    group->setPalette(groupPalette);
    badgeLayout->addWidget(group);
    source->addWidget(badge);
    source->addSpacing(8);
    // The name beside the badge, at the trailing edge; a name longer than the room left goes on
    // to further lines (long names without spaces break anywhere), so it is read whole.
    auto* file = new StudioViewKit::WrappingText(StudioViewKit::text(knowledgeSourceFileName(node.sot)),
                                                 TavrixTypography::font(8.5, QFont::Normal, Typography::monospaced));
    file->setObjectName(QStringLiteral("source"));
    tints->add(file, Palette::textMuted);
    file->setAlignment(Qt::AlignRight);
    file->setToolTip(file->text());
    source->addWidget(file, 1);
    column->addLayout(source);

    auto* id = StudioInspectorKit::label(StudioViewKit::text(node.id), TavrixTypography::font(13, QFont::Bold),
                                         Palette::textPrimary, *tints);
    id->setObjectName(QStringLiteral("id"));
    id->setWordWrap(true);
    column->addWidget(id);
    auto* desc = StudioInspectorKit::label(StudioViewKit::text(node.desc), TavrixTypography::font(11),
                                           Palette::textSecondary, *tints);
    desc->setWordWrap(true);
    column->addWidget(desc);

    auto* content = new QVBoxLayout;
    content->setSpacing(6);
    content->addWidget(StudioInspectorKit::label(
        QString::fromUtf8(contentTitle), TavrixTypography::font(10, QFont::Bold), Palette::textPrimary, *tints));
    auto* box = new InspectorViewBox([] { return Palette::layerBackground(); }, 6);
    auto* boxRows = new QVBoxLayout(box);
    boxRows->setContentsMargins(8, 8, 8, 8);
    boxRows->setSpacing(4);
    const struct {
        const char* label;
        QColor color;
        // References are enough here because the values belong to the node and the loop below
        // finishes within this call.
        const std::string& value;
    } rows[] = {{"무엇", QColor(37, 99, 235), node.what},
                {"방법", QColor(124, 58, 237), node.how},
                {"조건", QColor(217, 119, 6), node.whenWhy}};
    for (const auto& row : rows) {
        auto* line = new QHBoxLayout;
        line->setSpacing(4);
        auto* name = new QLabel(QString::fromUtf8(row.label));
        name->setFont(TavrixTypography::font(10, QFont::Bold));
        auto namePalette = name->palette();
        namePalette.setColor(QPalette::WindowText, row.color);
        name->setPalette(namePalette);
        // Top alignment keeps the short name beside the first line of a value that wraps onto
        // several.
        line->addWidget(name, 0, Qt::AlignTop);
        auto* value = StudioInspectorKit::label(StudioViewKit::text(row.value), TavrixTypography::font(10),
                                                Palette::textSecondary, *tints);
        value->setWordWrap(true);
        line->addWidget(value, 1, Qt::AlignTop);
        boxRows->addLayout(line);
    }
    content->addWidget(box);
    column->addLayout(content);

    auto* measurement = new InspectorViewBox([] { return Palette::layerBackground(); }, 6);
    auto* measurementLines = new QVBoxLayout(measurement);
    measurementLines->setContentsMargins(8, 8, 8, 8);
    measurementLines->setSpacing(4);
    measurementLines->addWidget(StudioInspectorKit::label(
        QString::fromUtf8(measurementTitle), TavrixTypography::font(10, QFont::Bold), Palette::textPrimary, *tints));
    // A fixed notice is shown here, whatever the node. Its four externalizability numbers do not
    // appear in this panel; they are written into the copied JSON.
    auto* notice = StudioInspectorKit::label(QString::fromUtf8(measurementNotice), TavrixTypography::font(10),
                                             Palette::textSecondary, *tints);
    notice->setWordWrap(true);
    measurementLines->addWidget(notice);
    column->addWidget(measurement);

    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(0, 2, 0, 0);
    actions->setSpacing(6);
    auto* copy = new Button(QString::fromUtf8(copyTitle),
                            {TavrixTypography::font(10, QFont::DemiBold), [] { return Palette::layerBackground(); },
                             [] { return Palette::textPrimary(); }, 8, 4.5, 5, QStringLiteral("doc.on.doc")});
    applyStudioAccessibility(copy, {QString::fromLatin1(copyIdentifier), QString::fromUtf8(copyTitle)});
    // The explicit this-> is needed, because the local button named copy hides the method of the
    // same name. The same goes for deliberate below.
    connect(copy, &QAbstractButton::clicked, this, [this, node] { this->copy(node); });
    actions->addWidget(copy);
    auto* deliberate =
        new Button(QString::fromUtf8(deliberateTitle),
                   {TavrixTypography::font(10, QFont::Bold), [] { return Palette::actionPrimary(); },
                    [] { return QColor(Qt::white); }, 8, 4.5, 5, QStringLiteral("bubble.left.and.bubble.right.fill")});
    applyStudioAccessibility(deliberate,
                             {QString::fromLatin1(deliberateIdentifier), QString::fromUtf8(deliberateTitle)});
    connect(deliberate, &QAbstractButton::clicked, this, [this, node] { this->deliberate(node); });
    actions->addWidget(deliberate);
    actions->addStretch(1);
    column->addLayout(actions);
    // Takes up the spare height, so the panel's parts stay together at the top of a tall
    // inspector.
    column->addStretch(1);
    return detail;
}

void KnowledgeMapInspectorTab::copy(const KnowledgeNode& node) { copyToClipboard(knowledgeNodeJSON(node)); }

void KnowledgeMapInspectorTab::deliberate(const KnowledgeNode& node) {
    if (!store_) return;
    // The conversation page comes first, whether or not the store then takes the prompt.
    store_->navigation().setActiveViewMode(StudioViewMode::dispatch);
    // Changing the page emits signals to other code, so the store is tested again before it is
    // used. The result is dropped on purpose: a refused prompt still leaves the user on the
    // conversation page.
    if (store_) (void)store_->submitPrompt(deliberationPrefix + node.id);
}

// --- ledger and source-of-truth tabs -------------------------------------------------------------

namespace {

// Gives the ledger and source-of-truth tabs the same frame: the tab holds a scroll area, which
// holds a padded column. The column is returned for the caller to fill and belongs to the content
// widget, so callers must not delete it.
QVBoxLayout* noticeColumn(QWidget* tab, const char* identifier) {
    StudioViewKit::identify(tab, QString::fromLatin1(identifier));
    auto* outer = new QVBoxLayout(tab);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    outer->addWidget(verticalScroll(content, tab));
    return column;
}

} // namespace

namespace {

// Empties a column of rows built earlier.
void clearRows(QVBoxLayout* rows) {
    // takeAt hands the item over to the caller, so it is deleted here, and a null item ends the
    // loop. Deleting an item does not delete its widget, which is why the widget is retired first.
    // The callers add widgets directly to these columns; widgets inside a nested layout would not
    // be retired by this loop.
    while (auto* item = rows->takeAt(0)) {
        if (auto* widget = item->widget()) StudioViewKit::retireWidget(widget);
        delete item;
    }
}

// The flow a tab inspects: the selected one, else the newest (the saved list is newest first).
std::optional<InteractionFlowRecord> inspectedFlow(const TavrixStudioStore* store) {
    // The flow is returned by value, so a caller can go on building rows from it even if the
    // store's list changes in the meantime. No store, or no selection together with an empty list,
    // gives nullopt.
    if (!store) return std::nullopt;
    if (store->selectedSessionFlow()) return store->selectedSessionFlow();
    if (!store->sessionFlows().empty()) return store->sessionFlows().front();
    return std::nullopt;
}

} // namespace

RealtimeLedgerInspectorTab::RealtimeLedgerInspectorTab(TavrixStudioStore* store, QWidget* parent)
    : QWidget(parent), store_(store) {
    auto* tints = &tints_;
    auto* column = noticeColumn(this, identifier);
    column->addWidget(StudioInspectorKit::label(QString::fromUtf8(title), TavrixTypography::font(12, QFont::Bold),
                                                Palette::textPrimary, *tints));
    rows_ = new QVBoxLayout;
    rows_->setSpacing(6);
    column->addLayout(rows_);
    column->addStretch(1);
    // A null store is allowed: nothing is connected, and rebuild then shows the notice.
    if (store) {
        connect(store, &TavrixStudioStore::sessionFlowsChanged, this, &RealtimeLedgerInspectorTab::rebuild);
        connect(store, &TavrixStudioStore::selectedSessionFlowChanged, this, &RealtimeLedgerInspectorTab::rebuild);
    }
    rebuild();
    StudioInspectorKit::followTheme(this, [this] { tints_.apply(); });
}

// Throws the rows away and builds them anew from the inspected flow. There is no partial update,
// so each change of the flow list or of the selection runs through here.
void RealtimeLedgerInspectorTab::rebuild() {
    clearRows(rows_);
    const auto flow = inspectedFlow(store_);
    auto* tints = &tints_;
    // A flow without steps is treated like no flow at all; its prompt is not shown either.
    if (!flow || flow->steps.empty()) {
        auto* line = StudioInspectorKit::label(QString::fromUtf8(notice), TavrixTypography::font(10.5),
                                               Palette::textSecondary, *tints);
        line->setObjectName(QStringLiteral("notice"));
        line->setWordWrap(true);
        rows_->addWidget(line);
        return;
    }
    auto* prompt = StudioInspectorKit::label(StudioViewKit::text(flow->prompt),
                                             TavrixTypography::font(11, QFont::DemiBold), Palette::textPrimary, *tints);
    prompt->setObjectName(QStringLiteral("tavrix.studio.inspector.ledger.prompt"));
    prompt->setWordWrap(true);
    rows_->addWidget(prompt);
    // Counts across all steps and does not restart in each, so the object names stay distinct:
    // steps with 3 and 2 rows give the numbers 0 to 4.
    int index = 0;
    // Digests and identifiers have no spaces to break at: each row wraps anywhere, so a value
    // longer than the column goes on below instead of being cut at its edge.
    for (const auto& step : flow->steps) {
        for (const auto& [label, value] : step.details.rows) {
            // The label is converted from its pointer and length, so it does not have to end in a
            // null character.
            auto* row =
                new StudioViewKit::WrappingText(QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size())) +
                                                    QStringLiteral(": ") + StudioViewKit::text(value),
                                                TavrixTypography::font(10.5));
            tints->add(row, Palette::textSecondary);
            row->setObjectName(QStringLiteral("tavrix.studio.inspector.ledger.row.") + QString::number(index++));
            rows_->addWidget(row);
        }
    }
}

DpeFactInspectorTab::DpeFactInspectorTab(TavrixStudioStore* store, QWidget* parent) : QWidget(parent), store_(store) {
    auto* tints = &tints_;
    auto* column = noticeColumn(this, identifier);
    column->addWidget(StudioInspectorKit::label(QString::fromUtf8(title), TavrixTypography::font(12, QFont::Bold),
                                                Palette::textPrimary, *tints));
    rows_ = new QVBoxLayout;
    rows_->setSpacing(8);
    column->addLayout(rows_);
    column->addStretch(1);
    if (store) {
        // Artifact receipts live in the workflow session and have a signal of their own. Without
        // this connection a new receipt would not appear until the flow changed.
        connect(&store->workflow(), &StudioWorkflowSession::agentWorkflowArtifactReceiptsChanged, this,
                &DpeFactInspectorTab::rebuild);
        connect(store, &TavrixStudioStore::sessionFlowsChanged, this, &DpeFactInspectorTab::rebuild);
        connect(store, &TavrixStudioStore::selectedSessionFlowChanged, this, &DpeFactInspectorTab::rebuild);
    }
    rebuild();
    StudioInspectorKit::followTheme(this, [this] { tints_.apply(); });
}

// Gathers the lines in a fixed order: first the saved task's local receipt, if there is one, then
// the matching rows of the flow's steps. It reads just its arguments and touches no widget. A null
// record skips the first part and leaves the second as it is.
std::vector<std::string> DpeFactInspectorTab::verificationLines(const NativeStudioTaskRecord* record,
                                                                const InteractionFlowRecord& flow) {
    std::vector<std::string> lines;
    if (record) {
        if (const auto& local = record->localReceipt) {
            const auto seen = [](bool verified) { return std::string(verified ? "확인됨" : "확인 안 됨"); };
            lines.push_back("로컬 서버 상태: " + seen(local->healthVerified));
            lines.push_back("모델 확인: " + seen(local->modelVerified));
            lines.push_back("추론 응답: " + std::string(local->inferenceSucceeded ? "받음" : "받지 못함"));
            // The status line appears only if a status was recorded, so a request without one
            // shows no made-up number.
            if (local->httpStatus) lines.push_back("HTTP 상태: " + std::to_string(*local->httpStatus));
        }
    }
    // Keeps the rows whose label equals one of verificationLabels exactly. The lines come in the
    // order of the steps, not of that list, and a label that occurs in two steps gives two lines.
    for (const auto& step : flow.steps)
        for (const auto& [label, value] : step.details.rows)
            if (std::find(verificationLabels.begin(), verificationLabels.end(), label) != verificationLabels.end())
                lines.push_back(std::string(label) + ": " + value);
    return lines;
}

void DpeFactInspectorTab::rebuild() {
    clearRows(rows_);
    auto* tints = &tints_;
    // Wraps one widget in a padded box. A null content gives an empty box, which the caller fills
    // through its layout; casting that layout to QVBoxLayout is right because this is where it is
    // created.
    const auto boxed = [](QWidget* content) {
        auto* box = new InspectorViewBox([] { return Palette::layerBackground(); }, 6);
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(10, 10, 10, 10);
        boxLayout->setSpacing(4);
        if (content) boxLayout->addWidget(content);
        return box;
    };
    // Digests and paths have no spaces to break at: they wrap anywhere instead of running out of
    // the column.
    const auto line = [tints](const QString& content, qreal size, QFont::Weight weight, StudioViewKit::Token colour) {
        auto* shown = new StudioViewKit::WrappingText(content, TavrixTypography::font(size, weight));
        tints->add(shown, colour);
        return shown;
    };
    const auto flow = inspectedFlow(store_);
    // The store is tested before the workflow is reached, so this is simply false when there is no
    // store.
    const bool receipts = store_ && !store_->workflow().agentWorkflowArtifactReceipts().empty();
    // The notice appears just when both sources are empty. A flow without receipts, or receipts
    // without a flow, shows its own part alone.
    if (!flow && !receipts) {
        auto* empty = StudioInspectorKit::label(QString::fromUtf8(notice), TavrixTypography::font(11),
                                                Palette::textSecondary, *tints);
        empty->setObjectName(QStringLiteral("notice"));
        empty->setWordWrap(true);
        rows_->addWidget(boxed(empty));
        return;
    }
    // A flow implies a store, since inspectedFlow returns nothing without one. That is why store_
    // is used below with no further test.
    if (flow) {
        // Stays null when no saved task has the flow's id, and the state and response digest are
        // then left out. The loop does not stop at a match, so if ids were repeated the last one
        // would count.
        const NativeStudioTaskRecord* record = nullptr;
        for (const auto& saved : store_->history().savedTasks())
            if (saved.id == flow->id) record = &saved;
        // The saved task's own file, named from the data root.
        const QString path = StudioViewKit::text(store_->savedTasksPath());
        auto* source = boxed(nullptr);
        source->setObjectName(QString::fromLatin1(sourceIdentifier));
        auto* sourceLines = static_cast<QVBoxLayout*>(source->layout());
        sourceLines->addWidget(line(QString::fromUtf8(sourceTitle), 10.5, QFont::Bold, Palette::textPrimary));
        auto* pathLine = line(QStringLiteral("정본 경로: ") + path, 10.5, QFont::Normal, Palette::textSecondary);
        pathLine->setObjectName(QString::fromLatin1(pathIdentifier));
        sourceLines->addWidget(pathLine);
        // The id is always shown; the state follows after a dot when the saved task was found.
        QString task = QStringLiteral("작업 ID: ") + StudioViewKit::text(flow->id);
        if (record)
            task += QStringLiteral(" · ") + StudioViewKit::text(TavrixStudioStore::taskStateLabel(record->state));
        sourceLines->addWidget(line(task, 10.5, QFont::Normal, Palette::textSecondary));
        if (record)
            sourceLines->addWidget(
                line(QStringLiteral("응답 SHA-256: ") + StudioViewKit::text(record->responseSHA256()), 10.5,
                     QFont::Normal, Palette::textSecondary));
        rows_->addWidget(source);

        auto* checks = boxed(nullptr);
        checks->setObjectName(QString::fromLatin1(verificationIdentifier));
        auto* checkLines = static_cast<QVBoxLayout*>(checks->layout());
        checkLines->addWidget(line(QString::fromUtf8(verificationTitle), 10.5, QFont::Bold, Palette::textPrimary));
        // Numbers the check lines from 0 on each rebuild, so a row's object name tells its
        // position and not which check it holds.
        int index = 0;
        for (const auto& shown : verificationLines(record, *flow)) {
            auto* row = line(StudioViewKit::text(shown), 10.5, QFont::Normal, Palette::textSecondary);
            row->setObjectName(QString::fromLatin1(rowIdentifierPrefix) + QString::number(index++));
            checkLines->addWidget(row);
        }
        rows_->addWidget(checks);
    }
    // Reached with or without a flow, so the receipts follow the flow's boxes when both exist.
    if (!receipts) return;
    for (const auto& [role, receipt] : store_->workflow().agentWorkflowArtifactReceipts()) {
        // Counts the checks whose status is exactly "pass"; any other status counts as not passed.
        // With pass, fail and pass the line reads 2/3.
        int passed = 0;
        for (const auto& check : receipt.checks)
            passed += check.status == "pass" ? 1 : 0;
        const QString lines =
            QStringLiteral("역할 %1 · %2\n검사 %3/%4 통과\n수락 기준 SHA-256 %5\n선택 SHA-256 %6")
                .arg(StudioViewKit::text(role), StudioViewKit::text(receipt.status))
                .arg(passed)
                .arg(receipt.checks.size())
                .arg(StudioViewKit::text(receipt.acceptanceSHA256), StudioViewKit::text(receipt.selectionSHA256));
        // All lines of one receipt form a single text with line breaks, so each role gets one box
        // holding one wrapping widget.
        auto* box = boxed(line(lines, 10.5, QFont::Normal, Palette::textSecondary));
        box->setObjectName(QStringLiteral("tavrix.studio.inspector.sot.receipt.") + StudioViewKit::text(role));
        rows_->addWidget(box);
    }
}

// --- the frame ------------------------------------------------------------------------------------

StudioInspectorView::StudioInspectorView(TavrixStudioStore& store, TavrixConnotationEngine& engine, QWidget* parent)
    : QWidget(parent), store_(&store), engine_(engine) {
    StudioViewKit::identify(this, QString::fromLatin1(identifier));
    // The width is set by the navigation model and not by the layout. The conversion to int drops
    // a fraction, so 320.8 would give 320.
    setFixedWidth(static_cast<int>(store.navigation().inspectorWidth()));
    // Child widgets without a text colour of their own inherit this one through the palette. The
    // colour is fixed when it is set, so the theme callback below has to set it again.
    auto colours = palette();
    colours.setColor(QPalette::WindowText, Palette::textPrimary());
    setPalette(colours);

    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    auto* row = new TabRow(this);
    auto* buttons = new QHBoxLayout(row);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    for (const auto tab : inspectorTabs) {
        // The callables and the click handler run long after this loop, so they hold the store
        // weakly. Once it is gone, no tab counts as selected and clicks do nothing.
        QPointer<TavrixStudioStore> guarded(&store);
        const auto selected = [guarded, tab] { return guarded && guarded->navigation().activeInspectorTab() == tab; };
        auto* button = new Button(
            label(tab),
            {TavrixTypography::font(11, QFont::Medium),
             [selected] {
                 return selected() ? Palette::paper() : StudioViewKit::withOpacity(Palette::layerBackground(), 0.5);
             },
             [selected] { return selected() ? Palette::textPrimary() : Palette::textSecondary(); }, 0, 8, 0, QString(),
             4, true},
            row);
        // showTab reads this name back and passes it on as the accessibility identifier, so it has
        // to be set before the first call.
        button->setObjectName(QString::fromLatin1(tabIdentifierPrefix) + StudioViewKit::text(Studio::rawValue(tab)));
        // The click changes the model and nothing else. The page is switched by the navigation's
        // signal, so a tab chosen from elsewhere in the program takes the same path.
        connect(button, &QAbstractButton::clicked, this, [guarded, tab] {
            if (guarded) guarded->navigation().setActiveInspectorTab(tab);
        });
        buttons->addWidget(button, 1);
        // Appended in the order of inspectorTabs, which showTab depends on.
        tabs_.push_back(button);
    }
    column_->addWidget(row);
    leadingLine_ = new EdgeLine(this);

    connect(&store.navigation(), &StudioNavigation::activeInspectorTabChanged, this, &StudioInspectorView::showTab);
    // Follows later width changes; the store is tested again because the panel may outlast it.
    connect(&store.navigation(), &StudioNavigation::inspectorWidthChanged, this, [this] {
        if (store_) setFixedWidth(static_cast<int>(store_->navigation().inspectorWidth()));
    });
    StudioInspectorKit::followTheme(this, [this] {
        auto themed = palette();
        themed.setColor(QPalette::WindowText, Palette::textPrimary());
        setPalette(themed);
    });
    // Must come after the buttons, the column and the leading line exist, as it uses all three. No
    // page is there yet, so this call always builds one.
    showTab();
}

QString StudioInspectorView::label(StudioInspectorTab tab) {
    switch (tab) {
    case StudioInspectorTab::knowledge:
        return QStringLiteral("지식");
    case StudioInspectorTab::connotation:
        return QStringLiteral("개념");
    case StudioInspectorTab::ledger:
        return QStringLiteral("기록");
    case StudioInspectorTab::sot:
        // Leaves the switch for the return at the end, which also gives the function a result for
        // a value outside the enumeration.
        break;
    }
    return QStringLiteral("근거");
}

// Makes the buttons and the page agree with the navigation's active tab. The buttons are updated
// even if the page stays, so they are right after any call.
void StudioInspectorView::showTab() {
    if (!store_) return;
    const auto tab = store_->navigation().activeInspectorTab();
    for (std::size_t index = 0; index < tabs_.size(); ++index) {
        // The cast holds because the constructor adds nothing but Button objects to tabs_.
        auto* button = static_cast<Button*>(tabs_[index]);
        auto style = button->style();
        style.font = TavrixTypography::font(11, inspectorTabs[index] == tab ? QFont::Bold : QFont::Medium);
        button->setStyle(style);
        applyStudioAccessibility(button, {button->objectName(), label(inspectorTabs[index]), std::nullopt, std::nullopt,
                                          selectionValue(inspectorTabs[index] == tab)});
    }
    // Choosing the tab shown already keeps its content (and what was typed into it).
    if (content_ && tab == shownTab_) return;
    // The old page is removed with everything in it; coming back to its tab builds a new one that
    // reads its state from the store or the engine.
    StudioViewKit::retire(content_);
    shownTab_ = tab;
    switch (tab) {
    case StudioInspectorTab::knowledge:
        content_ = new KnowledgeMapInspectorTab(*store_);
        break;
    case StudioInspectorTab::connotation:
        // The concept page works on the engine alone and does not get the store.
        content_ = new ConnotationInspectorTab(engine_);
        break;
    case StudioInspectorTab::ledger:
        // This page and the next take a pointer and accept null, while the knowledge page takes a
        // reference.
        content_ = new RealtimeLedgerInspectorTab(store_.data());
        break;
    case StudioInspectorTab::sot:
        content_ = new DpeFactInspectorTab(store_.data());
        break;
    }
    // The page is made without a parent and gets one here. The stretch gives it all the height
    // below the tab row.
    column_->addWidget(content_, 1);
    // The new page is the topmost child and would cover the line along the leading edge, so the
    // line is raised after each swap.
    leadingLine_->raise();
}

// Fills the whole panel with paper, which shows through the scroll areas because their viewports
// and contents do not fill themselves.
void StudioInspectorView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::paper());
}

void StudioInspectorView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The line is not part of the column layout, so it is stretched by hand over the full height,
    // one pixel wide at the left edge.
    leadingLine_->setGeometry(0, 0, 1, height());
    leadingLine_->raise();
}

} // namespace tavrix
