#pragma once
// Where the ChatGPT and Codex connection files of one home are:
//   codexHome       the given folder, else <home>/.codex
//   codexConfigURL  <codexHome>/config.toml
//   dataRoot        the given folder, else <home>/.local/share/Tavrix (the product's data folder
//                   below that home)
//   preferencesURL  <dataRoot>/openai-connection-settings.json
// A plain value: making one reads, creates or checks no file.

#include <filesystem>
#include <optional>

namespace tavrix {

class NativeOpenAIConnectionSettings {
public:
    NativeOpenAIConnectionSettings(std::filesystem::path home, std::filesystem::path projectRoot,
                                   std::optional<std::filesystem::path> codexHome = std::nullopt,
                                   std::optional<std::filesystem::path> dataRoot = std::nullopt);

    // The product's data folder below a home.
    [[nodiscard]] static std::filesystem::path defaultDataRoot(const std::filesystem::path& home);

    [[nodiscard]] const std::filesystem::path& home() const noexcept { return home_; }
    [[nodiscard]] const std::filesystem::path& projectRoot() const noexcept { return projectRoot_; }
    [[nodiscard]] const std::filesystem::path& codexHome() const noexcept { return codexHome_; }
    [[nodiscard]] const std::filesystem::path& codexConfigURL() const noexcept { return codexConfigURL_; }
    [[nodiscard]] const std::filesystem::path& dataRoot() const noexcept { return dataRoot_; }
    [[nodiscard]] const std::filesystem::path& preferencesURL() const noexcept { return preferencesURL_; }

    friend bool operator==(const NativeOpenAIConnectionSettings&, const NativeOpenAIConnectionSettings&) = default;

private:
    std::filesystem::path home_;
    std::filesystem::path projectRoot_;
    std::filesystem::path codexHome_;
    std::filesystem::path codexConfigURL_;
    std::filesystem::path dataRoot_;
    std::filesystem::path preferencesURL_;
};

} // namespace tavrix
