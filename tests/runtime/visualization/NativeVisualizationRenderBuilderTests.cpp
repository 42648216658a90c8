/*
 * Checks the HTML document that the builder makes from a widget: its fixed frame and policy, the
 * theme's colour tokens, the widget code in its container and the digest over the result. A theme
 * or mode passed to build is tested apart from one stored in the widget or left out. Several
 * checks go by line number, so an added or removed frame line shifts them together.
 */
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/visualization/NativeVisualizationRenderBuilder.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tavrix::NativeVisualizationRenderBuilderTests {
namespace {

namespace Builder = NativeVisualizationRenderBuilder;

// The title is fixed, so id and mode vary with the code alone. Both are read before the code is
// moved into the packet.
NativeVisualizationWidget widget(std::string code, std::optional<std::string> theme = std::nullopt) {
    NativeVisualizationWidget w;
    w.title = "chart_1";
    w.widget_id = NativeVisualizationRules::widgetID(w.title, code);
    w.mode = NativeVisualizationRules::contentKind(code);
    w.widget_code = std::move(code);
    w.theme = std::move(theme);
    return w;
}

std::vector<std::string> splitLines(const std::string& html) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t at; (at = html.find('\n', start)) != std::string::npos; start = at + 1) {
        out.push_back(html.substr(start, at - start));
    }
    // The text after the last break is kept even when empty, so 58 breaks give 59 lines.
    out.push_back(html.substr(start));
    return out;
}

// The document's frame: first lines, the policy, 27 sorted token lines, the container, the end.
TEST(VisualizationRenderBuilder, DocumentLayout) {
    // The widget brings its own theme and no mode is asked for, yet the result is dark.
    const auto document = Builder::build(widget("<svg></svg>", "signal"), std::nullopt, std::nullopt);
    EXPECT_EQ(document.theme, "signal");
    EXPECT_EQ(document.mode, "dark");
    EXPECT_TRUE(document.offline_csp);
    EXPECT_TRUE(document.html.starts_with("<!doctype html>\n<html lang=\"ko\" data-mode=\"dark\">"));
    EXPECT_TRUE(document.html.ends_with("</html>"));
    const auto lines = splitLines(document.html);
    // This stops the test on a wrong count, because the lines are indexed directly below.
    ASSERT_EQ(lines.size(), 59u);
    EXPECT_EQ(lines[5],
              "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'unsafe-inline'; "
              "style-src 'unsafe-inline'; font-src data:; img-src data: blob:; connect-src 'none'; media-src 'none'; "
              "object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'\">");
    EXPECT_EQ(lines[6], "<title>chart_1</title>");
    EXPECT_EQ(lines[20], ":root {");
    EXPECT_EQ(lines[21], "  --bg-accent: #34234a;");
    EXPECT_EQ(lines[47], "  --text-warning: #e6bd64;");
    EXPECT_EQ(lines[48], "}");
    // Cutting at the colon compares names alone. With the colon kept, "--a:" would sort after
    // "--a-b:", since a hyphen comes before a colon. The strict comparison also rules out repeated
    // names.
    const auto name = [](const std::string& line) { return line.substr(0, line.find(':')); };
    for (int i = 22; i <= 47; ++i)
        EXPECT_LT(name(lines[i - 1]), name(lines[i]));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  --text-accent: #c095f5;"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  --surface-0: #171815;"), lines.end());
    EXPECT_EQ(lines[56], "<div class=\"tavrix-widget tavrix-widget-svg\"><svg></svg></div>");
    // The digest covers the whole document, so a change of theme or frame changes it too, not just
    // one of the code.
    EXPECT_EQ(document.content_digest, sha256Hex(document.html));
}

// The same inputs give the same bytes; HTML widgets carry one class; code spanning lines is kept.
TEST(VisualizationRenderBuilder, DeterministicAndUnchangedCode) {
    const auto w = widget("<div>\n<p>a & b</p>\n</div>");
    const auto first = Builder::build(w, std::string("vivid"), std::string("light"));
    EXPECT_EQ(Builder::build(w, std::string("vivid"), std::string("light")), first);
    EXPECT_EQ(first.theme, "signal");
    EXPECT_NE(first.html.find("<html lang=\"ko\" data-mode=\"light\">"), std::string::npos);
    // The ampersand in the code stays bare: escaping is for the title, and the code goes in byte
    // for byte.
    EXPECT_NE(first.html.find("<div class=\"tavrix-widget\"><div>\n<p>a & b</p>\n</div></div>"), std::string::npos);
    EXPECT_NE(first.html.find("  --text-accent: #8a2be2;"), std::string::npos);
}

// A mode other than "light" or "dark", or a theme that does not resolve, is invalidRequest.
TEST(VisualizationRenderBuilder, RefusedModesAndThemes) {
    const auto w = widget("<p>x</p>");
    // An empty mode is refused like a misspelt one; leaving the mode out is what selects the
    // default.
    for (const char* mode : {"Dark", "", "dim"}) {
        SCOPED_TRACE(mode);
        EXPECT_THROW_CASE((void)Builder::build(w, std::nullopt, std::string(mode)),
                          NativeVisualizationError::invalidRequest);
    }
    EXPECT_THROW_CASE((void)Builder::build(w, std::string("Vivid"), std::nullopt),
                      NativeVisualizationError::invalidRequest);
    // With no theme in the call or the widget, the builder falls back to "publication".
    EXPECT_EQ(Builder::build(w, std::nullopt, std::nullopt).theme, "publication");
}

// The five characters become entities, the ampersand first, so entities are not escaped twice.
TEST(VisualizationRenderBuilder, TitleEscaping) {
    // Were the ampersand replaced last, the "&lt;" made from "<" would turn into "&amp;lt;".
    EXPECT_EQ(Builder::escapeTitle("a&<b>\"'"), "a&amp;&lt;b&gt;&quot;&#39;");
    EXPECT_EQ(Builder::escapeTitle("차트_1"), "차트_1");
}

} // namespace
} // namespace tavrix::NativeVisualizationRenderBuilderTests
