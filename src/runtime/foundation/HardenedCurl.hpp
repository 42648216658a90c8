#pragma once
// The set-up every HTTP client of the product gives a fresh libcurl handle, so that what reaches
// the server is only what the caller asked for:
//   - only the given schemes, for the request and for any redirect, and no redirect followed;
//   - no proxy at all (an empty proxy turns off http_proxy, HTTP_PROXY and ALL_PROXY, and "*"
//     exempts every host from any proxy still configured), no .netrc, no authentication sent
//     anywhere on its own;
//   - the body as the server sent it (no content decoding), a fresh connection that is not
//     kept, no signals;
//   - TLS with the peer's certificate and host name verified.
// `apply` answers false when an option could not be set, and the caller refuses the request
// with its own error; `initialiseOnce` is libcurl's global set-up, made once (tried again after
// a failure). `headerLines` makes the request's header list the same way for every client.

#include <curl/curl.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavrix::HardenedCurl {

[[nodiscard]] bool initialiseOnce();

// `schemes` as libcurl names them: "http", "https", "http,https".
[[nodiscard]] bool apply(CURL* easy, const char* schemes);

struct HandleDeleter {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
using Handle = std::unique_ptr<CURL, HandleDeleter>;

struct HeaderListDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// One line a header in order ("Name: value", or "Name;" to send one with an empty value), then
// "Expect:" so that a body goes out without waiting for "100 Continue". Null when a line could
// not be added.
[[nodiscard]] HeaderList headerLines(const std::vector<std::pair<std::string, std::string>>& headers);

} // namespace tavrix::HardenedCurl
