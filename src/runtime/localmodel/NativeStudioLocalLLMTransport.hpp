#pragma once
// Every byte the local model client exchanges with a model server passes two layers:
//  - NativeStudioLocalLLMTransport: a replaceable value that performs one HTTP exchange.
//    Its production form, loopbackOnly(), is the loopback HTTP client (LoopbackHTTPClient:
//    libcurl with a fresh easy handle per exchange, plain http only, no proxy of any kind,
//    no cookie engine, no netrc, no redirect, no content decoding, the request's timeout as
//    the total time, the cancellation token checked while the transfer runs) with the body
//    cut off as soon as it would pass 2,000,000 bytes.
//  - NativeStudioLocalLLMSend::send, the checked send step: refuses any request that is not
//    plain http to the literal 127.0.0.1 or that carries an Authorization header (nothing is
//    sent), and any reply that came from another URL, is not a direct 2xx answer or is too big.
// No layer retries. Failures of loading itself (refused connection, timeout, cancellation)
// are NativeStudioLocalLLMURLError and pass both layers unchanged.

#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Cancellation.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/LoopbackHTTPClient.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMServiceContract.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrix {

// How loading an URL failed, below the level of HTTP answers.
TAVRIX_ERROR_CASES(NativeStudioLocalLLMURLError, cancelled, timedOut, badURL, unsupportedURL, cannotConnectToHost,
                   networkConnectionLost, cannotLoadFromNetwork)

inline constexpr std::size_t kLocalLLMMaximumResponseBytes = 2'000'000;

struct NativeStudioLocalLLMTransport {
    // One exchange: the whole body and the response head. The task id lets a substitute
    // transport tell requests apart; loopbackOnly() ignores it.
    using Send = std::function<LoopbackHTTPExchange(const LoopbackHTTPRequest& request, const std::string& taskID,
                                                    const CancellationToken& cancellation)>;
    Send send;

    // Throws NativeStudioLocalLLMError::invalidResponse (no HTTP answer) or ::responseTooLarge,
    // or NativeStudioLocalLLMURLError for failures of loading.
    [[nodiscard]] static NativeStudioLocalLLMTransport loopbackOnly();
};

namespace NativeStudioLocalLLMSend {
// The checked send step; `contract` is the contract in use (its endpoint was validated
// already, the checks here do not consult it). Throws NativeStudioLocalLLMError::invalidRequest
// or ::invalidResponse; the transport's own errors pass on unchanged. `answeredStatus`, when
// given, is set to the status of any HTTP answer from the URL that was asked, also one the
// step then refuses (a 503, a body too big), so a caller can record what the server said.
[[nodiscard]] LoopbackHTTPExchange send(const NativeStudioLocalLLMTransport& transport,
                                        const LoopbackHTTPRequest& request, const std::string& taskID,
                                        const NativeStudioLocalLLMServiceContract& contract,
                                        const CancellationToken& cancellation,
                                        std::optional<std::int64_t>* answeredStatus = nullptr);
} // namespace NativeStudioLocalLLMSend

} // namespace tavrix
