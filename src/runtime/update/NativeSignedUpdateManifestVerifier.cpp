/*
 * Decides whether a signed update manifest may be offered to this machine, and fails with one
 * verifier error when it may not. verify drives everything: it checks the caller's request, parses
 * the document, rebuilds the canonical bytes of the "signed" member, and checks the signature over
 * them before it reads any signed field. The helpers then pick one artifact and test fields,
 * version, artifact and replay order. No state is kept between calls: the previous replay state
 * comes in as an argument and the next one goes out in the result, together with the manifest
 * record and the selection. The records at the top convert to and from JSON.
 */
#include "runtime/update/NativeSignedUpdateManifestVerifier.hpp"

#include "runtime/foundation/Base64.hpp"
#include "runtime/foundation/Ed25519.hpp"
#include "runtime/foundation/HttpURL.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <limits>

namespace tavrix {

namespace {

using JSON = nlohmann::json;
using VerifierError = NativeSignedUpdateManifestVerifierError;

// Nesting deeper than this is refused before a document is built (the platform reader's limit).
constexpr std::size_t kMaximumDepth = 512;

// Because this never returns, the code after a failed check may dereference the optional or
// pointer that was just tested.
[[noreturn]] void refuse(VerifierError error) { fail(error); }

// The deepest nesting of arrays and objects in a text, brackets inside strings not counted. Only
// bounds the reader's work; whether the text is JSON at all is the reader's judgement.
std::size_t nestingDepth(std::string_view text) {
    // One pass over the bytes, without recursion. For {"a":["]"]} the result is 2: the bracket
    // inside the string is skipped while inString is set.
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                // Steps over the escaped character, so \" does not end the string, while in "\\"
                // the second backslash is consumed and the quote after it does end it. A backslash
                // as the last byte just moves i past the end and the loop stops.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The increment comes first, so the bracket being opened counts towards the depth: a
            // lone [] gives 1.
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Closers are not matched to their openers by kind. The depth > 0 test above keeps a
            // stray closer from wrapping the unsigned counter round to a huge value.
            --depth;
        }
    }
    return deepest;
}

// Null means the key is absent or the value is not an object, so lookups can be chained into the
// null-tolerant tests below without a shape check at each step. A member that is present with the
// JSON value null gives a non-null pointer. The pointer refers into the object and lives only as
// long as it does.
const JSON* signedUpdateManifestVerifierMember(const JSON& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A JSON integer (no fraction, no exponent) within signed 64 bits.
std::optional<std::int64_t> jsonInteger(const JSON* value) {
    // The library keeps 1.0 and 1e3 as floating-point numbers, and also integers too large for
    // unsigned 64 bits, so all of those stop here.
    if (value == nullptr || !value->is_number_integer()) return std::nullopt;
    // The parser stores non-negative integers as unsigned. Without this range test
    // 9223372036854775808 would turn negative in the conversion instead of being refused.
    if (value->is_number_unsigned()) {
        const auto wide = value->get<std::uint64_t>();
        if (wide > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(wide);
    }
    return value->get<std::int64_t>();
}

// Only the JSON boolean counts; the string "true" and the number 1 are both refused.
bool isTrue(const JSON* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

// Compares byte for byte, with no case folding or trimming.
bool isString(const JSON* value, std::string_view expected) {
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// An empty array passes. verify then fails at the next step, with signatureRejected for an empty
// signature list and policyRejected for an empty artifact list.
bool isArrayOfObjects(const JSON* value) {
    if (value == nullptr || !value->is_array()) return false;
    for (const auto& element : *value) {
        if (!element.is_object()) return false;
    }
    return true;
}

// Decimal digits 0-9 without a leading zero (unless exactly "0") that fit signed 64 bits.
std::optional<std::int64_t> decimalNumber(std::string_view text) {
    // "0" passes, while "" and "01" do not, so each number has exactly one spelling.
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::int64_t result = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, since signed overflow is undefined. With result
        // 922337203685477580, digit 7 still fits and gives the maximum; digit 8 lowers the bound
        // to 922337203685477579 and is refused.
        if (result > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
        result = result * 10 + digit;
    }
    return result;
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and empty text gives one empty part. The
// callers depend on this to refuse doubled or trailing separators. The parts are views into the
// text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Turns one dot-separated part of a pre-release into a number or a text identifier; compare orders
// the two kinds differently.
std::optional<NativeSignedUpdateManifestVerifier::SemanticVersion::Identifier>
preReleaseIdentifier(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto scalars = unicode::decode(text);
    if (!scalars) return std::nullopt;
    bool numberCharactersOnly = true;
    for (const char32_t scalar : *scalars) {
        // Looks at the first letter of the Unicode general category, so letters and numbers
        // outside ASCII pass as well. The hyphen is punctuation by category and therefore needs
        // its own case.
        const char kind = scalar == U'-' ? '-' : unicode::generalCategory(scalar).front();
        if (kind != 'L' && kind != 'N' && kind != '-') return std::nullopt;
        numberCharactersOnly = numberCharactersOnly && kind == 'N';
    }
    NativeSignedUpdateManifestVerifier::SemanticVersion::Identifier identifier;
    identifier.text = std::string(text);
    // A part made up of number characters alone must also satisfy decimalNumber, so "01", a value
    // past 64 bits and non-ASCII digits are refused rather than kept as text. "rc1" and "-1"
    // contain other characters and stay text.
    if (numberCharactersOnly) {
        const auto number = decimalNumber(text);
        if (!number) return std::nullopt;
        identifier.numeric = true;
        identifier.number = *number;
    }
    return identifier;
}

// The origin of parsed https components: "https://" + lower-case host [+ ":" + port].
std::string originOf(const HttpURL& url) {
    std::string origin = "https://" + unicode::asciiLowercased(url.host);
    if (url.port) origin += ":" + std::to_string(*url.port);
    return origin;
}

std::optional<Bytes> base64Signature(const JSON* value) {
    // Only the encoding is judged here. The length of the decoded bytes is left to the callers,
    // which need different rules.
    if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
    return Base64::decode(value->get_ref<const std::string&>());
}

} // namespace

// MARK: - Records

JSON NativeUpdateReplayState::toJSON() const {
    // The key names must stay the same as those in fromJSON, or a stored state can no longer be
    // read back.
    return JSON{
        {"channel", channel},           {"highestSequence", highestSequence},       {"highestVersion", highestVersion},
        {"highestBuild", highestBuild}, {"lastManifestDigest", lastManifestDigest}, {"lastKeyID", lastKeyID}};
}

// Reads member types only. Whether the values fit together is decided by validReplayState when
// verify receives the state.
NativeUpdateReplayState NativeUpdateReplayState::fromJSON(const JSON& value) {
    using namespace JSONDecoding;
    // The qualified call is needed despite the using directive: the variable being declared
    // already hides the function of the same name inside its own initializer.
    const JSON& object = JSONDecoding::object(value);
    NativeUpdateReplayState state;
    state.channel = requiredString(object, "channel");
    state.highestSequence = int64(required(object, "highestSequence"), "highestSequence");
    state.highestVersion = requiredString(object, "highestVersion");
    state.highestBuild = int64(required(object, "highestBuild"), "highestBuild");
    state.lastManifestDigest = requiredString(object, "lastManifestDigest");
    state.lastKeyID = requiredString(object, "lastKeyID");
    return state;
}

JSON NativeSignedUpdateSelection::toJSON() const {
    return JSON{{"manifestID", manifestID},
                {"sequence", sequence},
                {"channel", channel},
                {"artifactID", artifactID},
                {"platform", platform},
                {"artifactArchitecture", artifactArchitecture},
                {"artifactTarget", artifactTarget},
                {"signatureKeyID", signatureKeyID},
                {"canonicalSignedPayloadDigest", canonicalSignedPayloadDigest}};
}

// Restores the record without checking it against a manifest; a selection read this way carries no
// proof that verify produced it.
NativeSignedUpdateSelection NativeSignedUpdateSelection::fromJSON(const JSON& value) {
    using namespace JSONDecoding;
    const JSON& object = JSONDecoding::object(value);
    NativeSignedUpdateSelection selection;
    selection.manifestID = requiredString(object, "manifestID");
    selection.sequence = int64(required(object, "sequence"), "sequence");
    selection.channel = requiredString(object, "channel");
    selection.artifactID = requiredString(object, "artifactID");
    selection.platform = requiredString(object, "platform");
    selection.artifactArchitecture = requiredString(object, "artifactArchitecture");
    selection.artifactTarget = requiredString(object, "artifactTarget");
    selection.signatureKeyID = requiredString(object, "signatureKeyID");
    selection.canonicalSignedPayloadDigest = requiredString(object, "canonicalSignedPayloadDigest");
    return selection;
}

JSON NativeSignedUpdateManifestVerification::toJSON() const {
    return JSON{{"manifest", manifest.toJSON()},
                {"nextReplayState", nextReplayState.toJSON()},
                {"selection", selection.toJSON()}};
}

NativeSignedUpdateManifestVerification NativeSignedUpdateManifestVerification::fromJSON(const JSON& value) {
    const JSON& object = JSONDecoding::object(value);
    // The values fill the record by position, so their order must follow the order of its members.
    return {NativeUpdateManifest::fromJSON(JSONDecoding::required(object, "manifest")),
            NativeUpdateReplayState::fromJSON(JSONDecoding::required(object, "nextReplayState")),
            NativeSignedUpdateSelection::fromJSON(JSONDecoding::required(object, "selection"))};
}

namespace NativeSignedUpdateManifestVerifier {

// MARK: - Steps

std::optional<std::string> exactOrigin(std::string_view origin) {
    const auto url = HttpURL::parse(origin);
    if (!url || url->scheme != "https" || url->host.empty() || url->user || url->password || url->query ||
        url->fragment || !(url->path.empty() || url->path == "/")) {
        return std::nullopt;
    }
    return originOf(*url);
}

std::optional<std::string> normalizedArchitecture(std::string_view platform, std::string_view architecture) {
    // The spelling of 64-bit ARM depends on the platform: "arm64" belongs to macos and "aarch64"
    // to windows, and the other pairing is refused. An accepted name is returned unchanged.
    const bool known = (platform == "macos" && (architecture == "arm64" || architecture == "x86_64")) ||
                       (platform == "windows" && (architecture == "aarch64" || architecture == "x86_64"));
    if (!known) return std::nullopt;
    return std::string(architecture);
}

std::optional<SemanticVersion> semanticVersion(std::string_view text) {
    // Everything from the first "+" is dropped before parsing, so 1.2.3+5 and 1.2.3+6 rank as
    // equal. Cutting here first also keeps a hyphen after the "+" from being taken for the start
    // of a pre-release.
    const std::string_view precedence = text.substr(0, text.find('+'));
    if (precedence.empty()) return std::nullopt;
    // Only the first hyphen separates core from pre-release. 1.0.0-rc-1 has the core 1.0.0 and the
    // single identifier "rc-1".
    const auto dash = precedence.find('-');
    const std::string_view core = precedence.substr(0, dash);
    const auto components = split(core, '.');
    if (components.size() != 3) return std::nullopt;
    SemanticVersion version;
    std::int64_t* const fields[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto number = decimalNumber(components[i]);
        if (!number) return std::nullopt;
        *fields[i] = *number;
    }
    if (dash != std::string_view::npos) {
        // For 1.4.0-beta.2 this stores the text "beta" and then the number 2. A bare trailing
        // hyphen, as in 1.4.0-, yields one empty part, which preReleaseIdentifier refuses.
        for (const auto part : split(precedence.substr(dash + 1), '.')) {
            auto identifier = preReleaseIdentifier(part);
            if (!identifier) return std::nullopt;
            version.preRelease.push_back(std::move(*identifier));
        }
    }
    return version;
}

// Returns -1, 0 or 1 as left ranks below, equal to or above right. The first difference decides,
// from major through the pre-release identifiers.
int compare(const SemanticVersion& left, const SemanticVersion& right) {
    const auto order = [](auto a, auto b) { return a < b ? -1 : (a > b ? 1 : 0); };
    // Compared as integers, so 1.10.0 ranks above 1.9.0.
    for (const auto& [a, b] :
         {std::pair{left.major, right.major}, std::pair{left.minor, right.minor}, std::pair{left.patch, right.patch}}) {
        if (a != b) return order(a, b);
    }
    // A release ranks above its own pre-releases. For 1.0.0 against 1.0.0-rc the call is
    // order(true, false), which gives 1; two releases give 0.
    if (left.preRelease.empty() || right.preRelease.empty()) {
        return order(left.preRelease.empty(), right.preRelease.empty());
    }
    const std::size_t common = std::min(left.preRelease.size(), right.preRelease.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto& a = left.preRelease[i];
        const auto& b = right.preRelease[i];
        if (a.numeric && b.numeric) {
            if (a.number != b.number) return order(a.number, b.number);
        } else if (a.numeric != b.numeric) {
            // A number ranks below text at the same position: 1.0.0-2 comes before 1.0.0-rc.
            return a.numeric ? -1 : 1;
        } else if (const int byCode = a.text.compare(b.text); byCode != 0) {
            return byCode < 0 ? -1 : 1; // UTF-8 byte order is code point order
        }
    }
    // When all shared identifiers are equal, the longer list ranks higher: 1.0.0-rc comes before
    // 1.0.0-rc.1.
    return order(left.preRelease.size(), right.preRelease.size());
}

bool validReplayState(const NativeUpdateReplayState& state) {
    // Sequence 0 marks a state in which no manifest has been accepted yet, so build, digest and
    // key must be blank too. highestVersion is not looked at in this case.
    if (state.highestSequence == 0) {
        return state.highestBuild == 0 && state.lastManifestDigest.empty() && state.lastKeyID.empty();
    }
    // From here on the state must describe an accepted manifest in full. A negative sequence would
    // also reach this point; verify refuses it before calling.
    if (state.highestBuild < 1 || !semanticVersion(state.highestVersion) || !validDigest(state.lastManifestDigest) ||
        state.lastKeyID.empty()) {
        return false;
    }
    // Explicit ranges keep the result independent of the locale and limit the key name to ASCII.
    for (const char c : state.lastKeyID) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

// Expects an array, which verify has established. The payload must be the canonical bytes, not the
// text of the manifest as it was received.
bool verifySignature(const JSON& signatures, ByteView payload, ByteView publicKey, std::string_view trustedKeyID) {
    const JSON* trusted = nullptr;
    for (const auto& entry : signatures) {
        // Entries for other keys are skipped without being judged, so a manifest may carry several
        // signatures.
        if (!isString(signedUpdateManifestVerifierMember(entry, "key_id"), trustedKeyID)) continue;
        if (trusted != nullptr) return false; // more than one entry claims the trusted key
        trusted = &entry;
    }
    if (trusted == nullptr || !isString(signedUpdateManifestVerifierMember(*trusted, "algorithm"), "ed25519"))
        return false;
    const auto signature = base64Signature(signedUpdateManifestVerifierMember(*trusted, "signature"));
    // The length is tested before the signature reaches Ed25519::verify, so a decoded value of
    // another size fails here.
    return signature && signature->size() == Ed25519::signatureBytes && Ed25519::verify(publicKey, payload, *signature);
}

// Null stands for no match as well as for more than one. The order of the entries therefore never
// decides which artifact is taken, and the result points into the given array.
const JSON* selectArtifact(const JSON& artifacts, std::string_view platform, std::string_view architecture) {
    const JSON* selected = nullptr;
    for (const auto& entry : artifacts) {
        const JSON* arch = signedUpdateManifestVerifierMember(entry, "arch");
        if (!isString(signedUpdateManifestVerifierMember(entry, "platform"), platform) || arch == nullptr ||
            !arch->is_string())
            continue;
        const auto& value = arch->get_ref<const std::string&>();
        // A universal entry competes with an exact one. For macos and arm64, a list holding both
        // an "arm64" and a "universal" entry gives null, not the closer match.
        const bool universal =
            platform == "macos" && value == "universal" && (architecture == "arm64" || architecture == "x86_64");
        if (value != architecture && !universal) continue;
        if (selected != nullptr) return nullptr; // two entries fit this machine
        selected = &entry;
    }
    return selected;
}

// Tests the artifact's own description; the archive itself is not opened. expectedOrigin must
// already be in the form exactOrigin returns, because it is compared as plain text.
bool validArtifact(const JSON& artifact, std::string_view expectedOrigin, std::string_view platform,
                   std::string_view requestedArchitecture, std::string_view macOSPublisherTeamID,
                   std::string_view windowsPublisher) {
    const auto arch = nonEmptyString(signedUpdateManifestVerifierMember(artifact, "arch"));
    const auto target = nonEmptyString(signedUpdateManifestVerifierMember(artifact, "target"));
    const auto packageType = nonEmptyString(signedUpdateManifestVerifierMember(artifact, "package_type"));
    const auto signatureFormat =
        nonEmptyString(signedUpdateManifestVerifierMember(artifact, "native_signature_format"));
    // content_type and minimum_os only have to be present and non-empty; their values are not
    // compared with anything here.
    if (!arch || !target || !packageType ||
        !nonEmptyString(signedUpdateManifestVerifierMember(artifact, "content_type")) ||
        !nonEmptyString(signedUpdateManifestVerifierMember(artifact, "minimum_os")) || !signatureFormat) {
        return false;
    }
    const auto nativeSignature = base64Signature(signedUpdateManifestVerifierMember(artifact, "native_signature"));
    if (!nativeSignature || nativeSignature->empty()) return false;
    // A missing member is replaced by JSON null, which requiredURL refuses as a non-string, so no
    // null pointer is dereferenced. The digest and size below are handled in the same way.
    const auto url = requiredURL(signedUpdateManifestVerifierMember(artifact, "url")
                                     ? *signedUpdateManifestVerifierMember(artifact, "url")
                                     : JSON());
    // requiredURL has to come first, as it is what establishes https; originOfArtifactURL does not
    // look at the scheme. An origin that could not be formed is an empty optional and compares
    // unequal.
    if (!url || originOfArtifactURL(*url) != expectedOrigin) return false;
    if (!requiredDigest(signedUpdateManifestVerifierMember(artifact, "sha256")
                            ? *signedUpdateManifestVerifierMember(artifact, "sha256")
                            : JSON()))
        return false;
    if (!requiredArtifactSize(signedUpdateManifestVerifierMember(artifact, "size_bytes")
                                  ? *signedUpdateManifestVerifierMember(artifact, "size_bytes")
                                  : JSON()))
        return false;
    const JSON* policy = signedUpdateManifestVerifierMember(artifact, "signing_policy");
    if (policy == nullptr || !policy->is_object()) return false;

    if (platform == "macos") {
        // verify has already refused an empty team identifier for macos, so an empty string in the
        // policy cannot match here.
        if (*packageType != "zip" || *signatureFormat != macOSNativeSignatureFormat ||
            !isString(signedUpdateManifestVerifierMember(*policy, "developer_id_team_id"), macOSPublisherTeamID)) {
            return false;
        }
        // These flags are requirements stated in the manifest. Each must be present and true, and
        // leaving one out counts as a refusal.
        for (const char* flag :
             {"require_hardened_runtime", "require_notarization", "require_stapled_ticket", "require_gatekeeper"}) {
            if (!isTrue(signedUpdateManifestVerifierMember(*policy, flag))) return false;
        }
        // A universal archive has a fixed target name, because its architecture differs from the
        // requested one and could not pass the comparison below.
        if (*arch == "universal") {
            return *target == "macos-universal" &&
                   (requestedArchitecture == "arm64" || requestedArchitecture == "x86_64");
        }
        // For arm64 the target must read "macos-arm64", so the two fields cannot contradict each
        // other.
        return *arch == requestedArchitecture && *target == "macos-" + *arch;
    }
    if (platform == "windows") {
        // There is no universal case on windows; the architecture must equal the requested one.
        if (*arch != requestedArchitecture || *packageType != "nsis" ||
            *signatureFormat != windowsNativeSignatureFormat ||
            !isString(signedUpdateManifestVerifierMember(*policy, "authenticode_publisher"), windowsPublisher)) {
            return false;
        }
        for (const char* flag : {"require_trusted_chain", "require_timestamp", "require_all_pe_signed"}) {
            if (!isTrue(signedUpdateManifestVerifierMember(*policy, flag))) return false;
        }
        return *target == "windows-" + *arch;
    }
    // A platform without a rule set above is refused.
    return false;
}

std::optional<std::string> requiredURL(const JSON& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    const auto url = HttpURL::parse(text);
    // Unlike exactOrigin, this allows a query and needs a non-empty path, since the URL has to
    // name a file. The text is returned as written, with no normalisation.
    if (!url || url->scheme != "https" || url->host.empty() || url->user || url->password || url->fragment ||
        url->path.empty()) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> originOfArtifactURL(std::string_view url) {
    const auto parsed = HttpURL::parse(url);
    if (!parsed || parsed->host.empty()) return std::nullopt;
    return originOf(*parsed);
}

std::optional<std::string> requiredDigest(const JSON& value) {
    if (!value.is_string() || !validDigest(value.get_ref<const std::string&>())) return std::nullopt;
    return value.get<std::string>();
}

std::optional<std::int64_t> requiredArtifactSize(const JSON& value) {
    const auto size = jsonInteger(&value);
    // Both ends are included: 1 byte and exactly maximumArtifactBytes pass.
    if (!size || *size < 1 || *size > maximumArtifactBytes) return std::nullopt;
    return size;
}

bool validDigest(std::string_view text) { return isSha256Hex(text); }

std::optional<WallTime> parseRFC3339(const JSON& value) {
    if (!value.is_string()) return std::nullopt;
    return iso8601::parse(value.get_ref<const std::string&>());
}

std::string sha256(ByteView bytes) { return sha256Hex(bytes); }

std::optional<std::string> nonEmptyString(const JSON* value) {
    // Only zero length counts as empty; a string of spaces passes.
    if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::int64_t> positiveInt(const JSON* value) {
    const auto number = jsonInteger(value);
    // Refusing 0 keeps a signed sequence apart from the 0 that marks an unused replay state.
    if (!number || *number < 1) return std::nullopt;
    return number;
}

bool equalStringArray(const JSON* value, const std::vector<std::string_view>& expected) {
    // Length and order both count: an additional, missing or reordered element fails the whole
    // comparison.
    if (value == nullptr || !value->is_array() || value->size() != expected.size()) return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (!isString(&(*value)[i], expected[i])) return false;
    }
    return true;
}

// MARK: - Verification

NativeSignedUpdateManifestVerification verify(ByteView rawManifest, ByteView publicKey, std::string_view trustedKeyID,
                                              std::string_view origin, std::string_view channel,
                                              std::string_view platform, std::string_view architecture,
                                              std::string_view currentVersion, std::int64_t currentBuild,
                                              std::string_view macOSPublisherTeamID, std::string_view windowsPublisher,
                                              WallTime now, const NativeUpdateReplayState& previousReplayState) {
    // 1. The request itself.
    const auto runningVersion = semanticVersion(currentVersion);
    const auto requestedArchitecture = normalizedArchitecture(platform, architecture);
    // Faults in the caller's arguments end in invalidRequest before any manifest byte is read. The
    // replay state must belong to the same channel, because its sequence says nothing about the
    // numbering of another one. The running version was parsed above but is only judged here.
    if (publicKey.size() != Ed25519::publicKeyBytes || trustedKeyID.empty() || channel.empty() || currentBuild < 1 ||
        previousReplayState.channel != channel || previousReplayState.highestSequence < 0 ||
        previousReplayState.highestBuild < 0 || !validReplayState(previousReplayState) || !runningVersion ||
        !requestedArchitecture || (platform == "macos" && macOSPublisherTeamID.empty()) ||
        (platform == "windows" && windowsPublisher.empty())) {
        refuse(VerifierError::invalidRequest);
    }
    const auto expectedOrigin = exactOrigin(origin);
    if (!expectedOrigin) refuse(VerifierError::invalidRequest);

    // 2-3. The document and its canonical signed payload.
    const std::string_view text(reinterpret_cast<const char*>(rawManifest.data()), rawManifest.size());
    // Runs before the parser so that the depth is bounded before a document tree exists: 512
    // levels pass, 513 are refused.
    if (nestingDepth(text) > kMaximumDepth) refuse(VerifierError::invalidManifest);
    // With exceptions off, malformed text gives a discarded value instead of a throw. That value
    // is not an object, so the next test refuses it.
    const JSON document = JSON::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object() || !isString(signedUpdateManifestVerifierMember(document, "schema"), manifestSchema)) {
        refuse(VerifierError::invalidManifest);
    }
    const JSON* signedPayload = signedUpdateManifestVerifierMember(document, "signed");
    if (signedPayload == nullptr || !signedPayload->is_object()) refuse(VerifierError::invalidManifest);
    std::string canonical;
    try {
        // Signature and digest cover these rebuilt bytes of the "signed" member alone. Changes to
        // the "signatures" list therefore leave the digest as it is, and the replay check still
        // sees the same manifest.
        canonical = PlatformJSON::compactSorted(*signedPayload);
    } catch (const Error<PlatformJSONError>&) {
        // Translates the serializer's error, so this failure reaches the caller as a verifier
        // case.
        refuse(VerifierError::invalidManifest);
    }
    const std::string digest = sha256(asBytes(canonical));

    // 4. The signature of the trusted key.
    const JSON* signatures = signedUpdateManifestVerifierMember(document, "signatures");
    if (!isArrayOfObjects(signatures)) refuse(VerifierError::invalidManifest);
    // Members of the payload are read only after this check. Moving a field check above it would
    // let unsigned content decide which error is reported.
    if (!verifySignature(*signatures, asBytes(canonical), publicKey, trustedKeyID)) {
        refuse(VerifierError::signatureRejected);
    }

    // 5. The one artifact for this machine.
    const JSON& payload = *signedPayload;
    const JSON* artifacts = signedUpdateManifestVerifierMember(payload, "artifacts");
    if (!isArrayOfObjects(artifacts)) refuse(VerifierError::invalidManifest);
    // Only the chosen entry is validated later; faults in entries for other machines do not block
    // the update.
    const JSON* artifact = selectArtifact(*artifacts, platform, *requestedArchitecture);
    if (artifact == nullptr) refuse(VerifierError::policyRejected);

    // 6. The signed fields.
    const auto manifestID = nonEmptyString(signedUpdateManifestVerifierMember(payload, "manifest_id"));
    if (!manifestID) refuse(VerifierError::policyRejected);
    const auto sequence = positiveInt(signedUpdateManifestVerifierMember(payload, "sequence"));
    if (!sequence || !isString(signedUpdateManifestVerifierMember(payload, "channel"), channel) ||
        !isString(signedUpdateManifestVerifierMember(payload, "status"), "active")) {
        refuse(VerifierError::policyRejected);
    }
    const JSON* product = signedUpdateManifestVerifierMember(payload, "product");
    // A product that is not an object needs no separate test: the member lookups return null and
    // isString refuses that.
    if (product == nullptr || !isString(signedUpdateManifestVerifierMember(*product, "id"), productID) ||
        !isString(signedUpdateManifestVerifierMember(*product, "macos_bundle_id"), macOSBundleID) ||
        !isString(signedUpdateManifestVerifierMember(*product, "windows_product_id"), windowsProductID)) {
        refuse(VerifierError::policyRejected);
    }
    const JSON* versionObject = signedUpdateManifestVerifierMember(payload, "version");
    const auto semver = versionObject == nullptr
                            ? std::nullopt
                            : nonEmptyString(signedUpdateManifestVerifierMember(*versionObject, "semver"));
    const auto offeredVersion = semver ? semanticVersion(*semver) : std::nullopt;
    if (!offeredVersion) refuse(VerifierError::policyRejected);
    // Dereferencing versionObject is sound here because a parsed offeredVersion can only have come
    // from a non-null one.
    const auto build = positiveInt(signedUpdateManifestVerifierMember(*versionObject, "build"));
    if (!build) refuse(VerifierError::policyRejected);
    const JSON* publishedText = signedUpdateManifestVerifierMember(payload, "published_at");
    const auto publishedAt = publishedText == nullptr ? std::nullopt : parseRFC3339(*publishedText);
    if (!publishedAt) refuse(VerifierError::policyRejected);
    // The original text is kept beside the parsed time, since the result passes expires_at on
    // exactly as it was signed.
    const auto expiresText = nonEmptyString(signedUpdateManifestVerifierMember(payload, "expires_at"));
    const auto expiresAt = expiresText ? parseRFC3339(JSON(*expiresText)) : std::nullopt;
    // The start is included and the end is not: a manifest is accepted at the instant of
    // published_at and refused at the instant of expires_at.
    if (!expiresAt || !(*publishedAt <= now && now < *expiresAt)) refuse(VerifierError::policyRejected);
    const auto protocol = positiveInt(signedUpdateManifestVerifierMember(payload, "minimum_updater_protocol"));
    // The manifest names the lowest protocol able to apply it, so a number above updaterProtocol
    // means this updater is too old.
    if (!protocol || *protocol > updaterProtocol) refuse(VerifierError::policyRejected);
    const JSON* policy = signedUpdateManifestVerifierMember(payload, "policy");
    if (policy == nullptr || !isTrue(signedUpdateManifestVerifierMember(*policy, "requires_explicit_enablement")) ||
        !isTrue(signedUpdateManifestVerifierMember(*policy, "preserve_user_data")) ||
        !equalStringArray(signedUpdateManifestVerifierMember(*policy, "required_permissions"),
                          {"updates.check", "updates.download", "updates.apply"})) {
        refuse(VerifierError::policyRejected);
    }

    // 7. Newer than what runs: a greater version, or the same version with a greater build.
    const int newer = compare(*offeredVersion, *runningVersion);
    // With 1.4.0 build 7 running, 1.4.0 build 8 and 1.5.0 build 1 pass. 1.4.0 build 7 is refused,
    // and so is 1.4.0-rc.1 build 9, because the version outranks the build.
    if (newer < 0 || (newer == 0 && *build <= currentBuild)) refuse(VerifierError::policyRejected);

    // 8-9. The selected artifact.
    const auto artifactID = nonEmptyString(signedUpdateManifestVerifierMember(*artifact, "artifact_id"));
    const auto artifactArch = nonEmptyString(signedUpdateManifestVerifierMember(*artifact, "arch"));
    const auto artifactTarget = nonEmptyString(signedUpdateManifestVerifierMember(*artifact, "target"));
    if (!artifactID || !artifactArch || !artifactTarget ||
        !validArtifact(*artifact, *expectedOrigin, platform, *requestedArchitecture, macOSPublisherTeamID,
                       windowsPublisher)) {
        refuse(VerifierError::policyRejected);
    }

    // 10. Replay: never below the last accepted sequence, and an equal one only for the same manifest.
    if (*sequence < previousReplayState.highestSequence ||
        (*sequence == previousReplayState.highestSequence && !previousReplayState.lastManifestDigest.empty() &&
         previousReplayState.lastManifestDigest != digest)) {
        // With 12 as the highest sequence, 11 is refused, 12 passes only with the stored digest,
        // and 13 passes. After an unused state any signed sequence passes, since it is at least 1.
        refuse(VerifierError::replayRejected);
    }

    // 11. The archive fields of the offer.
    const auto url = requiredURL(*signedUpdateManifestVerifierMember(*artifact, "url"));
    // The members are present because validArtifact has already accepted them, so dereferencing
    // the lookups holds only after that call.
    const auto sha = requiredDigest(*signedUpdateManifestVerifierMember(*artifact, "sha256"));
    const auto size = requiredArtifactSize(*signedUpdateManifestVerifierMember(*artifact, "size_bytes"));
    const JSON* nativeSignatureText = signedUpdateManifestVerifierMember(*artifact, "native_signature");
    const auto nativeSignature = base64Signature(nativeSignatureText);
    // The new rule at this step is the length: validArtifact accepted any non-empty native
    // signature, while the offer needs exactly Ed25519::signatureBytes bytes.
    if (!url || !sha || !size || !nativeSignature || nativeSignature->size() != Ed25519::signatureBytes) {
        refuse(VerifierError::policyRejected);
    }

    // 12. The result.
    NativeSignedUpdateManifestVerification result;
    result.manifest.manifest_digest = digest;
    result.manifest.target_version = *semver;
    result.manifest.target_build = *build;
    result.manifest.expires_at = *expiresText;
    result.manifest.artifact_url = *url;
    result.manifest.artifact_sha256 = *sha;
    result.manifest.artifact_size = *size;
    // Hands on the Base64 text, not the decoded bytes used for the length test.
    result.manifest.native_signature = nativeSignatureText->get<std::string>();
    // Both flags can be constants because a failed signature or replay check has already left
    // through refuse.
    result.manifest.signature_verified = true;
    result.manifest.replay_safe = true;
    // Filled by position, in the order channel, sequence, version, build, digest, key. The
    // previous state is not modified; passing this one to the next call is what makes the replay
    // check advance.
    result.nextReplayState = {std::string(channel), *sequence, *semver, *build, digest, std::string(trustedKeyID)};
    // The architecture is the manifest's own value, so it may read "universal" where the request
    // said "arm64". The digest equals the one in the manifest record and in the next replay state,
    // which ties the three together.
    result.selection = {*manifestID,   *sequence,       std::string(channel),      *artifactID, std::string(platform),
                        *artifactArch, *artifactTarget, std::string(trustedKeyID), digest};
    return result;
}

} // namespace NativeSignedUpdateManifestVerifier
} // namespace tavrix
