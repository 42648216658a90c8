/*
 * Builds a complete execution request from fixed values, so that a broker test names only the
 * provider or prompt it cares about.
 */
#pragma once
// Small builders of broker requests shared by the broker tests.
#include "runtime/broker/NativeTaskExecutionRequest.hpp"

namespace tavrix::test {

inline NativeTaskExecutionRequest
brokerRequest(NativeTaskExecutionProvider provider = NativeTaskExecutionProvider::codex,
              std::string prompt = "Summarise the change") {
    // The ids never vary, so two requests from here share the key "idem-1".
    return NativeTaskExecutionRequest::make("task-1", "corr-1", "idem-1", provider, std::move(prompt), std::nullopt,
                                            std::nullopt, std::nullopt, {600, 65536, 8192}, std::nullopt, std::nullopt,
                                            std::nullopt, std::nullopt, std::nullopt);
}

} // namespace tavrix::test
