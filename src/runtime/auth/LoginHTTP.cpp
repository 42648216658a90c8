/*
 * Sends one blocking POST through libcurl and returns the status and body of the HTTP answer. Each
 * call makes its own easy handle and header list, lets the collect callback gather the body in a
 * local Sink, and throws AuthError::transportFailed when set-up or transfer fails. The one-time
 * library initialisation is the only state shared between calls.
 */
#include "runtime/auth/LoginHTTP.hpp"

#include "runtime/auth/LoginProtocol.hpp"

#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace tavrix::LoginHTTP {
namespace {

// Answers above this are cut off as a transport failure: the service's answers are small.
constexpr std::size_t maximumAnswerBytes = 1024 * 1024;

struct Sink {
    Bytes body;
    bool tooLarge = false;
};

// Write callback that curl runs for each chunk of the body. Returning fewer bytes than offered
// makes curl abort the transfer, so a chunk that would pass the limit is refused whole and
// flagged. A body of exactly 1,048,576 bytes still fits.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t bytes = size * count;
    if (sink->body.size() + bytes > maximumAnswerBytes) {
        sink->tooLarge = true;
        return 0;
    }
    sink->body.insert(sink->body.end(), data, data + bytes);
    return bytes;
}

[[noreturn]] void failTransport(const std::string& description) {
    throw Error(AuthError::transportFailed, description);
}

} // namespace

Response post(const Request& request) {
    static std::once_flag once;
    // Threads that arrive together wait here until the single initialisation has finished, so no
    // handle is made before it.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) failTransport("The request could not be prepared");
    const std::string header = "Content-Type: " + request.contentType;
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(curl_slist_append(nullptr, header.c_str()),
                                                                        curl_slist_free_all);
    Sink sink;
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* h = handle.get();
    // The chain stops at the first option curl refuses. POSTFIELDS does not copy the body, so the
    // request must stay unchanged until the transfer ends; the explicit size lets the body contain
    // zero bytes.
    bool configured =
        curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size())) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(std::chrono::milliseconds(timeout).count())) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText) == CURLE_OK;
    if (!configured) failTransport("The request could not be prepared");
    const CURLcode result = curl_easy_perform(h);
    // Tested before the curl result, because the aborted write also fails the transfer and its
    // general write error would hide the real cause.
    if (sink.tooLarge) failTransport("The answer was too large");
    if (result != CURLE_OK) {
        // The buffer can stay empty after a failure; the fixed text for the code is used then.
        failTransport(errorText[0] != '\0' ? std::string(errorText) : std::string(curl_easy_strerror(result)));
    }
    Response response;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(sink.body);
    return response;
}

} // namespace tavrix::LoginHTTP
