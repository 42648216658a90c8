// The shared page patterns: the search filter bar, the master-detail frame, the detail and
// section headers and the orientation card, each over bindings a test page owns. A page placing
// all of them is drawn to <build>/screens/patterns.png.
#include "app/design/TavrixIcons.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioDetailHeaderView.hpp"
#include "app/kit/StudioMasterDetailLayout.hpp"
#include "app/kit/StudioOrientationCard.hpp"
#include "app/kit/StudioPathLabel.hpp"
#include "app/kit/StudioPlainButton.hpp"
#include "app/kit/StudioSearchFilterBar.hpp"
#include "app/kit/StudioSectionHeader.hpp"
#include "app/support/CutTexts.hpp"

#include <QDialog>
#include <QDir>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <gtest/gtest.h>

namespace tavrix::StudioCommonPatternsTests {
namespace {

// What a page keeps for the patterns it places.
struct PageState {
    // Tests assign these fields directly to imitate a change made elsewhere in the page; that
    // bypasses the setters and their counters, so the bar shows it after refresh().
    QString search;
    QString category = QStringLiteral("all");
    // Counting writes reveals a setter call that stores the value already there, which comparing
    // the text alone would miss.
    int searchWrites = 0;
    int categoryWrites = 0;

    // Both lambdas hold this, so the PageState must outlive the bar and must not be moved or
    // copied while the bar uses it. The tests declare the page before the bar for that reason.
    StudioBinding<QString> searchBinding() {
        return {[this] { return search; },
                [this](const QString& value) {
                    search = value;
                    ++searchWrites;
                }};
    }
    StudioBinding<QString> categoryBinding() {
        return {[this] { return category; },
                [this](const QString& value) {
                    category = value;
                    ++categoryWrites;
                }};
    }
};

// Builds a bar with predictable chips: "all" is titled "전체" and other ids are upper-cased, so
// "papers" becomes "PAPERS". The page is kept by reference through its bindings.
std::unique_ptr<StudioSearchFilterBar> makeBar(PageState& page, QStringList categories) {
    return std::make_unique<StudioSearchFilterBar>(
        page.searchBinding(), page.categoryBinding(), std::move(categories),
        [](const QString& id) { return id == "all" ? QStringLiteral("전체") : id.toUpper(); },
        [](const QString& id) -> std::optional<QString> {
            // One category goes without a symbol, so that both forms of chip appear in the same
            // bar.
            if (id == "skills") return std::nullopt;
            return QStringLiteral("books.vertical");
        },
        QStringLiteral("용어 검색"));
}

// Joins the categories of the selected chips without a separator. None selected gives "", and two
// selected would give for example "allpapers", so comparing with a single id also proves that
// nothing else is selected.
QString selectedChips(const StudioSearchFilterBar& bar) {
    QString selected;
    for (auto* chip : bar.chips())
        if (studioAccessibilityValue(chip) == selectionValue(true)) selected += chip->property("category").toString();
    return selected;
}

// Text travels both ways here: typing and the clear button write through the binding, and
// refresh() brings the page's own change back into the field.
TEST(StudioSearchFilterBarTest, ClearButtonAppearsWithTheFirstCharacter) {
    PageState page;
    auto bar = makeBar(page, {});
    bar->show();
    EXPECT_EQ(bar->field()->placeholderText(), "용어 검색");
    EXPECT_FALSE(bar->clearButton()->isVisible());
    QTest::keyClicks(bar->field(), QStringLiteral("a"));
    EXPECT_EQ(page.search, "a");
    EXPECT_TRUE(bar->clearButton()->isVisible());
    QTest::keyClicks(bar->field(), QStringLiteral("b"));
    EXPECT_EQ(page.search, "ab");
    bar->clearButton()->click();
    EXPECT_EQ(page.search, "");
    EXPECT_EQ(bar->field()->text(), "");
    EXPECT_FALSE(bar->clearButton()->isVisible());
    // Return submits nothing; the page's text stays.
    QTest::keyClicks(bar->field(), QStringLiteral("c"));
    // Taken after "c" was typed, so that a Return which rewrote the same text would still show as
    // an additional write.
    const int writes = page.searchWrites;
    QTest::keyClick(bar->field(), Qt::Key_Return);
    EXPECT_EQ(page.searchWrites, writes);
    // No categories, no strip.
    EXPECT_EQ(bar->chipStrip(), nullptr);
    EXPECT_TRUE(bar->chips().empty());
    // The page changed its text elsewhere.
    page.search = "ext";
    // The assignment to page.search notifies nobody; refresh() makes the bar read the binding
    // again, and the clear button's visibility follows the text it finds.
    bar->refresh();
    EXPECT_EQ(bar->field()->text(), "ext");
    EXPECT_TRUE(bar->clearButton()->isVisible());
}

TEST(StudioSearchFilterBarTest, ChipsFollowTheSelection) {
    PageState page;
    auto bar = makeBar(page, {"all", "skills", "papers"});
    bar->show();
    ASSERT_NE(bar->chipStrip(), nullptr);
    ASSERT_EQ(bar->chips().size(), 3u);
    EXPECT_EQ(bar->chips()[0]->text(), "전체");
    EXPECT_EQ(bar->chips()[1]->text(), "SKILLS");
    // A chip without a symbol shows its title alone; the others keep theirs.
    EXPECT_EQ(bar->chips()[1]->findChildren<StudioSymbolLabel*>().size(), 0);
    // The symbol label carries its symbol's name as a property, which allows the check without
    // comparing pixels.
    EXPECT_EQ(bar->chips()[2]->findChild<StudioSymbolLabel*>()->property(TavrixIcons::symbolProperty),
              "books.vertical");
    EXPECT_EQ(selectedChips(*bar), "all");

    bar->chips()[2]->click();
    EXPECT_EQ(page.category, "papers");
    EXPECT_EQ(selectedChips(*bar), "papers");
    // The selected chip writes its category again: no deselection.
    bar->chips()[2]->click();
    EXPECT_EQ(page.category, "papers");
    // Two clicks on "papers" make two writes, so the second click reached the setter although the
    // category was already the selected one.
    EXPECT_EQ(page.categoryWrites, 2);
    EXPECT_EQ(selectedChips(*bar), "papers");

    // A selection that is not among the categories selects no chip.
    page.category = "gone";
    // The page may hold a category the bar does not know; refresh() must neither keep the former
    // chip selected nor fall back to the first.
    bar->refresh();
    EXPECT_EQ(selectedChips(*bar), "");
}

// A bar narrower than its chips puts them on further lines: at the width of a narrow side pane
// every chip lies whole inside the bar (none beyond its edge, none cut), on more than one line;
// widened, the same chips share one line.
TEST(StudioSearchFilterBarTest, ChipsGoOnToFurtherLinesWhenTheBarIsNarrow) {
    PageState page;
    QWidget pane;
    auto* column = new QVBoxLayout(&pane);
    auto bar = makeBar(page, {"all", "skills", "papers", "writing", "visual", "research", "operations", "review"});
    // The layout makes the pane the bar's parent while the unique_ptr still owns it. This works
    // because bar is declared after pane and so is destroyed first, which takes it out of the
    // pane's children; the reverse order would delete it twice.
    column->addWidget(bar.get());
    column->addStretch(1);
    // The chips below the first line: those whose top lies below the first chip's bottom (chips
    // of one line are centred on it, so their tops differ by their heights).
    const auto chipsBelowTheFirstLine = [&bar] {
        // Positions are mapped to the bar because a chip's own coordinates are relative to its
        // parent. If the first chip spans 0 to 28, a chip with its top at 2 shares its line, while
        // one with its top at 34 is counted as lying below.
        const QWidget* first = bar->chips().front();
        const int bottom = first->mapTo(bar.get(), QPoint(0, first->height())).y();
        return std::count_if(bar->chips().begin(), bar->chips().end(), [&bar, bottom](const QWidget* chip) {
            return chip->mapTo(bar.get(), QPoint(0, 0)).y() >= bottom;
        });
    };
    pane.resize(280, 400);
    pane.show();
    // Layouts settle through posted events, so sizes and positions are measured after those have
    // been delivered.
    QCoreApplication::processEvents();
    for (auto* chip : bar->chips()) {
        SCOPED_TRACE(chip->text().toStdString());
        const QRect shown(chip->mapTo(bar.get(), QPoint(0, 0)), chip->size());
        EXPECT_TRUE(bar->rect().contains(shown)) << shown.x() << "," << shown.y() << " " << shown.width() << "x"
                                                 << shown.height() << " in " << bar->width() << "x" << bar->height();
        // Lying inside the bar is not enough: a chip squeezed below its size hint would also fit,
        // but with its title cut.
        EXPECT_GE(chip->width(), chip->sizeHint().width());
    }
    EXPECT_GT(chipsBelowTheFirstLine(), 0);
    EXPECT_TRUE(test::cutTexts(pane).empty()) << ::testing::PrintToString(test::cutTexts(pane));

    pane.resize(1400, 400);
    QCoreApplication::processEvents();
    // The pane's layout is run explicitly for the new width, and events this pass posts are
    // delivered before the chips are measured again.
    pane.layout()->activate();
    QCoreApplication::processEvents();
    EXPECT_EQ(chipsBelowTheFirstLine(), 0)
        << "bar " << bar->width() << " strip " << bar->chipStrip()->width() << "x" << bar->chipStrip()->height();
}

TEST(StudioMasterDetailLayoutTest, OnlyTheDetailWidens) {
    // Both labels are handed over without a parent. The first argument is the sidebar's width,
    // which the checks below expect unchanged at 320.
    StudioMasterDetailLayout layout(320, new QLabel(QStringLiteral("목록")), new QLabel(QStringLiteral("내용")));
    layout.resize(900, 500);
    layout.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(layout.sidebarPane()->width(), 320);
    const int detail = layout.detailPane()->width();
    EXPECT_GT(detail, 500);
    layout.resize(1300, 500);
    QCoreApplication::processEvents();
    EXPECT_EQ(layout.sidebarPane()->width(), 320);
    // The window grows from 900 to 1300, and the detail must gain exactly those 400; a smaller
    // gain would mean that the sidebar or the space around the panes took a share.
    EXPECT_EQ(layout.detailPane()->width(), detail + 400);
    EXPECT_EQ(layout.detailPane()->height(), 500);
}

// Narrower than the sidebar and a readable detail, the panes stand one above the other at the
// whole width and nothing scrolls sideways; wide again, they stand side by side.
TEST(StudioMasterDetailLayoutTest, StacksWhereTheDetailWouldNarrow) {
    StudioMasterDetailLayout layout(320, new QLabel(QStringLiteral("목록")), new QLabel(QStringLiteral("내용")));
    layout.show();
    // The threshold is asked of the layout instead of being written down, so the rows around it
    // stay exact if the panes' needs change. Only a lower bound is fixed: the sidebar plus the
    // minimum detail width.
    const int least = layout.stacksBelow();
    EXPECT_GE(least, 320 + StudioMasterDetailLayout::minimumDetailWidth);
    struct Row {
        const char* label;
        int width;
        bool stacked;
    };
    // One layout passes through these widths in order, so the switch is tested in both directions:
    // it stacks at least - 1 and at 380, then must return to side by side at 1000. The threshold
    // itself still counts as wide enough.
    for (const Row row :
         {Row{"wide", 900, false}, Row{"just wide enough", least, false}, Row{"a point short", least - 1, true},
          Row{"the least centre", 380, true}, Row{"wide again", 1000, false}}) {
        SCOPED_TRACE(row.label);
        layout.resize(row.width, 700);
        QCoreApplication::processEvents();
        EXPECT_EQ(layout.isStacked(), row.stacked);
        const auto* scroll = layout.findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        // A scroll bar maximum of 0 means that the content is no wider than the view, whether or
        // not the bar is shown.
        EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
        const QWidget* sidebar = layout.sidebarPane();
        const QWidget* detail = layout.detailPane();
        if (row.stacked) {
            EXPECT_EQ(sidebar->width(), detail->width());
            EXPECT_LE(detail->width(), row.width);
            // QRect::bottom() is the last row inside the rectangle, so panes that touch pass: one
            // at 0 with height 300 ends at 299 and the next starts at 300. The same holds for
            // right() in the other branch.
            EXPECT_LT(sidebar->geometry().bottom(), detail->geometry().top());
            EXPECT_GE(detail->height(), StudioMasterDetailLayout::minimumStackedDetailHeight);
            EXPECT_GE(sidebar->height(), StudioMasterDetailLayout::minimumStackedSidebarHeight);
        } else {
            EXPECT_EQ(sidebar->width(), 320);
            EXPECT_LT(sidebar->geometry().right(), detail->geometry().left());
            EXPECT_EQ(detail->height(), 700);
        }
    }
}

// A line naming a path: a path wider than the label is cut in the middle to the label's width,
// the other words stay, and the whole line is the tool tip and the accessible name.
TEST(StudioPathLabelTest, CutsOnlyTooWidePathsInTheMiddle) {
    // The path is 170 characters long and has no space, so wrapping at blanks cannot make it fit a
    // 240-pixel label.
    const QString deep = QStringLiteral("/home/person/") + QString(QStringLiteral("deep-folder/")).repeated(12) +
                         QStringLiteral("settings.json");
    struct Row {
        const char* label;
        QString whole;
        bool cut;
    };
    const Row rows[] = {
        {"a short path", QStringLiteral("/etc/hosts"), false},
        {"a sentence without a path", QStringLiteral("아직 파일이 없습니다"), false},
        {"a long path alone", deep, true},
        {"a sentence naming a long path", QStringLiteral("아직 이 파일이 없습니다: ") + deep, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        StudioPathLabel label(row.whole);
        label.setWordWrap(true);
        label.resize(240, 80);
        label.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(label.wholeText(), row.whole);
        EXPECT_EQ(label.toolTip(), row.whole);
        EXPECT_EQ(label.accessibleName(), row.whole);
        // text() is what the label currently shows, while wholeText() keeps the original; the two
        // differ exactly when something was cut.
        EXPECT_EQ(label.text() != row.whole, row.cut) << label.text().toStdString();
        const int room = label.contentsRect().width();
        // Measured word by word because the label wraps at spaces: the sentence may exceed the
        // width in total, but a single word wider than the room would be clipped.
        for (const QString& word : label.text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
            EXPECT_LE(label.fontMetrics().horizontalAdvance(word), room) << word.toStdString();
        if (row.cut) {
            EXPECT_TRUE(label.text().contains(QStringLiteral("…")));
            // How much of the tail survives depends on the font's widths, so a cut that falls
            // inside the file name is accepted as long as the extension remains.
            EXPECT_TRUE(label.text().endsWith(QStringLiteral("settings.json")) ||
                        label.text().endsWith(QStringLiteral("json")));
        }
        // Wide enough again, the whole line shows.
        label.resize(label.fontMetrics().horizontalAdvance(row.whole) + 40, 80);
        QCoreApplication::processEvents();
        EXPECT_EQ(label.text(), row.whole);
        // Showing the whole line must not raise the label's minimum width, or a long path would
        // keep the layout around it from becoming narrow again.
        EXPECT_LT(label.minimumSizeHint().width(), 240);
    }
}

TEST(StudioDetailHeaderViewTest, ActionsBadgeAndSubtitle) {
    std::vector<QString> pressed;
    // Makes an action that records its own title when pressed. The lambda keeps the title as a
    // bare pointer, so callers must pass string literals or other text that outlives the header.
    const auto action = [&pressed](const char* title, bool primary, const char* identifier) {
        return StudioDetailHeaderView::HeaderAction{QString::fromUtf8(title), QStringLiteral("doc.on.doc"), primary,
                                                    QString::fromLatin1(identifier),
                                                    [&pressed, title] { pressed.push_back(QString::fromUtf8(title)); }};
    };
    StudioDetailHeaderView header(
        QStringLiteral("논문"), QStringLiteral("sha256:abc"), QStringLiteral("검증됨"), QColor(0, 128, 0),
        {action("열기", true, "tavrix.paper.open"), action("복사", false, "tavrix.paper.copy")});
    header.show();
    // The action's identifier becomes its button's object name, which is how the buttons are found
    // here.
    auto* open = header.findChild<StudioPlainButton*>("tavrix.paper.open");
    auto* copy = header.findChild<StudioPlainButton*>("tavrix.paper.copy");
    ASSERT_NE(open, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(open->isEnabled() && copy->isEnabled());
    copy->click();
    open->click();
    // Pressed in the opposite order to the list, so the record shows that each button runs its own
    // action, while the x positions below show that the list's order is kept on screen.
    EXPECT_EQ(pressed, (std::vector<QString>{"복사", "열기"}));
    EXPECT_LT(open->x(), copy->x());
    EXPECT_TRUE(open->property("isPrimary").toBool());
    EXPECT_FALSE(copy->property("isPrimary").toBool());
    ASSERT_NE(header.badge(), nullptr);
    EXPECT_EQ(header.badge()->text(), "검증됨");
    // The tint is looked for in the style sheet in alpha-first notation; QColor(0, 128, 0) is
    // written "#ff008000" there.
    EXPECT_TRUE(header.badge()->styleSheet().contains(QColor(0, 128, 0).name(QColor::HexArgb)));
    ASSERT_NE(header.subtitleLabel(), nullptr);
    EXPECT_EQ(header.subtitleLabel()->text(), "sha256:abc");
    EXPECT_FALSE(header.subtitleLabel()->wordWrap());

    // Absent subtitle and badge are null pointers rather than empty labels, so code using these
    // accessors must test them. A tint is passed even without a badge.
    StudioDetailHeaderView bare(QStringLiteral("제목"), std::nullopt, std::nullopt, Qt::red, {});
    EXPECT_EQ(bare.subtitleLabel(), nullptr);
    EXPECT_EQ(bare.badge(), nullptr);
    EXPECT_TRUE(bare.actionButtons().empty());
    EXPECT_EQ(bare.titleLabel()->text(), "제목");
}

// A detail header's one-line subtitle too long for the pane is cut where the cut shows: the path
// in its middle, so that the digest after it stays; a line whose other words alone are too long
// ends in "…". The whole line is the tool tip, and wide enough the line is whole again.
TEST(StudioDetailHeaderViewTest, SubtitleCutsItsPathWithAnEllipsis) {
    const QString path = QStringLiteral("/work/build/release/src/app/resources/tavrix-runtime/skills/lean-ir-mcii");
    const QString digest = QStringLiteral(" · SHA-256 0123456789abcdef");
    struct Row {
        const char* label;
        QString whole;
        // Whether the shown text must still end with the digest: true where a path can give way in
        // its middle, false where the end itself is cut.
        bool keepsTheEnd;
    };
    const Row rows[] = {
        {"a path between words", QStringLiteral("제품 포함 · ") + path + digest, true},
        {"words too long without a path", QStringLiteral("설명 ").repeated(40), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The header is placed in a pane so that the layout decides the subtitle's width, as on a
        // page; 420 pixels is too narrow for either row.
        QWidget pane;
        auto* column = new QVBoxLayout(&pane);
        auto* header = new StudioDetailHeaderView(QStringLiteral("lean-ir-mcii"), row.whole, std::nullopt, Qt::red, {});
        column->addWidget(header);
        pane.resize(420, 120);
        pane.show();
        QCoreApplication::processEvents();
        auto* subtitle = header->subtitleLabel();
        ASSERT_NE(subtitle, nullptr);
        const QString shown = subtitle->text();
        EXPECT_NE(shown, row.whole);
        EXPECT_TRUE(shown.contains(QStringLiteral("…"))) << shown.toStdString();
        EXPECT_LE(subtitle->fontMetrics().horizontalAdvance(shown), subtitle->contentsRect().width())
            << shown.toStdString();
        // Compares two truth values, so the row without a path must also not end with the digest,
        // which its text never held.
        EXPECT_EQ(shown.endsWith(digest), row.keepsTheEnd) << shown.toStdString();
        EXPECT_EQ(subtitle->toolTip(), row.whole);
        // The pane has to exceed the text by the margins of the layout and header; 200 pixels is a
        // generous allowance for them.
        pane.resize(subtitle->fontMetrics().horizontalAdvance(row.whole) + 200, 120);
        QCoreApplication::processEvents();
        EXPECT_EQ(subtitle->text(), row.whole);
    }
}

TEST(StudioSectionHeaderTest, EmptySubtitleKeepsItsLine) {
    StudioSectionHeader empty(QStringLiteral("섹션"), QString(), new QPushButton(QStringLiteral("추가")));
    StudioSectionHeader filled(QStringLiteral("섹션"), QStringLiteral("note"), new QPushButton(QStringLiteral("추가")));
    EXPECT_EQ(empty.subtitleLabel()->text(), "");
    // Equal height hints mean that an empty subtitle still reserves its line, so headers with and
    // without a note line up.
    EXPECT_EQ(empty.sizeHint().height(), filled.sizeHint().height());
    EXPECT_EQ(qobject_cast<QPushButton*>(empty.actionContent())->text(), "추가");
    // The button was created without a parent; the header becomes its parent and so is responsible
    // for deleting it.
    EXPECT_EQ(empty.actionContent()->parentWidget(), &empty);
}

// The five texts behind an orientation card, addressed by position. Each binding holds this and
// its index, so the object must stay in place while a card uses it, and the index must be 0 to 4
// because the array access is unchecked.
struct Situation {
    std::array<QString, 5> texts;
    StudioBinding<QString> binding(std::size_t i) {
        return {[this, i] { return texts[i]; }, [this, i](const QString& value) { texts[i] = value; }};
    }
};

// The bindings are passed in index order, which lets the tests match fieldEditors()[i] with
// texts[i]. An empty onDispatch makes a card without a dispatch button.
std::unique_ptr<StudioOrientationCard> makeCard(Situation& situation, std::function<void()> onDispatch,
                                                QWidget* parent = nullptr) {
    return std::make_unique<StudioOrientationCard>(situation.binding(0), situation.binding(1), situation.binding(2),
                                                   situation.binding(3), situation.binding(4), std::move(onDispatch),
                                                   parent);
}

TEST(StudioOrientationCardTest, DispatchButtonOnlyWithACallback) {
    Situation situation;
    auto without = makeCard(situation, nullptr);
    EXPECT_EQ(without->dispatchButton(), nullptr);
    for (auto* label : without->findChildren<QLabel*>())
        EXPECT_NE(label->text(), "대화 무대로 동기화");

    int calls = 0;
    // In a dialog, where Return would press a default button.
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto card = makeCard(
        situation, [&calls] { ++calls; }, &dialog);
    layout->addWidget(card.get());
    dialog.show();
    ASSERT_NE(card->dispatchButton(), nullptr);
    EXPECT_EQ(card->dispatchButton()->objectName(), "tavrix.orientation-card.dispatch");
    EXPECT_EQ(card->dispatchButton()->text(), "대화 무대로 동기화");
    // Dispatching does not require filled fields: all five texts are empty here, and the callback
    // still runs once.
    card->dispatchButton()->click();
    EXPECT_EQ(calls, 1);
    for (const auto& text : situation.texts)
        EXPECT_TRUE(text.isEmpty());

    // Typing changes only its own field's text; Return presses nothing.
    // Hangul arrives as committed input-method text.
    QInputMethodEvent typed;
    typed.setCommitString(QStringLiteral("차이"));
    // sendEvent delivers at once, so the event may live on the stack and the text is already
    // stored when the checks follow. The third editor is used, so a binding shifted by one would
    // write to a neighbour.
    QCoreApplication::sendEvent(card->fieldEditors()[2], &typed);
    QTest::keyClick(card->fieldEditors()[2], Qt::Key_Return);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(situation.texts[2], "차이");
    for (std::size_t i : {0u, 1u, 3u, 4u})
        EXPECT_TRUE(situation.texts[i].isEmpty());
    card->dispatchButton()->click();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(situation.texts[2], "차이");

    QStringList placeholders;
    for (auto* editor : card->fieldEditors())
        placeholders << editor->placeholderText();
    EXPECT_EQ(placeholders.front(), "예: 대화창에서 스킬을 선택했으나 프롬프트 입력창으로 자동 전달되지 않는 상태");
    EXPECT_EQ(card->fieldEditors()[4]->objectName(), "tavrix.orientation-card.field.stopline");
    // Written past the editor, so the card shows it only after refresh() reads the bindings again.
    situation.texts[0] = "사실";
    card->refresh();
    EXPECT_EQ(card->fieldEditors()[0]->text(), "사실");
    // The card has two owners, the unique_ptr and the dialog as its parent. Detaching it leaves
    // the unique_ptr as the only one, so neither deletes what the other still holds.
    layout->removeWidget(card.get());
    card->setParent(nullptr);
}

// A test page with the four patterns, drawn for a look.
TEST(StudioCommonPatternsTest, TestPageDrawsAllFour) {
    // The page and the situation are declared before the window, so they are destroyed after it;
    // the patterns' bindings point into both.
    PageState page;
    Situation situation;
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* sidebar = new QWidget;
    auto* sideColumn = new QVBoxLayout(sidebar);
    auto bar = makeBar(page, {"all", "skills", "papers"});
    page.search = "RPD";
    // The search text was set after the bar was built, so without this the picture would show an
    // empty field.
    bar->refresh();
    // release() gives the bar to the sidebar, whose installed layout becomes responsible for
    // parenting it; keeping the unique_ptr would give it a second owner. The card below is handed
    // over in the same way.
    sideColumn->addWidget(bar.release());
    sideColumn->addStretch(1);
    auto* detail = new QWidget;
    auto* detailColumn = new QVBoxLayout(detail);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    detailColumn->addWidget(new StudioDetailHeaderView(
        QStringLiteral("정본 백서"), QStringLiteral("sha256:9f2c…"), QStringLiteral("검증됨"), QColor(22, 163, 74),
        {{QStringLiteral("열기"), QStringLiteral("eye"), true, QStringLiteral("open"), [] {}},
         {QStringLiteral("복사"), QStringLiteral("doc.on.doc"), false, QStringLiteral("copy"), [] {}}}));
    detailColumn->addWidget(
        new StudioSectionHeader(QStringLiteral("작업 상황"), QString(), new QPushButton(QStringLiteral("초기화"))));
    auto card = makeCard(situation, [] {});
    detailColumn->addWidget(card.release());
    detailColumn->addStretch(1);
    column->addWidget(new StudioMasterDetailLayout(320, sidebar, detail));
    window.resize(1180, 720);
    window.show();
    QCoreApplication::processEvents();
    const QDir folder(QStringLiteral(TAVRIX_TEST_BINARY_DIR "/screens"));
    // mkpath also succeeds when the folder already exists, so repeated runs overwrite the earlier
    // picture.
    ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
    // The check covers only that the picture could be written; its content is not compared with
    // anything.
    EXPECT_TRUE(window.grab().toImage().save(folder.filePath(QStringLiteral("patterns.png"))));
}

} // namespace
} // namespace tavrix::StudioCommonPatternsTests
