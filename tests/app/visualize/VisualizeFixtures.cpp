/*
 * Builds real widgets and documents for the visualize tests. Control runs down one chain:
 * documentOf opens a runtime at a root, stores one widget in it, and renders that widget by the id
 * the store returned, with "light" as the last argument. The other two helpers stand apart from
 * that chain: one keeps the Qt event loop turning on the calling thread so that queued work can
 * arrive, the other reads an image's dimensions with libpng's simplified API.
 */
#include "app/visualize/VisualizeFixtures.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <png.h>
#include <sys/stat.h>

namespace tavrix::VisualizeFixtures {

bool waitUntil(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more after the loop, so a condition met by the last round of events counts even
    // when the time has just run out.
    return done();
}

QSize pngSize(const QByteArray& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // Reads the header only, which is enough for width and height. On failure the default QSize of
    // -1 by -1 is returned, which equals no real image size.
    if (!png_image_begin_read_from_memory(&image, png.constData(), static_cast<size_t>(png.size()))) return {};
    const QSize size(static_cast<int>(image.width), static_cast<int>(image.height));
    png_image_free(&image);
    return size;
}

std::shared_ptr<const NativeVisualizationRuntime> runtimeAt(const std::filesystem::path& root) {
    std::filesystem::create_directories(root);
    ::chmod(root.c_str(), 0700);
    return std::make_shared<const NativeVisualizationRuntime>(root);
}

std::string storeWidget(const NativeVisualizationRuntime& runtime, const std::string& title, const std::string& code,
                        const std::string& theme) {
    static std::atomic<int> counter{0};
    // The counter is shared by the whole process, so no two calls reuse a key, even across
    // different runtimes; the first is "visualize-test-1".
    const std::string key = "visualize-test-" + std::to_string(++counter);
    const NativeVisualizationRequest request("visualization.widget.store", "explicit_user_decision", key, key,
                                             std::nullopt, theme, std::nullopt, std::nullopt, title, code,
                                             std::vector<std::string>{}, std::nullopt, true);
    return runtime.request(request).store_receipt.value().widget_id;
}

NativeVisualizationRenderDocument documentOf(const std::filesystem::path& root, const std::string& code,
                                             const std::string& title) {
    const auto runtime = runtimeAt(root);
    const std::string id = storeWidget(*runtime, title, code);
    return runtime->renderDocument(id, std::nullopt, std::string("light"));
}

} // namespace tavrix::VisualizeFixtures
