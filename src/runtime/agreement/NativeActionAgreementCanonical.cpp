#include "runtime/agreement/NativeActionAgreementCanonical.hpp"

#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>

namespace tavrix::NativeActionAgreementCanonical {

namespace {

using PlatformJSON::Slash;

// Python's str.strip() white space.
bool pythonStripScalar(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

const Regex& identifier() {
    static const Regex pattern(identifierPattern);
    return pattern;
}

bool isAscii(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// An ASCII text is already composed, and its only strippable scalars are controls and the space.
std::optional<std::string> normalizedAscii(std::string_view text, bool asIdentifier) {
    auto strip = [](char c) { return pythonStripScalar(static_cast<unsigned char>(c)); };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && strip(text[begin]))
        ++begin;
    while (end > begin && strip(text[end - 1]))
        --end;
    const std::string_view kept = text.substr(begin, end - begin);
    if (kept.empty() || kept.size() > maximumScalars) return std::nullopt;
    for (const char c : kept) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    }
    if (asIdentifier && !identifier().matches(kept)) return std::nullopt;
    return std::string(kept);
}

// The canonical encoding of `value`, appended; the writer's depth bound reads as a broken record.
void append(std::string& out, const nlohmann::json& value) {
    try {
        out += PlatformJSON::compactSorted(value, Slash::unescaped);
    } catch (const Error<PlatformJSONError>&) {
        failAgreementRecord("JSON");
    }
}

} // namespace

std::optional<std::string> normalized(std::string_view text, bool asIdentifier) {
    if (isAscii(text)) return normalizedAscii(text, asIdentifier);
    const std::optional<std::string> composed = unicode::nfc(text);
    if (!composed) return std::nullopt;
    const std::optional<std::u32string> scalars = unicode::decode(*composed);
    if (!scalars) return std::nullopt;
    std::size_t begin = 0;
    std::size_t end = scalars->size();
    while (begin < end && pythonStripScalar((*scalars)[begin]))
        ++begin;
    while (end > begin && pythonStripScalar((*scalars)[end - 1]))
        --end;
    if (begin == end || end - begin > maximumScalars) return std::nullopt;
    for (std::size_t i = begin; i < end; ++i) {
        const char32_t c = (*scalars)[i];
        if (c < 0x20 || c == 0x7F) return std::nullopt;
    }
    std::string result = unicode::encode(std::u32string_view(*scalars).substr(begin, end - begin));
    // The pattern is ASCII only: a text with other scalars never is an identifier.
    if (asIdentifier && !identifier().matches(result)) return std::nullopt;
    return result;
}

std::string normalizedText(std::string_view text, const std::string& field, bool asIdentifier) {
    std::optional<std::string> result = normalized(text, asIdentifier);
    if (!result) failAgreementInput(field);
    return std::move(*result);
}

bool isNormal(std::string_view text, bool asIdentifier) {
    if (isAscii(text)) {
        // Already stripped exactly when neither end is a space (the other strippable ASCII
        // scalars are controls, refused anyway).
        if (text.empty() || text.size() > maximumScalars || text.front() == ' ' || text.back() == ' ') return false;
        for (const char c : text) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
        }
        return !asIdentifier || identifier().matches(text);
    }
    const std::optional<std::string> result = normalized(text, asIdentifier);
    return result && *result == text;
}

std::string encoded(const nlohmann::json& value) {
    std::string out;
    append(out, value);
    return out;
}

std::string encodedWithout(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return encoded(object);
    std::string out = "{";
    bool first = true;
    for (const auto& [name, member] : object.items()) {
        if (name == key) continue;
        if (!first) out.push_back(',');
        first = false;
        PlatformJSON::appendQuoted(out, name, Slash::unescaped);
        out.push_back(':');
        append(out, member);
    }
    out.push_back('}');
    return out;
}

std::string encodedSettingText(nlohmann::json& object, std::string_view key,
                               const std::function<std::string(std::string_view)>& valueOf,
                               const std::map<std::string, std::string, std::less<>>& known) {
    std::string out = "{";
    std::size_t at = std::string::npos; // where the member goes: after the members sorting before it
    bool first = true;
    for (const auto& [name, member] : object.items()) {
        if (name == key) continue;
        if (at == std::string::npos && std::string_view(name) > key) at = out.size();
        if (!first) out.push_back(',');
        first = false;
        PlatformJSON::appendQuoted(out, name, Slash::unescaped);
        out.push_back(':');
        if (const auto given = known.find(name); given != known.end()) {
            out += given->second;
        } else {
            append(out, member);
        }
    }
    if (at == std::string::npos) at = out.size();
    out.push_back('}');
    std::string value = valueOf(out);
    const bool before = at > 1;
    std::string piece;
    if (before) piece.push_back(',');
    PlatformJSON::appendQuoted(piece, key, Slash::unescaped);
    piece.push_back(':');
    PlatformJSON::appendQuoted(piece, value, Slash::unescaped);
    if (!before && out[at] != '}') piece.push_back(',');
    out.insert(at, piece);
    object[std::string(key)] = std::move(value);
    return out;
}

std::string digestOfEncoded(std::string_view bytes) { return "sha256:" + sha256Hex(bytes); }

std::string digest(const nlohmann::json& value) {
    try {
        return "sha256:" + PlatformJSON::compactSortedSHA256(value, Slash::unescaped);
    } catch (const Error<PlatformJSONError>&) {
        failAgreementRecord("JSON");
    }
}

std::string digest(const NativeActionAgreementJSON& value) { return digest(value.json()); }

std::string digestWithout(const nlohmann::json& object, std::string_view key) {
    return digestOfEncoded(encodedWithout(object, key));
}

} // namespace tavrix::NativeActionAgreementCanonical
