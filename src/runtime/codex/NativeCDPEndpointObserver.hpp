#pragma once
// A look at a local browser's debugging endpoint: GET http://127.0.0.1:<port>/json/version, at
// most 3 s in all, through the loopback HTTP client (plain http, no proxy, no redirect, body at
// most 2,000,000 bytes). The reply is classified, never trusted further:
//   inactive  "invalid_endpoint"               the port is not 1-65535;
//   inactive  "version_endpoint_unavailable"   no reply, a status other than 200, or a body that
//                                              is not a JSON object (nested at most 64 deep);
//   rejected  "non_loopback_websocket"         "webSocketDebuggerUrl" is not a text naming the
//                                              host 127.0.0.1;
//   supported                                  "Browser" names a Chromium-family product
//                                              (browserFamily: its family in lower-case words);
//   candidate                                  any other object.
// observe blocks for the exchange and never fails; callers run it off the GUI thread.

#include "runtime/foundation/LoopbackHTTPClient.hpp"

#include <cstddef>
#include <string>

namespace tavrix {

struct NativeCDPEndpointObservation {
    std::string compatibility; // "supported", "candidate", "inactive", "rejected"
    std::string browserFamily; // e.g. "chrome", "microsoft edge"; "" unless supported
    std::string browser;       // the "Browser" text as given, at most 200 bytes kept; "" when absent
    std::string reason;        // "" for supported and candidate

    // "연결 가능 · " + the family with each word capitalised, "CDP 후보 · 브라우저 확인 필요",
    // "연결 대기 · CDP 응답 없음", else "연결 거부 · " + the reason.
    [[nodiscard]] std::string displayText() const;

    friend bool operator==(const NativeCDPEndpointObservation&, const NativeCDPEndpointObservation&) = default;
};

class NativeCDPEndpointObserver {
  public:
    static constexpr int defaultPort = 9222;
    static constexpr std::size_t maximumReplyBytes = 2'000'000;

    explicit NativeCDPEndpointObserver(LoopbackHTTPClient client = LoopbackHTTPClient::libcurl(maximumReplyBytes));

    [[nodiscard]] NativeCDPEndpointObservation observe(int port) const;

  private:
    LoopbackHTTPClient client_;
};

} // namespace tavrix
