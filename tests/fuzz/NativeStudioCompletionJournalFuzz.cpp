// Pending-completion journals: a record decoded from a journal's text, written and decoded
// again, writes the same bytes (read -> write -> read -> write is a fixed point). The session
// store, finding the bytes as a journal on a scratch folder, refuses with
// corruptCompletionJournal alone, accepts only a finished record whose written form is
// exactly the bytes, and does not write that record's journal again.
#include "FuzzSupport.hpp"
#include "runtime/studio/NativeStudioSessionStore.hpp"
#include "runtime/studio/NativeStudioTaskRecord.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace file = tavrix::NativeStudioSessionFile;
using tavrix::NativeStudioSessionStoreError;
using tavrix::NativeStudioTaskRecord;
using Store = tavrix::NativeStudioSessionStore;
namespace fuzz = tavrix::fuzz;

std::optional<std::string> encoded(const NativeStudioTaskRecord& record) {
    try {
        return file::encodedRecord(record);
    } catch (...) {
        fuzz::expectRefusal({NativeStudioSessionStoreError::invalidRecords});
        return std::nullopt;
    }
}

std::vector<std::string> journalFiles(const std::filesystem::path& root) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root))
        names.push_back(entry.path().filename());
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto first = file::decodedRecord(input);
    std::optional<std::string> firstText;
    if (first && (firstText = encoded(*first))) {
        const auto second = file::decodedRecord(*firstText);
        fuzz::require(second.has_value(), "the written form of a record is refused");
        fuzz::require(encoded(*second) == firstText, "writing the record again changed its bytes");
    }

    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    const std::string name = Store::completionName(input);
    folder.write("studio/" + name, input);
    Store store(folder.path() / "studio", [] { return std::string("Information policy."); });
    std::vector<NativeStudioTaskRecord> recovered;
    try {
        recovered = store.recoverableCompletions();
    } catch (...) {
        fuzz::expectRefusal({NativeStudioSessionStoreError::corruptCompletionJournal});
        return 0;
    }
    fuzz::require(recovered.size() == 1, "one journal gave another number of records");
    fuzz::require(first == recovered.front(), "the store read another record than the journal holds");
    fuzz::require(firstText == input, "the store accepted a journal that is not the written form of its record");
    fuzz::require(!file::isUnfinishedState(recovered.front().state), "the store accepted an unfinished record");

    try {
        store.preserveCompletion(recovered.front());
    } catch (...) {
        // Preserving checks a local run's request digest, which reading a stored record does not.
        fuzz::expectRefusal({NativeStudioSessionStoreError::invalidRecords});
    }
    const auto files = journalFiles(folder.path() / "studio");
    fuzz::require(folder.read("studio/" + name) == input, "preserving a journalled record changed its journal");
    for (const auto& other : files) {
        fuzz::require(other == name || other == Store::completionLockFileName,
                      "preserving a journalled record wrote " + other);
    }
    return 0;
}
