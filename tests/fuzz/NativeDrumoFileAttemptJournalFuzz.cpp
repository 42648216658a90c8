// The model attempt journal reads any stored record only as events or as an integrity failure,
// never changes the file it read, and events it returns, appended to a fresh reservation, are
// written and read back equal.
#include "FuzzSupport.hpp"
#include "runtime/drumo/NativeDrumoFileAttemptJournal.hpp"
#include "runtime/drumo/NativeDrumoModelBytes.hpp"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Failure = tavrix::NativeDrumoModelAttemptError;
    const auto& folder = tavrix::fuzz::FuzzFolder::shared();
    folder.clear();
    const std::string attemptID = "attempt-1";
    const auto hash = tavrix::NativeDrumoModelBytes::sha256(std::string_view(attemptID));
    const std::string input(reinterpret_cast<const char*>(data), size);
    folder.write("native-drumo-model-attempts/" + hash + ".json", input);
    folder.write("native-drumo-model-attempts/." + hash + ".lock", "");
    tavrix::NativeDrumoFileAttemptJournal journal(folder.path());
    std::vector<tavrix::NativeDrumoModelAttemptEvent> events;
    try {
        events = journal.readEvents(attemptID);
    } catch (...) {
        tavrix::fuzz::expectRefusal<Failure>({Failure::journalIntegrityFailure});
        return 0;
    }
    tavrix::fuzz::require(folder.read("native-drumo-model-attempts/" + hash + ".json") == input,
                          "read changed the file");
    if (events.empty()) return 0;

    tavrix::NativeDrumoFileAttemptJournal fresh(folder.path() / "again");
    tavrix::fuzz::require(fresh.reserve(attemptID, events.front().requestDigest), "fresh reservation");
    for (const auto& event : events)
        fresh.append(event);
    tavrix::fuzz::require(fresh.readEvents(attemptID) == events, "events written again read back alike");
    return 0;
}
