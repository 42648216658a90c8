#pragma once
// The fixed tables that tie the Studio's five view modes to their main-stage layout presets and
// default sub-scenes, so the Studio store can move between them consistently. Pure and
// stateless; every input is compared exactly (case-sensitive) and an unknown one falls back to
// the dispatch mode's value.
//
// mode(preset(m)) is m for every mode but "settings": its preset "forensic_ledger" leads back
// to "knowledge", and no preset leads to "settings" (that mode is only entered directly).

#include <array>
#include <string>
#include <string_view>

namespace tavrix::NativeStudioRoute {

// "dispatch", "orient", "pipeline", "knowledge", "settings", in this order.
inline constexpr std::array<std::string_view, 5> modes{"dispatch", "orient", "pipeline", "knowledge", "settings"};

// Layout preset of a mode; "bifurcated_decision" for "dispatch" and anything unknown.
[[nodiscard]] std::string preset(std::string_view mode);
// Mode of a layout preset; "dispatch" for anything unknown.
[[nodiscard]] std::string mode(std::string_view preset);
// Default sub-scene of a mode; "dispatch.stream" for "dispatch" and anything unknown.
[[nodiscard]] std::string defaultSubscene(std::string_view mode);
// True exactly for "settings".
[[nodiscard]] bool opensSettings(std::string_view mode) noexcept;

} // namespace tavrix::NativeStudioRoute
