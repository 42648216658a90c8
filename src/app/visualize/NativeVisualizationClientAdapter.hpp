#pragma once
// The visualize screen's hold on the visualization runtime: the one request interface the
// application side reaches it through. A shared, read-only handle, so calls the model runs on
// worker threads keep it alive; the runtime itself takes no lock and its reads may run from any
// thread (stores are run one at a time by their caller).

#include "runtime/visualization/NativeVisualizationRuntime.hpp"

#include <memory>

namespace tavrix {

struct NativeVisualizationClientAdapter {
    std::shared_ptr<const NativeVisualizationRuntime> runtime;

    // The runtime over the user's own data root and the system clock.
    [[nodiscard]] static NativeVisualizationClientAdapter live();
};

} // namespace tavrix
