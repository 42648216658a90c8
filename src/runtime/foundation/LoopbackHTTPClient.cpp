/*
 * Sends one HTTP request through libcurl and returns the status and the collected body, or fails
 * with a LoopbackHTTPError. The exchange checks the URL, prepares the thread's easy handle and
 * runs the transfer on the calling thread. While it runs, libcurl calls back to store body bytes
 * and to poll for cancellation. Both callbacks write to one record on the exchange's stack, and
 * its flags later tell a deliberate stop from a network failure.
 */
#include "runtime/foundation/LoopbackHTTPClient.hpp"

#include "runtime/foundation/HardenedCurl.hpp"
#include "runtime/foundation/HttpURL.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <curl/curl.h>

namespace tavrix {

std::optional<std::string> LoopbackHTTPRequest::header(std::string_view name) const {
    const std::string wanted = unicode::asciiLowercased(name);
    for (const auto& [key, value] : headers) {
        // The returned string is a copy, so it does not depend on the request's lifetime. A header
        // present with an empty value gives an empty string, not nullopt.
        if (unicode::asciiLowercased(key) == wanted) return value;
    }
    return std::nullopt;
}

namespace {

// State of a single exchange, reached by both callbacks through their context pointer. It must
// outlive curl_easy_perform, as must the token it points to.
struct Received {
    CURL* easy = nullptr;
    Bytes body;
    std::size_t maximumBytes = 0;
    bool tooLarge = false;
    const CancellationToken* cancellation = nullptr;
    bool cancelled = false;
    bool sized = false;
};

std::size_t receiveBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto& received = *static_cast<Received*>(context);
    const std::size_t length = size * count;
    // The body never grows past the limit, so the subtraction cannot wrap, as adding the two sizes
    // could. With a limit of 10 and 8 bytes held, 2 more are stored but 3 are refused whole.
    if (length > received.maximumBytes - received.body.size()) {
        received.tooLarge = true;
        return 0; // stops the transfer with CURLE_WRITE_ERROR
    }
    // The body's room is made once, for the length the reply announces (within the bound),
    // instead of growing piece by piece.
    if (!received.sized) {
        // Set before asking, so the length is looked up on the first accepted piece only.
        received.sized = true;
        // libcurl reports -1 when the reply gives no length; the body then grows as pieces arrive.
        // The same happens for an announced length above the limit, where the check on each piece
        // does the refusing.
        curl_off_t announced = -1;
        if (curl_easy_getinfo(received.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
            announced > 0 && static_cast<std::uintmax_t>(announced) <= received.maximumBytes) {
            received.body.reserve(static_cast<std::size_t>(announced));
        }
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    received.body.insert(received.body.end(), bytes, bytes + length);
    return length;
}

int watchCancellation(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& received = *static_cast<Received*>(context);
    // libcurl calls this repeatedly during the transfer, also while no data arrives, so a silent
    // server does not prevent cancellation.
    if (received.cancellation->stop_requested()) {
        received.cancelled = true;
        return 1; // aborts with CURLE_ABORTED_BY_CALLBACK
    }
    return 0;
}

[[noreturn]] void failForCurl(CURLcode code, const Received& received) {
    // The flags come before the code because a stop by a callback reaches here as a general write
    // or abort error, which the switch would turn into cannotLoadFromNetwork.
    if (received.cancelled) fail(LoopbackHTTPError::cancelled);
    if (received.tooLarge) fail(LoopbackHTTPError::responseTooLarge);
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        fail(LoopbackHTTPError::timedOut);
    case CURLE_URL_MALFORMAT:
        fail(LoopbackHTTPError::badURL);
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
        fail(LoopbackHTTPError::cannotConnectToHost);
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        fail(LoopbackHTTPError::networkConnectionLost);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
        fail(LoopbackHTTPError::invalidResponse);
    default:
        fail(LoopbackHTTPError::cannotLoadFromNetwork);
    }
}

// Sets an option that must take; a refusal means this libcurl cannot give the guarantees.
template <class Value>
void require(CURL* handle, CURLoption option, Value value) {
    // curl_easy_setopt is variadic and converts nothing, so the value must already have the exact
    // type the option expects: long for numbers, hence the L suffixes and casts at the calls.
    if (curl_easy_setopt(handle, option, value) != CURLE_OK) {
        fail(LoopbackHTTPError::cannotLoadFromNetwork);
    }
}

LoopbackHTTPExchange exchange(const LoopbackHTTPRequest& request, std::size_t maximumBodyBytes,
                              const CancellationToken& cancellation) {
    // The URL is judged before the token, so a bad URL is reported as such even when the request
    // is already cancelled.
    if (!request.url) fail(LoopbackHTTPError::badURL);
    const auto parsed = HttpURL::parse(*request.url);
    if (!parsed) fail(LoopbackHTTPError::badURL);
    if (parsed->scheme != "http") fail(LoopbackHTTPError::unsupportedURL);
    if (cancellation.stop_requested()) fail(LoopbackHTTPError::cancelled);

    if (!HardenedCurl::initialiseOnce()) fail(LoopbackHTTPError::cannotLoadFromNetwork);
    // One handle a thread, its options reset for every exchange (what it keeps between them are
    // its buffers; no connection is reused, see HardenedCurl::apply), as the curl program keeps
    // one handle for all its transfers.
    thread_local HardenedCurl::Handle handle;
    if (handle) {
        // A reset returns all options to their defaults, so the method, body pointer and callback
        // context of the previous exchange on this thread cannot leak into this one.
        curl_easy_reset(handle.get());
    } else {
        handle.reset(curl_easy_init());
    }
    if (!handle) fail(LoopbackHTTPError::cannotLoadFromNetwork);
    CURL* easy = handle.get();
    Received received;
    received.easy = easy;
    received.maximumBytes = maximumBodyBytes;
    received.cancellation = &cancellation;

    require(easy, CURLOPT_URL, request.url->c_str());
    if (!HardenedCurl::apply(easy, "http")) fail(LoopbackHTTPError::cannotLoadFromNetwork);
    require(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    // Read in large pieces, as the curl program does (its own default), not libcurl's 16 KiB.
    require(easy, CURLOPT_BUFFERSIZE, 100L * 1024L);
    require(easy, CURLOPT_WRITEFUNCTION, &receiveBody);
    require(easy, CURLOPT_WRITEDATA, static_cast<void*>(&received));
    // Progress reporting is off by default, and without this line libcurl would never call
    // watchCancellation.
    require(easy, CURLOPT_NOPROGRESS, 0L);
    require(easy, CURLOPT_XFERINFOFUNCTION, &watchCancellation);
    require(easy, CURLOPT_XFERINFODATA, static_cast<void*>(&received));

    // libcurl keeps only the pointer to this list, so the owner has to stay in scope until the
    // transfer has ended.
    const HardenedCurl::HeaderList headers = HardenedCurl::headerLines(request.headers);
    if (!headers) fail(LoopbackHTTPError::cannotLoadFromNetwork);
    require(easy, CURLOPT_HTTPHEADER, headers.get());

    // A GET that carries a body takes the other branch, where it is sent like a POST with its
    // method name replaced by GET.
    if (request.method == "GET" && request.body.empty()) {
        require(easy, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method != "POST") require(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // The explicit size lets the body contain zero bytes; otherwise libcurl would measure it
        // as a C string.
        require(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        // Setting this option also selects POST. The bytes are not copied, so the request must
        // stay unchanged during the transfer. An empty body passes "" because a null pointer would
        // make libcurl ask a read callback for data.
        require(easy, CURLOPT_POSTFIELDS,
                request.body.empty() ? "" : reinterpret_cast<const char*>(request.body.data()));
    }

    const CURLcode code = curl_easy_perform(easy);
    if (code != CURLE_OK) failForCurl(code, received);

    long status = 0;
    // The code stays 0 when no status was received, so a transfer that libcurl calls successful
    // can still be refused here.
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status < 100) {
        fail(LoopbackHTTPError::invalidResponse);
    }
    LoopbackHTTPExchange result;
    result.response.statusCode = status;
    // Redirects are never followed, so the answer comes from the URL that was asked.
    result.response.url = request.url;
    result.body = std::move(received.body);
    return result;
}

} // namespace

LoopbackHTTPClient LoopbackHTTPClient::libcurl(std::size_t maximumBodyBytes) {
    // The limit is captured by value, so the client and its copies keep it after this call
    // returns.
    return LoopbackHTTPClient{[maximumBodyBytes](const LoopbackHTTPRequest& request, const std::string&,
                                                 const CancellationToken& cancellation) {
        return exchange(request, maximumBodyBytes, cancellation);
    }};
}

} // namespace tavrix
