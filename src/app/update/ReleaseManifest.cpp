/*
 * Loads latest.json from the updates folder of a data root and decides which of two builds or
 * versions is older. The read passes a row of gates: presence, file type, size, nesting depth,
 * syntax, root shape and the two wanted strings. The first gate that refuses settles the result's
 * kind, with a description for failures. The strings are handed on as found, so the comparisons
 * must cope with text that is not a well-formed number.
 */
#include "app/update/ReleaseManifest.hpp"

#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/JSONLexing.hpp"
#include "runtime/json/OutsideJSON.hpp"
#include "runtime/update/NativeSignedUpdateManifestVerifier.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace tavrix {

namespace {

TAVRIX_ERROR_CASES(ReleaseManifestReadError, unreadable)

// Dot-separated runs of digits, e.g. "20260923.10".
std::optional<std::vector<std::string_view>> dottedNumber(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        std::string_view part =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // An empty part rejects the whole text, so "", "1..2" and "1." have no number. The
        // unsigned char parameter keeps bytes above 127 from reaching isdigit as negative values.
        if (part.empty() ||
            !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
            return std::nullopt;
        }
        // Keeps one digit, so "007" becomes "7" and "000" becomes "0"; compareDigits relies on
        // this. The parts are views into the caller's text, which must outlive them.
        while (part.size() > 1 && part.front() == '0')
            part.remove_prefix(1);
        parts.push_back(part);
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// -1, 0, 1 for two runs of digits without leading zeros, of any length.
int compareDigits(std::string_view left, std::string_view right) {
    // Without leading zeros the longer run is the larger number, so "9" comes before "10". Nothing
    // is converted to an integer, so long runs cannot overflow.
    if (left.size() != right.size()) return left.size() < right.size() ? -1 : 1;
    const int order = left.compare(right);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Codes without a case of their own, including the 0 passed for a file that is not regular, get
// the general text.
std::string errnoDescription(int error) {
    switch (error) {
    case EISDIR:
        return "파일이 아니라 폴더입니다.";
    case ELOOP:
        return "심볼릭 링크는 읽지 않습니다.";
    case EACCES:
    case EPERM:
        return "읽을 권한이 없습니다.";
    default:
        return "파일을 읽을 수 없습니다.";
    }
}

} // namespace

// Compares part by part as numbers: "20260923.9" against "20260923.10" ties on the first part,
// then 9 is below 10, so the left is older. If either side is not dotted digits, both are compared
// as plain text.
bool releaseBuildIsOlder(const std::string& left, const std::string& right) {
    const auto a = dottedNumber(left);
    const auto b = dottedNumber(right);
    if (!a || !b) return left < right;
    for (std::size_t i = 0; i < std::max(a->size(), b->size()); ++i) {
        // The shorter side is padded with zeros, so "1" and "1.0" are equal and neither is older.
        const std::string_view x = i < a->size() ? (*a)[i] : std::string_view("0");
        const std::string_view y = i < b->size() ? (*b)[i] : std::string_view("0");
        if (const int order = compareDigits(x, y); order != 0) return order < 0;
    }
    return false;
}

// Equal versions are not older; if either side does not parse, plain text order decides.
bool releaseVersionIsOlder(const std::string& left, const std::string& right) {
    const auto a = NativeSignedUpdateManifestVerifier::semanticVersion(left);
    const auto b = NativeSignedUpdateManifestVerifier::semanticVersion(right);
    if (!a || !b) return left < right;
    return NativeSignedUpdateManifestVerifier::compare(*a, *b) < 0;
}

ReleaseManifestRead readReleaseManifest(const std::filesystem::path& dataRoot) {
    ReleaseManifestRead result;
    const std::filesystem::path folder = dataRoot / "updates";
    struct stat entry {};
    // Only an absent entry, or a path component that is not a folder, counts as missing. Other
    // errors go on to the open below, which reports them. A dangling symbolic link is present
    // here, because the link itself is examined.
    if (sys::fstatat(AT_FDCWD, (folder / "latest.json").c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 &&
        (errno == ENOENT || errno == ENOTDIR)) {
        return result; // missing
    }
    // Set ahead of the gates, so each early return below reports a failure unless it changes the
    // kind.
    result.kind = ReleaseManifestRead::Kind::failed;
    std::string text;
    try {
        UniqueFd directory = SecureDirectory::openRoot(folder, false, 0700, ReleaseManifestReadError::unreadable);
        // Opening relative to the held folder descriptor avoids resolving the folder path again.
        // O_NONBLOCK keeps a FIFO under this name from hanging the worker until a writer appears;
        // the type test below then refuses it.
        UniqueFd file(sys::openat(directory.get(), "latest.json", O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!file) {
            result.description = errnoDescription(errno);
            return result;
        }
        struct stat st {};
        // Examines the open descriptor, so the answer concerns the very file that is read. A
        // folder can be opened read-only and is caught here.
        if (sys::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            result.description = S_ISDIR(st.st_mode) ? errnoDescription(EISDIR) : errnoDescription(0);
            return result;
        }
        if (static_cast<std::uint64_t>(st.st_size) > maximumReleaseManifestBytes) {
            result.description = "파일이 1 MiB를 넘습니다.";
            return result;
        }
        std::array<char, 65536> chunk{};
        while (true) {
            const ssize_t n = sys::read(file.get(), chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                result.description = errnoDescription(errno);
                return result;
            }
            if (n == 0) break;
            text.append(chunk.data(), static_cast<std::size_t>(n));
            // The file may grow after fstat, so the limit is enforced on the bytes really read; at
            // most one chunk beyond it is held.
            if (text.size() > maximumReleaseManifestBytes) {
                result.description = "파일이 1 MiB를 넘습니다.";
                return result;
            }
        }
    } catch (const std::exception&) {
        logOutcome("update manifest read failed", std::current_exception());
        result.description = "업데이트 폴더를 안전하게 열 수 없습니다.";
        return result;
    }
    // Scans the raw text, so input nested too deeply is refused before a document is built.
    if (!OutsideJSON::withinDepth(text, maximumReleaseManifestDepth)) {
        result.description = "JSON이 너무 깊게 중첩되어 있습니다.";
        return result;
    }
    nlohmann::json document;
    try {
        // An empty file is a syntax error and ends as failed. The second handler takes the
        // library's other errors, such as a number too large for a double.
        document = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& error) {
        result.description = JSONLexing::syntaxErrorText(text, error.byte, error.what());
        return result;
    } catch (const nlohmann::json::exception&) {
        result.description = "JSON 값을 읽을 수 없습니다.";
        return result;
    }
    // A bare 42 fails here, while an array passes and ends as incomplete, since text_at finds
    // nothing in it.
    if (!document.is_object() && !document.is_array()) {
        result.description = "최상위 값이 객체나 배열이 아닙니다.";
        return result;
    }
    // The returned pointer refers into document, so the strings are copied into the result before
    // it goes away.
    const auto text_at = [&](const char* key) -> const std::string* {
        if (!document.is_object()) return nullptr;
        const auto found = document.find(key);
        return found != document.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
    };
    const std::string* version = text_at("version");
    const std::string* build = text_at("build");
    // Only absence or a wrong type makes the manifest incomplete; an empty string still counts as
    // found.
    if (!version || !build) {
        result.kind = ReleaseManifestRead::Kind::incomplete;
        return result;
    }
    result.kind = ReleaseManifestRead::Kind::found;
    result.version = *version;
    result.build = *build;
    return result;
}

} // namespace tavrix
