/*
 * Runs one blocking GET through curl and feeds the answer to the caller's sink. The Transfer on
 * the stack of `get` links the C callbacks to that sink and carries an exception out of them. The
 * head is sent lazily, by the first body chunk or, for an empty body, after the transfer. Each
 * call builds its own handle, so calls share only the options.
 */
#include "app/update/UpdateHTTPTransport.hpp"

#include "app/update/UpdateConfiguration.hpp"
#include "runtime/foundation/HardenedCurl.hpp"

#include <curl/curl.h>
#include <exception>
#include <memory>

namespace tavrix {

namespace {

struct Transfer {
    CURL* curl = nullptr;
    const UpdateHTTPTransport::Sink* sink = nullptr;
    bool headSent = false;
    std::exception_ptr failure;

    void sendHead() {
        if (headSent) return;
        // Set before the sink is called, so a head callback that throws is not called a second
        // time.
        headSent = true;
        UpdateHTTPResponseHead head;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
        char* effective = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) head.url = effective;
        curl_off_t length = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
            // curl reports an unknown length as -1, which leaves contentLength empty rather than
            // 0.
            head.contentLength = static_cast<std::uint64_t>(length);
        }
        sink->head(head);
    }
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    const std::size_t bytes = size * count;
    try {
        transfer->sendHead();
        transfer->sink->body(std::string_view(data, bytes));
        return bytes;
    } catch (...) {
        // An exception must not unwind through curl's C frames, so it is parked here and the error
        // return makes curl stop; `get` rethrows it with its type intact.
        transfer->failure = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
}

// Called by curl about once a second and on every transfer step: a non-zero answer aborts.
int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* transfer = static_cast<const Transfer*>(context);
    return transfer->sink->stop.stop_requested() ? 1 : 0;
}

} // namespace

void CurlUpdateHTTPTransport::get(const std::string& url, const std::string& accept, const Sink& sink) {
    HardenedCurl::Handle curl(curl_easy_init());
    if (!curl) throw UpdateError(1, "업데이트 서버에 연결하지 못했습니다.");
    Transfer transfer{curl.get(), &sink, false, nullptr};
    const HardenedCurl::HeaderList headerList =
        HardenedCurl::headerLines({{"Accept", accept}, {"Cache-Control", "no-cache"}});
    if (!headerList) throw UpdateError(1, "업데이트 서버에 연결하지 못했습니다.");
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
    if (!HardenedCurl::apply(h, "https")) throw UpdateError(1, "업데이트 서버에 연결하지 못했습니다.");
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
    if (options_.caFile) curl_easy_setopt(h, CURLOPT_CAINFO, options_.caFile->c_str());
    // lowSpeedSeconds serves twice: as the connect limit and as the time a transfer may stay below
    // 1 byte per second.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, options_.lowSpeedSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options_.lowSpeedSeconds);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, options_.totalSeconds);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    // A default token can never be stopped, so the progress callback is then left out.
    if (sink.stop.stop_possible()) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    if (sink.stop.stop_requested()) throw UpdateError(1, "업데이트 서버에 연결하지 못했습니다.");
    const CURLcode result = curl_easy_perform(h);
    // Comes before the result check: a callback's exception also makes curl report a failure,
    // which would otherwise hide it behind code 1.
    if (transfer.failure) std::rethrow_exception(transfer.failure);
    if (result != CURLE_OK) throw UpdateError(1, "업데이트 서버에 연결하지 못했습니다.");
    transfer.sendHead(); // an empty body never reached the write callback
}

} // namespace tavrix
