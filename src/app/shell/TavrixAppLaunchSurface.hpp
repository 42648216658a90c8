#pragma once
// The content of every workspace window. In normal use it is the root view (built by
// `makeRootContent`); on a fixture launch it is the fixture surface the environment chose,
// decided once when the content is built:
//   a framed panel (inset 24 on every side over the root background, objectName and
//   accessible name "tavrix.test-surface.<value>") carrying the evidence probe, for
//   tool-lifecycle, product-ports, host-observation, skill-peer-identity and
//   local-health-pressure;
//   the dashboard host (TavrixDashboardHost over the test data root) alone for
//   dashboard-observation (no frame, no probe);
//   the policy-initialization surface, which on first show refreshes its controller, or with
//   "TAVRIX_POLICY_FIXTURE_EXERCISE" exactly "1" runs the placement self-test once and, when it
//   completes, leaves "policy-fixture-receipt.json" in the test data root (never over an
//   existing file; written on a worker).
// The product-ports surface reads the product port registry on a worker each time it is built
// and shows its panel, above the contract evidence panel, once the read is back; the other
// evidence surfaces show their panel alone.
// tool-lifecycle frames the tool lifecycle panel (scrolling), with a new ledger store and catalog
// runtime over the surface's data root, the visual preview off and the options' review page.

#include "app/hosts/StudioPolicyInitializationFixture.hpp"
#include "app/shell/InstalledSurfaceEvidenceProbe.hpp"
#include "app/shell/TavrixTestSurface.hpp"
#include "app/tools/ToolLifecyclePanel.hpp"

#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>

namespace tavrix {

class StudioPolicyInitializationController;

namespace TavrixAppLaunchSurface {

inline constexpr const char* exerciseEnvironmentKey = "TAVRIX_POLICY_FIXTURE_EXERCISE";
inline constexpr const char* policyReceiptName = "policy-fixture-receipt.json";

struct Options {
    // Read by the policy surface when it comes on screen; default: the process environment.
    std::function<Environment()> environment;
    // For the evidence probes (the test data root comes from the route).
    InstalledSurfaceEvidenceProbe::Options probe;
    // Where the product port registry is; default: the runtime bundle's
    // "product-port-evidence.json". Called on a worker.
    std::function<std::optional<std::filesystem::path>()> productPortRegistry;
    // Given to the dashboard runtime for a page's diagnosis; none: the diagnosis only reruns
    // the renderer.
    std::function<void()> retryStartupChecks;
    // The agent workflow page the tool lifecycle panel's review step shows.
    ToolLifecyclePanel::WorkflowReviewPage toolReviewPage;
};

// The window content for `route`: `makeRootContent()` when there is none.
[[nodiscard]] QWidget* make(const std::optional<TavrixTestSurface>& route,
                            const std::function<QWidget*()>& makeRootContent, Options options = {});

} // namespace TavrixAppLaunchSurface

// The policy-initialization fixture surface.
class PolicyInitializationFixtureSurface : public QWidget {
    Q_OBJECT
  public:
    PolicyInitializationFixtureSurface(std::filesystem::path dataRoot, TavrixAppLaunchSurface::Options options,
                                       QWidget* parent = nullptr);
    ~PolicyInitializationFixtureSurface() override;

    [[nodiscard]] StudioPolicyInitializationController& controller() const { return *controller_; }
    [[nodiscard]] bool attempted() const { return attempted_; }
    // The start task is over: the controller was asked to refresh, or the self-test's receipt
    // was written (or refused).
    [[nodiscard]] bool settled() const { return settled_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void runStartTask();
    void writeReceipt(Outcome<nlohmann::json> outcome);

    std::filesystem::path dataRoot_;
    TavrixAppLaunchSurface::Options options_;
    StudioPolicyInitializationController* controller_;
    bool attempted_ = false;
    bool settled_ = false;
};

} // namespace tavrix
