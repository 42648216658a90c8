#pragma once
// The application's information dictionary: <resources>/app-info.json, written by the build
// from its cache variables (the update origin, channel and keys, the version and build). One
// JSON object; the values keep their JSON types (a boolean stays a boolean, a string a string).
// Read once per path, at most 64 KiB and 8 levels deep, without following a link; a missing,
// oversized or malformed file reads as an empty dictionary, which is a build without update
// configuration.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

namespace tavrix {

class TavrixAppInfo {
  public:
    static constexpr std::size_t maximumBytes = 64 * 1024;
    static constexpr std::size_t maximumDepth = 8;
    static constexpr const char* fileName = "app-info.json";

    // The dictionary at `file`; an empty object when it cannot be read as one.
    [[nodiscard]] static nlohmann::json read(const std::filesystem::path& file);
    // Where the program in `executableDirectory` finds its dictionary: installed,
    // <prefix>/bin → <prefix>/share/tavrix/app-info.json when that file is there; else the build
    // tree's <executable dir>/resources/app-info.json.
    [[nodiscard]] static std::filesystem::path locate(const std::filesystem::path& executableDirectory);
    // The running application's dictionary, read on first use from `file` when given, else from
    // the place `locate` names for the running program.
    [[nodiscard]] static const nlohmann::json& main(const std::optional<std::filesystem::path>& file = std::nullopt);
};

} // namespace tavrix
