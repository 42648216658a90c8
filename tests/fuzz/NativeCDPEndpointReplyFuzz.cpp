// A browser debugging endpoint's reply body, answered through a substitute transport: the
// observer never fails; it classifies the body as one of its four kinds, with a reason exactly
// for the inactive and rejected ones, a family only for a supported browser and at most 200
// bytes of the browser's name; a body that is not a JSON object is inactive, the same body under
// a status other than 200 is always inactive, and the same body is classified the same again.
#include "FuzzSupport.hpp"
#include "runtime/codex/NativeCDPEndpointObserver.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace {

namespace fuzz = tavrix::fuzz;
using tavrix::NativeCDPEndpointObservation;
using tavrix::NativeCDPEndpointObserver;

NativeCDPEndpointObservation observe(const tavrix::Bytes& body, std::int64_t status) {
    tavrix::LoopbackHTTPClient transport;
    transport.send = [&](const tavrix::LoopbackHTTPRequest&, const std::string&, const tavrix::CancellationToken&) {
        tavrix::LoopbackHTTPExchange exchange;
        exchange.body = body;
        exchange.response.statusCode = status;
        exchange.response.url = "http://127.0.0.1:9222/json/version";
        return exchange;
    };
    try {
        return NativeCDPEndpointObserver(transport).observe(NativeCDPEndpointObserver::defaultPort);
    } catch (const std::exception& error) {
        fuzz::broken(std::string("the observer failed: ") + error.what());
    }
}

bool isObject(const tavrix::Bytes& body) {
    try {
        return nlohmann::json::parse(body.begin(), body.end()).is_object();
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tavrix::Bytes body(data, data + size);
    const auto seen = observe(body, 200);
    const auto& kind = seen.compatibility;
    fuzz::require(kind == "supported" || kind == "candidate" || kind == "inactive" || kind == "rejected",
                  "an unknown kind: " + kind);
    fuzz::require(seen.reason.empty() == (kind == "supported" || kind == "candidate"), "a reason is given or missing");
    fuzz::require(kind == "supported" || seen.browserFamily.empty(), "a family is named for another kind");
    fuzz::require(kind != "supported" || !seen.browserFamily.empty(), "a supported browser names no family");
    fuzz::require(seen.browser.size() <= 200, "more than 200 bytes of the browser's name are kept");
    fuzz::require(isObject(body) || kind == "inactive", "a body that is not an object is classified");
    fuzz::require(!seen.displayText().empty(), "an observation has no text");
    fuzz::require(observe(body, 200) == seen, "the same body is classified otherwise");
    fuzz::require(observe(body, 404).compatibility == "inactive", "a failed status is classified");
    return 0;
}
