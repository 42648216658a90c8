/*
 * Builds a receipt by putting the selected file and then each peer through observe(), which turns
 * two looks and two full reads into one JSON observation. signature() supplies a look and digest()
 * ties the read to that look, so a swapped file cannot lend its bytes to another file's identity.
 * Problems travel as ObservationError up to observe(), where they become data. relation() then
 * compares finished observations without touching the disk again, and audit() folds the relations
 * into one status.
 */
#include "runtime/skill/NativeSkillPeerIdentityRuntime.hpp"

#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/UniqueFd.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/stat.h>

namespace tavrix::NativeSkillPeerIdentityRuntime {
namespace {

using nlohmann::json;

// Thrown as a bare enum, not a std::exception, so observe() needs its own catch clause for it.
enum class ObservationError { changed, unavailable };

// What one look records. observe() compares the four numbers between looks, while isRegularFile is
// tested separately on each.
struct Signature {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedMicroseconds = 0;
    bool isRegularFile = false;
};

// Microseconds since 1970, truncated toward zero and held within 64 bits.
std::int64_t microseconds(const struct timespec& time) {
    constexpr std::int64_t perSecond = 1'000'000;
    const auto seconds = static_cast<std::int64_t>(time.tv_sec);
    std::int64_t whole = 0;
    // A product outside 64 bits is pinned to the end that matches the sign of the seconds.
    if (__builtin_mul_overflow(seconds, perSecond, &whole)) {
        return seconds < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    std::int64_t total = 0;
    // The nanosecond part is never negative, so this sum can only overflow upward. For example, 5
    // s and 1,999 ns give 5,000,001.
    if (__builtin_add_overflow(whole, static_cast<std::int64_t>(time.tv_nsec / 1000), &total)) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return total;
}

// One look at the item itself; a final symbolic link is not followed and is no regular file.
Signature signature(const std::filesystem::path& path) {
    struct stat status {};
    if (sys::fstatat(AT_FDCWD, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        throw ObservationError::unavailable;
    }
    return Signature{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                     static_cast<std::int64_t>(status.st_size), microseconds(status.st_mtim), S_ISREG(status.st_mode)};
}

// SHA-256 of the file's bytes, read in 64 KiB pieces. The opened file must be the regular file
// the look just saw; another one in its place means the name changed under us.
std::string digest(const std::filesystem::path& path, const Signature& look) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the fstat below then
    // refuses it as not regular.
    const UniqueFd fd(sys::openat(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) throw ObservationError::unavailable;
    struct stat opened {};
    if (sys::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) throw ObservationError::unavailable;
    // Only device and inode are matched here; size and modification time are left to observe(),
    // which compares both looks.
    if (static_cast<std::uint64_t>(opened.st_dev) != look.device ||
        static_cast<std::uint64_t>(opened.st_ino) != look.inode) {
        throw ObservationError::changed;
    }
    Sha256Hasher hasher;
    std::array<std::uint8_t, 64 * 1024> piece{};
    for (;;) {
        const ssize_t count = sys::read(fd.get(), piece.data(), piece.size());
        if (count < 0) {
            // A read interrupted by a signal has delivered nothing, so it is repeated without
            // touching the hash.
            if (errno == EINTR) continue;
            throw ObservationError::unavailable;
        }
        if (count == 0) break;
        hasher.update(ByteView(piece.data(), static_cast<std::size_t>(count)));
    }
    const Sha256Digest sum = hasher.finish();
    return hexLower(ByteView(sum.data(), sum.size()));
}

json unavailable(ObservationError error) {
    return json{{"status", "unavailable"},
                {"reason",
                 error == ObservationError::changed ? "file_changed_during_observation" : "unreadable_or_nonregular"}};
}

json observe(const std::filesystem::path& path, const std::function<void()>& afterFirstRead) {
    try {
        const Signature first = signature(path);
        if (!first.isRegularFile) throw ObservationError::unavailable;
        const std::string firstDigest = digest(path, first);
        if (afterFirstRead) afterFirstRead();
        const Signature second = signature(path);
        // The first look found a regular file, so anything else here is a change and not an
        // unreadable file.
        if (!second.isRegularFile) throw ObservationError::changed;
        const std::string secondDigest = digest(path, second);
        // The digests also catch a rewrite that leaves size and modification time as they were.
        const bool unchanged = first.device == second.device && first.inode == second.inode &&
                               first.size == second.size && first.modifiedMicroseconds == second.modifiedMicroseconds &&
                               firstDigest == secondDigest;
        if (!unchanged) throw ObservationError::changed;
        return json{{"status", "present"},
                    {"path", path.string()},
                    {"device", first.device},
                    {"inode", first.inode},
                    {"bytes", static_cast<std::uint64_t>(first.size < 0 ? 0 : first.size)},
                    {"sha256", firstDigest}};
    } catch (const ObservationError& error) {
        return unavailable(error);
    } catch (const std::exception&) {
        // Other standard exceptions, including one thrown by the hook, are reported as
        // unavailable.
        return unavailable(ObservationError::unavailable);
    }
}

bool present(const json& observation) { return observation.at("status") == "present"; }

// Presence comes first because an unavailable observation has no "sha256" and at() would throw.
// Bytes come before identity, so one inode whose content changed between the two observations is
// "different_bytes", not "same_file".
std::string relation(const json& skill, const json& peer) {
    if (!present(skill) || !present(peer)) return "unverified";
    if (skill.at("sha256") != peer.at("sha256")) return "different_bytes";
    if (skill.at("device") == peer.at("device") && skill.at("inode") == peer.at("inode")) return "same_file";
    return "same_bytes_separate_file";
}

} // namespace

json audit(const std::filesystem::path& source, const std::vector<std::filesystem::path>& peers,
           const std::function<void()>& afterFirstRead) {
    json skill = observe(source, afterFirstRead);
    json related = json::array();
    // With no peers the status rests on the selected file alone.
    bool passes = present(skill);
    for (const auto& peerPath : peers) {
        json peer = observe(peerPath, {});
        const std::string kind = relation(skill, peer);
        // One peer that is not the same file blocks the receipt, but the loop goes on so that
        // every peer is still reported.
        passes = passes && kind == "same_file";
        peer["relation"] = kind;
        related.push_back(std::move(peer));
    }
    return json{{"schema", schema},
                {"status", passes ? "pass_path_preflight_only" : "blocked"},
                {"skill", std::move(skill)},
                {"peers", std::move(related)},
                {"peer_coverage", peers.empty() ? "not_requested" : "explicit_arguments_only"},
                {"host_loaded", "unknown"},
                {"host_skill_slot_written", false},
                {"vault_scanned", false},
                {"claim_boundary", claimBoundary}};
}

} // namespace tavrix::NativeSkillPeerIdentityRuntime
