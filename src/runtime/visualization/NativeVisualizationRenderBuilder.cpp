/*
 * Assembles a widget's page as one string, from doctype to closing tag, and returns it with its
 * digest. Theme and colour mode are settled first, so an invalid mode fails before any text is
 * written. The head then takes the escaped title, the host calls and the theme's tokens, and the
 * body holds the widget's code in one div.
 */
#include "runtime/visualization/NativeVisualizationRenderBuilder.hpp"

#include "runtime/foundation/Sha256.hpp"
#include "runtime/visualization/NativeVisualizationThemes.hpp"

namespace tavrix::NativeVisualizationRenderBuilder {

std::string escapeTitle(std::string_view title) {
    std::string out;
    out.reserve(title.size());
    // Each input byte is looked at once, so the ampersand of an added entity is not escaped again:
    // the 3 bytes of R&D come out as 7. Bytes of multi-byte UTF-8 characters match no case and
    // pass unchanged.
    for (const char c : title) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

NativeVisualizationRenderDocument build(const NativeVisualizationWidget& widget,
                                        const std::optional<std::string>& theme,
                                        const std::optional<std::string>& mode) {
    const std::string themeID = NativeVisualizationRules::resolveTheme(
        theme ? *theme : widget.theme.value_or(std::string(NativeVisualizationRules::defaultTheme)));
    const std::string modeName = mode.value_or("dark");
    if (modeName != "light" && modeName != "dark") fail(NativeVisualizationError::invalidRequest);

    std::string html;
    html.reserve(4096 + widget.widget_code.size());
    const auto line = [&html](std::string_view text) {
        html.append(text);
        html.push_back('\n');
    };
    line("<!doctype html>");
    html += "<html lang=\"ko\" data-mode=\"" + modeName + "\">\n";
    line("<head>");
    line("<meta charset=\"utf-8\">");
    line("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">");
    html += "<meta http-equiv=\"Content-Security-Policy\" content=\"";
    html += contentSecurityPolicy;
    html += "\">\n";
    html += "<title>" + escapeTitle(widget.title) + "</title>\n";
    line("<script>");
    line("window.sendPrompt = function(text) {");
    // The try block makes the call do nothing where the page is shown without this message
    // handler.
    line("  try { window.webkit.messageHandlers.tavrixVisualize.postMessage({type:'send-prompt', text:String(text)}); "
         "} catch (_) {}");
    line("};");
    line("window.openLink = function(url) {");
    line("  try { window.webkit.messageHandlers.tavrixVisualize.postMessage({type:'open-link', url:String(url)}); } "
         "catch (_) {}");
    line("};");
    line("document.addEventListener('click', function(event) {");
    // closest() also finds the link when the click hit an element inside it; preventDefault() then
    // keeps the view on this document.
    line("  var anchor = event.target && event.target.closest ? event.target.closest('a[href]') : null;");
    line("  if (anchor) { event.preventDefault(); window.openLink(anchor.href); }");
    line("});");
    line("</script>");
    line("<style>");
    line(":root {");
    // std::map keeps the names in ascending byte order, which is code-point order for UTF-8.
    for (const auto& [name, value] : NativeVisualizationThemes::tokens(themeID, modeName)) {
        html += "  " + name + ": " + value + ";\n";
    }
    line("}");
    // These rules read custom properties written just above, so the theme's tokens must include
    // these names.
    line("html, body { margin: 0; padding: 0; background: var(--surface-0); }");
    line("body { color: var(--text-primary); font-family: var(--font-sans); }");
    line(".tavrix-widget { max-width: 960px; margin: 0 auto; padding: var(--space-lg); }");
    line(".tavrix-widget-svg svg { display: block; width: 100%; height: auto; }");
    line("</style>");
    line("</head>");
    line("<body>");
    html += "<div class=\"";
    // widget.mode is the kind of content here, not light or dark as in document.mode below.
    html += widget.mode == "svg" ? "tavrix-widget tavrix-widget-svg" : "tavrix-widget";
    html += "\">" + widget.widget_code + "</div>\n";
    line("</body>");
    html += "</html>";

    NativeVisualizationRenderDocument document;
    document.widget_id = widget.widget_id;
    document.theme = themeID;
    document.mode = modeName;
    // Taken before the move on the next line, after which html no longer holds the text.
    document.content_digest = sha256Hex(html);
    document.html = std::move(html);
    document.offline_csp = true;
    return document;
}

} // namespace tavrix::NativeVisualizationRenderBuilder
