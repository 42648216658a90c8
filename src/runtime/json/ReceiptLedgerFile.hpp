#pragma once
// The file steps every receipt ledger takes (one JSON document of receipts by idempotency key and
// their request digests, rewritten whole under the ledger's lock, in the ledger's folder the
// caller opened, made 0700 when missing, with SecureDirectory::openRoot and checked to be still
// the folder its path names, SecureDirectory::matchesRoot):
//   - `removeKilledWriters`: the temporaries a killed writer left ("<prefix><UUID>.tmp", the
//     UUID upper-case), best effort, called only while the lock is held;
//   - `read`: the stored bytes, none when there is no ledger yet; the file must be a regular file
//     with one link owned by the user (else `unsafe`) and at most `bound` bytes (else
//     `unreadable`, as for a failed read);
//   - `parse`: the document of those bytes at most `depth` levels deep, `unreadable` otherwise;
//   - `write`: the new text, refused (`unreadable`) when it passes `bound`, since the ledger's
//     own reader would refuse it, then published through a fresh temporary by rename.
// Each step throws the caller's own error cases.

#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/OutsideJSON.hpp"

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix::ReceiptLedgerFile {

inline void removeKilledWriters(int folder, std::string_view temporaryPrefix) {
    (void)NativeLeftoverTemporaries::removeUppercaseUuidLeftovers(folder, TemporaryPrefix{temporaryPrefix});
}

template <class E>
[[nodiscard]] std::optional<Bytes> read(int folder, std::string_view name, std::size_t bound, const E& unsafe,
                                        const E& unreadable) {
    UniqueFd file;
    try {
        file = SecureDirectory::openExistingRegularLeaf(std::string(name), folder, unsafe);
    } catch (const Error<SecureDirectoryError>&) {
        return std::nullopt; // missingLeaf: nothing stored yet
    }
    SecureDirectory::requireSoleOwnedRegularFile(file.get(), unsafe);
    return SecureDirectory::readBounded(file.get(), bound, unreadable, unreadable);
}

template <class E>
[[nodiscard]] nlohmann::json parse(const Bytes& bytes, std::size_t depth, const E& unreadable) {
    nlohmann::json document =
        OutsideJSON::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), depth);
    if (document.is_discarded()) fail(unreadable);
    return document;
}

template <class E>
void write(int folder, std::string_view name, std::string_view temporaryPrefix, const std::string& text,
           std::size_t bound, const E& unsafe, const E& unreadable) {
    if (text.size() > bound) fail(unreadable);
    SecureDirectory::atomicReplace(asBytes(text), std::string(name), TemporaryPrefix{temporaryPrefix}, folder, unsafe,
                                   unreadable);
}

} // namespace tavrix::ReceiptLedgerFile
