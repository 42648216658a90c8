// An observation record a host's hook script left in a repository's session-bridge folder, read
// as the session bridge reads it on a scratch folder (host codex, fixed session and folder
// digests, at a time the seeds' records are fresh):
//  - inspection refuses only with its own failures or the file primitives';
//  - an accepted record, written again from what was observed, inspects to the same host,
//    event, digests and time, and that record is a fixed point (read -> write -> read -> write,
//    byte-identical); a second look at the same file gives the same inspection.
#include "FuzzSupport.hpp"
#include "runtime/bridge/NativeSessionObservation.hpp"

#include <cstdint>
#include <string>

namespace {

namespace Observation = tavrix::NativeSessionObservation;
namespace fuzz = tavrix::fuzz;

const std::string session(64, 'a');
const std::string cwd(64, 'b');
constexpr double now = 1'800'000'000;
constexpr std::string_view fileName = "event-0123456789abcdef01234567.json";

Observation::Inspection inspect(std::string_view record) {
    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    folder.write("receipts/" + std::string(fileName), record);
    return Observation::inspect(folder.path() / "receipts", fileName, "codex", session, cwd, now);
}

std::string written(const Observation::Inspection& inspection) {
    return nlohmann::json{{"schema", Observation::schema},
                          {"host", inspection.hostID},
                          {"event", inspection.event},
                          {"session_sha256", inspection.sessionSHA256},
                          {"cwd_sha256", inspection.cwdSHA256},
                          {"observed_at", inspection.observedAt},
                          {"auth_status", inspection.authStatus},
                          {"source_claim_untrusted", inspection.sourceClaimUntrusted}}
        .dump();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    Observation::Inspection inspection;
    try {
        inspection = inspect(input);
    } catch (const tavrix::Error<tavrix::ChosenFolderError>&) {
        return 0;
    } catch (...) {
        using F = Observation::Failure;
        fuzz::expectRefusal<F>({F::invalidSelection, F::invalidObservation, F::staleObservation, F::selectionChanged,
                                F::unsafeReceipt, F::publicationPending});
        return 0;
    }
    try {
        const auto again = Observation::revalidate(inspection, now);
        fuzz::require(again == inspection, "a second look gives another inspection");
        const std::string first = written(inspection);
        const auto reread = inspect(first);
        fuzz::require(reread.hostID == inspection.hostID && reread.event == inspection.event &&
                          reread.sessionSHA256 == inspection.sessionSHA256 &&
                          reread.cwdSHA256 == inspection.cwdSHA256 && reread.observedAt == inspection.observedAt,
                      "a written record inspects otherwise");
        fuzz::require(written(reread) == first, "writing again changes the record");
    } catch (const std::exception& error) {
        fuzz::broken(std::string("an accepted record does not read again: ") + error.what());
    }
    return 0;
}
