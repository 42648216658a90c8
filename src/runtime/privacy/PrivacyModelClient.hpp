#pragma once
// The network client behind the privacy settings page: finds models on the three loopback
// model servers (Ollama on 11434, an OpenAI-compatible server on 8080, LM Studio on 1234) and
// at the zendry proxy service (the account's provider connections, "zendry", and the models the
// service hosts, "brevonn"), and sends one prompt to a chosen model under the person's privacy
// settings: external sources are refused while the settings block external transfer, and under
// substitution protected values are swapped for tokens before sending and put back into the
// reply. Listing consults no settings and sends no prompt. Nothing is stored or retried.
//
// Every call blocks until its exchanges end; run it off the GUI thread. The cancellation token
// is passed to the transport, which stops the transfer; a cancelled exchange counts as a failed
// one. An exchange never tells which of its checks failed: transport errors, a changed
// answering URL, a status outside 200-299, a body over 2,000,000 bytes or one that is not a
// JSON object are all `unavailable`.
//
// The default transport is libcurl with a fresh easy handle per request: http and https only,
// no proxy of any kind (environment variables included), no cookie engine, no netrc, no
// redirect (a 3xx answer is the final answer), the request's timeout for the whole exchange,
// and the body cut while it is read as soon as it would pass 2,000,000 bytes.

#include "runtime/broker/NativePrivacyPolicyStore.hpp"
#include "runtime/foundation/Cancellation.hpp"
#include "runtime/foundation/Error.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(PrivacyModelClientError, blocked, invalidSelection, loginRequired, unavailable, invalidResponse)

// A model to send the test prompt to. Sources: "local-ollama", "local-8080", "local-1234",
// "zendry" (through the provider connection `connectionID`) and "brevonn" (hosted by the
// service). Equal when all three fields are equal.
struct PrivacyModelSelection {
    std::string source;
    std::string model;
    std::optional<std::string> connectionID;

    // source + "|" + model + "|" + connectionID (empty when absent).
    [[nodiscard]] std::string id() const;
    bool operator==(const PrivacyModelSelection&) const = default;
};

// One provider connection of the person's proxy account.
struct PrivacyServerConnection {
    std::string id;
    std::string provider;
    bool operator==(const PrivacyServerConnection&) const = default;
};

struct PrivacyHTTPRequest {
    std::string url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds timeout{10'000};
};

struct PrivacyHTTPResponse {
    long statusCode = 0;
    std::optional<std::string> url; // the URL that answered
};

struct PrivacyHTTPExchange {
    std::string body;
    PrivacyHTTPResponse response;
};

class PrivacyModelClient {
  public:
    using Transport = std::function<PrivacyHTTPExchange(const PrivacyHTTPRequest&, const CancellationToken&)>;

    static constexpr std::array<std::string_view, 3> localSources{"local-ollama", "local-8080", "local-1234"};
    static constexpr std::size_t maximumListEntries = 128;
    static constexpr std::size_t maximumBodyBytes = 2'000'000;
    static constexpr std::size_t maximumTextUTF16Units = 50'000;
    static constexpr std::size_t maximumTokenBytes = 16'384;
    static constexpr std::size_t maximumModelBytes = 256;
    static constexpr std::size_t maximumProviderBytes = 80;
    static constexpr std::chrono::milliseconds localTimeout{3'000};
    static constexpr std::chrono::milliseconds listTimeout{10'000};
    static constexpr std::chrono::milliseconds completionTimeout{120'000};

    // `issuer`: the proxy service's origin; every proxy path is appended to it. Without a
    // transport the built-in libcurl transport (http()) is used.
    PrivacyModelClient(NativePrivacyPolicyStore store, std::string issuer, Transport transport = {});

    [[nodiscard]] const std::string& issuer() const noexcept { return issuer_; }

    // The models of every local server that answers, in source order and server order (first
    // 128 entries per server, names validate() refuses dropped). Never fails.
    [[nodiscard]] std::vector<PrivacyModelSelection> localModels(const CancellationToken& cancellation = {}) const;
    // unavailable, invalidResponse, loginRequired.
    [[nodiscard]] std::vector<PrivacyServerConnection>
    serverConnections(const std::optional<std::string>& accessToken, const CancellationToken& cancellation = {}) const;
    // unavailable, invalidResponse, loginRequired.
    [[nodiscard]] std::vector<PrivacyModelSelection> brevonnModels(const std::optional<std::string>& accessToken,
                                                                   const CancellationToken& cancellation = {}) const;
    // The reply text, restored on this device under substitution. Privacy settings and session
    // failures (NativePrivacyPolicyError) pass on unchanged; otherwise this client's cases.
    [[nodiscard]] std::string complete(const PrivacyModelSelection& selection, const std::string& prompt,
                                       const std::optional<std::string>& accessToken,
                                       const CancellationToken& cancellation = {}) const;

    // Throws invalidSelection unless the selection is well formed for its source.
    static void validate(const PrivacyModelSelection& selection);
    // "http://127.0.0.1:<port>" of a local source; invalidSelection for any other text.
    [[nodiscard]] static std::string localBase(std::string_view source);

    // The default transport. invalidResponse (no HTTP answer, body over the limit) or
    // unavailable (loading failed or was cancelled).
    [[nodiscard]] static PrivacyHTTPExchange http(const PrivacyHTTPRequest& request,
                                                  const CancellationToken& cancellation);

  private:
    static void authorize(PrivacyHTTPRequest& request, const std::optional<std::string>& token);
    [[nodiscard]] nlohmann::json object(const PrivacyHTTPRequest& request, const CancellationToken& cancellation) const;
    [[nodiscard]] std::string proxyURL(std::string_view path) const;

    NativePrivacyPolicyStore store_;
    std::string issuer_;
    Transport transport_;
};

} // namespace tavrix
