#pragma once
// The visualize screen's summary of one theme of the fixed catalog: its id, the name shown to a
// person and how many design tokens it has in light and in dark mode. Identified by `id`;
// equality compares all four fields.

#include "runtime/visualization/NativeVisualizationDocuments.hpp"

#include <QList>
#include <QString>

namespace tavrix {

struct VisualizeThemeOption {
    QString id;
    QString displayName;
    int lightTokenCount = 0;
    int darkTokenCount = 0;

    [[nodiscard]] static VisualizeThemeOption of(const NativeVisualizationThemeOption& theme);
    // The options of the runtime's fixed catalog, in its order (constant tables, no file).
    [[nodiscard]] static QList<VisualizeThemeOption> catalog();
    bool operator==(const VisualizeThemeOption&) const = default;
};

} // namespace tavrix
