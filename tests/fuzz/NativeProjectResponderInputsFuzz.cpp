// The project responder's readers of outside text: the provider's structured answer (its
// standard output), a project's AGENTS.md identity lines and the representative profile:
//  - each refuses only with the responder's own error;
//  - an accepted answer, written again as its five members, reads back as the same answer, and
//    that document is a fixed point (read -> write -> read -> write, byte-identical);
//  - a profile or identity read twice reads the same.
#include "FuzzSupport.hpp"
#include "runtime/responder/NativeProjectResponderApplicationError.hpp"
#include "runtime/responder/NativeProjectResponderInputs.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace {

namespace Inputs = tavrix::NativeProjectResponderInputs;
namespace fuzz = tavrix::fuzz;
using Failure = tavrix::NativeProjectResponderApplicationError;

std::string written(const Inputs::Answer& answer) {
    return nlohmann::json{{"schema", answer.schema},
                          {"project_id", answer.projectID},
                          {"representative_id", answer.representativeID},
                          {"binding_sha256", answer.bindingSHA256},
                          {"answer", answer.answer}}
        .dump();
}

// True when `read` accepts the text; aborts when it refuses otherwise than with the
// responder's own error.
bool accepted(const std::function<void()>& read) {
    try {
        read();
        return true;
    } catch (const tavrix::Error<Failure>&) {
        return false;
    } catch (const std::exception& error) {
        fuzz::broken(std::string("refused with another error: ") + error.what());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    Inputs::Answer answer;
    if (accepted([&] { answer = Inputs::parseAnswer(input); })) {
        const std::string first = written(answer);
        Inputs::Answer again;
        fuzz::require(accepted([&] { again = Inputs::parseAnswer(first); }), "a written answer is refused");
        fuzz::require(again == answer, "a written answer reads back otherwise");
        fuzz::require(written(again) == first, "writing again changes the answer");
    }
    Inputs::Profile profile;
    if (accepted([&] { profile = Inputs::parseProfile(input); })) {
        fuzz::require(Inputs::parseProfile(input) == profile, "a profile reads otherwise the second time");
    }
    Inputs::Identity identity;
    if (accepted([&] { identity = Inputs::parseIdentity(input); })) {
        fuzz::require(Inputs::parseIdentity(input) == identity, "identity lines read otherwise the second time");
    }
    return 0;
}
