// The user defaults file (defaults.json) as the application reads it, from a scratch folder:
//  - loading never throws: the file is a store that reads (a JSON object) or one that does not,
//    whose changes are then refused with unreadableStore and which is left as it was;
//  - a store that reads takes a change and writes; that file, loaded by a new instance, reads the
//    same values (texts, Booleans, data and presence of the keys asked for) and, after the same
//    change, writes the same bytes (load -> write -> load -> write, byte-identical).
#include "FuzzSupport.hpp"
#include "app/base/TavrixUserDefaults.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using tavrix::TavrixUserDefaults;
using tavrix::TavrixUserDefaultsError;
namespace fuzz = tavrix::fuzz;

// The keys the application reads, and a few the seeds hold.
const std::vector<std::string> keys{"TAVRIXAutoCheckEnabled", "tavrix_theme_mode", "privacy.model.selection", "a", ""};

using Answers =
    std::vector<std::tuple<bool, std::optional<std::string>, std::optional<bool>, std::optional<tavrix::Bytes>>>;

Answers answers(const TavrixUserDefaults& defaults) {
    Answers found;
    for (const auto& key : keys)
        found.emplace_back(defaults.contains(key), defaults.string(key), defaults.boolean(key), defaults.data(key));
    return found;
}

// One change the application makes, then the bytes it wrote.
std::string changed(TavrixUserDefaults& defaults, const fuzz::FuzzFolder& folder) {
    defaults.setString("fuzz.changed", "값/1");
    defaults.flush();
    return folder.read("defaults/defaults.json");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    folder.write("defaults/defaults.json", input);
    const auto path = folder.path() / "defaults";

    std::string first;
    Answers before;
    {
        TavrixUserDefaults defaults(path);
        before = answers(defaults);
        if (!defaults.readable()) {
            try {
                defaults.setBool("fuzz.changed", true);
                fuzz::broken("a store that does not read took a change");
            } catch (...) {
                fuzz::expectRefusal({TavrixUserDefaultsError::unreadableStore});
            }
            fuzz::require(folder.read("defaults/defaults.json") == input, "a store that does not read was written");
            return 0;
        }
        first = changed(defaults, folder);
    }
    TavrixUserDefaults again(path);
    fuzz::require(again.readable(), "a written store does not read");
    fuzz::require(answers(again) == before, "a written store answers otherwise");
    fuzz::require(changed(again, folder) == first, "a store written again changed its bytes");
    return 0;
}
