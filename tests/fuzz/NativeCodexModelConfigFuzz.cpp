// The Codex configuration file (config.toml), read and edited as the settings read and edit it:
//  - reading a key refuses only with unsupportedSyntax or duplicateKey;
//  - a text whose keys read gets the model written into it: the model then reads back as
//    written, every other top-level key as before, and writing the same model again changes no
//    byte (read -> write -> read -> write, byte-identical).
#include "FuzzSupport.hpp"
#include "runtime/codex/NativeCodexModelConfig.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace {

namespace Config = tavrix::NativeCodexModelConfig;
using Failure = tavrix::NativeCodexModelConfigError;

constexpr std::string_view keys[] = {"model", "model_provider", "approval_policy", "sandbox_mode"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fuzz = tavrix::fuzz;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::optional<std::string> before[std::size(keys)];
    try {
        for (std::size_t i = 0; i < std::size(keys); ++i)
            before[i] = Config::value(input, keys[i]);
    } catch (...) {
        fuzz::expectRefusal<Failure>({Failure::unsupportedSyntax, Failure::duplicateKey});
        return 0;
    }
    // The stored model when there is one (its text may be anything a JSON string holds).
    const std::string model = before[0].value_or("gpt-5 \"codex\"\t\\");
    std::string first;
    try {
        first = Config::replacingModel(input, model);
    } catch (...) {
        fuzz::expectRefusal<Failure>({Failure::unsupportedSyntax});
        return 0;
    }
    try {
        fuzz::require(Config::value(first, "model") == model, "the written model reads back otherwise");
        for (std::size_t i = 1; i < std::size(keys); ++i) {
            fuzz::require(Config::value(first, keys[i]) == before[i], "writing the model changed another key");
        }
        fuzz::require(Config::replacingModel(first, model) == first, "writing the model again changes the text");
    } catch (const tavrix::Error<Failure>& error) {
        fuzz::broken("a written configuration is refused: " + std::string(error.caseName()));
    }
    return 0;
}
