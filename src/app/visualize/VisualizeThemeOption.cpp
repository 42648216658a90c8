/*
 * Reduces the runtime's theme records to display strings and token counts; `catalog` passes each
 * theme through `of`. A theme with 12 light and 10 dark tokens keeps just those two numbers.
 */
#include "app/visualize/VisualizeThemeOption.hpp"

#include "runtime/visualization/NativeVisualizationThemes.hpp"

namespace tavrix {

VisualizeThemeOption VisualizeThemeOption::of(const NativeVisualizationThemeOption& theme) {
    return VisualizeThemeOption{QString::fromStdString(theme.id), QString::fromStdString(theme.display_name),
                                static_cast<int>(theme.light.size()), static_cast<int>(theme.dark.size())};
}

QList<VisualizeThemeOption> VisualizeThemeOption::catalog() {
    QList<VisualizeThemeOption> options;
    for (const auto& theme : NativeVisualizationThemes::themeCatalog().themes)
        options.append(of(theme));
    return options;
}

} // namespace tavrix
