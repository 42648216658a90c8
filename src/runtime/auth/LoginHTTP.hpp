#pragma once
// The login's requests to the proxy service over libcurl: a POST with a body and a content
// type, the process's proxy variables honoured, redirects followed to https only, no cookie
// engine, 60 seconds for the whole request. Blocking; run it off the GUI thread. The answer's
// status and body are returned for every HTTP answer; a transport failure throws
// AuthError::transportFailed with curl's description (never the request body).

#include "runtime/foundation/Bytes.hpp"

#include <chrono>
#include <string>

namespace tavrix::LoginHTTP {

struct Request {
    std::string url;
    std::string contentType;
    std::string body;
};

struct Response {
    long status = 0;
    Bytes body;
};

inline constexpr std::chrono::seconds timeout{60};

[[nodiscard]] Response post(const Request& request);

} // namespace tavrix::LoginHTTP
