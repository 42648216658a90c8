/*
 * Lists the models a user may pick and sends one prompt to the picked one, either on a loopback
 * server or through the issuer's proxy. The requests go through one transport and one reply check,
 * which turns transport faults, bad statuses and unusable JSON into a single error. Listed entries
 * pass the same name rules that a completion applies again before it sends. A completion also
 * loads the privacy settings, which may block a remote model or replace protected values in the
 * prompt and restore them in the answer.
 */
#include "runtime/privacy/PrivacyModelClient.hpp"

#include "runtime/broker/NativePrivacySession.hpp"
#include "runtime/foundation/HardenedCurl.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/OutsideJSON.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <cstdint>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace tavrix {

// The separator cannot occur in a model or connection name that passed validate, so two different
// valid selections get different identifiers. Without a connection the text ends in the separator,
// as in "brevonn|m|".
std::string PrivacyModelSelection::id() const { return source + "|" + model + "|" + connectionID.value_or(""); }

namespace {

// Replies are small flat objects; anything nested deeper is not one of them.
constexpr std::size_t maximumReplyDepth = 64;

// Slash and colon are allowed, as in "group/name:7b". The pattern sets no length limit; validate
// checks the size first.
const Regex& modelPattern() {
    static const Regex pattern(R"(\A[A-Za-z0-9][A-Za-z0-9._:/-]*\z)");
    return pattern;
}

// A connection identifier becomes one segment of the request path in complete, so slash, question
// mark and percent sign must stay excluded. It is 1 to 128 characters long.
const Regex& connectionPattern() {
    static const Regex pattern(R"(\A[A-Za-z0-9][A-Za-z0-9._-]{0,127}\z)");
    return pattern;
}

// Tests the prefix and nothing more. An unknown name such as "local-x" passes here, so complete
// calls validate first, which refuses it.
bool isLocal(std::string_view source) { return source.starts_with("local-"); }

// The objects of the array under `key`, up to the list bound; a missing key, another type or
// an array holding anything but objects is an empty list.
std::vector<const nlohmann::json*> objectsUnder(const nlohmann::json& reply, const char* key) {
    // The pointers refer into the reply, which must outlive the returned list.
    std::vector<const nlohmann::json*> entries;
    const auto found = reply.find(key);
    if (found == reply.end() || !found->is_array()) return entries;
    // The whole array is checked before the bound is applied, so one non-object beyond the bound
    // still empties the list.
    for (const auto& element : *found) {
        if (!element.is_object()) return {};
    }
    for (const auto& element : *found) {
        if (entries.size() == PrivacyModelClient::maximumListEntries) break;
        entries.push_back(&element);
    }
    return entries;
}

// An empty string is returned as text, not as a missing value; callers that need content check for
// it themselves.
std::optional<std::string> textUnder(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The texts of the array under "capabilities"; absent or another type is none.
bool hasCapability(const nlohmann::json& entry, std::string_view capability) {
    const auto found = entry.find("capabilities");
    if (found == entry.end() || !found->is_array()) return false;
    for (const auto& element : *found) {
        if (element.is_string() && element.get_ref<const std::string&>() == capability) return true;
    }
    return false;
}

// No C0 or C1 control character and no DEL (the text is valid UTF-8).
bool freeOfControls(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return false;
        // In UTF-8 the C1 controls U+0080 to U+009F are the byte C2 followed by 80 to 9F. C2 85 is
        // refused, while C2 A0, a no-break space, passes.
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return false;
        }
    }
    return true;
}

// Strict: the number 1 and the string "true" do not count as true.
bool isTrue(const nlohmann::json& reply, const char* key) {
    const auto found = reply.find(key);
    return found != reply.end() && found->is_boolean() && found->get<bool>();
}

// ---- libcurl transport ----

void privacyModelClientInitialiseCurlOnce() {
    if (!HardenedCurl::initialiseOnce()) fail(PrivacyModelClientError::unavailable);
}

// State shared by the two callbacks and http during one transfer. The handle and the cancellation
// token are borrowed and must stay alive until the transfer ends.
struct PrivacyModelClientTransfer {
    CURL* easy = nullptr;
    std::string body;
    bool sized = false;
    bool tooLarge = false;
    const CancellationToken* cancellation = nullptr;
};

std::size_t privacyModelClientReceiveBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<PrivacyModelClientTransfer*>(context);
    const std::size_t length = size * count;
    // The body never grows beyond the limit, so this subtraction cannot wrap. Adding the lengths
    // first could overflow; comparing with the remaining room does not.
    if (length > PrivacyModelClient::maximumBodyBytes - transfer.body.size()) {
        transfer.tooLarge = true;
        return 0; // stops the transfer with CURLE_WRITE_ERROR
    }
    if (!transfer.sized) {
        // One allocation for an announced length within the limit, instead of repeated growth.
        transfer.sized = true;
        // libcurl reports -1 for an unknown length. The announced value just sizes the buffer; the
        // check above counts the bytes that really arrive.
        curl_off_t announced = -1;
        if (curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
            announced > 0 && static_cast<std::size_t>(announced) <= PrivacyModelClient::maximumBodyBytes) {
            transfer.body.reserve(static_cast<std::size_t>(announced));
        }
    }
    transfer.body.append(data, length);
    return length;
}

// A non-zero return makes libcurl abort the transfer, which http then reports as unavailable.
int privacyModelClientWatchCancellation(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<PrivacyModelClientTransfer*>(context)->cancellation->stop_requested() ? 1 : 0;
}

// curl_easy_setopt is variadic and converts nothing, so the deduced type must be exactly the one
// the option expects. That is why callers pass 0L, 1L or a curl_off_t and not a plain int.
template <class Value>
void privacyModelClientRequire(CURL* handle, CURLoption option, Value value) {
    if (curl_easy_setopt(handle, option, value) != CURLE_OK) fail(PrivacyModelClientError::unavailable);
}

} // namespace

// An empty transport is replaced by the libcurl one, so object can call it without a check.
PrivacyModelClient::PrivacyModelClient(NativePrivacyPolicyStore store, std::string issuer, Transport transport)
    : store_(std::move(store)), issuer_(std::move(issuer)), transport_(std::move(transport)) {
    if (!transport_) transport_ = &PrivacyModelClient::http;
}

// This is also the list of known local sources: validate calls it just for its refusal of other
// names.
std::string PrivacyModelClient::localBase(std::string_view source) {
    if (source == "local-ollama") return "http://127.0.0.1:11434";
    if (source == "local-8080") return "http://127.0.0.1:8080";
    if (source == "local-1234") return "http://127.0.0.1:1234";
    fail(PrivacyModelClientError::invalidSelection);
}

// Enforces that "zendry" has a well-formed connection and that no other source has one. complete
// relies on this when it dereferences the connection for the proxy path.
void PrivacyModelClient::validate(const PrivacyModelSelection& selection) {
    const auto& model = selection.model;
    if (model.empty() || model.size() > maximumModelBytes || !modelPattern().matches(model)) {
        fail(PrivacyModelClientError::invalidSelection);
    }
    if (selection.source == "zendry") {
        if (!selection.connectionID || !connectionPattern().matches(*selection.connectionID)) {
            fail(PrivacyModelClientError::invalidSelection);
        }
        return;
    }
    if (selection.source != "brevonn") (void)localBase(selection.source);
    if (selection.connectionID) fail(PrivacyModelClientError::invalidSelection);
}

// A carriage return or line feed in the token would end the header line and start another, so such
// a token is refused like a missing one, before the request is changed.
void PrivacyModelClient::authorize(PrivacyHTTPRequest& request, const std::optional<std::string>& token) {
    if (!token || token->empty() || token->size() > maximumTokenBytes ||
        token->find_first_of("\r\n") != std::string::npos) {
        fail(PrivacyModelClientError::loginRequired);
    }
    request.headers.emplace_back("Authorization", "Bearer " + *token);
}

// The path must come without a leading slash. An issuer that ends in one or more slashes still
// gives exactly one between the two parts.
std::string PrivacyModelClient::proxyURL(std::string_view path) const {
    std::string base = issuer_;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/" + std::string(path);
}

// The shared way out for the listings and the completion. It returns a JSON object or throws, so
// callers can look up keys without testing the type of the reply.
nlohmann::json PrivacyModelClient::object(const PrivacyHTTPRequest& request,
                                          const CancellationToken& cancellation) const {
    PrivacyHTTPExchange exchange;
    try {
        exchange = transport_(request, cancellation);
    } catch (...) {
        // Every exception of the transport becomes unavailable, including the invalidResponse that
        // http throws for an oversized body.
        fail(PrivacyModelClientError::unavailable);
    }
    // An answer from another URL, or one that names no URL, is refused. This also holds for a
    // supplied transport that follows redirects.
    if (exchange.response.url != std::optional<std::string>(request.url)) fail(PrivacyModelClientError::unavailable);
    if (exchange.response.statusCode < 200 || exchange.response.statusCode > 299) {
        fail(PrivacyModelClientError::unavailable);
    }
    // http stops at the same limit while receiving; this check covers a supplied transport that
    // does not.
    if (exchange.body.size() > maximumBodyBytes) fail(PrivacyModelClientError::unavailable);
    nlohmann::json reply = OutsideJSON::parse(exchange.body, maximumReplyDepth);
    if (reply.is_discarded() || !reply.is_object()) fail(PrivacyModelClientError::unavailable);
    return reply;
}

// Tries each local source in turn and keeps what answers, in source order. No token is needed or
// sent.
std::vector<PrivacyModelSelection> PrivacyModelClient::localModels(const CancellationToken& cancellation) const {
    std::vector<PrivacyModelSelection> models;
    for (const auto source : localSources) {
        const bool ollama = source == "local-ollama";
        PrivacyHTTPRequest request;
        request.url = localBase(source) + (ollama ? "/api/tags" : "/v1/models");
        request.timeout = localTimeout;
        nlohmann::json reply;
        try {
            reply = object(request, cancellation);
        } catch (const Error<PrivacyModelClientError>&) {
            // A server that is not running is the normal case here, so it is skipped. Cancellation
            // arrives as the same error and therefore gives a shorter list, not an exception.
            continue;
        }
        for (const auto* entry : objectsUnder(reply, ollama ? "models" : "data")) {
            const auto name = textUnder(*entry, ollama ? "name" : "id");
            if (!name) continue;
            PrivacyModelSelection selection{std::string(source), *name, std::nullopt};
            try {
                // A name that complete would refuse later is left out now, without losing the
                // other models of that server.
                validate(selection);
            } catch (const Error<PrivacyModelClientError>&) {
                continue;
            }
            models.push_back(std::move(selection));
        }
    }
    return models;
}

std::vector<PrivacyServerConnection>
PrivacyModelClient::serverConnections(const std::optional<std::string>& accessToken,
                                      const CancellationToken& cancellation) const {
    PrivacyHTTPRequest request;
    request.url = proxyURL("api/provider-accounts/connections");
    request.timeout = listTimeout;
    authorize(request, accessToken);
    const nlohmann::json reply = object(request, cancellation);
    // A reply without "ok" is accepted here, but one that carries it must have the boolean true.
    // brevonnModels is stricter and requires the key.
    if (reply.contains("ok") && !isTrue(reply, "ok")) fail(PrivacyModelClientError::invalidResponse);
    std::vector<PrivacyServerConnection> connections;
    for (const auto* entry : objectsUnder(reply, "connections")) {
        const auto id = textUnder(*entry, "id");
        if (!id) continue;
        const auto provider = textUnder(*entry, "provider");
        // The provider text has no pattern of its own, so its length and control characters are
        // checked before it is handed on. An entry that fails is dropped, not the whole list.
        if (!provider || provider->empty() || provider->size() > maximumProviderBytes || !freeOfControls(*provider)) {
            continue;
        }
        // The identifier must fit the pattern that validate applies, so that a listed connection
        // can be used in a selection.
        if (!hasCapability(*entry, "llm.infer") || !connectionPattern().matches(*id)) continue;
        connections.push_back({*id, *provider});
    }
    return connections;
}

std::vector<PrivacyModelSelection> PrivacyModelClient::brevonnModels(const std::optional<std::string>& accessToken,
                                                                     const CancellationToken& cancellation) const {
    PrivacyHTTPRequest request;
    request.url = proxyURL("api/tavrix/models");
    request.timeout = listTimeout;
    authorize(request, accessToken);
    const nlohmann::json reply = object(request, cancellation);
    if (!isTrue(reply, "ok")) fail(PrivacyModelClientError::invalidResponse);
    std::vector<PrivacyModelSelection> models;
    for (const auto* entry : objectsUnder(reply, "models")) {
        const auto id = textUnder(*entry, "id");
        // The capability is "infer" here and "llm.infer" for the connections; the two are not
        // interchangeable.
        if (!id || !hasCapability(*entry, "infer")) continue;
        PrivacyModelSelection selection{"brevonn", *id, std::nullopt};
        try {
            validate(selection);
        } catch (const Error<PrivacyModelClientError>&) {
            continue;
        }
        models.push_back(std::move(selection));
    }
    return models;
}

// Order matters: the settings, the selection and the prompt are checked and protected values
// replaced before a request is built, so a refusal at those steps sends nothing.
std::string PrivacyModelClient::complete(const PrivacyModelSelection& selection, const std::string& prompt,
                                         const std::optional<std::string>& accessToken,
                                         const CancellationToken& cancellation) const {
    // Loaded on every call, so a changed privacy mode applies to the next completion without a new
    // client.
    const NativePrivacySettings settings = store_.load();
    validate(selection);
    const bool local = isLocal(selection.source);
    // Local sources stay usable in this mode, because their addresses are on the loopback
    // interface.
    if (settings.mode == NativePrivacyMode::blockExternal && !local) fail(PrivacyModelClientError::blocked);
    // The limit counts UTF-16 units, not bytes: a character outside the basic plane is four bytes
    // in UTF-8 but counts as two. A prompt without a valid length is refused like an empty one.
    const auto promptUnits = unicode::utf16Length(prompt);
    if (!promptUnits || *promptUnits == 0 || *promptUnits > maximumTextUTF16Units) {
        fail(PrivacyModelClientError::invalidSelection);
    }

    // The session of this one call; closed on every way out.
    std::unique_ptr<NativePrivacySession> session;
    // Declared after the session and therefore destroyed before it, so the reference is still
    // valid when close runs, also when an exception leaves the function.
    struct Closer {
        std::unique_ptr<NativePrivacySession>& session;
        ~Closer() {
            if (session) session->close();
        }
    } closer{session};

    std::string text = prompt;
    if (settings.mode == NativePrivacyMode::substitute) {
        session = std::make_unique<NativePrivacySession>(settings.protectedValues,
                                                         static_cast<std::int64_t>(maximumTextUTF16Units), 300.0);
        const std::string connection = selection.connectionID.value_or("");
        // The model and connection names must go out unchanged for the request to work. If
        // protecting one would alter it, it contains a protected value, and the call is blocked
        // instead of sending that value.
        if (session->protect(selection.model) != selection.model || session->protect(connection) != connection) {
            fail(PrivacyModelClientError::blocked);
        }
        // From here on the request must be built from this text; the original prompt still holds
        // the protected values.
        text = session->protect(prompt);
    }

    PrivacyHTTPRequest request;
    request.method = "POST";
    request.timeout = completionTimeout;
    request.headers.emplace_back("Content-Type", "application/json");
    nlohmann::json body;
    const nlohmann::json messages = nlohmann::json::array({{{"role", "user"}, {"content", text}}});
    // The access token is attached in this branch alone, so a local server does not receive it
    // even when the caller passes one.
    if (!local) {
        if (!accessToken) fail(PrivacyModelClientError::loginRequired);
        request.url = selection.source == "brevonn"
                          ? proxyURL("api/tavrix/infer")
                          : proxyURL("api/provider-accounts/connections/" + *selection.connectionID + "/infer");
        authorize(request, accessToken);
        body = {{"model", selection.model}, {"prompt", text}, {"max_output_tokens", 1024}, {"temperature", 0.2}};
    } else if (selection.source == "local-ollama") {
        request.url = localBase(selection.source) + "/api/chat";
        // Streaming is switched off because object parses the body as one JSON value. This server
        // takes the sampling values in a nested "options" object, the other local ones at the top
        // level.
        body = {{"model", selection.model},
                {"messages", messages},
                {"stream", false},
                {"options", {{"num_predict", 1024}, {"temperature", 0.2}}}};
    } else {
        request.url = localBase(selection.source) + "/v1/chat/completions";
        body = {{"model", selection.model},
                {"messages", messages},
                {"stream", false},
                {"max_tokens", 1024},
                {"temperature", 0.2}};
    }
    request.body = PlatformJSON::compactSorted(body);

    const nlohmann::json reply = object(request, cancellation);
    // Points into the reply at the object that holds the answer text. It stays null when the reply
    // has another shape, which ends below as invalidResponse.
    const nlohmann::json* holder = nullptr;
    if (!local) {
        // A proxy reply that is not ok counts as unavailable, whereas an ok reply without usable
        // text counts as invalidResponse.
        if (!isTrue(reply, "ok")) fail(PrivacyModelClientError::unavailable);
        const auto inference = reply.find("inference");
        if (inference != reply.end() && inference->is_object()) holder = &*inference;
    } else if (selection.source == "local-ollama") {
        const auto message = reply.find("message");
        if (message != reply.end() && message->is_object()) holder = &*message;
    } else {
        const auto choices = reply.find("choices");
        // The array must be known to be non-empty before front is called. Further choices are
        // ignored.
        if (choices != reply.end() && choices->is_array() && !choices->empty() && choices->front().is_object()) {
            const auto message = choices->front().find("message");
            if (message != choices->front().end() && message->is_object()) holder = &*message;
        }
    }
    const auto answer = holder != nullptr ? textUnder(*holder, local ? "content" : "output_text") : std::nullopt;
    // The answer is measured as received, before protected values are put back. An empty answer is
    // refused as well.
    const auto answerUnits = answer ? unicode::utf16Length(*answer) : std::nullopt;
    if (!answerUnits || *answerUnits == 0 || *answerUnits > maximumTextUTF16Units) {
        fail(PrivacyModelClientError::invalidResponse);
    }
    if (!session) return *answer;
    // The returned text is complete before the closer runs, so the session is still open while it
    // restores the values.
    return session->restore(*answer);
}

// The default transport: one blocking request on a fresh handle, with no connection kept between
// calls. It hands back any status from 100 up; judging it is left to object.
PrivacyHTTPExchange PrivacyModelClient::http(const PrivacyHTTPRequest& request, const CancellationToken& cancellation) {
    if (!(request.url.starts_with("http://") || request.url.starts_with("https://"))) {
        fail(PrivacyModelClientError::unavailable);
    }
    // A request cancelled beforehand opens no connection; later cancellation is noticed by the
    // progress callback.
    if (cancellation.stop_requested()) fail(PrivacyModelClientError::unavailable);
    privacyModelClientInitialiseCurlOnce();
    HardenedCurl::Handle handle(curl_easy_init());
    if (!handle) fail(PrivacyModelClientError::unavailable);
    CURL* easy = handle.get();
    PrivacyModelClientTransfer transfer;
    // The receive callback asks this handle for the announced length, so it must be set before the
    // transfer starts.
    transfer.easy = easy;
    transfer.cancellation = &cancellation;

    privacyModelClientRequire(easy, CURLOPT_URL, request.url.c_str());
    if (!HardenedCurl::apply(easy, "http,https")) fail(PrivacyModelClientError::unavailable);
    privacyModelClientRequire(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    privacyModelClientRequire(easy, CURLOPT_WRITEFUNCTION, &privacyModelClientReceiveBody);
    privacyModelClientRequire(easy, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    // libcurl leaves the progress callback uncalled unless this option is 0, and cancellation
    // during the transfer would then go unnoticed.
    privacyModelClientRequire(easy, CURLOPT_NOPROGRESS, 0L);
    privacyModelClientRequire(easy, CURLOPT_XFERINFOFUNCTION, &privacyModelClientWatchCancellation);
    privacyModelClientRequire(easy, CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));

    // libcurl keeps a pointer to this list and does not copy it, so it has to live until the
    // transfer is done.
    const HardenedCurl::HeaderList headers = HardenedCurl::headerLines(request.headers);
    if (!headers) fail(PrivacyModelClientError::unavailable);
    privacyModelClientRequire(easy, CURLOPT_HTTPHEADER, headers.get());

    if (request.method == "GET" && request.body.empty()) {
        privacyModelClientRequire(easy, CURLOPT_HTTPGET, 1L);
    } else {
        // Setting the post fields already makes the request a POST; any other method just replaces
        // the verb. A GET with a body also takes this branch.
        if (request.method != "POST") privacyModelClientRequire(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // With the explicit size libcurl does not measure the body by its first zero byte. The
        // body is not copied either, so the request must stay unchanged during the transfer.
        privacyModelClientRequire(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        privacyModelClientRequire(easy, CURLOPT_POSTFIELDS, request.body.c_str());
    }

    const CURLcode code = curl_easy_perform(easy);
    // Must come before the general check: an oversized body also ends with a libcurl error and
    // would otherwise be reported as unavailable.
    if (transfer.tooLarge) fail(PrivacyModelClientError::invalidResponse);
    if (code != CURLE_OK) fail(PrivacyModelClientError::unavailable);
    long status = 0;
    // libcurl gives 0 when no response code was received, which is refused here even though the
    // transfer itself succeeded.
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status < 100) {
        fail(PrivacyModelClientError::invalidResponse);
    }
    PrivacyHTTPExchange result;
    result.response.statusCode = status;
    // Redirects are never followed, so the answer comes from the URL that was asked.
    result.response.url = request.url;
    result.body = std::move(transfer.body);
    return result;
}

} // namespace tavrix
