// The product port registry as the reader decodes it:
//  - any bytes either decode or are refused with invalidRegistry, never otherwise;
//  - an accepted registry's ids come out valid, unique and in numeric order, within the counts;
//  - the accepted document written again (compact, then pretty) decodes to the same projection.
#include "FuzzSupport.hpp"
#include "runtime/ports/NativeProductPortEvidenceReader.hpp"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

namespace fuzz = tavrix::fuzz;
namespace Reader = tavrix::NativeProductPortEvidenceReader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    tavrix::NativeProductPortEvidenceProjection projection;
    try {
        projection = Reader::decode(bytes);
    } catch (...) {
        fuzz::expectRefusal({Reader::Failure::invalidRegistry});
        return 0;
    }
    fuzz::require(projection.portCount >= 1 && projection.portCount <= 64, "port count outside 1...64");
    fuzz::require(projection.functionIDs.size() <= 64 * 16, "more ids than the ports can hold");
    fuzz::require(std::set<std::string>(projection.functionIDs.begin(), projection.functionIDs.end()).size() ==
                      projection.functionIDs.size(),
                  "an id came out twice");
    fuzz::require(std::all_of(projection.functionIDs.begin(), projection.functionIDs.end(),
                              [](const std::string& id) { return Reader::isFunctionID(id); }),
                  "an id outside the pattern was accepted");
    fuzz::require(std::is_sorted(projection.functionIDs.begin(), projection.functionIDs.end(),
                                 [](const std::string& a, const std::string& b) { return Reader::precedes(a, b); }),
                  "ids not in numeric order");
    fuzz::require(projection.status == "source_ports_registry_loaded" && !projection.runtimeInvocationProven &&
                      !projection.providerEffectProven && !projection.humanOutcomeProven,
                  "a projection claims proof");
    try {
        const nlohmann::json document = nlohmann::json::parse(bytes);
        for (const std::string& written : {document.dump(), document.dump(2)}) {
            if (written.size() > Reader::maximumBytes) continue;
            fuzz::require(Reader::decode(written) == projection, "the registry written again reads otherwise");
        }
    } catch (const std::exception& error) {
        fuzz::broken(std::string("an accepted registry cannot be written again: ") + error.what());
    }
    return 0;
}
