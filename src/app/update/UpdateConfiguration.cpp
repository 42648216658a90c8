/*
 * Turns the information dictionary into an all-or-nothing update configuration and fetches the
 * signed manifest of its channel. updateConfiguration checks key by key and leaves at the first
 * failure, so a configuration it returns has passed the whole chain. Its origin is then the base
 * of the manifest address and the measure for exactUpdateOriginContains. fetchBounded collects a
 * body through the transport's callbacks, while the caller's `refuse` supplies the error texts.
 * Nothing here keeps state between calls.
 */
#include "app/update/UpdateConfiguration.hpp"

#include "runtime/foundation/Base64.hpp"
#include "runtime/foundation/HttpURL.hpp"
#include "runtime/foundation/Sha256.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace tavrix {

UpdateError updateError(int code, const std::string& message) { return UpdateError(code, message); }

namespace UpdateSettings {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Null covers both a missing key and a value of another type, so callers test once. The pointer
// leads into `info` and holds only while that dictionary is left unchanged.
const std::string* stringAt(const nlohmann::json& info, std::string_view key) {
    const auto found = info.find(std::string(key));
    if (found == info.end() || !found->is_string()) return nullptr;
    return found->get_ptr<const std::string*>();
}

bool trueAt(const nlohmann::json& info, std::string_view key) {
    const auto found = info.find(std::string(key));
    return found != info.end() && found->is_boolean() && found->get<bool>();
}

// Takes stringAt's result directly, null included. The length is checked after decoding, so Base64
// of 31 or 33 bytes gives nothing.
std::optional<Bytes> key32(const std::string* text) {
    if (!text) return std::nullopt;
    auto decoded = Base64::decode(*text);
    if (!decoded || decoded->size() != 32) return std::nullopt;
    return decoded;
}

bool validKeyID(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '_' || c == '-';
    });
}

} // namespace

std::optional<UpdateConfiguration> updateConfiguration(const nlohmann::json& info) {
    if (!info.is_object() || !trueAt(info, "TAVRIXServerUpdaterEnabled")) return std::nullopt;
    const std::string* originText = stringAt(info, "TAVRIXUpdateOrigin");
    if (!originText || originText->empty()) return std::nullopt;
    std::string origin = *originText;
    if (origin.back() == '/') origin.pop_back();
    const auto originURL = HttpURL::parse(origin);
    // Paths are appended to the origin as text, so it has to be a bare scheme, host and optional
    // port; a query or fragment would swallow whatever follows.
    if (!originURL || lower(originURL->scheme) != "https" || originURL->host.empty() || originURL->user ||
        originURL->password || originURL->query || originURL->fragment ||
        !(originURL->path.empty() || originURL->path == "/")) {
        return std::nullopt;
    }
    const std::string* feed = stringAt(info, feedURLKey);
    if (!feed) return std::nullopt;
    const auto feedURL = HttpURL::parse(*feed);
    if (!feedURL || lower(feedURL->scheme) != "https") return std::nullopt;
    const std::string* archiveKey = stringAt(info, archivePublicKeyKey);
    if (!key32(archiveKey)) return std::nullopt;
    if (!trueAt(info, verifyBeforeExtractionKey)) return std::nullopt;
    auto manifestKey = key32(stringAt(info, "TAVRIXUpdateManifestPublicKey"));
    if (!manifestKey) return std::nullopt;
    const std::string* channel = stringAt(info, "TAVRIXUpdateChannel");
    static constexpr std::array<std::string_view, 4> channels{"stable", "beta", "dev", "recovery"};
    if (!channel || std::find(channels.begin(), channels.end(), *channel) == channels.end()) return std::nullopt;
    const std::string* keyID = stringAt(info, "TAVRIXUpdateKeyID");
    if (!keyID || !validKeyID(*keyID)) return std::nullopt;
    const std::string* fingerprint = stringAt(info, "TAVRIXUpdatePublicKeyFingerprint");
    // The hash runs over the 32 decoded bytes, not the Base64 text, and has to be taken before
    // manifestKey is moved from below.
    if (!fingerprint || *fingerprint != sha256Hex(ByteView(*manifestKey))) return std::nullopt;
    const std::string* team = stringAt(info, "TAVRIXMacOSPublisherTeamID");
    if (!team || team->empty()) return std::nullopt;
    const std::string* interval = stringAt(info, "TAVRIXUpdateCheckIntervalSeconds");
    if (!interval || interval->empty()) return std::nullopt;
    std::uint64_t seconds = 0;
    // The whole string has to be the number: "86400s" stops before the end, and "+3600" fails
    // because from_chars takes no plus sign. Both bounds are inclusive, so 3600 passes and 3599
    // does not.
    const auto [end, error] = std::from_chars(interval->data(), interval->data() + interval->size(), seconds);
    if (error != std::errc() || end != interval->data() + interval->size() || seconds < 3600 || seconds > 604800) {
        return std::nullopt;
    }
    // Ties the feed to the origin and channel checked above, character for character: channel
    // "beta" needs /v1/updates/linux/beta/appcast.xml right after the origin, and a difference in
    // letter case alone is refused.
    if (*feed != origin + "/v1/updates/" + std::string(feedSegment) + "/" + *channel + "/appcast.xml") {
        return std::nullopt;
    }
    UpdateConfiguration configuration;
    configuration.origin = origin;
    configuration.feedURL = *feed;
    configuration.channel = *channel;
    configuration.keyID = *keyID;
    configuration.manifestPublicKey = std::move(*manifestKey);
    configuration.publicKeyFingerprint = *fingerprint;
    configuration.archivePublicKeyBase64 = *archiveKey;
    configuration.macOSPublisherTeamID = *team;
    configuration.checkIntervalSeconds = seconds;
    return configuration;
}

std::string fetchBounded(const std::string& address, const std::string& accept, UpdateHTTPTransport& transport,
                         std::size_t limit, const std::function<UpdateError(int code)>& refuse, std::stop_token stop) {
    std::string buffer;
    bool headSeen = false;
    UpdateHTTPTransport::Sink sink;
    sink.stop = std::move(stop);
    sink.head = [&](const UpdateHTTPResponseHead& head) {
        headSeen = true;
        // A declared length over `limit` ends the request before any body is kept. An undeclared
        // length passes here and leaves the bounding to the body callback.
        if (head.status != 200 || head.url != address || (head.contentLength && *head.contentLength > limit)) {
            throw refuse(12);
        }
        buffer.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(head.contentLength.value_or(0), limit)));
    };
    sink.body = [&](std::string_view chunk) {
        // The buffer never exceeds `limit`, so this subtraction can't wrap. With a limit of
        // 1048576 and 1048000 bytes held, a chunk of 576 fits and one of 577 throws before it is
        // appended.
        if (chunk.size() > limit - buffer.size()) throw refuse(13);
        buffer.append(chunk);
    };
    transport.get(address, accept, sink);
    // Reached only when `get` returned normally; a refusal thrown in a callback has already left
    // through it. A transport that reported no head counts as a wrong response, not as an empty
    // body.
    if (!headSeen) throw refuse(12);
    if (buffer.empty()) throw refuse(14);
    return buffer;
}

std::string fetchSignedManifest(const UpdateConfiguration& configuration, UpdateHTTPTransport& transport,
                                std::stop_token stop) {
    const std::string address = configuration.origin + "/v1/updates/manifest/" + configuration.channel + ".json";
    if (!HttpURL::parse(address)) throw updateError(11, "서명 manifest 주소를 만들 수 없습니다.");
    return fetchBounded(
        address, "application/json", transport, maximumManifestBytes,
        [](int code) {
            switch (code) {
            case 13:
                return updateError(13, "서명 manifest가 허용된 크기를 초과했습니다.");
            case 14:
                return updateError(14, "서명 manifest 응답이 비어 있습니다.");
            default:
                return updateError(12, "서명 manifest 응답이 정확한 HTTPS 주소와 크기 조건을 만족하지 않습니다.");
            }
        },
        std::move(stop));
}

std::optional<int> effectivePort(std::string_view url) {
    const auto parsed = HttpURL::parse(url);
    if (!parsed) return std::nullopt;
    if (parsed->port) return parsed->port;
    if (lower(parsed->scheme) == "https") return 443;
    return std::nullopt;
}

bool exactUpdateOriginContains(const std::optional<UpdateConfiguration>& configuration, std::string_view url) {
    if (!configuration) return false;
    const auto candidate = HttpURL::parse(url);
    const auto origin = HttpURL::parse(configuration->origin);
    if (!candidate || !origin) return false;
    // A query is allowed and the path is not compared: the answer speaks for the origin alone.
    if (candidate->scheme != "https" || candidate->user || candidate->password || candidate->fragment) return false;
    if (lower(candidate->scheme) != lower(origin->scheme) || lower(candidate->host) != lower(origin->host))
        return false;
    // Effective ports make an address without a port equal to one with :443. If either side yields
    // none, the answer is false.
    const auto left = effectivePort(url);
    const auto right = effectivePort(configuration->origin);
    return left && right && *left == *right;
}

std::string compilerArchitecture() {
#if defined(__aarch64__)
    return "arm64";
#else
    return "x86_64";
#endif
}

std::string currentVersion(const nlohmann::json& info) {
    if (const std::string* version = info.is_object() ? stringAt(info, "CFBundleShortVersionString") : nullptr) {
        return *version;
    }
    return "0.0.0";
}

// Text that is not an optional sign and decimal digits, such as "1.2", gives 0, as does a number
// outside the signed 64-bit range.
std::int64_t currentBuild(const nlohmann::json& info) {
    const std::string* text = info.is_object() ? stringAt(info, "CFBundleVersion") : nullptr;
    if (!text || text->empty()) return 0;
    std::string_view digits(*text);
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return 0;
    }
    std::int64_t value = 0;
    // from_chars accepts a minus but no plus, so "+7" is parsed as "7" while "-7" gets its sign
    // back. Parsing both together also admits the lowest 64-bit value, whose digits alone would
    // overflow.
    const std::string signedText = (negative ? "-" : "") + std::string(digits);
    const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    if (error != std::errc() || end != signedText.data() + signedText.size()) return 0;
    return value;
}

} // namespace UpdateSettings
} // namespace tavrix
