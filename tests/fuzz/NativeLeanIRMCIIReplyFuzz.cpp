// Stage replies of the strategy workflow: bytes are either refused by the reply reader (the
// strict parser's error, or invalidCandidate for a list) or give an object that every role check
// and the packet check judge without throwing; the object written back in the platform's compact
// form reads back equal and gets the same verdicts.
#include "FuzzSupport.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONReader.hpp"
#include "runtime/strategy/NativeLeanIRMCIIChecks.hpp"

#include <string>

namespace {

using namespace tavrix;
namespace Checks = NativeLeanIRMCIIChecks;
using fuzz::require;

std::vector<std::vector<std::string>> verdicts(const nlohmann::json& reply) {
    std::vector<std::vector<std::string>> out;
    for (const char* role : {"canvas", "ir", "mcii"}) {
        for (const char* mode : {"analysis", "slide_spec"})
            out.push_back(Checks::validateRole(role, reply, mode));
    }
    out.push_back(Checks::validatePacket(reply));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    nlohmann::json reply;
    try {
        reply = Checks::object(text);
    } catch (const Error<StrictJSONReaderError>&) {
        return 0;
    } catch (...) {
        fuzz::expectRefusal<NativeLeanIRMCIIError>({NativeLeanIRMCIIError::invalidCandidate});
        return 0;
    }
    require(reply.is_object(), "a reply that is not an object accepted");
    const auto first = verdicts(reply);
    std::string written;
    try {
        written = PlatformJSON::compactSorted(reply);
    } catch (...) {
        fuzz::expectRefusal<PlatformJSONError>({PlatformJSONError::invalidNumber});
        return 0;
    }
    const nlohmann::json again = Checks::object(written);
    require(again == reply, "reply written back reads differently");
    require(verdicts(again) == first, "reply written back is judged differently");
    return 0;
}
