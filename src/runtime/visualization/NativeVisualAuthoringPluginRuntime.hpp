#pragma once
// The read-only check of the visual-authoring plug-in's source folder. Nothing is run and no
// host is called: the folder's three files are read without following links and hashed, and the
// outcome is a NativeVisualAuthoringPluginBinding. Stateless; never throws (every failure is a
// status of the binding); writes nothing and caches nothing.
//
// The folder must hold, each a regular file with exactly one link:
//   SKILL.md                      1 byte to 2 MiB, UTF-8, a line "name:" + blanks + "visual-authoring"
//   plugin/plugin.json            1 byte to 64 KiB, an object with name "visual-authoring", the fixed
//                                 "$schema" URL and a version "N.N.N" (an optional text description)
//   scripts/ffd_visual_engine.py  1 byte to 2 MiB, UTF-8 text holding "class FixedVisualLinter"
// The folder is opened from "/" one component at a time (ChosenFolder::openDirectory) and
// its identity must hold until the end; every file's parent folder is checked the same way.
// Cancellation: a token cancelled before the check gives "source_cancelled"; one cancelled while
// it reads gives "invalid_source".

#include "runtime/foundation/Cancellation.hpp"
#include "runtime/visualization/NativeVisualAuthoringPluginBinding.hpp"

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace tavrix::NativeVisualAuthoringPluginRuntime {

// The "$schema" the manifest must name (a build-time constant, compared as a whole string).
[[nodiscard]] std::string_view schemaURL() noexcept;

inline constexpr std::size_t maximumSkillBytes = 2u * 1024 * 1024;
inline constexpr std::size_t maximumManifestBytes = 64u * 1024;
inline constexpr std::size_t maximumLinterBytes = 2u * 1024 * 1024;

// Checks the folder `entrypoint` names after its links are resolved: a linked folder is
// followed, and `physical_source_path` names its target. `entrypoint_path` is the entry path
// made absolute with "." and ".." removed.
[[nodiscard]] NativeVisualAuthoringPluginBinding inspect(const std::filesystem::path& entrypoint,
                                                         const CancellationToken& token = {});
// The same without resolving links: a linked entry is "source_unavailable", and a folder reached
// through a linked parent fails the secure open ("invalid_source").
[[nodiscard]] NativeVisualAuthoringPluginBinding inspectPhysical(const std::filesystem::path& entrypoint,
                                                                 const CancellationToken& token = {});

} // namespace tavrix::NativeVisualAuthoringPluginRuntime
