/*
 * Maps between a fixture surface and its environment text through two parallel arrays joined by
 * index. resolve finds the text and takes the kind at the same position, while environmentValue
 * uses the kind's number as the index. The factories and resolve both build through make, and
 * hasDataRoot decides whether resolve passes the root on.
 */
#include "app/shell/TavrixTestSurface.hpp"

#include <array>

namespace tavrix {

namespace {

using TestSurfaceKind = TavrixTestSurface::Kind;

// Must keep the order of both Kind and environmentValues, or resolve would pair a text with the
// wrong kind.
constexpr std::array<TestSurfaceKind, 7> allKinds{
    TestSurfaceKind::toolLifecycle,        TestSurfaceKind::skillPeerIdentity, TestSurfaceKind::dashboardObservation,
    TestSurfaceKind::policyInitialization, TestSurfaceKind::productPorts,      TestSurfaceKind::hostObservation,
    TestSurfaceKind::localHealthPressure};
// Entry 5 is "host-observation" because hostObservation is number 5 in Kind.
constexpr std::array<std::string_view, 7> environmentValues{
    "tool-lifecycle", "skill-peer-identity", "dashboard-observation", "policy-initialization",
    "product-ports",  "host-observation",    "local-health-pressure"};

// Does not check that the root suits the kind; the callers keep that rule.
TavrixTestSurface make(TestSurfaceKind kind, std::optional<std::filesystem::path> root) {
    TavrixTestSurface surface;
    surface.kind = kind;
    surface.dataRoot = std::move(root);
    return surface;
}

} // namespace

TavrixTestSurface TavrixTestSurface::toolLifecycle(std::filesystem::path root) {
    return make(TestSurfaceKind::toolLifecycle, std::move(root));
}
TavrixTestSurface TavrixTestSurface::skillPeerIdentity(std::filesystem::path root) {
    return make(TestSurfaceKind::skillPeerIdentity, std::move(root));
}
TavrixTestSurface TavrixTestSurface::dashboardObservation(std::filesystem::path root) {
    return make(TestSurfaceKind::dashboardObservation, std::move(root));
}
TavrixTestSurface TavrixTestSurface::policyInitialization(std::filesystem::path root) {
    return make(TestSurfaceKind::policyInitialization, std::move(root));
}
TavrixTestSurface TavrixTestSurface::productPorts() { return make(TestSurfaceKind::productPorts, std::nullopt); }
TavrixTestSurface TavrixTestSurface::hostObservation() { return make(TestSurfaceKind::hostObservation, std::nullopt); }
TavrixTestSurface TavrixTestSurface::localHealthPressure() {
    return make(TestSurfaceKind::localHealthPressure, std::nullopt);
}

// Has to agree with the factories that take a root; a kind not listed here loses its root in
// resolve.
bool TavrixTestSurface::hasDataRoot(TestSurfaceKind kind) {
    return kind == TestSurfaceKind::toolLifecycle || kind == TestSurfaceKind::skillPeerIdentity ||
           kind == TestSurfaceKind::dashboardObservation || kind == TestSurfaceKind::policyInitialization;
}

std::string_view TavrixTestSurface::environmentValue() const {
    return environmentValues[static_cast<std::size_t>(kind)];
}

std::optional<TavrixTestSurface> TavrixTestSurface::resolve(const Environment& environment,
                                                            const std::optional<std::filesystem::path>& testDataRoot) {
    const auto value = lookup(environment, std::string(environmentKey));
    // The root is required even for kinds that do not carry it: "product-ports" without one gives
    // nothing, and with one gives a surface whose dataRoot is empty.
    if (!value || !testDataRoot) return std::nullopt;
    for (std::size_t i = 0; i < allKinds.size(); ++i) {
        if (*value != environmentValues[i]) continue;
        const TestSurfaceKind kind = allKinds[i];
        return make(kind, hasDataRoot(kind) ? std::optional(*testDataRoot) : std::nullopt);
    }
    return std::nullopt;
}

} // namespace tavrix
