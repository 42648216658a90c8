/*
 * Probes one loopback port with a single blocking request and sorts the reply into an observation,
 * which displayText later turns into the line shown. observe passes through guards in a fixed
 * order: port range, exchange, status code, JSON shape, socket host, browser family. The first
 * guard that fails settles the result, so later fields stay empty. The family lookup comes last
 * and alone separates "supported" from "candidate".
 */
#include "runtime/codex/NativeCDPEndpointObserver.hpp"

#include "runtime/foundation/HttpURL.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/OutsideJSON.hpp"

#include <array>
#include <chrono>
#include <exception>
#include <string_view>
#include <utility>

namespace tavrix {

namespace {

constexpr std::size_t maximumDepth = 64;
constexpr std::size_t maximumBrowserBytes = 200;

NativeCDPEndpointObservation inactive(std::string reason) { return {"inactive", "", "", std::move(reason)}; }

// The Chromium family named by the product part of a "Browser" text ("Chrome/120.0…"), or "".
std::string chromiumFamily(std::string_view browser) {
    // The product is what stands before the first slash: "HeadlessChrome/120.0" gives
    // "headlesschrome", which maps to "headless chrome". Without a slash find returns npos and the
    // whole text is compared. The match is exact, so "chrome beta" has no family.
    const std::string product = unicode::asciiLowercased(browser.substr(0, browser.find('/')));
    constexpr std::array<std::pair<std::string_view, std::string_view>, 9> families{{
        {"chrome", "chrome"},
        {"headlesschrome", "headless chrome"},
        {"chromium", "chromium"},
        {"edg", "microsoft edge"},
        {"edge", "microsoft edge"},
        {"microsoft edge", "microsoft edge"},
        {"brave", "brave"},
        {"opera", "opera"},
        {"vivaldi", "vivaldi"},
    }};
    for (const auto& [name, family] : families) {
        if (product == name) return std::string(family);
    }
    return {};
}

std::string capitalisedWords(std::string_view text) {
    std::string out(text);
    bool start = true;
    for (char& c : out) {
        if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // A space makes the next byte a word start, so "microsoft edge" becomes "Microsoft Edge".
        // Only a-z is changed.
        start = c == ' ';
    }
    return out;
}

} // namespace

std::string NativeCDPEndpointObservation::displayText() const {
    if (compatibility == "supported") return "연결 가능 · " + capitalisedWords(browserFamily);
    if (compatibility == "candidate") return "CDP 후보 · 브라우저 확인 필요";
    if (compatibility == "inactive") return "연결 대기 · CDP 응답 없음";
    return "연결 거부 · " + reason;
}

NativeCDPEndpointObserver::NativeCDPEndpointObserver(LoopbackHTTPClient client) : client_(std::move(client)) {}

NativeCDPEndpointObservation NativeCDPEndpointObserver::observe(int port) const {
    if (port < 1 || port > 65535) return inactive("invalid_endpoint");
    LoopbackHTTPRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/json/version";
    request.timeout = std::chrono::seconds(3);
    LoopbackHTTPExchange exchange;
    try {
        // The token is made here and held by nobody else, so callers cannot cancel a probe; the
        // request timeout bounds the wait.
        exchange = client_.send(request, "cdp-probe", CancellationToken{});
    } catch (const Error<LoopbackHTTPError>&) {
        return inactive("version_endpoint_unavailable");
    }
    if (exchange.response.statusCode != 200) return inactive("version_endpoint_unavailable");
    const nlohmann::json body = OutsideJSON::parse(toString(exchange.body), maximumDepth);
    if (body.is_discarded() || !body.is_object()) return inactive("version_endpoint_unavailable");

    NativeCDPEndpointObservation observation;
    if (const auto browser = body.find("Browser"); browser != body.end() && browser->is_string()) {
        // A missing or non-text "Browser" leaves this empty, which ends as "candidate" unless the
        // socket check rejects the reply first.
        observation.browser = browser->get<std::string>().substr(0, maximumBrowserBytes);
    }
    if (const auto socket = body.find("webSocketDebuggerUrl"); socket != body.end()) {
        // A missing key passes, but a present one must be a text that parses: null or a number
        // becomes nullopt and is rejected like a foreign host. The comparison is literal, so
        // "localhost" is rejected too.
        const auto url = socket->is_string() ? HttpURL::parse(socket->get<std::string>()) : std::nullopt;
        if (!url || url->host != "127.0.0.1") {
            observation.compatibility = "rejected";
            observation.reason = "non_loopback_websocket";
            return observation;
        }
    }
    observation.browserFamily = chromiumFamily(observation.browser);
    observation.compatibility = observation.browserFamily.empty() ? "candidate" : "supported";
    return observation;
}

} // namespace tavrix
