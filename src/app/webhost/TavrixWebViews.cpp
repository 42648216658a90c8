#include "app/webhost/TavrixWebViews.hpp"

#include "app/shell/StudioPageWindows.hpp"
#include "app/visualize/VisualizeScreen.hpp"
#include "app/webhost/WebEnginePageHost.hpp"

namespace tavrix::TavrixWebViews {

void install(const std::optional<std::filesystem::path>& dataRoot) {
    WebEnginePageHost::prepareEngine();
    StudioPageWindows::WebViews views;
    views.pageHost = []() -> WebPageHost* { return new WebEnginePageHost; };
    views.visualization = [dataRoot]() -> QWidget* {
        return new VisualizeScreen(
            NativeVisualizationClientAdapter{std::make_shared<const NativeVisualizationRuntime>(dataRoot)});
    };
    StudioPageWindows::installWebViews(std::move(views));
}

} // namespace tavrix::TavrixWebViews
