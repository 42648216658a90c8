// The strategy command line: any text is an ordinary prompt, a command, or refused with
// invalidCommand. A command's fields are trimmed and within their limits, and the command
// written back as "/lean-ir-mcii <mode> | audience | purpose | material" parses to itself.
#include "FuzzSupport.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/strategy/NativeLeanIRMCIICommand.hpp"

#include <string>

namespace {

using namespace tavrix;
using fuzz::require;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::optional<NativeLeanIRMCIICommand> command;
    try {
        command = NativeLeanIRMCIICommand::parse(text);
    } catch (...) {
        fuzz::expectRefusal<NativeLeanIRMCIIError>({NativeLeanIRMCIIError::invalidCommand});
        return 0;
    }
    if (!command) return 0;
    for (const std::string* field : {&command->audience(), &command->purpose(), &command->material()}) {
        require(!field->empty() && unicode::isValidUtf8(*field), "empty or broken field accepted");
        require(unicode::trimWhiteSpaceAndNewlines(*field) == *field, "untrimmed field");
    }
    require(command->audience().size() <= 200 && command->purpose().size() <= 200, "phrase over 200 bytes");
    require(command->material().size() <= 4'096, "material over 4,096 bytes");
    require(command->audience().find('|') == std::string::npos && command->purpose().find('|') == std::string::npos,
            "bar inside a phrase");
    const std::string written = std::string(NativeLeanIRMCIICommand::prefix) + " " + command->mode() + " | " +
                                command->audience() + " | " + command->purpose() + " | " + command->material();
    require(NativeLeanIRMCIICommand::parse(written) == command, "command written back parses differently");
    return 0;
}
