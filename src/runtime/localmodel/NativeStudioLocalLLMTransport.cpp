/*
 * Sends one request to the local server and refuses whatever breaks the loopback rules. The free
 * function send checks the request, hands it to the transport, then checks the reply, so these
 * checks hold for whichever transport is passed in. loopbackOnly supplies a libcurl transport that
 * turns the client's errors into this module's own.
 */
#include "runtime/localmodel/NativeStudioLocalLLMTransport.hpp"

#include "runtime/foundation/HttpURL.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMReceipt.hpp"

namespace tavrix {

namespace {

// The loopback client's failures as the local model client has always reported them.
[[noreturn]] void failAsLocalModel(LoopbackHTTPError failure) {
    // Two error families leave this switch: connection trouble becomes a
    // NativeStudioLocalLLMURLError, while invalidResponse and responseTooLarge become a
    // NativeStudioLocalLLMError. Code catching one type misses the other.
    switch (failure) {
    case LoopbackHTTPError::cancelled:
        fail(NativeStudioLocalLLMURLError::cancelled);
    case LoopbackHTTPError::timedOut:
        fail(NativeStudioLocalLLMURLError::timedOut);
    case LoopbackHTTPError::badURL:
        fail(NativeStudioLocalLLMURLError::badURL);
    case LoopbackHTTPError::unsupportedURL:
        fail(NativeStudioLocalLLMURLError::unsupportedURL);
    case LoopbackHTTPError::cannotConnectToHost:
        fail(NativeStudioLocalLLMURLError::cannotConnectToHost);
    case LoopbackHTTPError::networkConnectionLost:
        fail(NativeStudioLocalLLMURLError::networkConnectionLost);
    case LoopbackHTTPError::invalidResponse:
        fail(NativeStudioLocalLLMError::invalidResponse);
    case LoopbackHTTPError::responseTooLarge:
        fail(NativeStudioLocalLLMError::responseTooLarge);
    case LoopbackHTTPError::cannotLoadFromNetwork:
        break;
    }
    fail(NativeStudioLocalLLMURLError::cannotLoadFromNetwork);
}

} // namespace

NativeStudioLocalLLMTransport NativeStudioLocalLLMTransport::loopbackOnly() {
    // The closure owns the client, so it lives as long as the transport does.
    return NativeStudioLocalLLMTransport{
        [client = LoopbackHTTPClient::libcurl(kLocalLLMMaximumResponseBytes)](
            const LoopbackHTTPRequest& request, const std::string& taskID, const CancellationToken& cancellation) {
            try {
                return client.send(request, taskID, cancellation);
            } catch (const Error<LoopbackHTTPError>& failure) {
                failAsLocalModel(failure.code());
            }
        }};
}

namespace NativeStudioLocalLLMSend {

LoopbackHTTPExchange send(const NativeStudioLocalLLMTransport& transport, const LoopbackHTTPRequest& request,
                          const std::string& taskID, const NativeStudioLocalLLMServiceContract&,
                          const CancellationToken& cancellation, std::optional<std::int64_t>* answeredStatus) {
    if (!request.url) fail(NativeStudioLocalLLMError::invalidRequest);
    const auto url = HttpURL::parse(*request.url);
    // Refused before anything is sent. The host is compared as text, so "localhost" fails although
    // it usually names the same machine.
    if (!url || url->scheme != "http" || url->host != "127.0.0.1" || request.header("Authorization")) {
        fail(NativeStudioLocalLLMError::invalidRequest);
    }
    LoopbackHTTPExchange result = transport.send(request, taskID, cancellation);
    // A reply reported for another address, as after a redirect, is refused before its status can
    // be recorded.
    if (result.response.url != request.url) fail(NativeStudioLocalLLMError::invalidResponse);
    // Stored ahead of the range check, because the throw below would otherwise lose a status such
    // as 503.
    if (answeredStatus != nullptr) *answeredStatus = result.response.statusCode;
    if (result.response.statusCode < 200 || result.response.statusCode > 299) {
        fail(NativeStudioLocalLLMError::invalidResponse);
    }
    // A body of exactly the limit passes.
    if (result.body.size() > kLocalLLMMaximumResponseBytes) fail(NativeStudioLocalLLMError::invalidResponse);
    return result;
}

} // namespace NativeStudioLocalLLMSend
} // namespace tavrix
