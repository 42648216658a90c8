// Intent and reply lines as the primary and a later launch read them off the activation channel:
//  - reading never throws; anything not understood is simply no request;
//  - an accepted line, written again, is the same bytes' meaning and writes the same text.
#include "FuzzSupport.hpp"
#include "app/intents/TavrixIntentLine.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz = tavrix::fuzz;
namespace Intents = tavrix::TavrixIntents;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    try {
        if (const auto request = Intents::decodeLine(line)) {
            const std::string written = Intents::encodeLine(*request);
            fuzz::require(Intents::decodeLine(written) == request, "a written intent line reads back otherwise");
            fuzz::require(Intents::encodeLine(*Intents::decodeLine(written)) == written,
                          "an intent line does not write the same text twice");
        }
        if (const auto requestID = Intents::decodeReply(line)) {
            fuzz::require(!requestID->empty(), "an empty request id was accepted");
            fuzz::require(Intents::decodeReply(Intents::encodeReply(*requestID)) == requestID,
                          "a written reply reads back otherwise");
        }
    } catch (...) {
        fuzz::require(false, "reading an intent or reply line threw");
    }
    return 0;
}
