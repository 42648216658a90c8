// Run checkpoint files read by a role lease, which reads every listed run to find one that
// replaces the leased run:
//  - a run file that `load` refuses fails the lease with the same error, the second time too
//    (when the bytes are the same as those read before);
//  - a run file that loads gives the lease superseded when its replacement record names the
//    leased run with itself as candidate and a source revision of at least 1, corrupt when it
//    names the leased run otherwise, and a held lease when it names no such run.
#include "FuzzSupport.hpp"
#include "runtime/workflow/NativeAgentWorkflowJournal.hpp"

#include <cstdint>
#include <string>

namespace {

using namespace tavrix;
using Journal = NativeAgentWorkflowJournal;
using JournalError = NativeAgentWorkflowJournalError;

using fuzz::outcome;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    folder.makeFolders(folder.path() / "journal");
    folder.write("journal/run-r.json", std::string_view(reinterpret_cast<const char*>(data), size));
    const Journal journal(folder.path() / "journal");
    std::optional<Journal::LoadedCheckpoint> loaded;
    const auto loading = outcome([&] { loaded = journal.load("r"); });
    std::string expected = loading;
    if (loaded) {
        expected = "ok";
        const auto& source = loaded->checkpoint.replacementSource;
        if (source && source->sourceRunID == "s") {
            const bool consistent = source->candidateRunID == "r" && source->sourceCheckpointRevision &&
                                    *source->sourceCheckpointRevision >= 1;
            expected = outcome([&] {
                if (consistent) fail(JournalError::superseded);
                fail(JournalError::corrupt, std::string(Journal::corruptText));
            });
        }
    }
    for (const char* attempt : {"first lease", "second lease"}) {
        const auto leasing = outcome([&] { journal.acquireRoleLease("s", "w")->release(); });
        fuzz::require(leasing == expected, std::string(attempt) + " gave " + leasing + " instead of " + expected);
    }
    return 0;
}
