/*
 * Converts inspector modes to and from their raw text; `fromRawValue` searches `allCases` through
 * `rawValue`, so matching is exact and case-sensitive.
 */
#include "app/visualize/VisualizeInspectorMode.hpp"

namespace tavrix::VisualizeInspectorModes {

QString rawValue(VisualizeInspectorMode mode) {
    return mode == VisualizeInspectorMode::code ? QStringLiteral("code") : QStringLiteral("preview");
}

std::optional<VisualizeInspectorMode> fromRawValue(const QString& raw) {
    for (const auto mode : allCases)
        if (raw == rawValue(mode)) return mode;
    return std::nullopt;
}

} // namespace tavrix::VisualizeInspectorModes
