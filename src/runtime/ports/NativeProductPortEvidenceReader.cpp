/*
 * load() turns a location into bounded bytes through a folder descriptor, and decode() turns bytes
 * into a projection. Every failure leaves as an exception, and the projection is filled only after
 * the whole document has passed, so a caller sees a complete result or none. The sort at the end
 * relies on isFunctionID having accepted each id, because numbers() drops pieces it cannot read
 * instead of refusing them.
 */
#include "runtime/ports/NativeProductPortEvidenceReader.hpp"

#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/OutsideJSON.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unordered_set>

namespace tavrix::NativeProductPortEvidenceReader {

namespace {

using JSON = nlohmann::json;

[[noreturn]] void invalid() { fail(Failure::invalidRegistry); }

// Returns a reference into the parsed document, so `document` in decode() must outlive what the
// member helpers hand out.
const JSON& member(const JSON& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) invalid();
    return *found;
}

const std::string& stringMember(const JSON& object, const char* key) {
    const JSON& value = member(object, key);
    if (!value.is_string()) invalid();
    return value.get_ref<const std::string&>();
}

// An array of strings (every entry a string) with at least one entry.
const JSON& stringArrayMember(const JSON& object, const char* key) {
    const JSON& value = member(object, key);
    if (!value.is_array() || value.empty()) invalid();
    for (const JSON& entry : value) {
        if (!entry.is_string()) invalid();
    }
    return value;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The numbers of an id after its first character, split at ".", empty pieces dropped.
std::vector<std::uint64_t> numbers(std::string_view id) {
    // "F2.10" loses its first character and becomes {2, 10}.
    std::vector<std::uint64_t> result;
    if (!id.empty()) id.remove_prefix(1);
    while (!id.empty()) {
        // find() gives npos when no dot is left; clamping it to the size makes the last piece run
        // to the end.
        const std::size_t dot = std::min(id.find('.'), id.size());
        const std::string_view piece = id.substr(0, dot);
        // Eighteen digits stay below 10^18, so the accumulation cannot overflow 64 bits.
        if (!piece.empty() && piece.size() <= 18 && std::all_of(piece.begin(), piece.end(), isDigit)) {
            std::uint64_t value = 0;
            for (const char c : piece)
                value = value * 10 + static_cast<std::uint64_t>(c - '0');
            result.push_back(value);
        }
        // For the last piece `dot` equals the size, and removing dot + 1 characters would go past
        // the end, which is undefined for a string_view; hence the second clamp.
        id.remove_prefix(std::min(dot + 1, id.size()));
    }
    return result;
}

} // namespace

bool isFunctionID(std::string_view id) noexcept {
    // The shortest id is four characters, such as "F1.2".
    if (id.size() < 4 || id.front() != 'F') return false;
    const std::size_t dot = id.find('.');
    // Only the first dot splits. In "F1.2.3" the second dot lands in the minor part, where the
    // digit test refuses it; "F.12" fails on its empty major part.
    if (dot == std::string_view::npos) return false;
    const std::string_view major = id.substr(1, dot - 1);
    const std::string_view minor = id.substr(dot + 1);
    const auto part = [](std::string_view piece) {
        return !piece.empty() && piece.size() <= 2 && std::all_of(piece.begin(), piece.end(), isDigit);
    };
    return part(major) && part(minor);
}

// Compares number by number: F2.9 gives {2, 9}, which sorts before {2, 10}, whereas plain text
// order would put "F2.10" first.
bool precedes(std::string_view left, std::string_view right) {
    const auto a = numbers(left);
    const auto b = numbers(right);
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

NativeProductPortEvidenceProjection decode(std::string_view bytes) {
    // load() has already bounded its read, but decode() can be called directly, so the limit is
    // applied here too, before any parsing.
    if (bytes.size() > maximumBytes) invalid();
    const JSON document = OutsideJSON::parse(bytes, PlatformJSON::maximumDepth);
    if (document.is_discarded() || !document.is_object()) invalid();
    if (stringMember(document, "schema") != schema) invalid();
    const JSON& ports = member(document, "ports");
    if (!ports.is_array() || ports.empty() || ports.size() > maximumPorts) invalid();

    std::vector<std::string> ids;
    // Declared outside the port loop, so an id repeated under a different port is refused as well.
    std::unordered_set<std::string> seen;
    for (const JSON& port : ports) {
        if (!port.is_object()) invalid();
        // Every key is decoded first, as one record, then the rules apply in their order.
        const JSON& functionIDs = member(port, "function_ids");
        if (!functionIDs.is_array()) invalid();
        for (const JSON& id : functionIDs) {
            if (!id.is_string()) invalid();
        }
        const std::string& status = stringMember(port, "status");
        (void)stringArrayMember(port, "sources");
        (void)stringArrayMember(port, "tests");
        (void)stringArrayMember(port, "invariants");
        const std::string& boundary = stringMember(port, "claim_boundary");
        if (status != portStatus) invalid();
        if (functionIDs.empty() || functionIDs.size() > maximumFunctionIDsPerPort) invalid();
        if (boundary.empty()) invalid();
        for (const JSON& entry : functionIDs) {
            const std::string& id = entry.get_ref<const std::string&>();
            if (!isFunctionID(id) || !seen.insert(id).second) invalid();
            ids.push_back(id);
        }
    }
    // Ids that differ as text but not as numbers, such as "F1.2" and "F01.02", are distinct to
    // `seen` and equal to precedes(); the stable sort keeps those in file order.
    std::stable_sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) { return precedes(a, b); });

    // The three "proven" flags are left at their false defaults; nothing read from the registry
    // can raise them.
    NativeProductPortEvidenceProjection projection;
    projection.schema = std::string(schema);
    projection.status = std::string(loadedStatus);
    projection.portCount = static_cast<std::int64_t>(ports.size());
    projection.functionIDs = std::move(ids);
    projection.claimBoundary = std::string(claimBoundary);
    return projection;
}

NativeProductPortEvidenceProjection load(const std::optional<std::filesystem::path>& resourceURL) {
    if (!resourceURL || resourceURL->empty()) fail(Failure::resourceMissing);
    // Normalizing resolves "." and ".." as text before the split, so "a/./b.json" gives parent "a"
    // and name "b.json".
    const std::filesystem::path location = resourceURL->lexically_normal();
    const std::string name = location.filename().string();
    std::filesystem::path parent = location.parent_path();
    // A bare file name has an empty parent, and opening an empty path fails, so the current
    // directory is named explicitly.
    if (parent.empty()) parent = ".";
    // The folder is the bundle's, found by the caller; the file itself is never a link, never a
    // FIFO or device (the open does not block) and never larger than the limit.
    const UniqueFd folder(sys::openat(AT_FDCWD, parent.c_str(), O_RDONLY | O_DIRECTORY));
    if (!folder) fail(Failure::resourceMissing);
    Bytes bytes;
    try {
        const UniqueFd file = SecureDirectory::openExistingRegularLeaf(name, folder.get(), Failure::resourceMissing);
        bytes =
            SecureDirectory::readBounded(file.get(), maximumBytes, Failure::invalidRegistry, Failure::resourceMissing);
    } catch (const Error<SecureDirectoryError>&) {
        // Only the directory helper's own error type is translated here. The invalidRegistry
        // failure for an oversized file has another type and passes through this handler
        // unchanged.
        fail(Failure::resourceMissing);
    }
    // The view borrows `bytes` without copying; decode() copies what it keeps into strings, so the
    // buffer may go away after the return.
    return decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

} // namespace tavrix::NativeProductPortEvidenceReader
