// The runtime client's SDK start-up calls over a real installer and the shipped packet, and the
// start-up controller's readiness read through them.
#include "app/monitor/TavrixRuntimeClient.hpp"
#include "app/shell/NativeAppRuntimeController.hpp"
#include "app/shell/NativeSessionContinuityRuntimeAdapter.hpp"
#include "app/shell/TavrixSessionContinuityController.hpp"
#include "runtime/sdk/NativeSDKRuntimeInstaller.hpp"
#include "support/TestSandbox.hpp"

#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace tavrix::TavrixRuntimeClientTests {
namespace {

namespace fs = std::filesystem;
using State = ShellBootstrapState;

class TavrixRuntimeClientTest : public test::SandboxTest {
  protected:
    fs::path sdkDataRoot() const { return sandbox.work() / "sdk-data"; }
    std::shared_ptr<NativeSDKRuntimeInstaller> installer() const {
        return std::make_shared<NativeSDKRuntimeInstaller>(std::nullopt, sdkDataRoot());
    }
    void installShipped() const {
        auto sdk = installer();
        (void)sdk->install(*sdk->preview().collectionSHA256, true);
    }
    // Runs a start-up over the client and the real session runtime in the sandbox; the final
    // state and whether the readiness said the SDK authority was verified.
    std::pair<State, bool> startUp(const std::shared_ptr<TavrixClient>& client) const {
        auto adapter = std::make_shared<NativeSessionContinuityRuntimeAdapter>(sandbox.work() / "session-data");
        TavrixSessionContinuityController::Options options;
        options.runtime = adapter;
        options.log = [](const std::string&) {};
        auto session = std::make_shared<TavrixSessionContinuityController>(std::move(options));
        bool verified = false;
        auto steps = NativeAppRuntimeController::defaultSteps(client, session, {});
        auto bootstrap = steps.bootstrapReadiness;
        steps.bootstrapReadiness = [&verified, bootstrap](const ShellBootstrapReadiness& readiness,
                                                          NativeAppRuntimeController::BootstrapDone done) {
            verified = readiness.sdk_authority_verified;
            bootstrap(readiness, std::move(done));
        };
        NativeAppRuntimeController controller(std::move(steps));
        controller.start();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return controller.state() != State::cold_start && controller.state() != State::checking; }, 20000));
        return {controller.state(), verified};
    }
};

// An installed SDK is read as verified authority and start-up ends ready; a fresh root is
// unverified and start-up shows onboarding (degraded).
TEST_F(TavrixRuntimeClientTest, StartupReadsTheInstalledSDK) {
    installShipped();
    const auto [installedState, installedVerified] = startUp(std::make_shared<TavrixRuntimeClient>(installer()));
    EXPECT_TRUE(installedVerified);
    EXPECT_EQ(installedState, State::ready);

    test::removeTree(sdkDataRoot());
    const auto [freshState, freshVerified] = startUp(std::make_shared<TavrixRuntimeClient>(installer()));
    EXPECT_FALSE(freshVerified);
    EXPECT_EQ(freshState, State::degraded);
    EXPECT_FALSE(fs::exists(sdkDataRoot()));
}

// The start-up auto update runs once per client; later calls return its first outcome, and
// the status maps the installer's status and active flag.
TEST_F(TavrixRuntimeClientTest, AutoUpdateRunsOnce) {
    TavrixRuntimeClient client(installer());
    EXPECT_FALSE(client.lastSDKStartupAutoUpdate());
    const auto first = client.runSDKRuntimeStartupAutoUpdate();
    EXPECT_EQ(first.status, "not_installed");
    EXPECT_EQ(first.active, false);
    EXPECT_EQ(client.lastSDKStartupAutoUpdate()->auto_update, "no_action");

    installShipped();
    EXPECT_EQ(client.runSDKRuntimeStartupAutoUpdate().status, "not_installed");
    const auto status = client.sdkRuntimeStatus();
    EXPECT_EQ(status.status, "activated");
    EXPECT_EQ(status.active, true);
    EXPECT_EQ(TavrixRuntimeClient(installer()).runSDKRuntimeStartupAutoUpdate().status, "activated");
}

// The shipped start-up steps see the installed command-line agents: with a fake codex and claude
// on PATH and an installed SDK, the readiness says a provider was detected and the ready detail
// names both hosts, capitalised, in row order.
TEST_F(TavrixRuntimeClientTest, ShippedStepsNameTheInstalledHosts) {
    installShipped();
    const auto bin = sandbox.work() / "bin";
    for (const char* name : {"codex", "claude"})
        test::writeFile(bin / name, "#!/bin/sh\nexit 0\n", 0700);
    const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);

    auto adapter = std::make_shared<NativeSessionContinuityRuntimeAdapter>(sandbox.work() / "session-data");
    TavrixSessionContinuityController::Options options;
    options.runtime = adapter;
    options.log = [](const std::string&) {};
    auto session = std::make_shared<TavrixSessionContinuityController>(std::move(options));
    std::optional<bool> detected;
    auto steps = NativeAppRuntimeController::defaultSteps(std::make_shared<TavrixRuntimeClient>(installer()), session,
                                                          &NativeAppRuntimeController::inspectInstalledHosts);
    auto bootstrap = steps.bootstrapReadiness;
    steps.bootstrapReadiness = [&detected, bootstrap](const ShellBootstrapReadiness& readiness,
                                                      NativeAppRuntimeController::BootstrapDone done) {
        detected = readiness.provider_detected;
        bootstrap(readiness, std::move(done));
    };
    NativeAppRuntimeController controller(std::move(steps));
    controller.start();
    const bool finished = QTest::qWaitFor(
        [&] { return controller.state() != State::cold_start && controller.state() != State::checking; }, 20000);
    ::setenv("PATH", oldPath.c_str(), 1);
    ASSERT_TRUE(finished);
    EXPECT_EQ(detected, true);
    EXPECT_EQ(controller.state(), State::ready);
    EXPECT_EQ(controller.detail(),
              QStringLiteral("로컬 앱 상태를 확인했습니다. AI 호스트(Codex, Claude) 설치를 감지했으며 "
                             "인증·실제 연결은 미확인입니다."));
}

} // namespace
} // namespace tavrix::TavrixRuntimeClientTests
