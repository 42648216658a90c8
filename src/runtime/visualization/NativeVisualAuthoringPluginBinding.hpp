#pragma once
// The record of one read-only inspection of the visual-authoring plug-in's local source folder:
// its outcome (`status`: "local_source_verified", "invalid_source", "source_unavailable" or
// "source_cancelled"), where it was looked for, and what was verified there.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tavrix {

struct NativeVisualAuthoringPluginBinding {
    std::string status;
    std::string entrypoint_path;
    std::optional<std::string> physical_source_path;
    std::optional<std::string> version;
    std::optional<std::string> description;
    std::optional<std::string> skill_sha256;
    std::optional<std::string> manifest_sha256;
    std::optional<std::string> linter_sha256;
    bool source_verified = false;
    bool linter_executed = false;
    bool host_invocation_proven = false;

    // An object with exactly these keys; an absent optional is left out.
    [[nodiscard]] nlohmann::json encode() const;
    // The same object as compact text with its keys in field order.
    [[nodiscard]] std::string encodedText() const;
    friend bool operator==(const NativeVisualAuthoringPluginBinding&,
                           const NativeVisualAuthoringPluginBinding&) = default;
};

} // namespace tavrix
