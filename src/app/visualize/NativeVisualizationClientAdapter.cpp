/*
 * Creates a new runtime per call; copies of the returned adapter share it.
 */
#include "app/visualize/NativeVisualizationClientAdapter.hpp"

namespace tavrix {

NativeVisualizationClientAdapter NativeVisualizationClientAdapter::live() {
    return NativeVisualizationClientAdapter{std::make_shared<const NativeVisualizationRuntime>()};
}

} // namespace tavrix
