// Fixture launches: choosing a surface, what a fixture launch leaves out, the framed panels,
// the policy fixture's self-test receipt and the installed-surface evidence probe.
#include "app/hosts/StudioPolicyInitializationController.hpp"
#include "app/hosts/StudioPolicyInitializationFixture.hpp"
#include "app/intents/WorkspaceSceneRouter.hpp"
#include "app/shell/InstalledSurfaceEvidenceProbe.hpp"
#include "app/shell/TavrixApp.hpp"
#include "app/shell/TavrixAppLaunchSurface.hpp"
#include "app/shell/TavrixPrimaryWindow.hpp"
#include "app/shell/TavrixTestSurface.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/TestSandbox.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMainWindow>
#include <QMenuBar>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

namespace tavrix::TestSurfaceTests {
namespace {

namespace fs = std::filesystem;
using SurfaceKind = TavrixTestSurface::Kind;

// Every fixture here builds on this class. Its tests make real top-level windows and touch a
// router shared by the whole process, so both have to be put back before the next test starts.
class TestSurfaceTest : public test::SandboxTest {
  protected:
    void TearDown() override {
        // Windows made without a parent or a local owner, such as those from
        // EvidenceProbeTest::place, are freed here. Deleting a window also deletes its children,
        // so a probe inside it goes too.
        for (QWidget* widget : QApplication::topLevelWidgets())
            delete widget;
        // An open handler or a pending open request left on the shared router would otherwise
        // carry over into whichever test runs next.
        WorkspaceSceneRouter::shared().openPrimaryWindow = nullptr;
        WorkspaceSceneRouter::shared().openPending = false;
    }
    fs::path testRoot() const { return sandbox.root(); }
};

// resolve: the exact environment value with a test data root; no root, other capitals, a
// trailing space or an unknown value give none.
TEST_F(TestSurfaceTest, ResolveTable) {
    // Used only as a value to compare: the table never creates this folder.
    const fs::path root = "/tmp/fixture-root";
    // Each row feeds one environment and one root to resolve. The rows with std::nullopt as
    // testRoot carry a correct surface name, so the missing root is the sole reason they give
    // nothing.
    const struct {
        const char* label;
        Environment environment;
        std::optional<fs::path> testRoot;
        std::optional<TavrixTestSurface> expected;
    } cases[] = {
        {"empty environment", {}, root, std::nullopt},
        {"no surface", {{"HOME", "/h"}}, root, std::nullopt},
        {"product-ports without a root", {{"TAVRIX_TEST_SURFACE", "product-ports"}}, std::nullopt, std::nullopt},
        {"tool-lifecycle without a root", {{"TAVRIX_TEST_SURFACE", "tool-lifecycle"}}, std::nullopt, std::nullopt},
        {"capitals", {{"TAVRIX_TEST_SURFACE", "Product-Ports"}}, root, std::nullopt},
        {"trailing space", {{"TAVRIX_TEST_SURFACE", "product-ports "}}, root, std::nullopt},
        {"empty value", {{"TAVRIX_TEST_SURFACE", ""}}, root, std::nullopt},
        {"unknown", {{"TAVRIX_TEST_SURFACE", "studio"}}, root, std::nullopt},
        {"tool-lifecycle", {{"TAVRIX_TEST_SURFACE", "tool-lifecycle"}}, root, TavrixTestSurface::toolLifecycle(root)},
        {"skill-peer-identity",
         {{"TAVRIX_TEST_SURFACE", "skill-peer-identity"}},
         root,
         TavrixTestSurface::skillPeerIdentity(root)},
        {"dashboard-observation",
         {{"TAVRIX_TEST_SURFACE", "dashboard-observation"}},
         root,
         TavrixTestSurface::dashboardObservation(root)},
        {"policy-initialization",
         {{"TAVRIX_TEST_SURFACE", "policy-initialization"}},
         root,
         TavrixTestSurface::policyInitialization(root)},
        {"product-ports", {{"TAVRIX_TEST_SURFACE", "product-ports"}}, root, TavrixTestSurface::productPorts()},
        {"host-observation", {{"TAVRIX_TEST_SURFACE", "host-observation"}}, root, TavrixTestSurface::hostObservation()},
        {"local-health-pressure",
         {{"TAVRIX_TEST_SURFACE", "local-health-pressure"}},
         root,
         TavrixTestSurface::localHealthPressure()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto resolved = TavrixTestSurface::resolve(c.environment, c.testRoot);
        EXPECT_EQ(resolved, c.expected);
        // Only resolved rows can be turned back into text. The guard also keeps at() from throwing
        // on the rows whose environment has no surface entry. For the others the surface must give
        // back the very text that selected it.
        if (resolved) {
            EXPECT_EQ(resolved->environmentValue(), c.environment.at("TAVRIX_TEST_SURFACE"));
        }
    }
    // Equality takes in the root as well as the kind. Without this, the table's comparison with
    // toolLifecycle(root) would not show that resolve passed the right root on.
    EXPECT_NE(TavrixTestSurface::toolLifecycle(root), TavrixTestSurface::toolLifecycle("/tmp/other"));
}

// A fixture launch claims no instance lock, builds no menu and no root view, and shows the
// framed panel named after its surface.
TEST_F(TestSurfaceTest, FixtureLaunchSkipsLockMenusAndRootView) {
    // The surface is chosen the way a real launch chooses it, by environment value and test data
    // root, and not by setting isFixtureLaunch directly.
    TavrixApp::Options options;
    options.environment = {{"TAVRIX_TEST_SURFACE", "product-ports"}};
    options.testDataRoot = testRoot();
    // Declared before the app, so the flag outlives the factory that refers to it. The factory
    // only has to record that it was called.
    bool rootViewBuilt = false;
    options.makeRootContent = [&]() -> QWidget* {
        rootViewBuilt = true;
        return new QWidget;
    };
    TavrixApp app(std::move(options));
    EXPECT_TRUE(app.isFixtureLaunch());
    EXPECT_EQ(app.testSurface(), TavrixTestSurface::productPorts());
    // Fatal on any other outcome, because the checks after start() make sense only for a launch
    // that was told to run.
    ASSERT_EQ(app.launch(), TavrixApp::LaunchOutcome::run);
    app.start();
    EXPECT_EQ(app.coordinator(), nullptr);
    EXPECT_FALSE(rootViewBuilt);
    // The walk starts at the sandbox base and not at the test root, so a lock file placed in a
    // sibling folder would be found as well.
    for (const auto& entry : fs::recursive_directory_iterator(sandbox.base())) {
        EXPECT_NE(entry.path().filename(), "tavrix.instance.lock") << entry.path();
    }
    TavrixPrimaryWindow* window = app.primaryWindow();
    ASSERT_NE(window, nullptr);
    // The check is on the bar's entries, since an empty menu bar object may exist without any menu
    // having been installed.
    EXPECT_TRUE(window->menuBar()->actions().isEmpty());
    // findChild matches the object name, while the next check covers the accessible name. The two
    // are separate properties and both have to carry the identifier.
    auto* panel = window->findChild<QWidget*>("tavrix.test-surface.product-ports");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->accessibleName(), "tavrix.test-surface.product-ports");
    // The probe of a surface without a data root of its own still knows the test data root.
    auto* probe = panel->findChild<InstalledSurfaceEvidenceProbe*>();
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->testDataRoot(), testRoot());
}

// Each framed panel carries its identifier and an invisible zero-size probe for its surface;
// the dashboard fills the window alone, without identifier or probe.
TEST_F(TestSurfaceTest, FramedPanelsCarryIdentifierAndProbe) {
    // Five surfaces are framed panels. The policy surface is not in this list because
    // PolicyFixtureTest covers it through its own widget type.
    const fs::path root = testRoot();
    for (const auto& surface : {TavrixTestSurface::toolLifecycle(root), TavrixTestSurface::productPorts(),
                                TavrixTestSurface::hostObservation(), TavrixTestSurface::skillPeerIdentity(root),
                                TavrixTestSurface::localHealthPressure()}) {
        const std::string value(surface.environmentValue());
        SCOPED_TRACE(value);
        // No root builder is passed, so a panel that tried to fall back to the normal content
        // would have nothing to call. The unique_ptr frees each panel at the end of its turn,
        // before the next one is shown.
        std::unique_ptr<QWidget> content(TavrixAppLaunchSurface::make(surface, {}));
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(content->objectName().toStdString(), "tavrix.test-surface." + value);
        EXPECT_EQ(content->accessibleName().toStdString(), "tavrix.test-surface." + value);
        // The panel gets a real size and is shown before the probe is measured, so a zero size
        // means that the layout gave the probe no room, not that no layout had happened yet.
        content->resize(800, 600);
        content->show();
        auto* probe = content->findChild<InstalledSurfaceEvidenceProbe*>();
        ASSERT_NE(probe, nullptr);
        EXPECT_EQ(probe->surface(), value);
        EXPECT_EQ(probe->size(), QSize(0, 0));
        EXPECT_TRUE(probe->accessibleName().isEmpty());
        // No event loop turn lies between show() and this line, so the probe must mark its attempt
        // by the time show() returns and not when its delay ends.
        EXPECT_TRUE(probe->attempted());
    }
    std::unique_ptr<QWidget> dashboard(TavrixAppLaunchSurface::make(TavrixTestSurface::dashboardObservation(root), {}));
    EXPECT_FALSE(dashboard->objectName().startsWith("tavrix.test-surface.tavrix"));
    EXPECT_EQ(dashboard->findChild<InstalledSurfaceEvidenceProbe*>(), nullptr);

    // With no surface, make has to call the builder it was given and return that widget. This is
    // the counterpart to the panels above, which are made without a builder.
    bool built = false;
    std::unique_ptr<QWidget> normal(TavrixAppLaunchSurface::make(std::nullopt, [&]() -> QWidget* {
        built = true;
        return new QWidget;
    }));
    EXPECT_TRUE(built);
}

// Runs the self-test on `controller` and waits for its outcome.
std::optional<Outcome<nlohmann::json>> runPolicyExercise(StudioPolicyInitializationController& controller,
                                                         const fs::path& dataRoot) {
    // Stays empty if nothing lands within ten seconds, so callers check has_value() before they
    // look at ok(). The second wait lets the controller become idle after the callback, so that
    // callers read its state, or destroy it, with no work under way.
    std::optional<Outcome<nlohmann::json>> outcome;
    StudioPolicyInitializationFixture::exercise(controller, dataRoot,
                                                [&](Outcome<nlohmann::json> landed) { outcome = std::move(landed); });
    (void)QTest::qWaitFor([&] { return outcome.has_value(); }, 10000);
    (void)QTest::qWaitFor([&] { return !controller.busy(); }, 5000);
    return outcome;
}

// Drives the policy surface as a launch would: the environment decides whether its start task runs
// the self-test, and the receipt on disk shows what happened.
class PolicyFixtureTest : public TestSurfaceTest {
  protected:
    // The receipt lies beside the "Tavrix" product folder and not inside it, so a test can check
    // for the one without the other.
    fs::path receipt() const { return testRoot() / "policy-fixture-receipt.json"; }
    // Shows the policy surface with the given exercise value and lets its start task run.
    std::unique_ptr<PolicyInitializationFixtureSurface> show(std::optional<std::string> exercise) {
        TavrixAppLaunchSurface::Options options;
        // The value is captured by copy, so the function stays usable even when it is called after
        // this helper has returned.
        options.environment = [exercise] {
            Environment environment;
            // An absent value leaves the key out altogether, while an empty string sets the key
            // with empty text. OtherValuesOnlyRefresh needs both cases.
            if (exercise) environment["TAVRIX_POLICY_FIXTURE_EXERCISE"] = *exercise;
            return environment;
        };
        std::unique_ptr<QWidget> content(
            TavrixAppLaunchSurface::make(TavrixTestSurface::policyInitialization(testRoot()), {}, options));
        // Ownership passes from the general pointer to the typed one through release(), so the
        // widget is held once. qobject_cast gives null when make returned some other widget type.
        std::unique_ptr<PolicyInitializationFixtureSurface> surface(
            qobject_cast<PolicyInitializationFixtureSurface*>(content.release()));
        EXPECT_NE(surface, nullptr);
        surface->show();
        // The two waits ask different questions: settled() tells that the surface's start task is
        // over, and busy() that the controller has no operation under way. Tests read files and
        // controller state straight after this helper, so both must hold.
        EXPECT_TRUE(QTest::qWaitFor([&] { return surface->settled(); }, 10000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !surface->controller().busy(); }, 5000));
        return surface;
    }
};

// With the exercise asked for exactly, the self-test runs once and leaves its thirteen-member
// report, pretty, keys sorted and "/" escaped, in the test data root.
TEST_F(PolicyFixtureTest, ExerciseWritesReceipt) {
    auto surface = show("1");
    ASSERT_TRUE(fs::exists(receipt()));
    // 0600 means that only the owner may read and write the receipt.
    EXPECT_EQ(test::fileMode(receipt()), 0600u);
    const std::string text = test::readFile(receipt());
    const auto report = nlohmann::json::parse(text);
    // Printing the parsed report again must give the same bytes. That checks indentation, key
    // order and escaping in one comparison, which the parsed values alone could not show.
    EXPECT_EQ(text, PlatformJSON::prettySorted(report));
    // The root member is an absolute path, so the report is sure to contain a slash whose escaping
    // can be seen.
    EXPECT_NE(text.find("\\/"), std::string::npos);
    // Thirteen is exactly what is checked below: five members by name (schema, status, root, mode,
    // plan_sha256), four that must be true and four that must be false. A new member therefore
    // fails here until the test names it.
    EXPECT_EQ(report.size(), 13u);
    EXPECT_EQ(report["schema"], "tavrix.policy_initialization_fixture.v1");
    EXPECT_EQ(report["status"], "pass_fixture_exercise") << report.dump();
    EXPECT_EQ(report["root"], (testRoot() / "Tavrix").string());
    EXPECT_EQ(report["mode"], "connected");
    // A SHA-256 digest has 256 bits, and at four bits per hex digit that makes 64 characters.
    EXPECT_EQ(report["plan_sha256"].get<std::string>().size(), 64u);
    for (const char* key : {"preview_and_cancel_wrote_nothing", "wrong_approval_wrote_nothing", "readback_verified",
                            "repeat_approval_changed_nothing"}) {
        EXPECT_EQ(report[key], true) << key;
    }
    // These four state what the self-test must not have done, so false is the passing value here,
    // unlike in the loop above.
    for (const char* key :
         {"host_configuration_changed", "provider_called", "credential_accessed", "user_policy_initialized"}) {
        EXPECT_EQ(report[key], false) << key;
    }
    // The digest in the report must match the one the controller's own inspection finds after the
    // run, which ties the report to the state the controller sees.
    EXPECT_EQ(report["plan_sha256"], *surface->controller().inspection()->claimedPlanSHA256);

    // Shown again, the surface does not run a second time.
    fs::remove(receipt());
    // Hiding and showing raises a second show event on the same widget. The receipt was removed
    // first, so a second run would be seen by the file coming back, even if only in its failure
    // form because the product folder now exists. The short wait gives a queued start task time to
    // run.
    surface->hide();
    surface->show();
    QTest::qWait(20);
    EXPECT_FALSE(fs::exists(receipt()));
}

// Any value but exactly "1" only refreshes the controller: no self-test, no receipt.
TEST_F(PolicyFixtureTest, OtherValuesOnlyRefresh) {
    // "true" and "01" would count as yes under a looser reading, by word or by number, so they
    // show that the text is compared exactly. The rows share one test root, so a folder made by an
    // early row would also fail the later ones.
    for (const std::optional<std::string>& value :
         {std::optional<std::string>("true"), std::optional<std::string>("01"), std::optional<std::string>(""),
          std::optional<std::string>()}) {
        SCOPED_TRACE(value.value_or("(absent)"));
        auto surface = show(value);
        // An inspection is present, so the controller was refreshed. Without this check a surface
        // that did nothing at all would pass the test as well.
        EXPECT_TRUE(surface->controller().inspection().has_value());
        EXPECT_FALSE(fs::exists(receipt()));
        EXPECT_FALSE(fs::exists(testRoot() / "Tavrix"));
    }
}

// A receipt left by an earlier run stays byte-identical; a failing self-test writes the
// failure form with the error's text.
TEST_F(PolicyFixtureTest, ExistingReceiptKeptAndFailureForm) {
    test::writeFile(receipt(), "earlier run\n");
    (void)show("1");
    // Only the writing of the receipt is held back: this run still did its work and left the
    // product folder, which the second half of the test relies on.
    EXPECT_EQ(test::readFile(receipt()), "earlier run\n");

    // The old receipt has to go first, or it would be kept again and the failure form could not be
    // written.
    fs::remove(receipt());
    // The product folder exists now, so a second self-test refuses the root.
    (void)show("1");
    const auto report = nlohmann::json::parse(test::readFile(receipt()));
    // The failure form has just schema, status and error, the three members checked below. None of
    // the members about the plan appear.
    EXPECT_EQ(report.size(), 3u);
    EXPECT_EQ(report["status"], "failed_fixture_exercise");
    EXPECT_EQ(report["schema"], "tavrix.policy_initialization_fixture.v1");
    EXPECT_FALSE(report["error"].get<std::string>().empty());
}

// The self-test refuses an unsafe root before touching anything, and reports a step that does
// not behave (here an apply that accepts any digest and writes nothing) as a failed invariant.
TEST_F(PolicyFixtureTest, ExerciseRefusals) {
    namespace CP = NativeControlPlaneInitialization;
    using Failure = StudioPolicyInitializationFixtureFailure;
    const fs::path base = test::makeDirectory(sandbox.work() / "base");
    // Points at a folder that would be accepted under its own name, so the link is the only thing
    // left to refuse.
    const fs::path linked = sandbox.work() / "linked";
    fs::create_directory_symlink(base, linked);
    // Mode 0755 lets group and others read the folder. The other folders take makeDirectory's
    // default mode, which passes the privacy check, as the last part of this test shows by getting
    // past it with base.
    const fs::path open = test::makeDirectory(sandbox.work() / "open", 0755);
    const fs::path taken = test::makeDirectory(sandbox.work() / "taken");
    test::makeDirectory(taken / "Tavrix");
    // Each row breaks one condition and keeps the rest in order, so a refusal can be traced to
    // that condition. In the first row the controller works on "Other" where the self-test expects
    // "Tavrix" below the data root.
    const struct {
        const char* label;
        fs::path dataRoot;
        fs::path controllerRoot;
    } cases[] = {
        {"controller elsewhere", base, base / "Other"},
        {"linked data root", linked, linked / "Tavrix"},
        {"data root not private", open, open / "Tavrix"},
        {"root exists", taken, taken / "Tavrix"},
    };
    // Everything below a folder, as (relative path, type) pairs, links not followed.
    const auto listing = [](const fs::path& folder) {
        // The type is kept next to the path so that a file replaced by a folder or a link of the
        // same name also counts as a change.
        std::set<std::pair<std::string, int>> entries;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            entries.emplace(fs::relative(entry.path(), folder).string(),
                            static_cast<int>(entry.symlink_status().type()));
        return entries;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Taken before the controller exists, so the later comparison covers its construction as
        // well as the refused run.
        const auto before = listing(c.dataRoot);
        StudioPolicyInitializationController controller(c.controllerRoot);
        const auto outcome = runPolicyExercise(controller, c.dataRoot);
        ASSERT_TRUE(outcome.has_value());
        ASSERT_FALSE(outcome->ok()) << "accepted";
        // The outcome holds an exception pointer, and rethrowing is the way to reach its type and
        // code. An exception of another type is not caught here and fails the test.
        try {
            std::rethrow_exception(outcome->error);
        } catch (const Error<Failure>& error) {
            EXPECT_EQ(error.code(), Failure::unsafeRoot);
        }
        // Still empty, so the refusal came before the self-test had the controller inspect
        // anything.
        EXPECT_FALSE(controller.inspection().has_value());
        EXPECT_EQ(listing(c.dataRoot), before) << "the refused self-test created something";
    }
    // Two rows used this folder, one directly and one through the link. It must also be free of
    // "Tavrix" for the next part, which would otherwise be refused as an existing root and never
    // reach its apply step.
    EXPECT_FALSE(fs::exists(base / "Tavrix"));

    // The receipt is filled from the plan itself, so it looks right in each field set here
    // although nothing was written. Only a check that reads the folder back can tell the
    // difference.
    StudioPolicyInitializationController careless(base / "Tavrix", {}, [](const CP::Plan& plan, const std::string&) {
        CP::Receipt receipt;
        receipt.root = plan.root;
        receipt.planSHA256 = plan.digest;
        receipt.mode = plan.mode;
        return receipt;
    });
    const auto outcome = runPolicyExercise(careless, base);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->ok()) << "accepted";
    try {
        std::rethrow_exception(outcome->error);
    } catch (const Error<Failure>& error) {
        EXPECT_EQ(error.code(), Failure::failedInvariant);
        // The text names the step, which the code alone does not: the run got as far as the
        // read-back and failed there, not at an earlier check with the same code.
        EXPECT_STREQ(error.what(), "the read-back does not show the approved plan");
    }
}

// Places probes in plain windows, without the app or a launch surface, so each condition for
// writing evidence can be varied by itself.
class EvidenceProbeTest : public TestSurfaceTest {
  protected:
    // Stands in for the source checkout inside the sandbox. These two helpers only name paths, and
    // each test makes the folders it needs.
    fs::path checkout() const { return sandbox.work() / "checkout"; }
    fs::path runs() const { return checkout() / "runs"; }

    // A shown window whose content carries a probe for `surface`, with the given environment.
    InstalledSurfaceEvidenceProbe* place(const std::string& evidence, const std::string& surface = "host-observation",
                                         std::chrono::milliseconds delay = std::chrono::hours(1)) {
        // The environment always names "host-observation", so passing another `surface` makes a
        // probe that the environment did not ask for. The default delay of one hour keeps the
        // timer from firing during a test, which leaves writeEvidence() as the only way to write.
        InstalledSurfaceEvidenceProbe::Options options;
        options.testDataRoot = testRoot();
        options.checkoutRoot = checkout();
        options.delay = delay;
        options.environment = [evidence] {
            return Environment{{"TAVRIX_TEST_SURFACE", "host-observation"},
                               {"TAVRIX_INSTALLED_SURFACE_EVIDENCE", evidence}};
        };
        // Has no parent and is freed in TearDown. The probe hangs below the content and the
        // content below the window, so the returned pointer is valid only as long as the window.
        auto* window = new QMainWindow;
        window->setWindowTitle("Tavrix");
        auto* content = new QWidget;
        content->setObjectName("content");
        auto* probe = new InstalledSurfaceEvidenceProbe(surface, options, content);
        window->setCentralWidget(content);
        // The window has no menu, tool or status bar, so its content fills the whole 320 by 240.
        // WritesPictureAndReceipt expects that size of the picture.
        window->resize(320, 240);
        window->show();
        return probe;
    }
};

// Into an existing folder below the checkout's "runs": a valid picture of the window's content
// and the receipt.
TEST_F(EvidenceProbeTest, WritesPictureAndReceipt) {
    const fs::path folder = test::makeDirectory(runs() / "x");
    // The one-millisecond delay lets the probe's own timer do the writing, so this test covers the
    // path that needs no direct call.
    place(folder.string(), "host-observation", std::chrono::milliseconds(1));
    // Waits for the receipt alone and then loads the picture at once, so the picture must be
    // complete before the receipt appears.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(folder / "receipt.json"); }, 5000));
    QImage picture;
    ASSERT_TRUE(picture.load(QString::fromStdString((folder / "installed-surface.png").string()), "PNG"));
    EXPECT_EQ(picture.size(), QSize(320, 240));
    const std::string text = test::readFile(folder / "receipt.json");
    const auto receipt = nlohmann::json::parse(text);
    EXPECT_EQ(text, PlatformJSON::prettySorted(receipt));
    // Ten of the thirteen members are compared by value below. The other three are only counted.
    EXPECT_EQ(receipt.size(), 13u);
    EXPECT_EQ(receipt["schema"], "tavrix.installed_surface_observation.v1");
    EXPECT_EQ(receipt["status"], "rendered_fixture_surface");
    EXPECT_EQ(receipt["surface"], "host-observation");
    EXPECT_EQ(receipt["rootview_started"], false);
    EXPECT_EQ(receipt["mcp_enabled"], false);
    EXPECT_EQ(receipt["window_visible"], true);
    EXPECT_EQ(receipt["window_title"], "Tavrix");
    EXPECT_EQ(receipt["isolated_data_root"], testRoot().string());
    // This member and the next are taken from the running process, since they depend on the test
    // program and not on the fixture.
    EXPECT_EQ(receipt["bundle_identifier"], QGuiApplication::desktopFileName().toStdString());
    EXPECT_EQ(receipt["app_bundle"], QCoreApplication::applicationFilePath().toStdString());
}

// Nothing is written for the "runs" folder itself, a path escaping through "..", a relative
// path, a linked folder, a missing folder, an existing receipt, an existing picture alone, or
// another surface.
TEST_F(EvidenceProbeTest, RefusalsWriteNothing) {
    test::makeDirectory(runs());
    // Lies beside the checkout, and the "escaping" row leads to it: from runs/x the three ".." go
    // to runs, to checkout and to work, and "outside" follows. The path text still begins with the
    // runs folder, so comparing prefixes would not be enough to refuse it.
    const fs::path outside = test::makeDirectory(sandbox.work() / "outside");
    const fs::path real = test::makeDirectory(runs() / "real");
    fs::create_directory_symlink(real, runs() / "link");
    const fs::path withReceipt = test::makeDirectory(runs() / "with-receipt");
    test::writeFile(withReceipt / "receipt.json", "{}");
    const fs::path withPicture = test::makeDirectory(runs() / "with-picture");
    test::writeFile(withPicture / "installed-surface.png", "old picture");
    // Shared by the "relative" and "other surface" rows and by the final good write, so it has to
    // stay empty until then.
    const fs::path fine = test::makeDirectory(runs() / "fine");

    const struct {
        const char* label;
        std::string evidence;
        std::string surface;
        // The folder where a wrong write would show up. It differs from the evidence path where
        // that path leads elsewhere: the linked folder is watched at its target, and the relative
        // path at the place it would have below the checkout.
        fs::path watched;
    } cases[] = {
        {"runs itself", runs().string(), "host-observation", runs()},
        {"runs with a slash", runs().string() + "/", "host-observation", runs()},
        {"escaping", (runs() / "x" / ".." / ".." / ".." / "outside").string(), "host-observation", outside},
        {"relative", "runs/fine", "host-observation", fine},
        {"linked folder", (runs() / "link").string(), "host-observation", real},
        {"missing folder", (runs() / "missing").string(), "host-observation", runs() / "missing"},
        {"existing receipt", withReceipt.string(), "host-observation", withReceipt},
        {"existing picture", withPicture.string(), "host-observation", withPicture},
        {"other surface", fine.string(), "product-ports", fine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Called directly and checked on the next line, so the write, if there were one, would
        // have to happen inside this call.
        place(c.evidence, c.surface)->writeEvidence();
        // The row that starts with a receipt is left out here, because the file is there from the
        // beginning. Its content is compared after the loop. The picture check below leaves out
        // its own row in the same way.
        EXPECT_FALSE(fs::exists(c.watched / "receipt.json") && c.watched != withReceipt);
        if (c.watched != withPicture) {
            EXPECT_FALSE(fs::exists(c.watched / "installed-surface.png"));
        }
    }
    // A missing folder must not be created on the way to the refusal.
    EXPECT_FALSE(fs::exists(runs() / "missing"));
    EXPECT_EQ(test::readFile(withReceipt / "receipt.json"), "{}");
    EXPECT_EQ(test::readFile(withPicture / "installed-surface.png"), "old picture");
    EXPECT_FALSE(fs::exists(withPicture / "receipt.json"));
    // Goes through the whole folder, so a half-written file under any other name would be noticed
    // too.
    for (const auto& entry : fs::directory_iterator(withPicture)) {
        EXPECT_EQ(entry.path().filename(), "installed-surface.png") << "no temporary left";
    }

    // The same probe placed at a good folder does write, so the refusals above are the checks.
    place(fine.string())->writeEvidence();
    EXPECT_TRUE(fs::exists(fine / "receipt.json"));
}

// Without a test data root, or once its window is gone before the delay, nothing is written.
TEST_F(EvidenceProbeTest, NoTestRootOrClosedWindowWritesNothing) {
    const fs::path folder = test::makeDirectory(runs() / "x");
    // Only testDataRoot is left unset. The folder exists and the surface matches the environment,
    // so the missing root is the one reason to refuse.
    InstalledSurfaceEvidenceProbe::Options options;
    options.checkoutRoot = checkout();
    options.environment = [folder] {
        return Environment{{"TAVRIX_TEST_SURFACE", "host-observation"},
                           {"TAVRIX_INSTALLED_SURFACE_EVIDENCE", folder.string()}};
    };
    QMainWindow window;
    auto* probe = new InstalledSurfaceEvidenceProbe("host-observation", options);
    // The window takes ownership of the probe, which is itself the content here. The window is a
    // local and frees it at the end of the test.
    window.setCentralWidget(probe);
    window.show();
    probe->writeEvidence();
    EXPECT_FALSE(fs::exists(folder / "installed-surface.png"));

    auto* closing = place(folder.string(), "host-observation", std::chrono::milliseconds(30));
    // Deleting the window takes the probe with it before its 30 ms are over. The 80 ms wait then
    // runs past the moment at which a surviving timer would have written.
    delete closing->window();
    QTest::qWait(80);
    EXPECT_FALSE(fs::exists(folder / "installed-surface.png"));
}

} // namespace
} // namespace tavrix::TestSurfaceTests
