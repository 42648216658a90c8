// The observation-learning service's hash-chained JSON Lines ledger, read through its store on a
// scratch folder:
//  - reading refuses only with corruptLedger, the JSON decoding error (a line that is not a
//    record) or a file error of the foundation;
//  - the records, written again one compact line each, read back as the same records, and that
//    text is a fixed point (read -> write -> read -> write, byte-identical).
#include "FuzzSupport.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/observation/NativeObservationLearningRuntime.hpp"

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace {

using tavrix::NativeObservationLearningLedgerRecord;
using tavrix::NativeObservationLearningRuntime;

std::string written(const std::vector<NativeObservationLearningLedgerRecord>& records) {
    std::string text;
    for (const auto& record : records)
        text += tavrix::PlatformJSON::compactSorted(record.encode()) + "\n";
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fuzz = tavrix::fuzz;
    using E = tavrix::NativeObservationLearningError;
    const auto& folder = fuzz::FuzzFolder::shared();
    const std::string name = "learning/" + std::string(NativeObservationLearningRuntime::ledgerFileName);
    const NativeObservationLearningRuntime runtime(folder.path() / "learning");
    folder.clear();
    folder.write(name, std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<NativeObservationLearningLedgerRecord> records;
    try {
        records = runtime.ledgerRecords();
    } catch (const std::system_error&) {
        return 0;
    } catch (const tavrix::Error<tavrix::JSONDecodingError>&) {
        // A line that is not a record.
        return 0;
    } catch (...) {
        fuzz::expectRefusal<E>({E::corruptLedger});
        return 0;
    }
    const std::string first = written(records);
    folder.clear();
    folder.write(name, first);
    try {
        const auto again = runtime.ledgerRecords();
        fuzz::require(again == records, "written records read back otherwise");
        fuzz::require(written(again) == first, "writing again changes the ledger");
    } catch (const std::exception& error) {
        fuzz::broken(std::string("a written ledger is refused: ") + error.what());
    }
    return 0;
}
