/*
 * Pins the colour tokens and theme names the design layer hands out, driven through the theme text
 * kept in user defaults. A test either plants that text directly or goes through the shared theme
 * manager, then reads tokens back and compares them with literal hex values, with other tokens or
 * against a contrast floor. The manager and the defaults are shared by all the tests here, so the
 * fixture clears the stored key around each one. Tokens that follow the theme have to be read
 * after it is set, and several tests depend on that order.
 */
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "support/TestSandbox.hpp"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace tavrix::TavrixDesignTests {
namespace {

class TavrixDesignTest : public ::testing::Test {
  protected:
    // Without this removal a theme set by an earlier test would still be stored, and the checks
    // that expect editorial at the start would fail.
    void SetUp() override { TavrixUserDefaults::standard().remove(TavrixThemeManager::defaultsKey); }
    void TearDown() override { TavrixUserDefaults::standard().remove(TavrixThemeManager::defaultsKey); }
    // Writes past the manager, so a test can plant texts that setCurrentTheme, which takes an
    // enumerator, has no way to produce.
    static void store(const std::string& raw) {
        TavrixUserDefaults::standard().setString(TavrixThemeManager::defaultsKey, raw);
    }
    // QColor::name gives lower-case digits, hence toUpper to match the literals. HexRgb drops
    // alpha, so a translucent colour and its opaque twin look the same here.
    static QString hex(const QColor& color) { return color.name(QColor::HexRgb).toUpper(); }
};

// The five themes round-trip through their raw values; nothing else names a theme.
TEST_F(TavrixDesignTest, RawValues) {
    const std::vector<std::pair<TavrixTheme, std::string>> rows = {{TavrixTheme::editorial, "Swiss Editorial Print"},
                                                                   {TavrixTheme::platinum, "Clean Studio Platinum"},
                                                                   {TavrixTheme::slate, "Modern Slate"},
                                                                   {TavrixTheme::dark, "Vavar Adiv"},
                                                                   {TavrixTheme::carbon, "IBM Carbon"}};
    // Stops the test on a size mismatch, because the loop indexes allCases by row. A theme added
    // without a row here fails at this line.
    ASSERT_EQ(TavrixThemes::allCases.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].second);
        EXPECT_EQ(TavrixThemes::allCases[i], rows[i].first);
        EXPECT_EQ(TavrixThemes::rawValue(rows[i].first), rows[i].second);
        EXPECT_EQ(TavrixThemes::fromRawValue(rows[i].second), rows[i].first);
    }
    // Matching is exact: a change of case, a trailing space or the enumerator's own name gives
    // nullopt rather than a near match.
    for (const char* other : {"", "vavar adiv", "Modern Slate ", "editorial"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(TavrixThemes::fromRawValue(other), std::nullopt);
    }
}

// Nothing stored, an empty text or an unknown text all read as editorial.
TEST_F(TavrixDesignTest, FallsBackToEditorial) {
    auto& manager = TavrixThemeManager::shared();
    EXPECT_EQ(manager.currentTheme(), TavrixTheme::editorial);
    EXPECT_EQ(hex(TavrixDesign::Palette::actionPrimary()), "#C53026");
    for (const char* raw : {"", "vivid dark", "VAVAR ADIV"}) {
        SCOPED_TRACE(raw);
        store(raw);
        EXPECT_EQ(manager.currentTheme(), TavrixTheme::editorial);
        EXPECT_EQ(hex(TavrixDesign::Palette::actionPrimary()), "#C53026");
        EXPECT_EQ(hex(TavrixDesign::Palette::rootBackground()), "#F8F7F3");
    }
}

// Themed tokens read the stored theme on every call; setting announces before storing.
TEST_F(TavrixDesignTest, ThemedTokensFollowTheStoredTheme) {
    auto& manager = TavrixThemeManager::shared();
    std::optional<TavrixTheme> seenDuringSignal;
    // The lambda runs inside setCurrentTheme and records what a listener would read at that
    // moment. It captures locals by reference while the manager outlives the test, so it has to be
    // disconnected before they go out of scope; doing so right after the one call also keeps the
    // later theme changes from overwriting the recorded value.
    const auto connection = QObject::connect(&manager, &TavrixThemeManager::themeWillChange,
                                             [&] { seenDuringSignal = manager.currentTheme(); });
    manager.setCurrentTheme(TavrixTheme::slate);
    QObject::disconnect(connection);
    // Editorial is the fallback for the cleared key, so it proves the signal came before the
    // write. Slate would mean the write came first, and an empty optional that no signal arrived.
    EXPECT_EQ(seenDuringSignal, TavrixTheme::editorial);
    // The key is spelled out instead of using defaultsKey, so renaming the constant's text, which
    // would orphan themes already stored, fails here.
    EXPECT_EQ(TavrixUserDefaults::standard().string("tavrix_theme_mode"), "Modern Slate");
    EXPECT_EQ(hex(TavrixDesign::Palette::textMuted()), "#64748B");

    // No setter is called, yet textMuted must move from #64748B to #94A3B8; a theme cached in the
    // manager would fail this.
    store("Clean Studio Platinum");
    EXPECT_EQ(hex(TavrixDesign::Palette::textMuted()), "#94A3B8");

    struct Row {
        TavrixTheme theme;
        const char *action, *panel, *border;
    };
    // Platinum and slate share all three values, so these rows can't tell them apart; the
    // textMuted checks above do.
    for (const Row& row : {Row{TavrixTheme::editorial, "#C53026", "#FFFFFF", "#141619"},
                           Row{TavrixTheme::platinum, "#2563EB", "#FFFFFF", "#CBD5E1"},
                           Row{TavrixTheme::slate, "#2563EB", "#FFFFFF", "#CBD5E1"},
                           Row{TavrixTheme::dark, "#6366F1", "#1E293B", "#475569"},
                           Row{TavrixTheme::carbon, "#0F62FE", "#FFFFFF", "#8D8D8D"}}) {
        SCOPED_TRACE(std::string(TavrixThemes::rawValue(row.theme)));
        manager.setCurrentTheme(row.theme);
        EXPECT_EQ(hex(TavrixDesign::Palette::actionPrimary()), row.action);
        EXPECT_EQ(hex(TavrixDesign::Palette::panelBackground()), row.panel);
        EXPECT_EQ(hex(TavrixDesign::Palette::borderStrong()), row.border);
    }
}

// Status texts are coloured by the first substring group that matches, in fixed order.
TEST_F(TavrixDesignTest, StatusColours) {
    namespace P = TavrixDesign::Palette;
    struct Row {
        const char* status;
        QColor foreground;
        QColor background;
    };
    const QColor hold = P::hold();
    // Matching ignores case and looks inside the text: "not_ready" contains "ready" and takes the
    // pass colours. "ready but degraded" fits two groups and shows that pass is tried before fail.
    // Texts that fit no group, the empty one included, get hold on the field background.
    const std::vector<Row> rows = {
        {"pass", P::pass(), P::passBackground()},
        {"Ready", P::pass(), P::passBackground()},
        {"not_ready", P::pass(), P::passBackground()},
        {"broken", P::pass(), P::passBackground()},
        {"AVAILABLE", P::pass(), P::passBackground()},
        {"healthy", P::pass(), P::passBackground()},
        {"ready but degraded", P::pass(), P::passBackground()},
        {"degraded", P::fail(), P::failBackground()},
        {"blocked", P::fail(), P::failBackground()},
        {"failover", P::fail(), P::failBackground()},
        {"shutdown", P::fail(), P::failBackground()},
        {"candidate", P::localSignal(), P::evidenceBackground()},
        {"local-qwen", P::localSignal(), P::evidenceBackground()},
        {"Recorded", P::localSignal(), P::evidenceBackground()},
        {"unknown", hold, P::fieldBackground()},
        {"", hold, P::fieldBackground()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        // Compared as QColor rather than through hex, so a difference in alpha counts too.
        EXPECT_EQ(TavrixDesign::Status::foreground(QString::fromUtf8(row.status)), row.foreground);
        EXPECT_EQ(TavrixDesign::Status::background(QString::fromUtf8(row.status)), row.background);
    }
}

// Fixed tokens never depend on the theme; the three first-read tokens keep their first value.
TEST_F(TavrixDesignTest, FixedTokens) {
    namespace P = TavrixDesign::Palette;
    // These three are compared with their own earlier reading, not a literal, because their value
    // depends on the theme in force when the process first read them, which may have been in
    // another test.
    const QColor support = P::supportInfo();
    const QColor evidence = P::evidenceSignal();
    const QColor hold = P::hold();
    for (const TavrixTheme theme : TavrixThemes::allCases) {
        SCOPED_TRACE(std::string(TavrixThemes::rawValue(theme)));
        TavrixThemeManager::shared().setCurrentTheme(theme);
        EXPECT_EQ(hex(P::caution()), "#F59E0B");
        EXPECT_EQ(P::warn(), P::caution());
        EXPECT_EQ(hex(P::critical()), "#EF4444");
        EXPECT_EQ(P::fail(), P::critical());
        EXPECT_EQ(hex(P::informative()), "#2563EB");
        EXPECT_EQ(hex(P::decisionBackground()), "#FEF3C7");
        EXPECT_EQ(P::supportInfo(), support);
        EXPECT_EQ(P::evidenceSignal(), evidence);
        EXPECT_EQ(P::hold(), hold);
    }
    // The tolerance leaves room for rounding of stored alpha: in eight bits 0.04 becomes 10/255,
    // about 0.0392, which is off by 0.0008 and still passes.
    EXPECT_NEAR(TavrixDesign::Shadow::color().alphaF(), 0.04, 1e-3);
    EXPECT_NEAR(TavrixDesign::Shadow::softColor().alphaF(), 0.02, 1e-3);
}

// Text in an accent reads at 4.5:1 at least on every ground of every theme: the warning and
// failure tones, each named colour's ink, the secondary text and the tinted badges; an accent
// that already reads keeps its colour, and the fixed accents themselves stay as they are.
TEST_F(TavrixDesignTest, TextTonesReadOnEveryGroundOfEveryTheme) {
    namespace P = TavrixDesign::Palette;
    namespace I = TavrixDesign::Ink;
    using Token = QColor (*)();
    // Holds functions, not colours, so each tone is computed after the loop has set the theme.
    // Colours taken here would all belong to the theme in force before the loop.
    const std::pair<const char*, Token> tones[] = {{"cautionText", P::cautionText},
                                                   {"criticalText", P::criticalText},
                                                   {"textPrimary", P::textPrimary},
                                                   {"textSecondary", P::textSecondary},
                                                   {"indigo", I::indigo},
                                                   {"blue", I::blue},
                                                   {"green", I::green},
                                                   {"orange", I::orange},
                                                   {"purple", I::purple},
                                                   {"teal", I::teal},
                                                   {"red", I::red}};
    for (const TavrixTheme theme : TavrixThemes::allCases) {
        SCOPED_TRACE(std::string(TavrixThemes::rawValue(theme)));
        TavrixThemeManager::shared().setCurrentTheme(theme);
        for (const auto& [name, tone] : tones) {
            for (const QColor& ground : TavrixDesign::textGrounds())
                EXPECT_GE(TavrixDesign::contrastRatio(tone(), ground), 4.5)
                    << name << " on " << hex(ground).toStdString();
        }
        // A tinted badge's text reads on its own tint.
        const QColor tint = TavrixDesign::tinted(TavrixDesign::Named::indigo(), 0.2, P::paper());
        EXPECT_GE(TavrixDesign::contrastRatio(
                      TavrixDesign::readableOnTint(TavrixDesign::Named::indigo(), 0.2, P::paper()), tint),
                  4.5);
        // What already reads is left as it is.
        EXPECT_EQ(TavrixDesign::readableText(P::textPrimary()), P::textPrimary());
        // The text tones are separate tokens because the accents alone fall short: against white,
        // #F59E0B reaches about 2.2:1 and #EF4444 about 3.8:1. Darkening the accents to pass the
        // loop above would fail here.
        EXPECT_EQ(hex(P::caution()), "#F59E0B");
        EXPECT_EQ(hex(P::critical()), "#EF4444");
    }
}

} // namespace
} // namespace tavrix::TavrixDesignTests
