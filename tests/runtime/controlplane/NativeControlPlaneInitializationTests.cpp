// The operating contract of the product folder and its broker folders.
#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/controlplane/NativeControlPlaneInitialization.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "support/LeftOutRows.hpp"
#include "support/PlantedFiles.hpp"
#include "support/TestSandbox.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
namespace CP = NativeControlPlaneInitialization;
using CP::Failure;
using CP::Status;
using test::fileMode;
using test::makeDirectory;
using test::readFile;
using test::writeFile;

class ControlPlaneTest : public test::SandboxTest {
  protected:
    void SetUp() override { makeDirectory(parent()); }
    fs::path parent() const { return sandbox.work() / "share"; }
    fs::path root() const { return parent() / "Tavrix"; }
    CP::Receipt initialize(std::string_view mode = "connected") {
        const CP::Plan plan = CP::prepareBundled(root(), mode);
        return CP::apply(plan, plan.digest);
    }
    // Holds a lock on a folder through a second open file description.
    static std::optional<FileLock> holdLock(const fs::path& folder, FileLock::Mode mode) {
        return FileLock::tryLock(UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), mode);
    }
    std::vector<std::string> treeEntries() const {
        std::vector<std::string> entries;
        if (fs::exists(root())) {
            for (const auto& entry : fs::recursive_directory_iterator(root())) {
                entries.push_back(fs::relative(entry.path(), root()).string());
            }
        }
        std::sort(entries.begin(), entries.end());
        return entries;
    }
};

// No product folder: not initialized, and a plan made then carries no root identity.
TEST_F(ControlPlaneTest, MissingRootIsNotInitialized) {
    const CP::Inspection inspection = CP::inspect(root());
    EXPECT_EQ(inspection.status, Status::notInitialized);
    EXPECT_TRUE(inspection.canInitialize());
    EXPECT_TRUE(inspection.presentPaths.empty());
    EXPECT_EQ(inspection.hostReceipt, "not_collected");
    EXPECT_EQ(inspection.providerOutcome, "not_evaluated");
    const CP::Plan plan = CP::prepareBundled(root(), "keep_detached");
    EXPECT_FALSE(plan.rootIdentity);
    EXPECT_TRUE(isSha256Hex(plan.digest));
    const auto intent = nlohmann::json::parse(plan.intent);
    EXPECT_EQ(intent["plan_sha256"], plan.digest);
    EXPECT_EQ(intent["mode"], "keep_detached");
    EXPECT_EQ(intent.size(), 10u);
    EXPECT_EQ(nlohmann::json::parse(plan.activation)["mode"], "keep_detached");
    EXPECT_FALSE(fs::exists(root())); // prepare writes nothing
}

// Apply writes the three files 0600 and the broker folders, reads back, and inspect then matches.
TEST_F(ControlPlaneTest, ApplyInitializesOnce) {
    const CP::Plan plan = CP::prepareBundled(root(), "connected");
    const CP::Receipt receipt = CP::apply(plan, plan.digest);
    EXPECT_EQ(receipt.planSHA256, plan.digest);
    EXPECT_EQ(receipt.mode, "connected");
    EXPECT_TRUE(receipt.readbackVerified);
    EXPECT_FALSE(receipt.hostChanged);
    EXPECT_FALSE(receipt.providerDispatched);
    for (const std::string_view path : CP::policyPaths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(fileMode(root() / path), 0600u);
    }
    EXPECT_EQ(toBytes(readFile(root() / CP::activationPath)), plan.activation);
    EXPECT_EQ(toBytes(readFile(root() / CP::ownershipPath)), plan.ownership);
    for (const std::string_view folder :
         {"contracts", "state", "runs", "runs/host-receipts", "runs/host-receipts/session-bridge"}) {
        SCOPED_TRACE(folder);
        EXPECT_TRUE(fs::is_directory(root() / folder));
        EXPECT_EQ(fileMode(root() / folder), 0700u);
    }
    EXPECT_EQ(fileMode(root()), 0700u);

    const CP::Inspection inspection = CP::inspect(root());
    EXPECT_EQ(inspection.status, Status::validWithMatchingIntent);
    EXPECT_EQ(inspection.mode, "connected");
    EXPECT_TRUE(inspection.intentMatchesCurrentFiles);
    EXPECT_EQ(inspection.claimedPlanSHA256, plan.digest);
    EXPECT_FALSE(inspection.canInitialize());
    EXPECT_EQ(inspection.presentPaths.size(), 3u);

    // The same plan a second time changes nothing.
    const auto entries = treeEntries();
    EXPECT_THROW_CASE((void)CP::apply(plan, plan.digest), Failure::stalePlan);
    EXPECT_EQ(treeEntries(), entries);
}

// An empty product folder is not initialized; its plan carries the folder's identity and applies.
TEST_F(ControlPlaneTest, EmptyRootIsInitializable) {
    makeDirectory(root());
    EXPECT_EQ(CP::inspect(root()).status, Status::notInitialized);
    const CP::Plan plan = CP::prepareBundled(root(), "keep_detached");
    ASSERT_TRUE(plan.rootIdentity);
    EXPECT_NO_THROW((void)CP::apply(plan, plan.digest));
    EXPECT_EQ(CP::inspect(root()).status, Status::validWithMatchingIntent);
    EXPECT_THROW_CASE((void)CP::apply(plan, plan.digest), Failure::existingPolicy);
}

// The approval must be the plan's digest exactly, letter case included; nothing is written otherwise.
TEST_F(ControlPlaneTest, ApprovalMustMatchExactly) {
    const CP::Plan plan = CP::prepareBundled(root(), "connected");
    std::string upper = plan.digest;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    ASSERT_NE(upper, plan.digest);
    EXPECT_THROW_CASE((void)CP::apply(plan, upper), Failure::approvalRequired);
    EXPECT_THROW_CASE((void)CP::apply(plan, ""), Failure::approvalRequired);
    EXPECT_FALSE(fs::exists(root()));
}

// A hand-made activation file between prepare and apply: existingPolicy and nothing written.
TEST_F(ControlPlaneTest, HandMadeActivationIsNeverOverwritten) {
    makeDirectory(root());
    const CP::Plan plan = CP::prepareBundled(root(), "connected");
    writeFile(root() / CP::activationPath, "{\"mine\":true}");
    const auto entries = treeEntries();
    EXPECT_THROW_CASE((void)CP::apply(plan, plan.digest), Failure::existingPolicy);
    EXPECT_EQ(readFile(root() / CP::activationPath), "{\"mine\":true}");
    EXPECT_EQ(treeEntries(), entries);
    // With the file already there, prepare refuses too.
    EXPECT_THROW_CASE((void)CP::prepareBundled(root(), "connected"), Failure::existingPolicy);
}

// A root created after a plan that expected none, or a replaced parent: stalePlan.
TEST_F(ControlPlaneTest, PlansAreBoundToTheirFolders) {
    const CP::Plan plan = CP::prepareBundled(root(), "connected");
    makeDirectory(root());
    EXPECT_THROW_CASE((void)CP::apply(plan, plan.digest), Failure::stalePlan);
    fs::remove(root());
    fs::rename(parent(), sandbox.work() / "old-share");
    makeDirectory(parent());
    EXPECT_THROW_CASE((void)CP::apply(plan, plan.digest), Failure::stalePlan);
    EXPECT_FALSE(fs::exists(root()));
}

// Only the intent file: partial with that path; a changed ownership: invalid policy.
TEST_F(ControlPlaneTest, PartialAndInvalidStates) {
    makeDirectory(root());
    writeFile(root() / CP::intentPath, "{}");
    CP::Inspection inspection = CP::inspect(root());
    EXPECT_EQ(inspection.status, Status::partial);
    EXPECT_EQ(inspection.presentPaths, std::vector<std::string>{std::string(CP::intentPath)});
    EXPECT_FALSE(inspection.mode);

    fs::remove(root() / CP::intentPath);
    writeFile(root() / CP::activationPath, readFile(*NativeCanonicalBundle::file(CP::activationPath)));
    writeFile(root() / CP::ownershipPath, "{\"schema\":\"tavrix.control_plane_ownership.v2\"}");
    EXPECT_EQ(CP::inspect(root()).status, Status::invalidPolicy);
    writeFile(root() / CP::ownershipPath, readFile(*NativeCanonicalBundle::file(CP::ownershipPath)));
    inspection = CP::inspect(root());
    EXPECT_EQ(inspection.status, Status::validWithoutIntent);
    EXPECT_EQ(inspection.mode, "keep_detached");
    EXPECT_FALSE(inspection.claimedPlanSHA256);
}

// Intents that do not match the files: invalidIntent, the mode still reported.
TEST_F(ControlPlaneTest, MismatchingIntents) {
    initialize("connected");
    const fs::path intentFile = root() / CP::intentPath;
    const nlohmann::json good = nlohmann::json::parse(readFile(intentFile));
    const std::vector<std::pair<const char*, std::function<void(nlohmann::json&)>>> rows = {
        {"eleventh member", [](auto& i) { i["extra"] = "x"; }},
        {"host receipt", [](auto& i) { i["host_receipt"] = "collected"; }},
        {"upper-case plan digest", [](auto& i) { i["plan_sha256"] = std::string(64, 'A'); }},
        {"upper-case source digest", [](auto& i) { i["source_activation_sha256"] = std::string(64, 'F'); }},
        {"other mode", [](auto& i) { i["mode"] = "keep_detached"; }},
        {"other root", [](auto& i) { i["root"] = "/elsewhere/Tavrix"; }},
        {"activation digest", [](auto& i) { i["activation_sha256"] = std::string(64, 'a'); }},
        {"digest not text", [](auto& i) { i["plan_sha256"] = 1; }},
    };
    for (const auto& [label, mutate] : rows) {
        SCOPED_TRACE(label);
        nlohmann::json intent = good;
        mutate(intent);
        fs::remove(intentFile);
        writeFile(intentFile, intent.dump());
        const CP::Inspection inspection = CP::inspect(root());
        EXPECT_EQ(inspection.status, Status::invalidIntent);
        EXPECT_EQ(inspection.mode, "connected");
        EXPECT_FALSE(inspection.claimedPlanSHA256);
        EXPECT_FALSE(inspection.intentMatchesCurrentFiles);
    }
}

// Unsafe files and folders are refused, never followed.
TEST_F(ControlPlaneTest, UnsafeFilesAndFolders) {
    initialize();
    const fs::path activation = root() / CP::activationPath;
    const std::string bytes = readFile(activation);
    const std::vector<std::pair<const char*, std::function<void()>>> rows = {
        {"mode 0644", [&] { fs::permissions(activation, fs::perms(0644)); }},
        {"two links", [&] { fs::create_hard_link(activation, sandbox.work() / "second"); }},
        {"symbolic link",
         [&] {
             fs::rename(activation, sandbox.work() / "moved.json");
             fs::create_symlink(sandbox.work() / "moved.json", activation);
         }},
        {"other owner", [&] { ASSERT_EQ(::lchown(activation.c_str(), 4242, 4242), 0); }},
        {"pipe",
         [&] {
             fs::remove(activation);
             ASSERT_EQ(::mkfifo(activation.c_str(), 0600), 0);
         }},
        {"root 0750", [&] { fs::permissions(root(), fs::perms(0750)); }},
        {"contracts 0770", [&] { fs::permissions(root() / "contracts", fs::perms(0770)); }},
    };
    for (const auto& [label, damage] : rows) {
        SCOPED_TRACE(label);
        if (std::string_view(label) == "other owner" && test::leftOutUnlessRoot(label)) continue;
        damage();
        EXPECT_THROW_CASE((void)CP::inspect(root()), Failure::unsafeFilesystem);
        fs::permissions(root(), fs::perms(0700));
        fs::permissions(root() / "contracts", fs::perms(0700));
        fs::remove(activation);
        fs::remove(sandbox.work() / "second");
        fs::remove(sandbox.work() / "moved.json");
        writeFile(activation, bytes);
        ASSERT_EQ(CP::inspect(root()).status, Status::validWithMatchingIntent);
    }
    // A policy file above 64 KiB is refused by the bounded read before it is read.
    writeFile(activation, bytes + std::string(65536, ' '));
    EXPECT_THROW_CASE((void)CP::inspect(root()), ChosenFolderError::tooLarge);
    fs::remove(activation);
    writeFile(activation, bytes);
    // A subfolder with 0750 is accepted.
    fs::permissions(root() / "state", fs::perms(0750));
    EXPECT_EQ(CP::inspect(root()).status, Status::validWithMatchingIntent);
}

// Set-user-ID, set-group-ID and sticky bits are not permission bits: a product folder made in a
// set-group-ID parent inherits that bit and is still the exact 0700 folder every step accepts.
TEST_F(ControlPlaneTest, SetGroupIDParentIsAccepted) {
    fs::permissions(parent(), fs::perms(02700));
    ASSERT_EQ(fileMode(parent()), 02700u);
    const CP::Receipt receipt = initialize();
    EXPECT_EQ(fileMode(root()) & 02000u, 02000u);
    EXPECT_EQ(fileMode(root()) & 0777u, 0700u);
    EXPECT_EQ(CP::inspect(root()).status, Status::validWithMatchingIntent);
    const CP::BrokerDirectoryPlan broker = CP::prepareBrokerDirectories(root());
    EXPECT_TRUE(broker.missingDirectories.empty());
    EXPECT_EQ(receipt.mode, "connected");

    for (const auto& [label, extra] : {std::pair{"set-user-ID", 04000}, {"sticky", 01000}}) {
        SCOPED_TRACE(label);
        fs::permissions(root(), fs::perms(0700 | extra));
        EXPECT_EQ(CP::inspect(root()).status, Status::validWithMatchingIntent);
    }
    // The permission bits themselves still have to be exactly 0700.
    fs::permissions(root(), fs::perms(02750));
    EXPECT_THROW_CASE((void)CP::inspect(root()), Failure::unsafeFilesystem);
}

// Wrong root name, wrong mode, refused templates.
TEST_F(ControlPlaneTest, RootNameModeAndTemplates) {
    EXPECT_THROW_CASE((void)CP::inspect(parent() / "Other"), Failure::unsafeFilesystem);
    EXPECT_THROW_CASE((void)CP::prepareBundled(parent() / "Other", "connected"), Failure::invalidTemplate);
    EXPECT_THROW_CASE((void)CP::prepareBundled(root(), "retain_connection"), Failure::invalidTemplate);
    EXPECT_THROW_CASE((void)CP::prepare(root(), "connected", asBytes("{}"), asBytes("{}")), Failure::invalidTemplate);
}

// A held lock makes inspect (shared) and apply (exclusive) busy at once, also from another process.
TEST_F(ControlPlaneTest, HeldLocksAreBusy) {
    const CP::Plan plan = CP::prepareBundled(root(), "connected");
    {
        auto held = holdLock(parent(), FileLock::Mode::exclusive);
        ASSERT_TRUE(held);
        EXPECT_THROW_CASE((void)CP::inspect(root()), Failure::busy);
        EXPECT_THROW_CASE((void)CP::apply(plan, plan.digest), Failure::busy);
        EXPECT_FALSE(fs::exists(root()));
    }
    (void)CP::apply(plan, plan.digest);
    // A forked child holds the exclusive lock on the root, as a running apply would.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(root().c_str(), O_RDONLY | O_DIRECTORY);
        const char ok = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        char done = 0;
        (void)!::read(release[0], &done, 1);
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, '1');
    EXPECT_THROW_CASE((void)CP::inspect(root()), Failure::busy);
    EXPECT_THROW_CASE((void)CP::prepareBrokerDirectories(root()), Failure::busy);
    (void)!::write(release[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (const int fd : {ready[0], ready[1], release[0], release[1]}) {
        UniqueFd closer(fd);
    }
    EXPECT_EQ(CP::inspect(root()).status, Status::validWithMatchingIntent);
}

// A read-back mismatch after the files were written: uncertain, the files stay, no second offer.
TEST_F(ControlPlaneTest, ReadBackMismatchIsUncertain) {
    const CP::Plan plan = CP::prepareBundled(root(), "connected");
    EXPECT_THROW_CASE((void)CP::apply(plan, plan.digest,
                                      [&](CP::PublicationCheckpoint stage) {
                                          if (stage == CP::PublicationCheckpoint::activationWritten) {
                                              fs::remove(root() / CP::activationPath);
                                              writeFile(root() / CP::activationPath, "{}");
                                          }
                                      }),
                      Failure::outcomeUncertain);
    EXPECT_TRUE(fs::exists(root() / CP::ownershipPath));
    EXPECT_TRUE(fs::exists(root() / CP::intentPath));
    const CP::Inspection inspection = CP::inspect(root());
    EXPECT_EQ(inspection.status, Status::invalidPolicy);
    EXPECT_FALSE(inspection.canInitialize());
}

// An apply interrupted after the ownership file leaves a partial contract.
TEST_F(ControlPlaneTest, InterruptedApplyIsPartial) {
    const CP::Plan plan = CP::prepareBundled(root(), "keep_detached");
    EXPECT_THROW_CASE((void)CP::apply(plan, plan.digest,
                                      [](CP::PublicationCheckpoint stage) {
                                          if (stage == CP::PublicationCheckpoint::intentWritten) {
                                              throw std::runtime_error("stopped");
                                          }
                                      }),
                      Failure::outcomeUncertain);
    const CP::Inspection inspection = CP::inspect(root());
    EXPECT_EQ(inspection.status, Status::partial);
    EXPECT_EQ(inspection.presentPaths,
              (std::vector<std::string>{std::string(CP::ownershipPath), std::string(CP::intentPath)}));
}

// Every failing system call during apply gives a typed error and never a second initialization.
TEST_F(ControlPlaneTest, ApplyFaults) {
    if (test::leftOutWithoutFaultHook()) return;
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        test::removeTree(root());
        const CP::Plan plan = CP::prepareBundled(root(), "connected");
        bool fired = false;
        try {
            fault::Scope scope(nth, EIO);
            (void)CP::apply(plan, plan.digest);
            fired = fault::fired();
        } catch (const Error<Failure>&) {
            fired = true;
        } catch (const Error<ChosenFolderError>&) {
            fired = true;
        }
        if (!fired) {
            EXPECT_EQ(CP::inspect(root()).status, Status::validWithMatchingIntent);
            break;
        }
        // Whatever was left is reported as a state, and a written file is never offered again.
        const CP::Inspection inspection = CP::inspect(root());
        const bool anyPolicyFile = std::any_of(CP::policyPaths.begin(), CP::policyPaths.end(),
                                               [&](std::string_view path) { return fs::exists(root() / path); });
        EXPECT_EQ(inspection.canInitialize(), !anyPolicyFile);
        ASSERT_LT(nth, 400);
    }
}

// Broker folders: all missing after a bare contract; apply creates them and a new plan has none missing.
TEST_F(ControlPlaneTest, BrokerDirectoriesCreatesMissingFolders) {
    initialize();
    test::removeTree(root() / "runs");
    const CP::BrokerDirectoryPlan plan = CP::prepareBrokerDirectories(root());
    EXPECT_EQ(plan.missingDirectories,
              (std::vector<std::string>{"runs", "runs/host-receipts", "runs/host-receipts/session-bridge"}));
    EXPECT_EQ(plan.policySHA256.size(), 2u);
    const CP::BrokerDirectoryPlan after = CP::applyBrokerDirectories(plan, plan.digest);
    EXPECT_TRUE(after.missingDirectories.empty());
    EXPECT_NE(after.digest, plan.digest);
    EXPECT_EQ(after.policySHA256, plan.policySHA256);
    EXPECT_EQ(fileMode(root() / "runs/host-receipts/session-bridge"), 0700u);
    // Nothing missing: apply creates nothing and returns a plan equal to a fresh prepare.
    const CP::BrokerDirectoryPlan fresh = CP::prepareBrokerDirectories(root());
    EXPECT_TRUE(fresh.missingDirectories.empty());
    EXPECT_EQ(CP::applyBrokerDirectories(fresh, fresh.digest), CP::prepareBrokerDirectories(root()));
}

// A new record file in "session-bridge" between prepare and apply: stalePlan, nothing created.
TEST_F(ControlPlaneTest, BrokerPlanGoesStale) {
    initialize();
    test::removeTree(root() / "runs/host-receipts/session-bridge");
    const CP::BrokerDirectoryPlan plan = CP::prepareBrokerDirectories(root());
    EXPECT_EQ(plan.missingDirectories, std::vector<std::string>{"runs/host-receipts/session-bridge"});
    writeFile(root() / "runs/host-receipts/record.json", "{}");
    test::setFileTimes(root() / "runs/host-receipts", 1'700'000'000);
    EXPECT_THROW_CASE((void)CP::applyBrokerDirectories(plan, plan.digest), Failure::stalePlan);
    EXPECT_FALSE(fs::exists(root() / "runs/host-receipts/session-bridge"));

    // The same with an existing session-bridge folder that gains a file.
    makeDirectory(root() / "runs/host-receipts/session-bridge");
    const CP::BrokerDirectoryPlan full = CP::prepareBrokerDirectories(root());
    writeFile(root() / "runs/host-receipts/session-bridge/offer.json", "{}");
    test::setFileTimes(root() / "runs/host-receipts/session-bridge", 1'700'000'001);
    const auto entries = treeEntries();
    EXPECT_THROW_CASE((void)CP::applyBrokerDirectories(full, full.digest), Failure::stalePlan);
    EXPECT_EQ(treeEntries(), entries);

    // One changed hex digit: approval required.
    const CP::BrokerDirectoryPlan current = CP::prepareBrokerDirectories(root());
    std::string changed = current.digest;
    changed[0] = changed[0] == 'a' ? 'b' : 'a';
    EXPECT_THROW_CASE((void)CP::applyBrokerDirectories(current, changed), Failure::approvalRequired);
}

// Broker folders are planned only on a valid contract, and only below real folders.
TEST_F(ControlPlaneTest, BrokerDirectoriesNeedAValidContract) {
    makeDirectory(root());
    EXPECT_THROW_CASE((void)CP::prepareBrokerDirectories(root()), Failure::invalidTemplate);
    writeFile(root() / CP::intentPath, "{}");
    EXPECT_THROW_CASE((void)CP::prepareBrokerDirectories(root()), Failure::invalidTemplate);
    test::removeTree(root());
    initialize();
    test::removeTree(root() / "runs/host-receipts");
    writeFile(root() / "runs/host-receipts", "not a folder");
    EXPECT_THROW_CASE((void)CP::prepareBrokerDirectories(root()), Failure::unsafeFilesystem);
}

// A failed folder flush after creating a subfolder: uncertain, and the subfolder stays.
TEST_F(ControlPlaneTest, BrokerApplyFaultsAreUncertain) {
    if (test::leftOutWithoutFaultHook()) return;
    initialize();
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        test::removeTree(root() / "runs");
        const CP::BrokerDirectoryPlan plan = CP::prepareBrokerDirectories(root());
        bool fired = false;
        try {
            fault::Scope scope(nth, EIO);
            (void)CP::applyBrokerDirectories(plan, plan.digest);
            fired = fault::fired();
        } catch (const Error<Failure>& error) {
            fired = true;
            const bool created = fs::exists(root() / "runs");
            if (created) {
                EXPECT_EQ(error.code(), Failure::outcomeUncertain) << error.caseName();
            }
        } catch (const Error<ChosenFolderError>&) {
            fired = true;
            EXPECT_FALSE(fs::exists(root() / "runs"));
        }
        if (!fired) {
            break;
        }
        ASSERT_LT(nth, 400);
    }
}

} // namespace
} // namespace tavrix
