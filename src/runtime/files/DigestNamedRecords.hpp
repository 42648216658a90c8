#pragma once
// The write-once records of one kind in a store's folder, each named after the SHA-256 of its own
// bytes: <prefix><64 lower-case hexadecimal digits><suffix>
// ("native-studio-run-start-<sha256>.json"), mode 0600. A record is written once, through a new
// temporary of the store's TemporaryPrefix that is fsynced, renamed into place and followed by a
// flush of the folder (write, by SecureDirectory::atomicReplace), and never rewritten: the same
// bytes again are the file of the same name. It goes only when the store removes it (remove).
//
// Reading is strict. Every name with the prefix is taken for a record, so one that is not the
// prefix, 64 lower-case hexadecimal digits and the suffix is a broken record, as is a file past
// the record bound or one whose bytes do not digest to its name; the caller's decoder then gets
// the bytes and refuses, in its own error, anything that is not its record. A record is opened
// without following a link and without waiting on a pipe, and must be a regular file of the
// effective user's with one name (none once a writer removed it after the open); anything else is
// the unsafe error. A listing read whole is bounded in count and in its records' bytes together.
//
// Takes no lock and keeps no state but its naming, bounds and errors: the store holds its own
// lock around every call (exclusive to write and remove, at least shared to read) and sweeps its
// killed writers' temporaries (temporaries()) under the exclusive one. Folder descriptors stay
// the caller's.
//
// Errors are the caller's values, given once (any form SecureDirectory takes: a case, an
// exception, a function of the errno): `unsafe` for a folder that cannot be listed and an entry
// of the wrong kind, `broken` for a broken record, `durability` for a failed status, read, write
// or flush, `tooMany` and `tooLarge` for a listing past its bounds.

#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/SecureDirectory.hpp"

#include <cerrno>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavrix {

class DigestNamedRecords {
  public:
    // The names of the records and of their writers' temporaries. Viewed, not copied: a store
    // keeps them as constants.
    struct Naming {
        std::string_view prefix;
        std::string_view suffix;
        TemporaryPrefix temporaries;
    };
    struct Bounds {
        std::size_t recordBytes = 0; // one record, for its reader and its writer alike
        std::size_t records = 0;     // the records a listing holds
        std::size_t totalBytes = 0;  // the records a listing holds, in bytes together
    };
    struct Failures {
        template <class U, class B, class D, class M, class L>
        Failures(const U& unsafeError, const B& brokenError, const D& durabilityError, const M& tooManyError,
                 const L& tooLargeError)
            : unsafe(unsafeError), broken(brokenError), durability(durabilityError), tooMany(tooManyError),
              tooLarge(tooLargeError) {}
        SecureDirectory::detail::Raise unsafe;
        SecureDirectory::detail::Raise broken;
        SecureDirectory::detail::Raise durability;
        SecureDirectory::detail::Raise tooMany;
        SecureDirectory::detail::Raise tooLarge;
    };
    // One record read: its name, what the decoder made of it and its size in bytes.
    template <class Value>
    struct Entry {
        std::string name;
        Value value;
        std::size_t bytes = 0;
    };

    DigestNamedRecords(Naming naming, Bounds bounds, Failures failures);

    // The record name of `bytes`: prefix + SHA-256 of them in lower-case hexadecimal + suffix.
    [[nodiscard]] std::string nameOf(std::string_view bytes) const;
    // True for exactly the prefix, 64 lower-case hexadecimal digits and the suffix.
    [[nodiscard]] bool isName(std::string_view name) const;
    [[nodiscard]] const TemporaryPrefix& temporaries() const noexcept { return naming_.temporaries; }
    [[nodiscard]] const Bounds& bounds() const noexcept { return bounds_; }

    // Every name in the folder that starts with the prefix, sorted, broken ones too (isName tells
    // them apart); unsafe when the folder cannot be listed.
    [[nodiscard]] std::vector<std::string> names(int folder) const;

    // The record `name` through `decode` (called with its bytes once they digest to the name, its
    // errors passing through): nothing when there is no such name; broken when `name` is not a
    // record's, the file is past the record bound or its bytes are not the ones its name digests.
    template <class Decode>
    [[nodiscard]] auto read(int folder, const std::string& name, const Decode& decode) const
        -> std::optional<Entry<std::invoke_result_t<const Decode&, std::string_view>>> {
        auto bytes = readBytes(folder, name);
        if (!bytes) return std::nullopt;
        auto value = decode(std::string_view(*bytes));
        return Entry<decltype(value)>{name, std::move(value), bytes->size()};
    }

    // Every record of the folder in the order of their names, each read as read() does: tooMany
    // past the count bound (before any is read), broken for a name that is not a record's,
    // tooLarge once the bytes together pass the total bound, unsafe for a name gone since it was
    // listed.
    template <class Decode>
    [[nodiscard]] auto readEvery(int folder, const Decode& decode) const
        -> std::vector<Entry<std::invoke_result_t<const Decode&, std::string_view>>> {
        const auto listed = names(folder);
        if (listed.size() > bounds_.records) failures_.tooMany();
        std::vector<Entry<std::invoke_result_t<const Decode&, std::string_view>>> entries;
        entries.reserve(listed.size());
        std::size_t total = 0;
        for (const auto& name : listed) {
            auto entry = read(folder, name, decode);
            if (!entry) {
                errno = ENOENT; // listed a moment ago and gone now: the folder changed under the lock
                failures_.unsafe();
            }
            total += entry->bytes;
            if (total > bounds_.totalBytes) failures_.tooLarge();
            entries.push_back(std::move(*entry));
        }
        return entries;
    }

    // The size of the record `name` from its status (not followed), without reading it: nothing
    // when there is no such name, broken when it is not a record's name or not a regular file,
    // durability when the status cannot be had.
    [[nodiscard]] std::optional<std::size_t> sizeOf(int folder, const std::string& name) const;

    // Writes `bytes` as the record of their name, which it returns. The store checks first, under
    // its exclusive lock, that no record of that name is there yet (a name in place is replaced).
    // Past the record bound: tooLarge, nothing written. A name of the wrong kind, or a temporary
    // that cannot be made: unsafe; any failed step, the folder's flush included: durability; no
    // temporary is left behind either way.
    std::string write(int folder, std::string_view bytes) const { return publish(folder, bytes, nullptr, false); }
    // The same for a store that tells a record in place from one that is not: once it is renamed
    // into place, a failed flush of the folder throws `unconfirmedError`.
    template <class G>
    std::string write(int folder, std::string_view bytes, const G& unconfirmedError) const {
        const SecureDirectory::detail::Raise unconfirmed(unconfirmedError);
        return publish(folder, bytes, &unconfirmed, false);
    }

    // write, leaving the folder's flush to the caller (SecureDirectory::flushFolder), who shares
    // it with its next step: the record is flushed and in place when this returns, its name not
    // yet durable.
    std::string writeLeavingFolder(int folder, std::string_view bytes) const {
        return publish(folder, bytes, nullptr, true);
    }

    // Removes each of `names` that is a record's name, then flushes the folder once when any went;
    // returns how many went. Best effort (a name that will not go stays for the next call); never
    // throws.
    std::size_t remove(int folder, std::span<const std::string> names) const noexcept;

  private:
    [[nodiscard]] std::optional<std::string> readBytes(int folder, const std::string& name) const;
    std::string publish(int folder, std::string_view bytes, const SecureDirectory::detail::Raise* unconfirmed,
                        bool leaveFolderUnflushed) const;

    Naming naming_;
    Bounds bounds_;
    Failures failures_;
};

} // namespace tavrix
