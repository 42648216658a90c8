#pragma once
// What the visualize inspector shows: the rendered widget ("preview") or its markup ("code"),
// listed in that order and identified by the raw value.

#include <QString>
#include <array>
#include <optional>

namespace tavrix {

enum class VisualizeInspectorMode { preview, code };

namespace VisualizeInspectorModes {

inline constexpr std::array<VisualizeInspectorMode, 2> allCases = {VisualizeInspectorMode::preview,
                                                                   VisualizeInspectorMode::code};
[[nodiscard]] QString rawValue(VisualizeInspectorMode mode);
// The mode of exactly "preview" or "code"; anything else makes none.
[[nodiscard]] std::optional<VisualizeInspectorMode> fromRawValue(const QString& raw);

} // namespace VisualizeInspectorModes
} // namespace tavrix
