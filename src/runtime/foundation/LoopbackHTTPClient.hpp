#pragma once
// One plain-http exchange with a server on this machine, for the clients that talk to local
// servers (the local model servers, a browser's debugging endpoint). LoopbackHTTPClient is a
// replaceable value; its production form, libcurl(), takes a fresh easy handle per exchange
// with the hardened set-up (HardenedCurl): plain http only, no proxy of any kind (environment
// variables included), no cookie engine, no netrc, no redirect (a 3xx answer comes back as it
// is), no content decoding (so the body limit counts wire bytes), the request's timeout as the
// total time, the cancellation token checked while the transfer runs, and the body cut off as
// soon as it would pass the client's limit.
//
// The client answers with any HTTP status; what a status means is the caller's. It does not
// look at the host: a caller that must reach only 127.0.0.1 checks the URL before sending.
// Nothing is retried. Failures are LoopbackHTTPError: cancelled, timedOut, badURL (missing or
// not an URL), unsupportedURL (not http), cannotConnectToHost, networkConnectionLost,
// cannotLoadFromNetwork (libcurl could not be set up as above, or another failure),
// invalidResponse (no HTTP answer), responseTooLarge (more body bytes than the limit).

#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Cancellation.hpp"
#include "runtime/foundation/Error.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(LoopbackHTTPError, cancelled, timedOut, badURL, unsupportedURL, cannotConnectToHost,
                   networkConnectionLost, cannotLoadFromNetwork, invalidResponse, responseTooLarge)

struct LoopbackHTTPRequest {
    std::optional<std::string> url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;
    Bytes body;
    std::chrono::milliseconds timeout{60'000};

    // The value of the first header of that name, compared without regard to letter case.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

struct LoopbackHTTPResponse {
    std::int64_t statusCode = 0;
    std::optional<std::string> url; // the URL that answered
};

struct LoopbackHTTPExchange {
    Bytes body;
    LoopbackHTTPResponse response;
};

struct LoopbackHTTPClient {
    // One exchange: the whole body and the response head. The task id lets a substitute client
    // tell requests apart; libcurl() ignores it.
    using Send = std::function<LoopbackHTTPExchange(const LoopbackHTTPRequest& request, const std::string& taskID,
                                                    const CancellationToken& cancellation)>;
    Send send;

    // The libcurl client described above, refusing a body of more than `maximumBodyBytes`.
    [[nodiscard]] static LoopbackHTTPClient libcurl(std::size_t maximumBodyBytes);
};

} // namespace tavrix
