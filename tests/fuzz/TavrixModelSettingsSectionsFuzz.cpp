// The settings hub's three sections of the model settings file, loaded and saved through the
// store on a scratch folder:
//  - load and save never throw, and a failed load or save leaves the values (and a failed save
//    the file) as they were;
//  - sections that load, saved, reload to the same values, and saving those again writes the
//    same bytes (load -> save -> load -> save, byte-identical).
#include "FuzzSupport.hpp"
#include "runtime/settings/TavrixModelSettingsSections.hpp"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fuzz = tavrix::fuzz;
    namespace File = tavrix::TavrixModelSettingsSectionsFile;
    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    folder.write("state/model-settings.json", std::string_view(reinterpret_cast<const char*>(data), size));
    const auto file = folder.path() / "state" / "model-settings.json";
    try {
        tavrix::TavrixModelSettingsSections values;
        const tavrix::TavrixModelSettingsSections defaults;
        if (!File::load(file, values).read) {
            fuzz::require(values == defaults, "a failed load changed the values");
            return 0;
        }
        const auto loaded = values;
        const std::string before = folder.read("state/model-settings.json");
        const auto saved = File::save(file, values);
        if (!saved.read) {
            // A file whose sections cannot take the leaves (a "system" that is not an object)
            // refuses the write and keeps its bytes and the values.
            fuzz::require(values == loaded, "a refused save changed the values");
            fuzz::require(folder.read("state/model-settings.json") == before, "a refused save changed the file");
            return 0;
        }
        fuzz::require(values == loaded, "saved sections reload otherwise");
        const std::string first = folder.read("state/model-settings.json");
        tavrix::TavrixModelSettingsSections again;
        fuzz::require(File::load(file, again).read && again == loaded, "a saved file loads other values");
        (void)File::save(file, again);
        fuzz::require(folder.read("state/model-settings.json") == first, "saving again changes the bytes");
    } catch (const std::exception& error) {
        fuzz::broken(std::string("the sections threw: ") + error.what());
    }
    return 0;
}
