#pragma once
// The host connection screen: which outside coding tools are on this computer and how far each
// is connected, the change that would connect one of them, approval of exactly the plan shown,
// and above the hosts the operating-contract panel. Observing and previewing change nothing;
// only the approve button leads to a change of a host's configuration file. The screen shows
// the file's path and digests, never its text.
//
// The screen owns both models for its own life. Standing alone it has a close button and a
// fixed 620 x 490 size; embedded it has neither margin nor close button and a height of 420.
// Each time it comes into view it refreshes the contract, then the hosts. On Linux there is no
// application bundle, so the default setup has no replacement service and no hook-finding
// button; a setup with one shows them. Its ground, text and secondary lines take the colours of
// the stored theme, again after each switch.

#include "app/hosts/StudioHostInstallController.hpp"

#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace tavrix {

class StudioPolicyInitializationController;

class StudioHostIntegrationView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.host-integration";
    static constexpr const char* approveIdentifier = "tavrix.host-integration.approve";
    static constexpr const char* closeIdentifier = "tavrix.host-integration.close";
    static constexpr const char* refreshIdentifier = "tavrix.host-integration.refresh";
    static constexpr const char* messageIdentifier = "tavrix.host-integration.message";
    static constexpr const char* planIdentifier = "tavrix.host-integration.plan";
    static constexpr int standaloneWidth = 620;
    static constexpr int standaloneHeight = 490;
    static constexpr int embeddedHeight = 420;

    // Where the services look.
    struct Setup {
        std::shared_ptr<const StudioHostInstallController::Service> service;
        std::shared_ptr<const StudioHostInstallController::Service> replacementService;
        // The product folder whose operating contract the panel shows.
        std::filesystem::path policyRoot;
    };
    // Home "$HOME"; repository and data root the product data folder; no bundle, so no
    // replacement service.
    [[nodiscard]] static Setup defaultSetup();

    // `dismiss` closes the sheet (standing alone); without a setup the default one.
    explicit StudioHostIntegrationView(bool embedded, std::optional<Setup> setup = std::nullopt,
                                       std::function<void()> dismiss = {}, QWidget* parent = nullptr);

    [[nodiscard]] bool embedded() const { return embedded_; }
    [[nodiscard]] StudioHostInstallController& controller() const { return *controller_; }
    [[nodiscard]] StudioPolicyInitializationController& policyController() const { return *policyController_; }

    // The label of a host row's status.
    [[nodiscard]] static QString statusLabel(const std::string& status);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // The ground, text and secondary lines in the colours of the theme stored now.
    void applyColours();
    void render();
    QWidget* rowBlock(const NativeHostIntegrationRow& row);
    QWidget* planSection(const NativeHostIntegration::InstallPlan& plan);
    void revealScrollTarget();

    bool embedded_;
    std::function<void()> dismiss_;
    StudioPolicyInitializationController* policyController_;
    StudioHostInstallController* controller_;
    QVBoxLayout* hosts_;
    QScrollArea* scroll_;
    QWidget* close_ = nullptr;
    QWidget* refresh_;
    // The digest of the plan last brought into view, so each new plan is scrolled to once.
    std::optional<std::string> shownPlanDigest_;
    QPointer<QWidget> scrollTarget_;
};

} // namespace tavrix
