#include "runtime/localmodel/NativeStudioLocalLLMTransport.hpp"

#include "runtime/foundation/HardenedCurl.hpp"
#include "runtime/foundation/HttpURL.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMReceipt.hpp"

#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace tavrix {

std::optional<std::string> LocalHTTPRequest::header(std::string_view name) const {
    const std::string wanted = unicode::asciiLowercased(name);
    for (const auto& [key, value] : headers) {
        if (unicode::asciiLowercased(key) == wanted) return value;
    }
    return std::nullopt;
}

namespace {

void initialiseCurlOnce() {
    if (!HardenedCurl::initialiseOnce()) fail(NativeStudioLocalLLMURLError::cannotLoadFromNetwork);
}

struct Transfer {
    Bytes body;
    bool tooLarge = false;
    const CancellationToken* cancellation = nullptr;
    bool cancelled = false;
};

std::size_t receiveBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const std::size_t length = size * count;
    if (length > kLocalLLMMaximumResponseBytes - transfer.body.size()) {
        transfer.tooLarge = true;
        return 0; // stops the transfer with CURLE_WRITE_ERROR
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    transfer.body.insert(transfer.body.end(), bytes, bytes + length);
    return length;
}

int watchCancellation(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(context);
    if (transfer.cancellation->stop_requested()) {
        transfer.cancelled = true;
        return 1; // aborts with CURLE_ABORTED_BY_CALLBACK
    }
    return 0;
}

[[noreturn]] void failForCurl(CURLcode code, const Transfer& transfer) {
    if (transfer.cancelled) fail(NativeStudioLocalLLMURLError::cancelled);
    if (transfer.tooLarge) fail(NativeStudioLocalLLMError::responseTooLarge);
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        fail(NativeStudioLocalLLMURLError::timedOut);
    case CURLE_URL_MALFORMAT:
        fail(NativeStudioLocalLLMURLError::badURL);
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
        fail(NativeStudioLocalLLMURLError::cannotConnectToHost);
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        fail(NativeStudioLocalLLMURLError::networkConnectionLost);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
        fail(NativeStudioLocalLLMError::invalidResponse);
    default:
        fail(NativeStudioLocalLLMURLError::cannotLoadFromNetwork);
    }
}

// Sets an option that must take; a refusal means this libcurl cannot give the guarantees.
template <class Value>
void require(CURL* handle, CURLoption option, Value value) {
    if (curl_easy_setopt(handle, option, value) != CURLE_OK) {
        fail(NativeStudioLocalLLMURLError::cannotLoadFromNetwork);
    }
}

LocalHTTPExchange exchange(const LocalHTTPRequest& request, const CancellationToken& cancellation) {
    if (!request.url) fail(NativeStudioLocalLLMURLError::badURL);
    const auto parsed = HttpURL::parse(*request.url);
    if (!parsed) fail(NativeStudioLocalLLMURLError::badURL);
    if (parsed->scheme != "http") fail(NativeStudioLocalLLMURLError::unsupportedURL);
    if (cancellation.stop_requested()) fail(NativeStudioLocalLLMURLError::cancelled);

    initialiseCurlOnce();
    HardenedCurl::Handle handle(curl_easy_init());
    if (!handle) fail(NativeStudioLocalLLMURLError::cannotLoadFromNetwork);
    CURL* easy = handle.get();
    Transfer transfer;
    transfer.cancellation = &cancellation;

    require(easy, CURLOPT_URL, request.url->c_str());
    if (!HardenedCurl::apply(easy, "http")) fail(NativeStudioLocalLLMURLError::cannotLoadFromNetwork);
    require(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    require(easy, CURLOPT_WRITEFUNCTION, &receiveBody);
    require(easy, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    require(easy, CURLOPT_NOPROGRESS, 0L);
    require(easy, CURLOPT_XFERINFOFUNCTION, &watchCancellation);
    require(easy, CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));

    const HardenedCurl::HeaderList headers = HardenedCurl::headerLines(request.headers);
    if (!headers) fail(NativeStudioLocalLLMURLError::cannotLoadFromNetwork);
    require(easy, CURLOPT_HTTPHEADER, headers.get());

    if (request.method == "GET" && request.body.empty()) {
        require(easy, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method != "POST") require(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        require(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        require(easy, CURLOPT_POSTFIELDS,
                request.body.empty() ? "" : reinterpret_cast<const char*>(request.body.data()));
    }

    const CURLcode code = curl_easy_perform(easy);
    if (code != CURLE_OK) failForCurl(code, transfer);

    long status = 0;
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status < 100) {
        fail(NativeStudioLocalLLMError::invalidResponse);
    }
    LocalHTTPExchange result;
    result.response.statusCode = status;
    // Redirects are never followed, so the answer comes from the URL that was asked.
    result.response.url = request.url;
    result.body = std::move(transfer.body);
    return result;
}

} // namespace

NativeStudioLocalLLMTransport NativeStudioLocalLLMTransport::loopbackOnly() {
    return NativeStudioLocalLLMTransport{
        [](const LocalHTTPRequest& request, const std::string&, const CancellationToken& cancellation) {
            return exchange(request, cancellation);
        }};
}

namespace NativeStudioLocalLLMSend {

LocalHTTPExchange send(const NativeStudioLocalLLMTransport& transport, const LocalHTTPRequest& request,
                       const std::string& taskID, const NativeStudioLocalLLMServiceContract&,
                       const CancellationToken& cancellation, std::optional<std::int64_t>* answeredStatus) {
    if (!request.url) fail(NativeStudioLocalLLMError::invalidRequest);
    const auto url = HttpURL::parse(*request.url);
    if (!url || url->scheme != "http" || url->host != "127.0.0.1" || request.header("Authorization")) {
        fail(NativeStudioLocalLLMError::invalidRequest);
    }
    LocalHTTPExchange result = transport.send(request, taskID, cancellation);
    if (result.response.url != request.url) fail(NativeStudioLocalLLMError::invalidResponse);
    if (answeredStatus != nullptr) *answeredStatus = result.response.statusCode;
    if (result.response.statusCode < 200 || result.response.statusCode > 299) {
        fail(NativeStudioLocalLLMError::invalidResponse);
    }
    if (result.body.size() > kLocalLLMMaximumResponseBytes) fail(NativeStudioLocalLLMError::invalidResponse);
    return result;
}

} // namespace NativeStudioLocalLLMSend
} // namespace tavrix
