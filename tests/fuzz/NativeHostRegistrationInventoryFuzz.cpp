// The outside tools' hook and MCP files under a home folder, read by the registration inventory
// on a scratch folder (the input is each of the four files), and hook commands split into words:
//  - the inventory never throws, its document writes, and a second look gives the same one;
//  - a command's words, written again with quotes where a word needs them, split into the same
//    words, and that text is a fixed point (split -> write -> split -> write, byte-identical).
#include "FuzzSupport.hpp"
#include "runtime/host/NativeHostRegistrationInventory.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fuzz = tavrix::fuzz;
namespace Words = tavrix::NativeHostRegistrationInventoryWords;

// The words as one command, a word quoted when it holds a separator (space, tab, vertical tab,
// form feed) or a quote; nothing for a word holding both kinds of quote.
std::optional<std::string> written(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) {
        if (!text.empty()) text.push_back(' ');
        const bool single = word.find('\'') != std::string::npos;
        const bool dbl = word.find('"') != std::string::npos;
        if (single && dbl) return std::nullopt;
        const bool plain = !word.empty() && !single && !dbl && word.find_first_of(" \t\v\f") == std::string::npos;
        if (plain) {
            text += word;
        } else {
            const char quote = dbl ? '\'' : '"';
            text += quote + word + quote;
        }
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    for (const char* name : {"home/.codex/hooks.json", "home/.claude/settings.json", "home/.gemini/settings.json",
                             "home/.codex/config.toml"}) {
        folder.write(name, input);
    }
    try {
        const tavrix::NativeHostRegistrationInventory inventory{false, std::nullopt, std::nullopt};
        const auto first = inventory.inspect(tavrix::NativeOutsideToolHomes::inHome(folder.path() / "home")).dump();
        fuzz::require(inventory.inspect(tavrix::NativeOutsideToolHomes::inHome(folder.path() / "home")).dump() == first,
                      "a second look differs");
    } catch (const std::exception& error) {
        fuzz::broken(std::string("the inventory threw: ") + error.what());
    }

    const std::string command = input.substr(0, input.find('\n'));
    const auto words = Words::split(command);
    if (!words) return 0;
    fuzz::require(!words->empty(), "a command split into no words");
    const auto text = written(*words);
    if (!text) return 0;
    const auto again = Words::split(*text);
    fuzz::require(again && *again == *words, "written words split otherwise: " + *text);
    fuzz::require(written(*again) == text, "writing again changes the command");
    return 0;
}
