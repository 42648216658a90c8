/*
 * Chooses and builds the widget that fills a workspace window: the normal root content when there
 * is no test surface, otherwise the panel belonging to the surface's kind. Most panels are wrapped
 * in a named frame that carries an evidence probe, while the dashboard and the policy
 * initialization surface bring their own layout. The policy surface also runs a start task once
 * after it is first shown, which either refreshes its controller or exercises it and writes a
 * report into the data root. Its settled_ flag turns true when that work has ended.
 */
#include "app/shell/TavrixAppLaunchSurface.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/dashboard/TavrixDashboardHost.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/evidence/ContractEvidencePanel.hpp"
#include "app/evidence/HostObservationEvidencePanel.hpp"
#include "app/evidence/LocalHealthPressureEvidencePanel.hpp"
#include "app/evidence/ProductPortRegistryPanel.hpp"
#include "app/evidence/SkillPeerIdentityEvidencePanel.hpp"
#include "app/hosts/StudioPolicyInitializationController.hpp"
#include "app/hosts/StudioPolicyInitializationFixture.hpp"
#include "app/hosts/StudioPolicyInitializationPanel.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/tools/ToolLifecyclePanel.hpp"
#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace tavrix {

namespace {

constexpr int inset = 24;

// A plain child widget does not paint its own Window colour unless auto-fill is on. The palette is
// copied and changed in one role, so the other colours stay as they were.
void paintRootBackground(QWidget* widget) {
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, TavrixDesign::Palette::rootBackground());
    widget->setPalette(palette);
}

// A panel inset over the root background, named by the surface, with the evidence probe.
QWidget* framed(const TavrixTestSurface& surface, QWidget* panel, const InstalledSurfaceEvidenceProbe::Options& probe) {
    const QString identifier = QStringLiteral("tavrix.test-surface.") + StudioViewKit::text(surface.environmentValue());
    auto* frame = new QWidget;
    frame->setObjectName(identifier);
    frame->setAccessibleName(identifier);
    paintRootBackground(frame);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(inset, inset, inset, inset);
    layout->addWidget(panel, 1);
    // Outside the layout: it takes no space.
    (void)new InstalledSurfaceEvidenceProbe(std::string(surface.environmentValue()), probe, frame);
    return frame;
}

// The evidence panels scroll when the window is shorter than they are.

QWidget* fixtureContent(const TavrixTestSurface& surface, const TavrixAppLaunchSurface::Options& options) {
    using Kind = TavrixTestSurface::Kind;
    InstalledSurfaceEvidenceProbe::Options probe = options.probe;
    // A root given by the caller wins; the surface's own root only fills the gap.
    if (surface.dataRoot && !probe.testDataRoot) probe.testDataRoot = surface.dataRoot;
    const QString root = surface.dataRoot ? QString::fromStdString(surface.dataRoot->string()) : QString();
    // The tool lifecycle, skill identity and policy cases dereference surface.dataRoot, so a
    // surface of those kinds must carry a root. The dashboard case passes the optional on as it
    // is.
    switch (surface.kind) {
    case Kind::toolLifecycle: {
        // A new ledger store and catalog runtime over the surface's own data root.
        auto* scroll = new QScrollArea;
        // Lets the scroll area stretch the panel to its own width instead of leaving it at its
        // size hint.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(new ToolLifecyclePanel(NativeToolLifecycleStore(*surface.dataRoot),
                                                 NativeAgentSkillRuntime(*surface.dataRoot), false, nullptr,
                                                 options.toolReviewPage));
        return framed(surface, scroll, probe);
    }
    case Kind::productPorts: {
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        // No margins here, because framed() already insets the whole column by 24.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(24);
        layout->addWidget(ProductPortRegistryPanel::slot(options.productPortRegistry));
        layout->addWidget(new ContractEvidencePanel);
        return framed(surface, StudioViewKit::scrollingColumn(column, 0), probe);
    }
    case Kind::hostObservation:
        return framed(surface, StudioViewKit::scrollingColumn(new HostObservationEvidencePanel, 0), probe);
    case Kind::skillPeerIdentity:
        return framed(surface,
                      StudioViewKit::scrollingColumn(
                          new SkillPeerIdentityEvidencePanel(*surface.dataRoot / "u05-fixture" / "SKILL.md"), 0),
                      probe);
    case Kind::localHealthPressure:
        return framed(surface, StudioViewKit::scrollingColumn(new LocalHealthPressureEvidencePanel, 0), probe);
    // Returned without framed(), so neither the inset nor a probe is added here. When TavrixApp
    // builds the surface, the retry it hands in is empty, since a resolved surface always makes a
    // fixture launch.
    case Kind::dashboardObservation: {
        TavrixDashboardHost::Options host;
        host.runtime.retryStartupChecks = options.retryStartupChecks;
        return new TavrixDashboardHost(surface.dataRoot, std::move(host));
    }
    case Kind::policyInitialization: {
        // The copy keeps the caller's other options, such as the environment source, and swaps in
        // the probe with its root filled. The surface adds its own inset and probe, so framed()
        // would double both.
        TavrixAppLaunchSurface::Options policy = options;
        policy.probe = probe;
        return new PolicyInitializationFixtureSurface(*surface.dataRoot, std::move(policy));
    }
    }
    // Each case above returns, so only a kind without a case gets here.
    return nullptr;
}

} // namespace

QWidget* TavrixAppLaunchSurface::make(const std::optional<TavrixTestSurface>& route,
                                      const std::function<QWidget*()>& makeRootContent, Options options) {
    // Without a surface the result may be null, when no root maker was given; the caller has to
    // allow for that.
    if (!route) return makeRootContent ? makeRootContent() : nullptr;
    return fixtureContent(*route, options);
}

PolicyInitializationFixtureSurface::PolicyInitializationFixtureSurface(std::filesystem::path dataRoot,
                                                                       TavrixAppLaunchSurface::Options options,
                                                                       QWidget* parent)
    : QWidget(parent), dataRoot_(std::move(dataRoot)), options_(std::move(options)) {
    setObjectName(QStringLiteral("tavrix.policy-initialization-surface"));
    // Built from the dataRoot_ member, since the parameter was moved into it. The controller is a
    // child of this surface and is handed to the panel by reference.
    controller_ = new StudioPolicyInitializationController(
        dataRoot_ / std::string(NativeControlPlaneInitialization::rootName), {}, {}, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* backdrop = new QWidget;
    paintRootBackground(backdrop);
    auto* inner = new QVBoxLayout(backdrop);
    inner->setContentsMargins(inset, inset, inset, inset);
    inner->addWidget(new StudioPolicyInitializationPanel(*controller_, "connected"));
    layout->addWidget(backdrop, 1);
    InstalledSurfaceEvidenceProbe::Options probe = options_.probe;
    // Already filled when fixtureContent() built this surface; the fallback serves one constructed
    // directly.
    if (!probe.testDataRoot) probe.testDataRoot = dataRoot_;
    (void)new InstalledSurfaceEvidenceProbe("policy-initialization", probe, this);
}

PolicyInitializationFixtureSurface::~PolicyInitializationFixtureSurface() = default;

// Each show queues a start task, including a show after a hide; attempted_ lets only the first one
// do anything. Queuing lets the show event finish before the work begins.
void PolicyInitializationFixtureSurface::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The start task runs on the next turn of the GUI thread, tied to this surface.
    QPointer<PolicyInitializationFixtureSurface> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) self->runStartTask();
        },
        Qt::QueuedConnection);
}

void PolicyInitializationFixtureSurface::runStartTask() {
    if (attempted_) return;
    attempted_ = true;
    // An environment function in the options replaces the process environment, read when the task
    // runs and not when the surface is built.
    const Environment environment = options_.environment ? options_.environment() : processEnvironment();
    const auto exercise = lookup(environment, TavrixAppLaunchSurface::exerciseEnvironmentKey);
    // Only the exact value "1" starts the exercise. Unset, "0" or "true" all take this branch,
    // which refreshes the controller, writes no report and settles at once.
    if (!exercise || *exercise != "1") {
        controller_->refresh();
        settled_ = true;
        return;
    }
    // The exercise reports through a callback that may come after the surface has been destroyed;
    // the QPointer is null by then and the outcome is dropped.
    QPointer<PolicyInitializationFixtureSurface> self(this);
    StudioPolicyInitializationFixture::exercise(*controller_, dataRoot_, [self](Outcome<nlohmann::json> outcome) {
        if (self) self->writeReceipt(std::move(outcome));
    });
}

// Success and failure both end in a report, so a failed exercise leaves a description of its error
// instead of no file.
void PolicyInitializationFixtureSurface::writeReceipt(Outcome<nlohmann::json> outcome) {
    nlohmann::json report;
    if (outcome.value) {
        report = std::move(*outcome.value);
    } else {
        report = StudioPolicyInitializationFixture::failureReport(
            StudioPolicyInitializationFixture::describe(outcome.error));
    }
    // The worker gets its own copy of the path and the moved report, and touches no member of the
    // surface.
    GuiWorker::run(
        this,
        [dataRoot = dataRoot_, report = std::move(report)] {
            std::string bytes;
            try {
                bytes = PlatformJSON::prettySorted(report);
            } catch (const std::exception&) {
                GuiWorker::logFailure("policy fixture receipt encoding", std::current_exception());
                return false;
            }
            // The folder is opened component by component from the root, and the file is then
            // published through that descriptor, not through the path again. A path that does not
            // split into components or a folder that does not open ends the job with false.
            const auto components = DescriptorWalk::absoluteComponents(dataRoot.string());
            if (!components) return false;
            const UniqueFd folder = DescriptorWalk::openFromRoot(*components);
            if (!folder) return false;
            // The result is ignored: settled_ turns true even when nothing was written, so it
            // means that the task has ended, not that a receipt exists.
            return publishNewFixtureFile(folder.get(), TavrixAppLaunchSurface::policyReceiptName, asBytes(bytes));
        },
        [this](bool) { settled_ = true; });
}

} // namespace tavrix
