// A recovery script's JSON reply, read as the recovery projections read it:
//  - the document reader refuses only with invalidPacket or the JSON reader's dataCorrupted, and
//    each projection only with its own invalid case (the closeout also with the observation's);
//  - the document, written again, reads back the same (read -> write -> read -> write,
//    byte-identical), and every projection gives it the same outcome as the bytes it came from.
#include "FuzzSupport.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/scopedfile/NativeRecoveryProjectionRuntime.hpp"

#include <cstdint>
#include <string>

namespace {

namespace fuzz = tavrix::fuzz;
namespace Runtime = tavrix::NativeRecoveryProjectionRuntime;

// The projection's document, or the case it refused with.
std::string projected(const nlohmann::json& document, int which) {
    try {
        switch (which) {
        case 0:
            return Runtime::projectPlan(document).dump();
        case 1:
            return Runtime::projectObservation(document).dump();
        default:
            return Runtime::evaluateObservationCloseout(document).dump();
        }
    } catch (const tavrix::Error<tavrix::NativeRecoveryPlanProjectionError>& error) {
        fuzz::require(which == 0, "a plan refusal from another projection");
        return std::string("plan ") + std::string(error.caseName());
    } catch (const tavrix::Error<tavrix::NativeRecoveryObservationProjectionError>& error) {
        fuzz::require(which != 0, "an observation refusal from the plan projection");
        return std::string("observation ") + std::string(error.caseName());
    } catch (const tavrix::Error<tavrix::NativeRecoveryCloseoutProjectionError>& error) {
        fuzz::require(which == 2, "a closeout refusal from another projection");
        return std::string("closeout ") + std::string(error.caseName());
    } catch (const std::exception& error) {
        fuzz::broken(std::string("a projection threw: ") + error.what());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    nlohmann::json document;
    try {
        document = Runtime::object(input);
    } catch (const tavrix::Error<tavrix::JSONDecodingError>& error) {
        fuzz::require(error.code() == tavrix::JSONDecodingError::dataCorrupted, "refused with another JSON case");
        return 0;
    } catch (...) {
        fuzz::expectRefusal<tavrix::NativeRecoveryProjectionRuntimeError>(
            {tavrix::NativeRecoveryProjectionRuntimeError::invalidPacket});
        return 0;
    }
    const std::string first = document.dump();
    nlohmann::json again;
    try {
        again = Runtime::object(first);
    } catch (const std::exception& error) {
        fuzz::broken(std::string("a written document is refused: ") + error.what());
    }
    fuzz::require(again.dump() == first, "writing again changes the document");
    for (int which = 0; which < 3; ++which) {
        fuzz::require(projected(document, which) == projected(again, which), "a written document projects otherwise");
    }
    return 0;
}
