// TavrixHostControl: host-configuration transactions, their recovery, staging diagnosis and
// artifact verification for scripts. One JSON object on standard output, a fixed exit status.
#include "hostctl/HostControlCommandLine.hpp"
#include "hostctl/HostControlRunner.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <cstdio>
#include <exception>
#include <string>
#include <variant>
#include <vector>

namespace {

void print(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char** argv) {
    using namespace tavrix::hostctl;
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    if (const auto* help = std::get_if<HelpText>(&parsed)) {
        print(stdout, help->text);
        return done;
    }
    if (const auto* usage = std::get_if<UsageError>(&parsed)) {
        print(stderr, "TavrixHostControl: " + usage->message + "\n" + usage->usage);
        return usageError;
    }
    const Outcome outcome = run(std::get<Invocation>(parsed), readStandardInput);
    if (!outcome.diagnostic.empty()) print(stderr, "TavrixHostControl: " + outcome.diagnostic + "\n");
    if (!outcome.output) return outcome.exitStatus;
    std::string text;
    try {
        text = tavrix::PlatformJSON::compactSorted(*outcome.output) + "\n";
    } catch (const std::exception& error) {
        print(stderr, std::string("TavrixHostControl: the result could not be written: ") + error.what() + "\n");
        print(stdout,
              "{\"error\":\"unexpected\",\"message\":\"the result could not be written\",\"status\":\"failed\"}\n");
        return outcome.exitStatus == done ? refused : outcome.exitStatus;
    }
    print(stdout, text);
    return outcome.exitStatus;
}
