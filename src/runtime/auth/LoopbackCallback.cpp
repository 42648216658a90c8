/*
 * Interprets the browser's return to the local login callback and writes the answer, working on
 * text alone. RequestReader gathers bytes until a line end or its size limit, then decide parses
 * the first request line and picks an outcome, an HTTP status and a page body, which response
 * wraps into a complete message. A login code is handed over only when the returned state equals
 * the nonce the caller supplies.
 */
#include "runtime/auth/LoopbackCallback.hpp"

#include "runtime/foundation/Unicode.hpp"

#include <cctype>
#include <cstring>
#include <vector>

namespace tavrix::LoopbackCallback {
namespace {

// Empty pieces are dropped, so two spaces in a row split like one. The separator must not be
// empty, or the position would never advance. The pieces are views into the text and last no
// longer than it does.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto at = text.find(separator, start);
        const auto piece = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (!piece.empty()) pieces.push_back(piece);
        if (at == std::string_view::npos) break;
        start = at + separator.size();
    }
    return pieces;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoded text; nothing for a broken escape or a result that is not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text) {
    // A "+" stays a plus sign here and is not read as a space.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%4" ends too early and fails, while "%41" gives 4
        // * 16 + 1 = 65, the letter "A".
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // Checked on the whole result, since one character can span several escapes, as in "%C3%A9".
    if (!unicode::isValidUtf8(out)) return std::nullopt;
    return out;
}

// Characters a URL may carry unescaped in its path and query.
bool allowedInTarget(unsigned char c) {
    // Keeps printable ASCII without the space; other characters have to arrive percent-encoded.
    if (c <= 0x20 || c >= 0x7f) return false;
    return std::strchr("\"<>\\^`{|}", c) == nullptr;
}

// The path is stored decoded. Each optional is empty when its query item is missing or has no
// value.
struct Target {
    std::string path;
    std::optional<std::string> code, state, error;
};

// Splits a request target into its path and the three query items the login needs. One forbidden
// character or broken escape refuses the whole target, even in a query item that is not used.
std::optional<Target> parseTarget(std::string_view target) {
    for (const unsigned char c : target) {
        if (!allowedInTarget(c)) return std::nullopt;
    }
    const std::string url = "http://localhost" + std::string(target);
    std::string_view rest = std::string_view(url).substr(std::strlen("http://localhost"));
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        // One fragment is tolerated and cut off, a second "#" is not. The cut comes before the
        // search for "?", so a question mark inside the fragment does not begin a query.
        if (rest.find('#', hash + 1) != std::string_view::npos) return std::nullopt;
        rest = rest.substr(0, hash);
    }
    std::string_view pathPart = rest;
    std::optional<std::string_view> query;
    if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
        pathPart = rest.substr(0, mark);
        query = rest.substr(mark + 1);
    }
    // After the authority the path is empty or begins with "/"; "http://localhost:80x" etc. fail.
    if (!pathPart.empty() && pathPart.front() != '/') return std::nullopt;
    Target parsed;
    // Decoding follows the splitting, so an escaped delimiter stays data: "/callback%3Fx" is the
    // path "/callback?x" without a query, and does not match "/callback".
    const auto path = percentDecoded(pathPart);
    if (!path) return std::nullopt;
    parsed.path = *path;
    if (!query) return parsed;
    std::vector<std::pair<std::string, std::optional<std::string>>> items;
    std::size_t start = 0;
    while (start <= query->size()) {
        const auto amp = query->find('&', start);
        const auto item = query->substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        // Only the first "=" divides name from value, so "code=a=b" has the value "a=b". Without
        // one, the whole item is the name and the value stays absent.
        const auto eq = item.find('=');
        const auto name = percentDecoded(item.substr(0, eq));
        if (!name) return std::nullopt;
        std::optional<std::string> value;
        if (eq != std::string_view::npos) {
            value = percentDecoded(item.substr(eq + 1));
            if (!value) return std::nullopt;
        }
        items.emplace_back(*name, value);
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    // The first item of the name; an item without a value ("code" or "code=") counts as absent.
    const auto first = [&](std::string_view wanted) -> std::optional<std::string> {
        for (const auto& [name, value] : items) {
            if (name != wanted) continue;
            // The search ends at the first match even when that is empty: "code=&code=x" has no
            // code.
            if (!value || value->empty()) return std::nullopt;
            return value;
        }
        return std::nullopt;
    };
    parsed.code = first("code");
    parsed.state = first("state");
    parsed.error = first("error");
    return parsed;
}

// The code, state and error start out empty; decide fills in those that belong to its outcome.
Decision answer(Outcome outcome, std::string status, std::string body) {
    return Decision{outcome, std::move(status), std::move(body), {}, {}, {}};
}

} // namespace

bool RequestReader::feed(std::string_view bytes) {
    if (complete_) return true;
    // Text is cut to the room left, so the buffer stops at the limit and the subtraction cannot
    // wrap below zero.
    const std::size_t room = maximumRequestBytes - text_.size();
    text_.append(bytes.substr(0, room));
    // The whole buffer is searched, so a line end split between two calls is still found. A full
    // buffer also counts as complete, which ends the wait for a line that never finishes.
    if (text_.find("\r\n") != std::string::npos || text_.size() >= maximumRequestBytes) complete_ = true;
    return complete_;
}

// The checks run from the outside in: a line with fewer than two words gives 400, a bad target or
// another path gives 404, and only then are the query items judged. Without a nonce the outcome
// cannot be success.
Decision decide(std::string_view request, std::optional<std::string_view> stateNonce) {
    const auto lines = split(request, "\r\n");
    const std::string_view line = lines.empty() ? std::string_view() : lines.front();
    const auto parts = split(line, " ");
    if (parts.size() < 2) return answer(Outcome::badRequest, "400 Bad Request", "Bad request");
    const auto target = parseTarget(parts[1]);
    if (!target || target->path != "/callback") return answer(Outcome::notFound, "404 Not Found", "Not found");
    // An error wins over a code in the same request and is reported without comparing the state.
    if (target->error) {
        Decision decision = answer(Outcome::returnedError, "400 Bad Request",
                                   "Error: " + htmlEscaped(*target->error) + ". You can close this window.");
        // The page shows the escaped text, while the caller gets the decoded one.
        decision.error = *target->error;
        return decision;
    }
    if (target->code && target->state && stateNonce && *target->state == *stateNonce) {
        Decision decision = answer(Outcome::success, "200 OK", successPage());
        decision.code = *target->code;
        decision.state = *target->state;
        return decision;
    }
    return answer(Outcome::invalidState, "400 Bad Request", "Invalid state or missing code.");
}

// The length counts bytes, not characters, which matters for the Korean text of the success page:
// each Hangul syllable there takes three bytes in UTF-8.
std::string response(std::string_view status, std::string_view body) {
    std::string out = "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: text/html; charset=utf-8\r\n" +
                      "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

// A single pass over the input, so the "&" of an inserted entity is not escaped again: "<a>"
// becomes "&lt;a&gt;". Both kinds of quote are replaced, so the result also fits inside a quoted
// attribute.
std::string htmlEscaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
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
            out += c;
        }
    }
    return out;
}

// The page is built on the first call and kept until the program ends, so the returned reference
// stays valid. It carries its styles inline and asks for no further file.
const std::string& successPage() {
    static const std::string page =
        "<!DOCTYPE html>\n<html lang=\"ko\">\n<head>\n<meta charset=\"utf-8\">\n<title>Tavrix</title>\n<style>\n"
        ":root { color-scheme: dark light; --tavrix-root-bg: #0B0D12; --tavrix-text-primary: #F4F7FB; "
        "--tavrix-text-secondary: #B3BCCA; --tavrix-action-primary: #7C3AED; }\n"
        "@media (prefers-color-scheme: light) { :root { --tavrix-root-bg: #F6F8FB; --tavrix-text-primary: #141823; "
        "--tavrix-text-secondary: #42526A; --tavrix-action-primary: #6D28D9; } }\n"
        "body { margin: 0; padding: 80px 24px 0; font-family: system-ui, -apple-system, \"Segoe UI\", sans-serif; "
        "text-align: center; background: var(--tavrix-root-bg); color: var(--tavrix-text-primary); }\n"
        "h2 { margin: 0 0 12px; color: var(--tavrix-action-primary); }\n"
        "p { margin: 0; color: var(--tavrix-text-secondary); }\n"
        "</style>\n</head>\n<body>\n<h2>Tavrix 인증 완료</h2>\n<p>이 창은 닫아도 됩니다.</p>\n</body>\n</html>\n";
    return page;
}

} // namespace tavrix::LoopbackCallback
