#pragma once
// The seven fixture surfaces a validated test environment can start instead of the workspace.
// "TAVRIX_TEST_SURFACE" names one by its exact environment value; it counts only together with
// a validated test data root (TavrixRuntimeIsolation), which the four surfaces that work on
// files carry:
//   tool-lifecycle, skill-peer-identity, dashboard-observation, policy-initialization  (data root)
//   product-ports, host-observation, local-health-pressure
// A launch with a surface is a fixture launch: no instance lock, activation, menus, timed
// window recovery, update controller or supervisor, and no root view.

#include "runtime/foundation/Environment.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace tavrix {

struct TavrixTestSurface {
    enum class Kind {
        toolLifecycle,
        skillPeerIdentity,
        dashboardObservation,
        policyInitialization,
        productPorts,
        hostObservation,
        localHealthPressure,
    };

    static constexpr std::string_view environmentKey = "TAVRIX_TEST_SURFACE";

    Kind kind = Kind::productPorts;
    // Present exactly for the four surfaces that work on the test data root.
    std::optional<std::filesystem::path> dataRoot;

    [[nodiscard]] static TavrixTestSurface toolLifecycle(std::filesystem::path root);
    [[nodiscard]] static TavrixTestSurface skillPeerIdentity(std::filesystem::path root);
    [[nodiscard]] static TavrixTestSurface dashboardObservation(std::filesystem::path root);
    [[nodiscard]] static TavrixTestSurface policyInitialization(std::filesystem::path root);
    [[nodiscard]] static TavrixTestSurface productPorts();
    [[nodiscard]] static TavrixTestSurface hostObservation();
    [[nodiscard]] static TavrixTestSurface localHealthPressure();

    // The surface the environment names, or nothing (no or empty variable, a value that is not
    // exactly one of the seven, or no test data root).
    [[nodiscard]] static std::optional<TavrixTestSurface>
    resolve(const Environment& environment, const std::optional<std::filesystem::path>& testDataRoot);

    [[nodiscard]] std::string_view environmentValue() const;
    [[nodiscard]] static bool hasDataRoot(Kind kind);

    friend bool operator==(const TavrixTestSurface&, const TavrixTestSurface&) = default;
};

} // namespace tavrix
