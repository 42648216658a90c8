// The per-user model settings file, loaded and saved through the store on a scratch folder:
//  - load and save never throw;
//  - a file that loads, saved, loads to the same values, and saving those again writes the same
//    bytes (load -> save -> load -> save, byte-identical);
//  - a file that does not load is left byte for byte as it was by the failed load.
#include "FuzzSupport.hpp"
#include "runtime/settings/ModelSettings.hpp"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fuzz = tavrix::fuzz;
    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    const std::string input(reinterpret_cast<const char*>(data), size);
    folder.write("state/model-settings.json", input);
    folder.makeFolders(folder.path() / "home");
    const auto make = [&] {
        return tavrix::ModelSettings(folder.path() / "state" / "model-settings.json", folder.path() / "standalone",
                                     folder.path() / "home");
    };
    try {
        auto settings = make();
        if (!settings.load()) {
            fuzz::require(folder.read("state/model-settings.json") == input, "a failed load changed the file");
            return 0;
        }
        settings.save();
        const std::string first = folder.read("state/model-settings.json");
        auto again = make();
        fuzz::require(again.load(), "a saved file does not load: " + again.feedback);
        fuzz::require(again.values == settings.values, "a saved file loads other values");
        again.save();
        fuzz::require(folder.read("state/model-settings.json") == first, "saving again changes the bytes");
    } catch (const std::exception& error) {
        fuzz::broken(std::string("the model settings threw: ") + error.what());
    }
    return 0;
}
