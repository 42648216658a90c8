/*
 * Gathers the digest, id, date and path rules that the Drumo and Pellix records share, on top of
 * the general hashing, JSON, clock and file URL helpers. Digests and encodeURL pass straight
 * through, while the decoders turn a bad date or URL into a corrupted-data error that names the
 * key.
 */
#include "runtime/drumo/NativeDrumoModelBytes.hpp"

#include "runtime/foundation/FileURL.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <cmath>

namespace tavrix::NativeDrumoModelBytes {

std::string digest(const nlohmann::json& value) { return PlatformJSON::compactSortedSHA256(value); }

std::string sha256(ByteView bytes) { return sha256Hex(bytes); }

std::string sha256(std::string_view text) { return sha256Hex(text); }

bool validSHA256(std::string_view text) noexcept { return isSha256Hex(text); }

// Compares ASCII ranges by hand, so the locale has no say and a byte of a multi-byte character
// fails. "a.b" passes, ".a" does not.
bool validID(std::string_view text) noexcept {
    if (text.empty() || text.size() > 128) return false;
    const auto alnum = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    if (!alnum(text.front())) return false;
    for (const char c : text.substr(1)) {
        if (!alnum(c) && c != '.' && c != '_' && c != ':' && c != '-') return false;
    }
    return true;
}

nlohmann::json encodeDate(WallTime time) { return secondsSinceReferenceDate(time); }

WallTime decodeDate(const nlohmann::json& value, std::string_view key) {
    const double seconds = JSONDecoding::number(value, key);
    // Must precede the conversion: llround gives no defined result for a value outside its range.
    if (!isRepresentableReferenceDate(seconds)) JSONDecoding::corrupted(key, "Invalid date");
    // Rounds because a double seldom holds a decimal fraction exactly; truncating could lose a
    // microsecond.
    const auto micros = std::llround((seconds + kReferenceDateUnixSeconds) * 1e6);
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::microseconds(micros)));
}

WallTime floorToMicroseconds(WallTime time) {
    return std::chrono::time_point_cast<WallTime::duration>(std::chrono::floor<std::chrono::microseconds>(time));
}

bool isStandardAbsolutePath(const std::filesystem::path& path) {
    const auto& text = path.native();
    if (text.empty() || text.front() != '/') return false;
    // Walks the components after the leading "/". "/a/b/" stops after "b", "/a//b" fails on the
    // empty component, and "/" alone passes because the loop never runs.
    std::size_t start = 1;
    while (start < text.size()) {
        const auto end = std::min(text.find('/', start), text.size());
        const std::string_view component(text.data() + start, end - start);
        if (component == "." || component == "..") return false;
        if (component.empty()) return false;
        if (end + 1 == text.size()) break; // one trailing "/"
        start = end + 1;
    }
    return text.find('\0') == std::string::npos;
}

std::string encodeURL(const std::filesystem::path& path) { return FileURL::encode(path); }

std::filesystem::path decodeURL(const nlohmann::json& value, std::string_view key) {
    const auto text = JSONDecoding::string(value, key);
    auto path = FileURL::decode(text);
    if (!path) JSONDecoding::corrupted(key, "Invalid URL");
    return *path;
}

} // namespace tavrix::NativeDrumoModelBytes
