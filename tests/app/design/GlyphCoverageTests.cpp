// Every picture the app draws exists on this machine: each symbol of the icon table has a bundled
// image, and every text of the conversation page (turn headers, chips, buttons, an emoji prompt
// and its answer) is drawn by some installed font, never as the empty replacement box. The empty
// conversation page, the first thing a start shows, opens no font face beyond the one its texts'
// fonts draw Latin text in, the one the system font draws Korean text in and the emoji face.
#include "app/design/TavrixIcons.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/shell/NativeRecoveryView.hpp"
#include "app/store/TavrixConnotationEngine.hpp"
#include "app/studio/conversation/StudioCheckinRibbon.hpp"
#include "app/studio/conversation/StudioDispatchView.hpp"
#include "app/studio/conversation/StudioTurnBubble.hpp"
#include "app/support/StudioViewFixture.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QLabel>
#include <QRawFont>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextLayout>
#include <gtest/gtest.h>

namespace tavrix::GlyphCoverageTests {
namespace {

using test::finishedRecord;
using test::oneConversation;

// Whether `cluster` (one user-perceived character) lays out in `font`, with the installed fonts
// as fallbacks, without the replacement glyph (glyph 0 of whichever font was chosen).
bool drawable(const QString& cluster, const QFont& font) {
    QTextLayout layout(cluster, font);
    layout.beginLayout();
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns())
        for (const quint32 glyph : run.glyphIndexes())
            if (glyph == 0) return false;
    return true;
}

// The characters of `text` that would be drawn as the replacement box, each written once.
QStringList missingCharacters(const QString& text, const QFont& font) {
    QStringList missing;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (auto end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        const QString cluster = text.mid(start, end - start);
        start = end;
        if (cluster.trimmed().isEmpty() || cluster.at(0).category() == QChar::Other_Control) continue;
        if (!missing.contains(cluster) && !drawable(cluster, font)) missing << cluster;
    }
    return missing;
}

// Each visible text under `root` with the font it is drawn in.
std::vector<std::pair<QString, QFont>> visibleTexts(const QWidget& root) {
    std::vector<std::pair<QString, QFont>> texts;
    for (const QWidget* widget : root.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&root)) continue;
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            QTextDocument document;
            document.setHtml(label->text());
            texts.emplace_back(Qt::mightBeRichText(label->text()) && label->textFormat() != Qt::PlainText
                                   ? document.toPlainText()
                                   : label->text(),
                               label->font());
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            texts.emplace_back(button->text(), button->font());
        } else if (const auto* wrapping = qobject_cast<const StudioViewKit::WrappingText*>(widget)) {
            texts.emplace_back(wrapping->text(), wrapping->font());
        }
    }
    return texts;
}

// Fails naming each text that holds a character no installed font draws.
void expectNoReplacementGlyph(const QWidget& root) {
    int checked = 0;
    for (const auto& [text, font] : visibleTexts(root)) {
        if (text.isEmpty()) continue;
        ++checked;
        const auto missing = missingCharacters(text, font);
        EXPECT_TRUE(missing.isEmpty()) << "\"" << text.toStdString() << "\" in " << font.family().toStdString()
                                       << " lacks: " << missing.join(QStringLiteral(" ")).toStdString();
    }
    EXPECT_GT(checked, 10);
}

// The faces `cluster` is drawn in when laid out alone in `font`.
QStringList facesOf(const QString& cluster, const QFont& font) {
    QTextLayout layout(cluster, font);
    layout.beginLayout();
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    QStringList faces;
    for (const QGlyphRun& run : layout.glyphRuns())
        faces << run.rawFont().familyName();
    return faces;
}

// Fails naming each character of a text under `root` drawn in a face other than the one its font
// draws Latin text in or the one the system font draws Korean text in; emoji may take the emoji
// face. Each such face would be opened (and held) for those characters alone.
void expectNoExtraFace(const QWidget& root) {
    const QString korean =
        QRawFont::fromFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont), QFontDatabase::Korean).familyName();
    ASSERT_FALSE(korean.isEmpty());
    int checked = 0;
    for (const auto& [text, font] : visibleTexts(root)) {
        const QString latin = QRawFont::fromFont(font, QFontDatabase::Latin).familyName();
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        qsizetype start = 0;
        for (auto end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
            const QString cluster = text.mid(start, end - start);
            start = end;
            if (cluster.trimmed().isEmpty() || cluster.at(0).category() == QChar::Other_Control) continue;
            if (cluster.toUcs4().value(0) >= 0x1F000) continue;
            ++checked;
            for (const QString& face : facesOf(cluster, font))
                EXPECT_TRUE(face == latin || face == korean)
                    << "\"" << cluster.toStdString() << "\" of \"" << text.toStdString() << "\" in "
                    << font.family().toStdString() << " is drawn in " << face.toStdString();
        }
    }
    EXPECT_GT(checked, 100);
}

void saveScreen(QWidget& widget, const char* name) {
    const QDir folder(QStringLiteral(TAVRIX_TEST_BINARY_DIR "/screens"));
    ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
    EXPECT_TRUE(widget.grab().toImage().save(folder.filePath(QString::fromLatin1(name))));
}

// Every symbol of the table has a picture even without an icon theme: its bundled image draws
// visible pixels at the sizes the views use. The symbols views pass by name are in the table.
TEST(TavrixIconsTest, EverySymbolHasAPicture) {
    const auto names = TavrixIcons::symbolNames();
    ASSERT_FALSE(names.isEmpty());
    for (const auto& symbol : names) {
        SCOPED_TRACE(symbol.toStdString());
        const QString image = QStringLiteral(":/icons/") + TavrixIcons::themeName(symbol) + QStringLiteral(".svg");
        EXPECT_TRUE(QFile::exists(image)) << image.toStdString();
        for (const int size : {12, 16, 22}) {
            const QImage drawn = TavrixIcons::tinted(symbol, Qt::black, size).toImage();
            ASSERT_FALSE(drawn.isNull());
            int opaque = 0;
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x)
                    opaque += qAlpha(drawn.pixel(x, y)) > 0 ? 1 : 0;
            EXPECT_GT(opaque, size) << "size " << size;
        }
    }
    for (const char* used :
         {NativeRecoveryView::headingSymbol, StudioTurnBubble::copySymbol, StudioCheckinRibbon::refreshSymbol,
          "checkmark.circle.fill", "exclamationmark.circle.fill", "checkmark.shield.fill", "xmark.shield.fill"}) {
        SCOPED_TRACE(used);
        EXPECT_TRUE(names.contains(QString::fromLatin1(used)));
    }
    EXPECT_TRUE(TavrixIcons::icon(QStringLiteral("no.such.symbol")).isNull());
}

// The replacement check itself: a character no font has (a private-use code point) is caught,
// Hangul and a colour emoji are not.
TEST(GlyphCoverageTest, CheckFindsTheReplacementGlyph) {
    const QFont font = QFont();
    EXPECT_EQ(missingCharacters(QStringLiteral("사용자 \U0001F916 \U000F0001"), font),
              QStringList{QStringLiteral("\U000F0001")});
}

class DispatchPageGlyphTest : public test::StudioViewTest {
  protected:
    std::unique_ptr<StudioDispatchView> page(TavrixStudioStore& store) {
        auto made = std::make_unique<StudioDispatchView>(store, engine, nullptr);
        made->resize(1280, 800);
        made->show();
        QCoreApplication::processEvents();
        return made;
    }
    TavrixConnotationEngine engine;
};

// The conversation page with its headers, anchor chips, an emoji prompt and its answer, and the
// empty state with the orient button and the starters: no text lacks a glyph.
TEST_F(DispatchPageGlyphTest, DispatchPageDrawsNoReplacementGlyph) {
    auto question = finishedRecord("task-emoji", "배포 준비 완료 ✅ 다음 단계로 가요 🚀👍");
    question.prompt =
        "🚀 배포 전에 점검할 것 정리해 줘 ✨ (테스트 🧪, 문서 📄, 일정 🗓️)";
    seed({question}, oneConversation({question}));
    auto store = makeStore();
    ASSERT_EQ(store->turns().size(), 2u);
    {
        auto view = page(*store);
        const auto bubbles = view->turnList()->liveBubbles();
        ASSERT_EQ(bubbles.size(), 2u);
        expectNoReplacementGlyph(*view);
        saveScreen(*view, "dispatch-emoji-prompt.png");
    }
    store->clearChat();
    ASSERT_TRUE(store->turns().empty());
    auto view = page(*store);
    ASSERT_TRUE(view->welcomeCard()->isVisible());
    expectNoReplacementGlyph(*view);
    saveScreen(*view, "dispatch-empty-state.png");
}

// The empty conversation page, its welcome card's info symbol and the check-in ribbon's
// monospaced Korean words among it, draws every text in the faces its Latin and Korean texts use.
TEST_F(DispatchPageGlyphTest, EmptyPageOpensNoExtraFace) {
    auto store = makeStore();
    auto view = page(*store);
    ASSERT_TRUE(view->welcomeCard()->isVisible());
    expectNoExtraFace(*view);
}

// Monospaced text keeps the system's monospaced family first and draws Latin text in its face;
// its Hangul comes from the face the system font draws Hangul in.
TEST(TavrixTypographyTest, MonospacedHangulSharesTheSystemKoreanFace) {
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFont mono = TavrixTypography::font(10, QFont::Normal, TavrixTypography::Design::monospaced);
    EXPECT_EQ(mono.family(), fixed.family());
    EXPECT_EQ(mono.pixelSize(), 10);
    EXPECT_EQ(QFontMetricsF(mono).horizontalAdvance(QLatin1Char('i')),
              QFontMetricsF(mono).horizontalAdvance(QLatin1Char('W')));
    EXPECT_EQ(facesOf(QStringLiteral("PID"), mono), QStringList{QFontInfo(fixed).family()});
    const QStringList regularHangul = facesOf(QStringLiteral("가동"), TavrixTypography::font(10));
    ASSERT_EQ(regularHangul.size(), 1);
    EXPECT_EQ(facesOf(QStringLiteral("가동"), mono), regularHangul);
}

} // namespace
} // namespace tavrix::GlyphCoverageTests
