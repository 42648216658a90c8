#pragma once
// Shared helpers of the visualize tests: waiting on the event loop, PNG sizes read with libpng,
// and widgets stored and rendered through the real runtime in a scratch data root.

#include "runtime/visualization/NativeVisualizationDocuments.hpp"
#include "runtime/visualization/NativeVisualizationRuntime.hpp"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tavrix::VisualizeFixtures {

// Turns the event loop until `done` holds or `milliseconds` pass; the final value of `done`.
bool waitUntil(const std::function<bool()>& done, int milliseconds = 20000);
// Width and height of PNG bytes, decoded by libpng; an invalid size when they are no PNG.
[[nodiscard]] QSize pngSize(const QByteArray& png);

// A runtime over `root` (made 0700).
[[nodiscard]] std::shared_ptr<const NativeVisualizationRuntime> runtimeAt(const std::filesystem::path& root);
// Stores a widget through a confirmed store request; its id.
std::string storeWidget(const NativeVisualizationRuntime& runtime, const std::string& title, const std::string& code,
                        const std::string& theme = "publication");
// The render document of an html body fragment, stored under `title` in a fresh runtime at `root`.
[[nodiscard]] NativeVisualizationRenderDocument documentOf(const std::filesystem::path& root, const std::string& code,
                                                           const std::string& title = "test_widget");

} // namespace tavrix::VisualizeFixtures
