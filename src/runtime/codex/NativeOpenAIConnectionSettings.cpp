#include "codex/NativeOpenAIConnectionSettings.hpp"

#include <utility>

namespace tavrix {

NativeOpenAIConnectionSettings::NativeOpenAIConnectionSettings(std::filesystem::path home,
                                                               std::filesystem::path projectRoot,
                                                               std::optional<std::filesystem::path> codexHome,
                                                               std::optional<std::filesystem::path> dataRoot)
    : home_(std::move(home)), projectRoot_(std::move(projectRoot)),
      codexHome_(codexHome ? std::move(*codexHome) : home_ / ".codex"), codexConfigURL_(codexHome_ / "config.toml"),
      dataRoot_(dataRoot ? std::move(*dataRoot) : defaultDataRoot(home_)),
      preferencesURL_(dataRoot_ / "openai-connection-settings.json") {}

std::filesystem::path NativeOpenAIConnectionSettings::defaultDataRoot(const std::filesystem::path& home) {
    return home / ".local" / "share" / "Tavrix";
}

} // namespace tavrix
