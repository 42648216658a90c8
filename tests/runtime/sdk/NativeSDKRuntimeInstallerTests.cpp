// The SDK runtime installer: status and preview, confirmed install and rollback with a receipt
// before every pointer change, the start-up auto update, the ledger locks, durability under
// injected faults and kills, and the logical request API.
#include "SDKPacketFixture.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/sdk/NativeSDKRuntimeInstaller.hpp"
#include "runtime/sdk/NativeSDKRuntimeLedger.hpp"
#include "support/KillLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/TestSandbox.hpp"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using E = NativeSDKRuntimeInstallerError;
using Installer = NativeSDKRuntimeInstaller;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Every name under `folder` (recursively), relative to it.
std::vector<std::string> treeNames(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A lock wait on a clock that each pause moves forward: five seconds pass at once.
FileLock::Pacing instantPacing() {
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    return FileLock::Pacing{[now] { return *now; }, [now](std::chrono::milliseconds step) { *now += step; }};
}

class SDKInstallerTest : public test::SandboxTest {
  protected:
    fs::path dataRoot() const { return sandbox.work() / "data" / "Tavrix"; }
    fs::path runtime() const { return dataRoot() / "sdk-runtime"; }
    fs::path pointerFile() const { return runtime() / "current.json"; }
    fs::path ledgerFile() const { return runtime() / "receipts" / "install-events.jsonl"; }

    // A packet for `release` in its own folder.
    test::BuiltPacket packet(const std::string& release) {
        return test::writePacket(sandbox.work() / ("packet-" + release), release);
    }
    Installer installer(const test::BuiltPacket& shipped) const {
        return Installer(shipped.root, dataRoot(), Installer::Options{nullptr, instantPacing()});
    }
    NativeSDKRuntimePointer pointer() const {
        auto decoded = decodeSDKRuntimePointer(test::readFile(pointerFile()));
        EXPECT_TRUE(decoded);
        return decoded.value_or(NativeSDKRuntimePointer{});
    }
};

// A fresh root reports "not_installed" with the shipped digest; the auto update and an
// unconfirmed or mis-typed install make nothing.
TEST_F(SDKInstallerTest, FreshRootMakesNothing) {
    const auto shipped = packet("1");
    auto sdk = installer(shipped);
    const auto status = sdk.status();
    EXPECT_EQ(status.status, "not_installed");
    EXPECT_EQ(status.collectionSHA256, shipped.collection);
    EXPECT_FALSE(status.active);
    EXPECT_EQ(status.message, "SDK runtime requires explicit onboarding installation.");
    EXPECT_EQ(status.recoveryState, "not_installed");
    EXPECT_FALSE(status.error);

    const auto update = sdk.autoUpdateExistingInstall();
    EXPECT_EQ(update.status, "not_installed");
    EXPECT_EQ(update.autoUpdate, "no_action");
    EXPECT_EQ(update.message, "No SDK runtime is installed; automatic update did not create one.");
    EXPECT_FALSE(update.collectionSHA256);
    EXPECT_FALSE(fs::exists(sandbox.work() / "data"));

    EXPECT_THROW_CASE(sdk.install(shipped.collection, false), E::confirmationRequired);
    std::string upper = shipped.collection;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_THROW_CASE(sdk.install(upper, true), E::digestMismatch);
    EXPECT_FALSE(fs::exists(sandbox.work() / "data"));

    const auto preview = sdk.preview();
    EXPECT_EQ(preview.status, "preview_ready");
    EXPECT_EQ(preview.collectionSHA256, shipped.collection);
    EXPECT_EQ(preview.requiresExplicitUserConfirmation, true);
    EXPECT_EQ(preview.recoveryState, "not_installed");
}

// The first install makes 0700 folders, a 0444 version, one receipt and a 0600 pointer
// without "previous"; installing again changes no byte.
TEST_F(SDKInstallerTest, FirstInstallAndRepeat) {
    const auto shipped = packet("1");
    auto sdk = installer(shipped);
    const auto result = sdk.install(shipped.collection, true);
    EXPECT_EQ(result.status, "activated");
    EXPECT_EQ(result.message, "SDK runtime was activated locally.");
    EXPECT_FALSE(result.rollbackAvailable);
    EXPECT_EQ(result.receiptEvent, "install_activation_authorized");
    ASSERT_TRUE(result.transactionID);
    EXPECT_TRUE(std::regex_match(*result.transactionID,
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));

    for (const auto& folder : {runtime(), runtime() / "versions", runtime() / "receipts"}) {
        SCOPED_TRACE(folder.string());
        EXPECT_EQ(test::fileMode(folder), 0700u);
    }
    const fs::path version = runtime() / "versions" / shipped.collection;
    EXPECT_EQ(test::fileMode(version / "tavrix-sdk-runtime-manifest.json"), 0444u);
    for (const auto path : Installer::registryPaths)
        EXPECT_EQ(test::fileMode(version / std::string(path)), 0444u);
    EXPECT_EQ(test::fileMode(pointerFile()), 0600u);
    EXPECT_EQ(test::fileMode(ledgerFile()), 0600u);
    EXPECT_EQ(lines(test::readFile(ledgerFile())).size(), 1u);
    const std::string pointerText = test::readFile(pointerFile());
    EXPECT_EQ(pointerText.find("previous"), std::string::npos);
    const auto current = pointer();
    EXPECT_EQ(current.transactionID, *result.transactionID);
    EXPECT_EQ(current.authorization, "explicit_onboarding");
    EXPECT_EQ(current.active.versionRelpath, "versions/" + shipped.collection);
    EXPECT_TRUE(std::regex_match(current.updatedAt, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));

    const std::string ledgerBefore = test::readFile(ledgerFile());
    const auto again = sdk.install(shipped.collection, true);
    EXPECT_EQ(again.message, "SDK runtime is already active.");
    EXPECT_FALSE(again.transactionID);
    EXPECT_EQ(test::readFile(pointerFile()), pointerText);
    EXPECT_EQ(test::readFile(ledgerFile()), ledgerBefore);

    const auto status = sdk.status();
    EXPECT_EQ(status.status, "activated");
    EXPECT_EQ(status.message, "SDK runtime is active.");
    EXPECT_EQ(status.recoveryState, "ready");
    EXPECT_FALSE(status.rollbackAvailable);

    // The installed version's folders are the user's alone whatever the creation mask; its files
    // stay read-only.
    for (const mode_t mask : {mode_t{022}, mode_t{0}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        test::removeTree(sandbox.work() / "data");
        const mode_t previous = ::umask(mask);
        (void)installer(shipped).install(shipped.collection, true);
        ::umask(previous);
        EXPECT_EQ(test::fileMode(version), 0700u);
        int folders = 0;
        for (const auto& entry : fs::recursive_directory_iterator(version)) {
            SCOPED_TRACE(entry.path().string());
            if (entry.is_directory()) {
                ++folders;
                EXPECT_EQ(test::fileMode(entry.path()), 0700u);
            } else {
                EXPECT_EQ(test::fileMode(entry.path()), 0444u);
            }
        }
        EXPECT_GT(folders, 0);
    }
}

// A second packet becomes active with the first as previous; rollback swaps them and a
// second rollback swaps back, each adding one receipt.
TEST_F(SDKInstallerTest, SecondPacketAndRollback) {
    const auto first = packet("1");
    const auto second = packet("2");
    ASSERT_NE(first.collection, second.collection);
    (void)installer(first).install(first.collection, true);
    EXPECT_THROW_CASE(installer(first).rollback(true), E::noRollbackVersion);
    EXPECT_THROW_CASE(installer(first).rollback(false), E::confirmationRequired);

    const auto upgraded = installer(second).install(second.collection, true);
    EXPECT_TRUE(upgraded.rollbackAvailable);
    EXPECT_EQ(pointer().previous->collectionSHA256, first.collection);
    EXPECT_TRUE(fs::is_directory(runtime() / "versions" / first.collection));
    EXPECT_TRUE(fs::is_directory(runtime() / "versions" / second.collection));
    EXPECT_TRUE(installer(second).status().rollbackAvailable);

    const auto back = installer(second).rollback(true);
    EXPECT_EQ(back.status, "rollback_activated");
    EXPECT_EQ(back.collectionSHA256, first.collection);
    EXPECT_EQ(back.message, "SDK runtime was rolled back to the prior verified version.");
    EXPECT_EQ(back.receiptEvent, "rollback_activation_authorized");
    EXPECT_EQ(pointer().active.collectionSHA256, first.collection);
    EXPECT_EQ(pointer().authorization, "explicit_user_rollback");
    EXPECT_EQ(installer(second).status().status, "activated");

    const auto forth = installer(second).rollback(true);
    EXPECT_EQ(forth.collectionSHA256, second.collection);
    EXPECT_EQ(pointer().active.collectionSHA256, second.collection);
    EXPECT_EQ(pointer().previous->collectionSHA256, first.collection);
    EXPECT_EQ(lines(test::readFile(ledgerFile())).size(), 4u);

    // Installing the earlier packet again reuses its version folder.
    const auto reused = installer(first).install(first.collection, true);
    EXPECT_EQ(reused.status, "activated");
    EXPECT_EQ(pointer().active.collectionSHA256, first.collection);
    int versions = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(runtime() / "versions"))
        ++versions;
    EXPECT_EQ(versions, 2);
}

// Rollback on a fresh root makes the store folders and then finds no pointer.
TEST_F(SDKInstallerTest, RollbackOnFreshRoot) {
    const auto shipped = packet("1");
    EXPECT_THROW_CASE(installer(shipped).rollback(true), E::pointerMissing);
    EXPECT_TRUE(fs::is_directory(runtime() / "versions"));
    EXPECT_TRUE(fs::is_directory(runtime() / "receipts"));
    EXPECT_EQ(test::fileMode(runtime()), 0700u);
    EXPECT_FALSE(fs::exists(pointerFile()));
    EXPECT_FALSE(fs::exists(ledgerFile()));
}

// One undecodable ledger line blocks every activation and rollback before anything is written;
// a ledger without its last line feed gets one before the new line.
TEST_F(SDKInstallerTest, LedgerLinesGuardEveryChange) {
    const auto first = packet("1");
    const auto second = packet("2");
    const auto third = packet("3");
    (void)installer(first).install(first.collection, true);
    (void)installer(second).install(second.collection, true);
    const std::string good = test::readFile(ledgerFile());

    test::writeFile(ledgerFile(), good + "{\"schema\":\"broken\"}\n");
    const std::string pointerBefore = test::readFile(pointerFile());
    EXPECT_THROW_CASE(installer(third).install(third.collection, true), E::invalidReceipt);
    EXPECT_THROW_CASE(installer(third).rollback(true), E::invalidReceipt);
    EXPECT_EQ(test::readFile(pointerFile()), pointerBefore);

    test::writeFile(ledgerFile(), good.substr(0, good.size() - 1));
    (void)installer(third).install(third.collection, true);
    const auto after = lines(test::readFile(ledgerFile()));
    ASSERT_EQ(after.size(), 3u);
    for (const auto& line : after)
        EXPECT_TRUE(decodeSDKRuntimeReceipt(line)) << line;
    EXPECT_EQ(installer(third).status().status, "activated");
}

// At start-up the same packet is left alone; a deleted version folder fails closed and
// touches nothing; a status with a broken shipped packet still reports the active version.
TEST_F(SDKInstallerTest, StartupOutcomes) {
    const auto shipped = packet("1");
    (void)installer(shipped).install(shipped.collection, true);
    const auto ledger = test::readFile(ledgerFile());

    const auto same = installer(shipped).autoUpdateExistingInstall();
    EXPECT_EQ(same.status, "activated");
    EXPECT_EQ(same.autoUpdate, "no_action");
    EXPECT_EQ(same.message, "SDK runtime already matches this Tavrix release.");
    EXPECT_EQ(test::readFile(ledgerFile()), ledger);

    const auto broken = test::writePacket(sandbox.work() / "broken", "1", [](nlohmann::json& m) { m["schema"] = "x"; });
    const auto damaged = Installer(broken.root, dataRoot()).status();
    EXPECT_EQ(damaged.status, "activated");
    EXPECT_EQ(damaged.collectionSHA256, shipped.collection);
    EXPECT_EQ(damaged.error, "invalidManifest");

    fs::permissions(runtime() / "versions" / shipped.collection, fs::perms::owner_all);
    test::removeTree(runtime() / "versions" / shipped.collection);
    const auto before = treeNames(runtime());
    const auto status = installer(shipped).status();
    EXPECT_EQ(status.status, "failed_active_state_uncertain");
    EXPECT_EQ(status.recoveryState, "active_state_invalid");
    EXPECT_TRUE(status.error);
    const auto update = installer(shipped).autoUpdateExistingInstall();
    EXPECT_EQ(update.status, "failed_active_state_uncertain");
    EXPECT_EQ(update.autoUpdate, "fail_closed");
    EXPECT_EQ(update.message,
              "The existing SDK runtime is invalid; automatic update stopped without selecting fallback authority.");
    EXPECT_EQ(treeNames(runtime()), before);
    EXPECT_EQ(test::readFile(ledgerFile()), ledger);
    const auto preview = installer(shipped).preview();
    EXPECT_EQ(preview.status, "preview_ready");
    EXPECT_EQ(preview.recoveryState, "active_state_invalid");
}

// A newer shipped packet is carried forward at start-up with the update authorization.
TEST_F(SDKInstallerTest, StartupCarriesAnInstallForward) {
    const auto first = packet("1");
    const auto second = packet("2");
    (void)installer(first).install(first.collection, true);
    const auto update = installer(second).autoUpdateExistingInstall();
    EXPECT_EQ(update.status, "activated");
    EXPECT_EQ(update.autoUpdate, "activated");
    EXPECT_EQ(update.collectionSHA256, second.collection);
    EXPECT_EQ(update.receiptEvent, "sdk_update_activation_authorized");
    EXPECT_EQ(pointer().authorization, "same_trust_signed_app_update");
    EXPECT_TRUE(update.rollbackAvailable);
}

// While another process holds the pointer's lock, the start-up update keeps the prior
// version and reports the timeout in a sentence, and an install or rollback is refused as
// ledgerLockTimeout with that sentence; the in-process lock is free again afterwards.
TEST_F(SDKInstallerTest, StartupUpdateKeepsPriorOnLockTimeout) {
    const auto first = packet("1");
    const auto second = packet("2");
    (void)installer(first).install(first.collection, true);

    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const fs::path lockFile = runtime() / "current.json.lock";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(release[1]);
        ::close(ready[0]);
        const int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
        char byte = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');

    const auto update = installer(second).autoUpdateExistingInstall();
    EXPECT_EQ(update.status, "failed_preserved_previous");
    EXPECT_EQ(update.autoUpdate, "preserved");
    EXPECT_TRUE(update.active);
    EXPECT_EQ(update.collectionSHA256, first.collection);
    EXPECT_EQ(update.error, std::string(NativeSDKRuntimeLedger::lockTimeoutText));
    EXPECT_EQ(update.message, "The prior SDK runtime remains active because the bundled update transaction failed.");
    EXPECT_EQ(pointer().active.collectionSHA256, first.collection);
    EXPECT_THROW_MESSAGE(installer(second).install(second.collection, true), E::ledgerLockTimeout,
                         std::string(NativeSDKRuntimeLedger::lockTimeoutText));
    EXPECT_THROW_MESSAGE(installer(second).rollback(true), E::ledgerLockTimeout,
                         std::string(NativeSDKRuntimeLedger::lockTimeoutText));
    EXPECT_EQ(pointer().active.collectionSHA256, first.collection);

    ::close(release[1]);
    ::close(ready[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(installer(second).autoUpdateExistingInstall().autoUpdate, "activated");
}

// A lock file linked to a file is refused by name, a dangling link fails to lock, and a lock
// file made with a looser mode is tightened to 0600.
TEST_F(SDKInstallerTest, LockFileChecks) {
    const auto first = packet("1");
    const auto second = packet("2");
    (void)installer(first).install(first.collection, true);
    const fs::path lockFile = runtime() / "current.json.lock";
    EXPECT_EQ(test::fileMode(lockFile), 0600u);
    EXPECT_EQ(test::fileMode(ledgerFile().string() + ".lock"), 0600u);

    fs::remove(lockFile);
    test::writeFile(sandbox.work() / "target", "");
    fs::create_symlink(sandbox.work() / "target", lockFile);
    EXPECT_THROW_MESSAGE(installer(second).install(second.collection, true), E::symlinkRejected,
                         "symlinkRejected(\"SDK runtime stable ledger lock\")");
    fs::remove(lockFile);
    fs::create_symlink(sandbox.work() / "nowhere", lockFile);
    EXPECT_THROW_CASE(installer(second).install(second.collection, true), E::ledgerLockFailure);
    EXPECT_EQ(pointer().active.collectionSHA256, first.collection);

    fs::remove(lockFile);
    test::writeFile(lockFile, "", 0644);
    (void)installer(second).install(second.collection, true);
    EXPECT_EQ(test::fileMode(lockFile), 0600u);
}

// Pointer rules: another schema, a version path that does not match its digest, a link in
// place of the pointer; each makes the state invalid with its error text.
TEST_F(SDKInstallerTest, PointerRules) {
    const auto shipped = packet("1");
    (void)installer(shipped).install(shipped.collection, true);
    const std::string good = test::readFile(pointerFile());
    auto current = pointer();

    struct Case {
        const char* label;
        std::function<void()> damage;
        std::string error;
    };
    const std::vector<Case> cases{
        {"other schema",
         [&] {
             auto changed = current;
             changed.schema = "tavrix.sdk_runtime_current.v2";
             test::writeFile(pointerFile(), encodeJSON(changed));
         },
         "invalidPointer"},
        {"version path of another digest",
         [&] {
             auto changed = current;
             changed.active.versionRelpath = "versions/" + std::string(64, 'f');
             test::writeFile(pointerFile(), encodeJSON(changed));
         },
         "invalidPointer"},
        {"pointer a link",
         [&] {
             test::writeFile(sandbox.work() / "pointer-copy", good);
             fs::remove(pointerFile());
             fs::create_symlink(sandbox.work() / "pointer-copy", pointerFile());
         },
         "symlinkRejected(\"SDK runtime current pointer\")"},
        {"receipt of another transaction",
         [&] {
             auto changed = current;
             changed.transactionID = "00000000-0000-4000-8000-000000000000";
             test::writeFile(pointerFile(), encodeJSON(changed));
         },
         "invalidReceipt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.damage();
        const auto status = installer(shipped).status();
        EXPECT_EQ(status.status, "failed_active_state_uncertain");
        EXPECT_EQ(status.error, c.error);
        fs::remove(pointerFile());
        test::writeFile(pointerFile(), good);
        EXPECT_EQ(installer(shipped).status().status, "activated");
    }
}

// A corrupted file in an existing version folder makes activation of that version fail and
// leaves the folder as it is; a stage left behind by an ended process disturbs nothing.
TEST_F(SDKInstallerTest, ExistingVersionsAreVerifiedNotRepaired) {
    const auto first = packet("1");
    const auto second = packet("2");
    (void)installer(first).install(first.collection, true);
    (void)installer(second).install(second.collection, true);
    const fs::path file = runtime() / "versions" / first.collection / "sdk" / "agents.json";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    test::writeFile(file, "{\"tampered\":true}", 0444);
    EXPECT_THROW_CASE(installer(first).install(first.collection, true), E::artifactDigestMismatch);
    EXPECT_EQ(test::readFile(file), "{\"tampered\":true}");
    EXPECT_FALSE(installer(second).status().rollbackAvailable);

    // Leftovers of an ended process: a stage and temporary files beside the pointer and ledger.
    // They go, unread, with the next transaction; a name no writer here gives stays.
    const auto third = packet("3");
    test::makeDirectory(runtime() / "versions" / (".staging-" + third.collection + "-leftover"));
    const fs::path pointerLeftover = runtime() / ".current.json.0F1E2D3C-4B5A-4697-8877-665544332211.tmp";
    const fs::path ledgerLeftover =
        runtime() / "receipts" / ".install-events.jsonl.00000000-0000-4000-8000-000000000000.tmp";
    const fs::path otherName = runtime() / ".current.json.leftover.tmp";
    test::writeFile(pointerLeftover, "{");
    test::writeFile(ledgerLeftover, "x");
    test::writeFile(otherName, "{");
    (void)installer(third).install(third.collection, true);
    EXPECT_FALSE(fs::exists(runtime() / "versions" / (".staging-" + third.collection + "-leftover")));
    EXPECT_FALSE(fs::exists(pointerLeftover));
    EXPECT_FALSE(fs::exists(ledgerLeftover));
    EXPECT_EQ(test::readFile(otherName), "{");
    EXPECT_EQ(installer(third).status().status, "activated");
    EXPECT_EQ(pointer().active.collectionSHA256, third.collection);
}

// The names under versions/, sorted.
std::vector<std::string> versionNames(const fs::path& runtime) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(runtime / "versions"))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A refused install keeps no version folder and no stage; the next install also removes what an
// ended process left: stages, and version folders that neither the pointer nor a receipt names.
// Versions a receipt names stay, also when the pointer no longer does.
TEST_F(SDKInstallerTest, RefusedInstallLeavesNoFolders) {
    const auto first = packet("1");
    const auto second = packet("2");
    const auto third = packet("3");
    (void)installer(first).install(first.collection, true);
    (void)installer(second).install(second.collection, true);
    (void)installer(first).install(first.collection, true);
    const std::string good = test::readFile(ledgerFile());

    // The ledger refuses the receipt after the version was moved into place.
    test::writeFile(ledgerFile(), good + "{\"schema\":\"broken\"}\n");
    EXPECT_THROW_CASE(installer(third).install(third.collection, true), E::invalidReceipt);
    std::vector<std::string> recorded{first.collection, second.collection};
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(versionNames(runtime()), recorded);

    // What a killed install leaves: a stage, and a version moved into place with no receipt.
    test::writeFile(ledgerFile(), good);
    test::makeDirectory(runtime() / "versions" /
                        (".staging-" + third.collection + "-00000000-0000-4000-8000-000000000000"));
    fs::copy(third.root, runtime() / "versions" / third.collection, fs::copy_options::recursive);
    const std::string unrecorded(64, 'a');
    fs::copy(third.root, runtime() / "versions" / unrecorded, fs::copy_options::recursive);
    test::makeDirectory(runtime() / "versions" / "kept-by-name");

    // Installing the active packet again changes no file but tidies the folder.
    EXPECT_EQ(installer(first).install(first.collection, true).message, "SDK runtime is already active.");
    EXPECT_EQ(test::readFile(ledgerFile()), good);
    std::vector<std::string> expected{first.collection, second.collection, "kept-by-name"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(versionNames(runtime()), expected);
    EXPECT_EQ(installer(first).status().status, "activated");
    EXPECT_TRUE(installer(first).status().rollbackAvailable);
}

// What is planted at the name of the pointer, the ledger or a lock file: a 3 GiB sparse file, a
// second hard link to an outside 0644 file, a link to an outside folder. Each is refused with
// the store's own error, before it is read in full or re-moded, and the outside file keeps its
// bytes, mode and owner.
TEST_F(SDKInstallerTest, PlantedFilesAreRefused) {
    const auto first = packet("1");
    const auto second = packet("2");
    (void)installer(first).install(first.collection, true);
    const fs::path baseline = sandbox.work() / "baseline";
    fs::copy(sandbox.work() / "data", baseline, fs::copy_options::recursive);

    const fs::path outsideFile = sandbox.work() / "outside" / "file.json";
    const fs::path outsideFolder = sandbox.work() / "outside" / "folder";
    const std::string outsideBytes = "{\"outside\":true}";
    enum class Plant { sparse, hardLink, folderLink };
    struct Target {
        const char* label;
        fs::path path;
        bool readByStatus; // the lock files are taken only by changes
        std::string sparse, hardLink, folderLink;
    };
    const std::string pointerLabel = "\"SDK runtime current pointer\")";
    const std::string ledgerLabel = "\"SDK runtime install receipts\")";
    const std::string lockFailure(NativeSDKRuntimeLedger::lockFailureText);
    const std::vector<Target> targets{
        {"pointer", pointerFile(), true, "invalidPointer", "invalidFilesystemEntry(" + pointerLabel,
         "symlinkRejected(" + pointerLabel},
        {"ledger", ledgerFile(), true, "invalidReceipt", "invalidFilesystemEntry(" + ledgerLabel,
         "symlinkRejected(" + ledgerLabel},
        {"pointer lock", runtime() / "current.json.lock", false, lockFailure, lockFailure,
         "symlinkRejected(\"SDK runtime stable ledger lock\")"},
        {"ledger lock", ledgerFile().string() + ".lock", false, lockFailure, lockFailure,
         "symlinkRejected(\"SDK runtime stable ledger lock\")"},
    };
    for (const auto& target : targets) {
        for (const Plant plant : {Plant::sparse, Plant::hardLink, Plant::folderLink}) {
            const std::string& expected = plant == Plant::sparse     ? target.sparse
                                          : plant == Plant::hardLink ? target.hardLink
                                                                     : target.folderLink;
            SCOPED_TRACE(std::string(target.label) + ": " + expected);
            test::removeTree(sandbox.work() / "data");
            fs::copy(baseline, sandbox.work() / "data", fs::copy_options::recursive);
            test::removeTree(sandbox.work() / "outside");
            test::writeFile(outsideFile, outsideBytes, 0644);
            test::writeFile(outsideFolder / "current.json", outsideBytes, 0644);
            fs::remove(target.path);
            switch (plant) {
            case Plant::sparse:
                test::writeFile(target.path, "", 0600);
                fs::resize_file(target.path, std::uintmax_t{3} << 30);
                break;
            case Plant::hardLink:
                fs::create_hard_link(outsideFile, target.path);
                break;
            case Plant::folderLink:
                fs::create_directory_symlink(outsideFolder, target.path);
                break;
            }
            const std::string pointerBefore = test::readFile(baseline / "Tavrix" / "sdk-runtime" / "current.json");

            if (target.readByStatus) {
                const auto status = installer(second).status();
                EXPECT_EQ(status.status, "failed_active_state_uncertain");
                EXPECT_EQ(status.error, expected);
                EXPECT_EQ(installer(second).autoUpdateExistingInstall().autoUpdate, "fail_closed");
            }
            try {
                (void)installer(second).install(second.collection, true);
                ADD_FAILURE() << "the install went through";
            } catch (const NativeSDKRuntimeError& error) {
                EXPECT_EQ(std::string(error.what()), expected);
            }
            if (target.path != pointerFile()) {
                EXPECT_EQ(test::readFile(pointerFile()), pointerBefore);
            }
            EXPECT_FALSE(fs::exists(runtime() / "versions" / second.collection));

            struct stat outside {};
            ASSERT_EQ(::stat(outsideFile.c_str(), &outside), 0);
            EXPECT_EQ(test::readFile(outsideFile), outsideBytes);
            EXPECT_EQ(outside.st_mode & 07777, 0644u);
            EXPECT_EQ(outside.st_uid, ::geteuid());
            EXPECT_EQ(test::readFile(outsideFolder / "current.json"), outsideBytes);
            EXPECT_EQ(treeNames(outsideFolder), std::vector<std::string>{"current.json"});
        }
    }
}

// What an interrupted activation or rollback leaves: the old or the new pointer, ledger lines
// that all decode, no temporary file and no stage.
void expectConsistentStore(const fs::path& runtime, const std::string& oldDigest, const std::string& newDigest) {
    const auto text = test::readFile(runtime / "current.json");
    const auto current = decodeSDKRuntimePointer(text);
    ASSERT_TRUE(current) << text;
    EXPECT_TRUE(current->active.collectionSHA256 == oldDigest || current->active.collectionSHA256 == newDigest);
    std::optional<NativeSDKRuntimeReceipt> last;
    for (const auto& line : lines(test::readFile(runtime / "receipts" / "install-events.jsonl"))) {
        last = decodeSDKRuntimeReceipt(line);
        EXPECT_TRUE(last) << line;
    }
    // The last receipt is the pointer's own: no receipt records an activation the pointer does
    // not show, and a version only such a receipt would name is gone.
    ASSERT_TRUE(last);
    EXPECT_EQ(last->transactionID, current->transactionID);
    EXPECT_EQ(last->active, current->active);
    const bool newKnown = current->active.collectionSHA256 == newDigest ||
                          (current->previous && current->previous->collectionSHA256 == newDigest);
    EXPECT_EQ(fs::exists(runtime / "versions" / newDigest), newKnown);
    for (const auto& name : treeNames(runtime)) {
        EXPECT_FALSE(name.ends_with(".tmp")) << name;
        EXPECT_EQ(name.find(".staging-"), std::string::npos) << name;
    }
}

// Each system call of an activation and of a rollback failing in turn leaves a consistent
// store (the pointer, the last receipt and the version folders agree, also when the pointer
// write fails after its receipt), and the status then reads it as active. An install that
// fails, with an input/output error or a full disk, says so with the installer's own error and
// a sentence, never the platform's error or an unsafe file; wherever the new version is active
// after the failure (its pointer renamed into place, the folder's flush failed), the error is
// writtenUnconfirmed, and the start-up update answers the new version as active.
class SDKInstallFaults : public SDKInstallerTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(SDKInstallFaults, FailingCallsLeaveAConsistentStore) {
    if (test::leftOutWithoutFaultHook()) return;
    const auto first = packet("1");
    const auto second = packet("2");
    const auto newActive = [&] {
        const auto status = installer(second).status();
        return status.status == "activated" && status.collectionSHA256 == second.collection;
    };
    // Checks what an install threw, once its store is back as the fault left it.
    const auto installFailure = [&](const std::exception* thrown) {
        const auto* error = dynamic_cast<const NativeSDKRuntimeError*>(thrown);
        ASSERT_NE(error, nullptr) << "not the installer's own error: " << thrown->what();
        EXPECT_NE(std::string(error->what()), error->caseName()) << "a failure without its sentence";
        EXPECT_NE(error->code(), E::symlinkRejected) << error->what();
        EXPECT_NE(error->code(), E::invalidFilesystemEntry) << error->what();
        EXPECT_EQ(std::string(error->what()).find(sandbox.work().string()), std::string::npos) << error->what();
        EXPECT_EQ(error->code() == E::writtenUnconfirmed, newActive()) << error->what();
    };
    struct Scenario {
        std::string label;
        int errorNumber;
        std::function<void()> run;
        std::function<void(const std::exception*)> afterFault; // what was thrown, or null
    };
    std::optional<NativeSDKRuntimeInstallResult> updated;
    const std::vector<Scenario> scenarios{
        {"activation", EIO, [&] { (void)installer(second).install(second.collection, true); },
         [&](const std::exception* thrown) {
             if (thrown) installFailure(thrown);
         }},
        {"activation on a full disk", ENOSPC, [&] { (void)installer(second).install(second.collection, true); },
         [&](const std::exception* thrown) {
             if (thrown) installFailure(thrown);
         }},
        {"start-up update", EIO, [&] { updated = installer(second).autoUpdateExistingInstall(); },
         [&](const std::exception* thrown) {
             EXPECT_EQ(thrown, nullptr);
             ASSERT_TRUE(updated);
             // Otherwise it kept the old version, or could not read the store before it began.
             if (newActive()) {
                 EXPECT_EQ(updated->status, "activated");
                 EXPECT_TRUE(updated->active);
                 EXPECT_EQ(updated->collectionSHA256, second.collection);
             } else {
                 EXPECT_NE(updated->status, "activated");
             }
         }},
        {"rollback", EIO, [&] { (void)installer(second).rollback(true); }, [](const std::exception*) {}},
    };
    // Each run starts from a copy of the prepared store instead of installing it again.
    const fs::path baseline = sandbox.work() / "baseline";
    for (const auto& scenario : scenarios) {
        if (scenario.label != GetParam()) continue;
        SCOPED_TRACE(scenario.label);
        test::removeTree(sandbox.work() / "data");
        (void)installer(first).install(first.collection, true);
        if (scenario.label == "rollback") (void)installer(second).install(second.collection, true);
        test::removeTree(baseline);
        fs::copy(sandbox.work() / "data", baseline, fs::copy_options::recursive);
        bool sawUnconfirmed = false;
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(nth);
            test::removeTree(sandbox.work() / "data");
            fs::copy(baseline, sandbox.work() / "data", fs::copy_options::recursive);
            bool fired = false;
            std::exception_ptr thrown;
            {
                const fault::Scope scope(nth, scenario.errorNumber);
                try {
                    scenario.run();
                } catch (const std::exception&) {
                    thrown = std::current_exception();
                }
                fired = fault::fired();
            }
            expectConsistentStore(runtime(), first.collection, second.collection);
            if (!fired) {
                EXPECT_FALSE(thrown);
                EXPECT_EQ(installer(second).status().status, "activated");
                break;
            }
            if (thrown) {
                try {
                    std::rethrow_exception(thrown);
                } catch (const std::exception& error) {
                    scenario.afterFault(&error);
                    const auto* typed = dynamic_cast<const NativeSDKRuntimeError*>(&error);
                    sawUnconfirmed = sawUnconfirmed || (typed && typed->code() == E::writtenUnconfirmed);
                }
            } else {
                scenario.afterFault(nullptr);
            }
        }
        if (scenario.label.starts_with("activation")) {
            EXPECT_TRUE(sawUnconfirmed);
        }
    }
}
// One scenario a test, so that ctest runs them side by side.
INSTANTIATE_TEST_SUITE_P(Part, SDKInstallFaults,
                         ::testing::Values("activation", "activation on a full disk", "start-up update", "rollback"));

// A writer killed at any system call leaves the old or the new pointer, and after the next
// transaction the last receipt is the pointer's own (no receipt of an activation that never
// happened stays).
TEST_F(SDKInstallerTest, KilledActivationLeavesOldOrNewPointer) {
    const auto first = packet("1");
    const auto second = packet("2");
    const fs::path baseline = sandbox.work() / "baseline";
    (void)installer(first).install(first.collection, true);
    fs::copy(sandbox.work() / "data", baseline, fs::copy_options::recursive);
    (void)test::forEachKilledCall(
        [&] {
            test::removeTree(sandbox.work() / "data");
            fs::copy(baseline, sandbox.work() / "data", fs::copy_options::recursive);
        },
        [&] { (void)installer(second).install(second.collection, true); },
        [&] {
            const auto current = decodeSDKRuntimePointer(test::readFile(pointerFile()));
            ASSERT_TRUE(current);
            EXPECT_TRUE(current->active.collectionSHA256 == first.collection ||
                        current->active.collectionSHA256 == second.collection);
            for (const auto& line : lines(test::readFile(ledgerFile())))
                EXPECT_TRUE(decodeSDKRuntimeReceipt(line));
            // The next transaction (here the install of what is active, which changes nothing
            // else) takes back a receipt whose pointer was never written: the last receipt is
            // the pointer's own.
            const auto& active = current->active.collectionSHA256 == first.collection ? first : second;
            EXPECT_EQ(installer(active).install(active.collection, true).status, "activated");
            const auto receipts = lines(test::readFile(ledgerFile()));
            ASSERT_FALSE(receipts.empty());
            const auto last = decodeSDKRuntimeReceipt(receipts.back());
            ASSERT_TRUE(last);
            EXPECT_EQ(last->active.collectionSHA256, pointer().active.collectionSHA256);
            EXPECT_EQ(last->transactionID, pointer().transactionID);
            EXPECT_EQ(receipts.size(), current->active.collectionSHA256 == first.collection ? 1u : 2u);
        });
    EXPECT_EQ(installer(second).status().status, "activated");
}

// A transaction killed at any system call, then the start-up check with the packet that is
// active (an update that has nothing to carry forward): the receipts and the pointer agree, and no
// temporary, stage or unrecorded version stays. Activation and rollback run as parts of their own.
class SDKStartupAfterKill : public SDKInstallerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SDKStartupAfterKill, ReceiptsAndPointerAgree) {
    const bool rollback = std::string(GetParam()) == "rollback";
    const auto first = packet("1");
    const auto second = packet("2");
    const fs::path baseline = sandbox.work() / "baseline";
    (void)installer(first).install(first.collection, true);
    if (rollback) (void)installer(second).install(second.collection, true);
    fs::copy(sandbox.work() / "data", baseline, fs::copy_options::recursive);
    const int kills = test::forEachKilledCall(
        [&] {
            test::removeTree(sandbox.work() / "data");
            fs::copy(baseline, sandbox.work() / "data", fs::copy_options::recursive);
        },
        [&] {
            if (rollback) {
                (void)installer(second).rollback(true);
            } else {
                (void)installer(second).install(second.collection, true);
            }
        },
        [&] {
            const auto shown = decodeSDKRuntimePointer(test::readFile(pointerFile()));
            ASSERT_TRUE(shown);
            const auto& active = shown->active.collectionSHA256 == first.collection ? first : second;
            const auto update = installer(active).autoUpdateExistingInstall();
            EXPECT_EQ(update.status, "activated");
            EXPECT_EQ(update.autoUpdate, "no_action");
            expectConsistentStore(runtime(), first.collection, second.collection);
        });
    if (!test::leftOutWithoutFaultHook()) {
        EXPECT_GT(kills, 10);
    }
}

INSTANTIATE_TEST_SUITE_P(Part, SDKStartupAfterKill, ::testing::Values("activation", "rollback"));

// The logical API refuses inputs an operation does not take (presence counts, not value)
// and restates results as evidence.
TEST_F(SDKInstallerTest, LogicalRequests) {
    using Op = NativeSDKRuntimeOperation;
    using Request = NativeSDKRuntimeLogicalRequest;
    const auto shipped = packet("1");
    auto sdk = installer(shipped);
    struct Refused {
        const char* label;
        Request request;
        E expected;
    };
    Request wrongSchema(Op::status);
    wrongSchema.schema = "tavrix.native_sdk_runtime.v2";
    const std::vector<Refused> refused{
        {"wrong schema", wrongSchema, E::invalidLogicalRequest},
        {"status with startup_internal false", Request(Op::status, std::nullopt, std::nullopt, false),
         E::invalidLogicalRequest},
        {"install without digest", Request(Op::install, std::nullopt, true), E::invalidLogicalRequest},
        {"install not confirmed", Request(Op::install, shipped.collection, false), E::confirmationRequired},
        {"install with startup flag", Request(Op::install, shipped.collection, true, true), E::invalidLogicalRequest},
        {"rollback without confirmation", Request(Op::rollback), E::invalidLogicalRequest},
        {"rollback with digest", Request(Op::rollback, shipped.collection, true), E::invalidLogicalRequest},
        {"auto update false", Request(Op::autoUpdate, std::nullopt, std::nullopt, false), E::invalidLogicalRequest},
        {"auto update absent", Request(Op::autoUpdate), E::invalidLogicalRequest},
        {"preview with confirmation", Request(Op::preview, std::nullopt, true), E::invalidLogicalRequest},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.label);
        EXPECT_THROW_CASE((void)sdk.request(r.request), r.expected);
    }
    EXPECT_FALSE(fs::exists(sandbox.work() / "data"));

    const auto installed = sdk.request(Request(Op::install, shipped.collection, true));
    EXPECT_EQ(installed.operation, Op::install);
    EXPECT_EQ(installed.status, "activated");
    ASSERT_TRUE(installed.packet);
    EXPECT_EQ(installed.packet->collectionSHA256, shipped.collection);
    ASSERT_TRUE(installed.activePointer);
    EXPECT_TRUE(installed.activePointer->atomic);
    EXPECT_EQ(installed.activePointer->receiptTransactionID, pointer().transactionID);
    ASSERT_TRUE(installed.receipt);
    EXPECT_TRUE(installed.receipt->recordedBeforePointer);
    EXPECT_EQ(installed.receipt->event, "install_activation_authorized");
    EXPECT_EQ(installed.receipt->transactionID, pointer().transactionID);

    const auto status = sdk.request(Request(Op::status));
    EXPECT_EQ(status.status, "activated");
    EXPECT_TRUE(status.packet);
    EXPECT_FALSE(status.activePointer);
    EXPECT_FALSE(status.receipt);
    EXPECT_NE(encodeJSON(status).find("\"active_pointer\":null"), std::string::npos);
    EXPECT_EQ(encodeJSON(status).find("\"receipt\""), std::string::npos);

    const auto update = sdk.request(Request(Op::autoUpdate, std::nullopt, std::nullopt, true));
    EXPECT_EQ(update.autoUpdate, "no_action");
    const auto preview = sdk.request(Request(Op::preview));
    EXPECT_EQ(preview.requiresExplicitUserConfirmation, true);
}

// Without a packet folder the shipped packet is looked up beside the runtime's bundle; a
// data root that is not given defaults to the user's own, not the test root.
TEST_F(SDKInstallerTest, DefaultRoots) {
    const Installer defaults;
    EXPECT_EQ(defaults.dataRoot(), NativeRuntimeDataRoot::userTavrixRoot());
    EXPECT_NE(defaults.dataRoot(), sandbox.dataRoot());
    EXPECT_FALSE(defaults.packetRoot());
    const auto located = NativeSDKPacket::shippedPacketRoot();
    ASSERT_TRUE(located);
    EXPECT_EQ(located->filename(), "sdk");
}

} // namespace
} // namespace tavrix
