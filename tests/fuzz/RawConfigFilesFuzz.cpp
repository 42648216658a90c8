// The raw configuration file editor's file step, on a scratch folder: any bytes a tool's file
// holds read back exactly; saved over themselves (the editor's save with the bytes it read as the
// baseline) they read back the same, and saving again changes no byte (read -> save -> read ->
// save, byte-identical). Neither step throws anything but the settings file error.
#include "FuzzSupport.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/settings/RawConfigFiles.hpp"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fuzz = tavrix::fuzz;
    namespace Raw = tavrix::RawConfigFiles;
    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    const std::string input(reinterpret_cast<const char*>(data), size);
    folder.write("tool/config.toml", input);
    const auto file = folder.path() / "tool" / "config.toml";
    tavrix::Bytes read;
    try {
        read = Raw::read(file);
    } catch (...) {
        fuzz::expectRefusal<tavrix::NativeJSONSettingError>({tavrix::NativeJSONSettingError::readFailed});
        return 0;
    }
    fuzz::require(std::string(read.begin(), read.end()) == input, "the file reads otherwise than it holds");
    try {
        const auto saved = Raw::save(input, read, file);
        if (!saved.readBack) return 0;
        fuzz::require(*saved.readBack == read, "saved bytes read back otherwise");
        const auto again = Raw::save(input, *saved.readBack, file);
        fuzz::require(again.readBack && *again.readBack == read, "saving again changes the bytes");
        fuzz::require(folder.read("tool/config.toml") == input, "the file holds other bytes");
    } catch (const std::exception& error) {
        fuzz::broken(std::string("saving threw: ") + error.what());
    }
    return 0;
}
