// The observation document a project's dashboard script prints, read as the dashboard reads it
// (project "tavrix", ten seconds after the seeds' observation time, at most 300 s old):
//  - reading refuses only with the reader's own six failures;
//  - an accepted envelope, written again, reads as the same observation, and that text is a
//    fixed point (read -> write -> read -> write, byte-identical); so does a fresh envelope made
//    from its canonical text.
#include "FuzzSupport.hpp"
#include "runtime/dashboard/NativeDashboardObservation.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <cstdint>
#include <string>

namespace {

using tavrix::NativeDashboardObservation;
using Failure = NativeDashboardObservation::Failure;

const tavrix::WallTime now = *tavrix::iso8601::parse("2026-12-17T07:00:10Z");

NativeDashboardObservation read(std::string_view text) {
    return NativeDashboardObservation::read(
        tavrix::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), "tavrix", now, 300);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fuzz = tavrix::fuzz;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    NativeDashboardObservation observation;
    try {
        observation = read(input);
    } catch (...) {
        fuzz::expectRefusal<Failure>({Failure::malformed, Failure::digestMismatch, Failure::projectMismatch,
                                      Failure::unsupportedClaim, Failure::stale, Failure::future});
        return 0;
    }
    try {
        const auto envelope = nlohmann::json::parse(input);
        const std::string first = envelope.dump();
        fuzz::require(read(first) == observation, "a written envelope reads otherwise");
        fuzz::require(nlohmann::json::parse(first).dump() == first, "writing again changes the envelope");
        const std::string canonical = envelope.at("canonical_json").get<std::string>();
        const nlohmann::json fresh{{"observation", nlohmann::json::parse(canonical)},
                                   {"sha256", tavrix::sha256Hex(canonical)},
                                   {"canonical_json", canonical}};
        fuzz::require(read(fresh.dump()) == observation, "a fresh envelope of the canonical text reads otherwise");
    } catch (const std::exception& error) {
        fuzz::broken(std::string("an accepted envelope does not read again: ") + error.what());
    }
    return 0;
}
