#include "app/shell/TavrixTestSurface.hpp"

#include <array>

namespace tavrix {

namespace {

using Kind = TavrixTestSurface::Kind;

constexpr std::array<Kind, 7> allKinds{Kind::toolLifecycle,        Kind::skillPeerIdentity, Kind::dashboardObservation,
                                       Kind::policyInitialization, Kind::productPorts,      Kind::hostObservation,
                                       Kind::localHealthPressure};
constexpr std::array<std::string_view, 7> environmentValues{
    "tool-lifecycle", "skill-peer-identity", "dashboard-observation", "policy-initialization",
    "product-ports",  "host-observation",    "local-health-pressure"};

TavrixTestSurface make(Kind kind, std::optional<std::filesystem::path> root) {
    TavrixTestSurface surface;
    surface.kind = kind;
    surface.dataRoot = std::move(root);
    return surface;
}

} // namespace

TavrixTestSurface TavrixTestSurface::toolLifecycle(std::filesystem::path root) {
    return make(Kind::toolLifecycle, std::move(root));
}
TavrixTestSurface TavrixTestSurface::skillPeerIdentity(std::filesystem::path root) {
    return make(Kind::skillPeerIdentity, std::move(root));
}
TavrixTestSurface TavrixTestSurface::dashboardObservation(std::filesystem::path root) {
    return make(Kind::dashboardObservation, std::move(root));
}
TavrixTestSurface TavrixTestSurface::policyInitialization(std::filesystem::path root) {
    return make(Kind::policyInitialization, std::move(root));
}
TavrixTestSurface TavrixTestSurface::productPorts() { return make(Kind::productPorts, std::nullopt); }
TavrixTestSurface TavrixTestSurface::hostObservation() { return make(Kind::hostObservation, std::nullopt); }
TavrixTestSurface TavrixTestSurface::localHealthPressure() { return make(Kind::localHealthPressure, std::nullopt); }

bool TavrixTestSurface::hasDataRoot(Kind kind) {
    return kind == Kind::toolLifecycle || kind == Kind::skillPeerIdentity || kind == Kind::dashboardObservation ||
           kind == Kind::policyInitialization;
}

std::string_view TavrixTestSurface::environmentValue() const {
    return environmentValues[static_cast<std::size_t>(kind)];
}

std::optional<TavrixTestSurface> TavrixTestSurface::resolve(const Environment& environment,
                                                            const std::optional<std::filesystem::path>& testDataRoot) {
    const auto value = lookup(environment, std::string(environmentKey));
    if (!value || !testDataRoot) return std::nullopt;
    for (std::size_t i = 0; i < allKinds.size(); ++i) {
        if (*value != environmentValues[i]) continue;
        const Kind kind = allKinds[i];
        return make(kind, hasDataRoot(kind) ? std::optional(*testDataRoot) : std::nullopt);
    }
    return std::nullopt;
}

} // namespace tavrix
