// Run checkpoint files read by the workflow journal from a scratch folder:
//  - a file is refused only with the journal's corrupt case, the settings reader's and the JSON
//    parser's errors or the reviewed intake's own cases;
//  - a checkpoint that loads saves again under its revision, and loads back equal with the next
//    revision (the digest is a fixed point of decoding and encoding).
#include "FuzzSupport.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/workflow/NativeAgentWorkflowJournal.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace {

using namespace tavrix;
using Journal = NativeAgentWorkflowJournal;

std::optional<Journal::LoadedCheckpoint> load(const Journal& journal) {
    try {
        return journal.load("r");
    } catch (const Error<NativeAgentWorkflowJournalError>& error) {
        fuzz::require(error.code() == NativeAgentWorkflowJournalError::corrupt,
                      "file refused with another journal case");
    } catch (const Error<NativeAgentWorkflowError>& error) {
        fuzz::require(error.code() == NativeAgentWorkflowError::invalidReviewedIntake ||
                          error.code() == NativeAgentWorkflowError::staleReviewedIntake,
                      "file refused with an unexpected workflow case");
    } catch (const Error<NativeIntentIntakeError>&) {
    } catch (const Error<NativeJSONSettingError>&) {
    } catch (const nlohmann::json::exception&) {
    } catch (const std::exception& other) {
        fuzz::broken(std::string("unexpected exception: ") + other.what());
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    folder.makeFolders(folder.path() / "journal");
    const std::string input(reinterpret_cast<const char*>(data), size);
    folder.write("journal/run-r.json", input);
    const Journal journal(folder.path() / "journal");
    const auto loaded = load(journal);
    if (!loaded) return 0;
    fuzz::require(loaded->checkpoint.runID == "r" && loaded->revision >= 1, "a loaded checkpoint of another run");
    if (loaded->revision == INT64_MAX) return 0;
    const auto next = journal.save(loaded->checkpoint, loaded->revision);
    const auto again = journal.load("r");
    fuzz::require(again && again->revision == next && again->checkpoint == loaded->checkpoint,
                  "a saved checkpoint did not load back equal");
    return 0;
}
