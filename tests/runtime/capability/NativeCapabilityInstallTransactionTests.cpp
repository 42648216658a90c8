// The install transaction: the refusals and their order, the files of a first and a repeated
// install, the injected failure points, the receipt's JSON form, and that a snapshot is only
// ever stored under its own digest and stays once the registry names it.
#include "runtime/capability/NativeCapabilityInstallTransactionRuntime.hpp"
#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "support/KillLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/PlantedFiles.hpp"
#include "support/ProcessesTogether.hpp"
#include "support/TestSandbox.hpp"

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavrix::NativeCapabilityInstallTransactionTests {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;
using Failure = NativeCapabilityInstallTransactionError;
using Point = NativeCapabilityInstallFailurePoint;
using Receipt = NativeCapabilityInstallTransactionReceipt;

constexpr const char* artifactText = "tavrix capability artifact\n";
constexpr const char* artifactDigest = "4f35e762b5dac7a2491ad308aac7cc306754d90e4dd91674f82dbcba5980ce73";

NativeCapabilityInstallTransactionRequest request(const fs::path& artifact, std::string capabilityID = "cap.alpha",
                                                  std::string digest = artifactDigest) {
    return {.capabilityID = std::move(capabilityID),
            .artifactURL = artifact,
            .expectedDigest = std::move(digest),
            .signatureVerified = true,
            .suppliedTrust = {"pub/example", "local.dev"},
            .expectedTrust = {"pub/example", "local.dev"},
            .explicitFirstInstallConfirmed = true,
            .failurePoint = Point::none};
}

std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
        out.insert(entry.path().filename().string());
    return out;
}

std::string intentJSON(const std::string& id, const std::string& digest) {
    return R"({"artifact_digest":")" + digest + R"(","capability_id":")" + id + R"(","state":"intent_durable"})";
}

std::string registryJSON(const std::string& id, const std::string& digest) {
    return R"({"entries":[{"artifact_digest":")" + digest + R"(","availability":"inactive","capability_id":")" + id +
           R"(","owner_id":"pub\/example","trust_domain":"local.dev"}]})";
}

class NativeCapabilityInstallTransaction : public test::SandboxTest {
  protected:
    void SetUp() override {
        artifact = sandbox.work() / "artifact.pkg";
        writeFile(artifact, artifactText);
    }
    fs::path installRoot() const { return sandbox.work() / "install" / "root"; }

    fs::path artifact;
};

TEST_F(NativeCapabilityInstallTransaction, FirstInstallWritesSnapshotIntentRegistryAndOverride) {
    const auto root = installRoot();
    const auto receipt = NativeCapabilityInstallTransactionRuntime(root).install(request(artifact));

    EXPECT_EQ(readFile(root / "packages" / (std::string(artifactDigest) + ".pkg")), artifactText);
    EXPECT_EQ(readFile(root / "intent.json"), intentJSON("cap.alpha", artifactDigest));
    EXPECT_EQ(readFile(root / "registry.json"), registryJSON("cap.alpha", artifactDigest));
    EXPECT_EQ(readFile(root / "user-override.json"), R"({"overrides":{}})");
    EXPECT_EQ(names(root), (std::set<std::string>{"install.lock", "intent.json", "packages", "registry.json",
                                                  "user-override.json"}));
    EXPECT_EQ(test::fileMode(root / "install.lock"), 0600U);
    EXPECT_EQ(names(root / "packages").size(), 1U);
    for (const char* name : {"intent.json", "registry.json", "user-override.json"}) {
        EXPECT_EQ(test::fileMode(root / name), 0600U) << name;
    }
    EXPECT_EQ(test::fileMode(root / "packages"), 0700U);
    EXPECT_EQ(test::fileMode(root), 0700U);

    EXPECT_EQ(receipt.schema, "tavrix.capability_install_transaction.runtime.v1");
    EXPECT_EQ(receipt.capabilityID, "cap.alpha");
    EXPECT_EQ(receipt.artifactDigest, artifactDigest);
    EXPECT_EQ(receipt.snapshotURL, (root / "packages" / (std::string(artifactDigest) + ".pkg")).string());
    EXPECT_TRUE(receipt.intentWrittenBeforeCommit);
    EXPECT_TRUE(receipt.registryCommittedAtomically);
    EXPECT_TRUE(receipt.overrideCreated);
    EXPECT_FALSE(receipt.networkCalled || receipt.credentialAccessed || receipt.providerStarted ||
                 receipt.installedApplication);
}

TEST_F(NativeCapabilityInstallTransaction, RepeatedInstallCopiesNothingAndLeavesTheOverride) {
    const auto root = installRoot();
    const NativeCapabilityInstallTransactionRuntime runtime(root);
    const auto first = runtime.install(request(artifact));
    const auto snapshot = root / "packages" / (std::string(artifactDigest) + ".pkg");
    struct stat before {};
    ASSERT_EQ(::stat(snapshot.c_str(), &before), 0);
    writeFile(root / "user-override.json", "not even JSON", 0644);

    const auto second = runtime.install(request(artifact));
    struct stat after {};
    ASSERT_EQ(::stat(snapshot.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(readFile(root / "user-override.json"), "not even JSON");
    EXPECT_EQ(test::fileMode(root / "user-override.json"), 0644U);
    EXPECT_FALSE(second.overrideCreated);
    auto expected = first;
    expected.overrideCreated = false;
    EXPECT_EQ(second, expected);
}

// A snapshot under the artifact's name that is a hard link to an outside file, another user's,
// 3 GiB or a FIFO is never registered: the install is refused (a platform error, or
// digestMismatch for bytes that are not the artifact's), the planted file stays as it was and
// the registry and intent of the install before are unchanged. Bytes of the right size that are
// not the artifact's are refused the same way.
TEST_F(NativeCapabilityInstallTransaction, PlantedSnapshotsAreNeverRegistered) {
    const auto root = installRoot();
    const NativeCapabilityInstallTransactionRuntime runtime(root);
    (void)runtime.install(request(artifact));
    const auto snapshot = root / "packages" / (std::string(artifactDigest) + ".pkg");
    const std::string registry = readFile(root / "registry.json");
    const std::string intent = readFile(root / "intent.json");
    for (const test::PlantRow& row : test::plantRows()) {
        SCOPED_TRACE(row.label);
        if (test::leftOutUnlessRoot(row)) continue;
        const auto watched = test::plant(row.plant, snapshot, sandbox.work() / "outside", artifactText);
        const test::FileSnapshot before = test::snapshotOf(watched);
        if (row.plant == test::Plant::sparse3GiB) {
            EXPECT_THROW_CASE((void)runtime.install(request(artifact, "cap.beta")), Failure::digestMismatch);
        } else {
            EXPECT_THROW((void)runtime.install(request(artifact, "cap.beta")), std::system_error);
        }
        EXPECT_EQ(test::snapshotOf(watched), before);
        EXPECT_EQ(readFile(root / "registry.json"), registry);
        EXPECT_EQ(readFile(root / "intent.json"), intent);
    }
    std::string sameSize = artifactText;
    sameSize[0] = 'T';
    fs::remove(snapshot);
    writeFile(snapshot, sameSize);
    EXPECT_THROW_CASE((void)runtime.install(request(artifact, "cap.beta")), Failure::digestMismatch);
    EXPECT_EQ(readFile(snapshot), sameSize);
    EXPECT_EQ(readFile(root / "registry.json"), registry);
}

TEST_F(NativeCapabilityInstallTransaction, RegistryNamesOnlyTheLastInstall) {
    const auto root = installRoot();
    const NativeCapabilityInstallTransactionRuntime runtime(root);
    (void)runtime.install(request(artifact, "cap.alpha"));
    const auto other = sandbox.work() / "other.pkg";
    writeFile(other, "another artifact\n");
    const auto otherDigest = sha256Hex(std::string_view("another artifact\n"));
    (void)runtime.install(request(other, "cap.beta", otherDigest));

    EXPECT_EQ(readFile(root / "registry.json"), registryJSON("cap.beta", otherDigest));
    EXPECT_EQ(readFile(root / "intent.json"), intentJSON("cap.beta", otherDigest));
    EXPECT_EQ(names(root / "packages"),
              (std::set<std::string>{std::string(artifactDigest) + ".pkg", otherDigest + ".pkg"}));
}

TEST_F(NativeCapabilityInstallTransaction, RefusalsComeInOrderAndTouchNothing) {
    auto wrongEverything = request(artifact, "cap.alpha", std::string(64, '0'));
    wrongEverything.explicitFirstInstallConfirmed = false;
    wrongEverything.signatureVerified = false;
    wrongEverything.suppliedTrust = {"pub/other", "other.dev"};
    auto unsigned_ = wrongEverything;
    unsigned_.explicitFirstInstallConfirmed = true;
    auto otherOwner = unsigned_;
    otherOwner.signatureVerified = true;
    auto otherDomain = otherOwner;
    otherDomain.suppliedTrust.ownerID = "pub/example";
    auto upperCase = request(artifact, "cap.alpha", "4F35E762B5DAC7A2491AD308AAC7CC306754D90E4DD91674F82DBCBA5980CE73");
    auto wrongDigest = request(artifact, "cap.alpha", std::string(64, 'a'));
    auto shortDigest = request(artifact, "cap.alpha", std::string(artifactDigest).substr(0, 63));
    const struct {
        const char* label;
        NativeCapabilityInstallTransactionRequest request;
        Failure expected;
    } cases[] = {
        {"unconfirmed, all else wrong", wrongEverything, Failure::confirmationRequired},
        {"unsigned, owners differ", unsigned_, Failure::signatureMismatch},
        {"owners differ, domains differ", otherOwner, Failure::ownerMismatch},
        {"equal owners, other domains", otherDomain, Failure::trustMismatch},
        {"upper-case digest of the right artifact", upperCase, Failure::digestMismatch},
        {"another digest", wrongDigest, Failure::digestMismatch},
        {"digest one digit short", shortDigest, Failure::digestMismatch},
    };
    for (const auto& c : cases) {
        try {
            (void)NativeCapabilityInstallTransactionRuntime(installRoot()).install(c.request);
            ADD_FAILURE() << c.label << ": installed";
        } catch (const Error<Failure>& error) {
            EXPECT_EQ(error.code(), c.expected) << c.label;
        }
        EXPECT_FALSE(fs::exists(sandbox.work() / "install")) << c.label;
    }
}

TEST_F(NativeCapabilityInstallTransaction, ArtifactMustBeARegularFile) {
    const auto fifo = sandbox.work() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto folder = test::makeDirectory(sandbox.work() / "folder");
    for (const auto& path : {fifo, folder, sandbox.work() / "missing.pkg"}) {
        // A FIFO with no writer would block a plain open: the open is non-blocking.
        EXPECT_THROW((void)NativeCapabilityInstallTransactionRuntime(installRoot()).install(request(path)),
                     std::system_error)
            << path;
        EXPECT_FALSE(fs::exists(sandbox.work() / "install")) << path;
    }
}

TEST_F(NativeCapabilityInstallTransaction, RootIsNeverReachedThroughALink) {
    const auto real = test::makeDirectory(sandbox.work() / "real");
    fs::create_directory_symlink(real, sandbox.work() / "install");
    EXPECT_THROW((void)NativeCapabilityInstallTransactionRuntime(installRoot()).install(request(artifact)),
                 std::system_error);
    EXPECT_TRUE(fs::is_empty(real));

    // A link where "packages" should be is refused as well.
    const auto root = test::makeDirectory(sandbox.work() / "plain");
    fs::create_directory_symlink(real, root / "packages");
    EXPECT_THROW((void)NativeCapabilityInstallTransactionRuntime(root).install(request(artifact)), std::system_error);
    EXPECT_TRUE(fs::is_empty(real));

    EXPECT_THROW((void)NativeCapabilityInstallTransactionRuntime("relative/root").install(request(artifact)),
                 std::system_error);
}

TEST_F(NativeCapabilityInstallTransaction, InjectedFailuresLeaveTheRootAsDescribed) {
    const std::string snapshotName = std::string(artifactDigest) + ".pkg";
    const struct {
        const char* label;
        Point point;
        bool snapshotBefore;
        std::set<std::string> rootAfter;
        std::set<std::string> packagesAfter;
    } cases[] = {
        {"after snapshot, empty root", Point::afterSnapshot, false, {"install.lock", "packages"}, {}},
        {"after intent, empty root", Point::afterIntent, false, {"install.lock", "intent.json", "packages"}, {}},
        {"after snapshot, snapshot there", Point::afterSnapshot, true, {"install.lock", "packages"}, {snapshotName}},
        {"after intent, snapshot there",
         Point::afterIntent,
         true,
         {"install.lock", "intent.json", "packages"},
         {snapshotName}},
    };
    int run = 0;
    for (const auto& c : cases) {
        const auto root = sandbox.work() / ("root" + std::to_string(run++));
        if (c.snapshotBefore) writeFile(root / "packages" / snapshotName, artifactText);
        auto failing = request(artifact);
        failing.failurePoint = c.point;
        try {
            (void)NativeCapabilityInstallTransactionRuntime(root).install(failing);
            ADD_FAILURE() << c.label << ": installed";
        } catch (const Error<Failure>& error) {
            EXPECT_EQ(error.code(), Failure::injectedFailure) << c.label;
        }
        EXPECT_EQ(names(root), c.rootAfter) << c.label;
        EXPECT_EQ(names(root / "packages"), c.packagesAfter) << c.label;
        if (c.rootAfter.count("intent.json") != 0) {
            EXPECT_EQ(readFile(root / "intent.json"), intentJSON("cap.alpha", artifactDigest)) << c.label;
        }
    }
}

TEST_F(NativeCapabilityInstallTransaction, ReceiptJSONRoundTripsAndDecodingKeepsTheConstants) {
    const auto receipt = NativeCapabilityInstallTransactionRuntime(installRoot()).install(request(artifact));
    const auto json = receipt.toJSON();
    EXPECT_EQ(json.size(), 11U);
    EXPECT_EQ(json.at("schema"), "tavrix.capability_install_transaction.runtime.v1");
    EXPECT_EQ(json.at("installedApplication"), false);
    EXPECT_EQ(Receipt::fromJSON(json), receipt);

    auto claims = json;
    claims["schema"] = "tavrix.something_else.v9";
    for (const char* flag : {"networkCalled", "credentialAccessed", "providerStarted", "installedApplication"}) {
        claims[flag] = true;
    }
    claims.erase("installedApplication"); // not read, so not required
    const auto decoded = Receipt::fromJSON(claims);
    EXPECT_EQ(decoded.schema, "tavrix.capability_install_transaction.runtime.v1");
    EXPECT_FALSE(decoded.networkCalled || decoded.credentialAccessed || decoded.providerStarted ||
                 decoded.installedApplication);
    EXPECT_EQ(decoded, receipt);

    for (const char* key : {"capabilityID", "artifactDigest", "snapshotURL", "intentWrittenBeforeCommit",
                            "registryCommittedAtomically", "overrideCreated"}) {
        auto missing = json;
        missing.erase(key);
        auto mistyped = json;
        mistyped[key] = 1;
        for (const auto& bad : {missing, mistyped}) {
            try {
                (void)Receipt::fromJSON(bad);
                ADD_FAILURE() << key << ": decoded";
            } catch (const Error<Failure>& error) {
                EXPECT_EQ(error.code(), Failure::invalidRequest) << key;
            }
        }
    }
}

// A file rewritten between two contents while installs run: whatever the installs read, every
// snapshot holds exactly the bytes its name is the digest of.
TEST_F(NativeCapabilityInstallTransaction, SnapshotsAlwaysHashToTheirNamesWhileTheArtifactChanges) {
    const std::string first(256 * 1024, 'a');
    const std::string second(256 * 1024 + 17, 'b');
    const std::string digests[] = {sha256Hex(std::string_view(first)), sha256Hex(std::string_view(second))};
    writeFile(artifact, first);
    std::atomic<bool> stop{false};
    std::thread rewriter([&] {
        for (int round = 0; !stop.load(); ++round) {
            const std::string& text = round % 2 == 0 ? second : first;
            const int fd = ::open(artifact.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0) continue;
            for (std::size_t at = 0; at < text.size(); at += 4096) {
                const auto piece = std::min<std::size_t>(4096, text.size() - at);
                if (::write(fd, text.data() + at, piece) < 0) break;
            }
            ::close(fd);
        }
    });
    int refused = 0;
    for (int i = 0; i < 60; ++i) {
        const auto root = sandbox.work() / ("root" + std::to_string(i % 6));
        try {
            (void)NativeCapabilityInstallTransactionRuntime(root).install(
                request(artifact, "cap.alpha", digests[i % 2]));
        } catch (const Error<Failure>& error) {
            EXPECT_EQ(error.code(), Failure::digestMismatch);
            ++refused;
        }
    }
    stop = true;
    rewriter.join();
    for (int i = 0; i < 6; ++i) {
        const auto packages = sandbox.work() / ("root" + std::to_string(i)) / "packages";
        if (!fs::exists(packages)) continue;
        for (const auto& name : names(packages)) {
            ASSERT_TRUE(name.ends_with(".pkg")) << name; // no temporary is left behind
            EXPECT_EQ(sha256Hex(std::string_view(readFile(packages / name))) + ".pkg", name);
        }
    }
    RecordProperty("refused", refused);
}

// Every wrapped system call of an install failing in turn: before the registry is written the
// call's snapshot is gone; once it is written, the registry's snapshot stays whatever fails next.
TEST_F(NativeCapabilityInstallTransaction, FailuresAfterTheCommitKeepTheRegisteredSnapshot) {
    if (test::leftOutWithoutFaultHook()) return;
    const std::string snapshotName = std::string(artifactDigest) + ".pkg";
    int overrideFailures = 0;
    int keptUnregistered = 0;
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        const auto root = sandbox.work() / ("root" + std::to_string(nth));
        bool threw = false;
        bool fired = false;
        {
            fault::Scope scope(nth, EIO);
            try {
                (void)NativeCapabilityInstallTransactionRuntime(root).install(request(artifact));
            } catch (const std::system_error&) {
                threw = true;
            } catch (const Error<AtomicFileWriterError>&) {
                threw = true;
            }
            fired = fault::fired();
        }
        if (!fired) {
            EXPECT_FALSE(threw);
            EXPECT_EQ(readFile(root / "user-override.json"), R"({"overrides":{}})");
            break;
        }
        if (!threw) {
            // Only the release of the lock once everything is written goes unreported.
            EXPECT_EQ(readFile(root / "user-override.json"), R"({"overrides":{}})");
            continue;
        }
        const bool registered = fs::exists(root / "registry.json");
        const auto packages = root / "packages";
        const bool hasSnapshot = fs::exists(packages / snapshotName);
        if (registered) {
            EXPECT_EQ(readFile(root / "registry.json"), registryJSON("cap.alpha", artifactDigest));
            EXPECT_TRUE(hasSnapshot);
            EXPECT_EQ(readFile(packages / snapshotName), artifactText);
            if (!fs::exists(root / "user-override.json")) ++overrideFailures;
        } else if (fs::exists(root / "intent.json")) {
            EXPECT_FALSE(hasSnapshot); // taken back: nothing names it
        } else if (hasSnapshot) {
            // Published before its folder flush failed: stored from verified bytes all the same.
            EXPECT_EQ(readFile(packages / snapshotName), artifactText);
            ++keptUnregistered;
        }
    }
    EXPECT_GT(overrideFailures, 0);
    EXPECT_LE(keptUnregistered, 1); // only the snapshot folder's own flush
}

// An install killed before any one of its system calls leaves a root the next install completes:
// the registry, when there is one, names a stored snapshot of the verified bytes, and after the
// next install no temporary (no partial snapshot copy either) is left.
TEST_F(NativeCapabilityInstallTransaction, KilledInstallsLeaveARootTheNextOneCompletes) {
    const std::string snapshotName = std::string(artifactDigest) + ".pkg";
    const auto root = installRoot();
    const auto noTemporaries = [&] {
        for (const auto& folder : {root, root / "packages"}) {
            for (const auto& name : names(folder))
                EXPECT_FALSE(name.ends_with(".tmp")) << name;
        }
    };
    const int kills = test::forEachKilledCall(
        [&] { test::removeTree(root); },
        [&] { (void)NativeCapabilityInstallTransactionRuntime(root).install(request(artifact)); },
        [&] {
            if (fs::exists(root / "registry.json")) {
                EXPECT_EQ(readFile(root / "packages" / snapshotName), artifactText);
            }
            const auto receipt = NativeCapabilityInstallTransactionRuntime(root).install(request(artifact));
            EXPECT_EQ(readFile(receipt.snapshotURL), artifactText);
            EXPECT_EQ(readFile(root / "registry.json"), registryJSON("cap.alpha", artifactDigest));
            noTemporaries();
        });
    if (!test::leftOutWithoutFaultHook()) {
        EXPECT_GT(kills, 10);
    }
}

// Two processes installing one artifact 100 times each, one of them failing every time after its
// intent: the registry always names a snapshot that exists.
TEST_F(NativeCapabilityInstallTransaction, AFailingInstallNeverRemovesARegisteredSnapshot) {
    constexpr int rounds = 100;
    const auto root = installRoot();
    const Point points[] = {Point::none, Point::afterIntent};
    EXPECT_TRUE(test::runProcessesTogether(2, [&](int process) {
        const Point point = points[process];
        int wrong = 0;
        for (int i = 0; i < rounds; ++i) {
            auto asked = request(artifact);
            asked.failurePoint = point;
            try {
                const auto receipt = NativeCapabilityInstallTransactionRuntime(root).install(asked);
                if (point != Point::none || !fs::exists(receipt.snapshotURL)) ++wrong;
            } catch (const Error<Failure>& error) {
                if (point != Point::afterIntent || error.code() != Failure::injectedFailure) ++wrong;
            }
            // Whatever the other process does, a registry names an existing snapshot.
            std::error_code ignored;
            if (fs::exists(root / "registry.json", ignored) &&
                !fs::exists(root / "packages" / (std::string(artifactDigest) + ".pkg"), ignored)) {
                ++wrong;
            }
        }
        return wrong == 0 ? 0 : 1;
    }));
    EXPECT_EQ(readFile(root / "registry.json"), registryJSON("cap.alpha", artifactDigest));
    EXPECT_EQ(readFile(root / "packages" / (std::string(artifactDigest) + ".pkg")), artifactText);
}

} // namespace
} // namespace tavrix::NativeCapabilityInstallTransactionTests
