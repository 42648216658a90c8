// The outside tools' settings files (Claude Code's settings.json, the Gemini CLI's
// settings.json, Codex's config.toml) read and edited as the settings hub does, on a scratch
// folder:
//  - loading and saving never throw;
//  - a value that loads, saved again unchanged, reloads as the same value, and saving it once
//    more writes the same bytes (load -> save -> load -> save, byte-identical).
#include "FuzzSupport.hpp"
#include "runtime/settings/NativeOutsideToolSettings.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace {

namespace fuzz = tavrix::fuzz;

// Writes the input as `name`, loads its value; when there is one, saves it, reloads, and saves
// the reloaded value again.
void check(std::string_view input, const char* name,
           const std::function<std::optional<std::string>(const std::filesystem::path&)>& load,
           const std::function<std::optional<std::string>(const std::filesystem::path&, const std::string&)>& save) {
    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    folder.write(name, input);
    const auto file = folder.path() / name;
    const auto value = load(file);
    if (!value) return;
    const auto saved = save(file, *value);
    fuzz::require(saved == value, std::string(name) + ": a saved value reloads otherwise");
    const std::string first = folder.read(name);
    fuzz::require(save(file, *value) == value, std::string(name) + ": a saved value reloads otherwise");
    fuzz::require(folder.read(name) == first, std::string(name) + ": saving again changes the bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace Settings = tavrix::NativeOutsideToolSettings;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        check(
            input, "claude-settings.json", [](const auto& file) { return Settings::loadClaudeSettings(file).model; },
            [](const auto& file, const std::string& model) { return Settings::saveClaudeModel(file, model).model; });
        check(
            input, "gemini-settings.json",
            [](const auto& file) -> std::optional<std::string> {
                auto loaded = Settings::loadGeminiSettings(file);
                if (loaded.authType.empty()) return std::nullopt;
                return loaded.authType;
            },
            [](const auto& file, const std::string& authType) -> std::optional<std::string> {
                return Settings::saveGeminiAuthType(file, authType).authType;
            });
        check(
            input, "config.toml",
            [](const auto& file) -> std::optional<std::string> {
                auto loaded = Settings::loadChatGptSettings(file);
                if (!loaded.modelFound) return std::nullopt;
                return loaded.model;
            },
            [](const auto& file, const std::string& model) -> std::optional<std::string> {
                auto saved = Settings::saveChatGptModel(file, model);
                if (!saved.modelFound) return std::nullopt;
                return saved.model;
            });
    } catch (const std::exception& error) {
        fuzz::broken(std::string("the outside tool settings threw: ") + error.what());
    }
    return 0;
}
