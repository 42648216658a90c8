#pragma once
// What the views show about the last save of the bootstrap observation: the time of the
// last confirmed save and a Korean status line. A failed or uncertain save keeps the last
// confirmed time. Lives in memory only.

#include "runtime/bootstrap/NativeBootstrapObservation.hpp"

#include <functional>
#include <optional>
#include <string>

namespace tavrix {

struct NativeBootstrapPersistenceState {
    std::optional<WallTime> lastSavedAt;
    std::string message = "아직 저장하지 않음";

    // Runs `write` (the store's save) and turns its outcome into the state; never throws.
    void persist(const NativeBootstrapObservation& observation,
                 const std::function<void(const NativeBootstrapObservation&)>& write);

    friend bool operator==(const NativeBootstrapPersistenceState&, const NativeBootstrapPersistenceState&) = default;
};

} // namespace tavrix
