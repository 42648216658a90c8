// The replay state store: per-channel files, forward-only commits under the channel lock,
// refusal of links and foreign states, and durable publication.
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/update/NativeUpdateReplayStateStore.hpp"
#include "support/FaultLoop.hpp"
#include "support/KillLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace tavrix::NativeUpdateReplayStateStoreTests {
namespace {

namespace fs = std::filesystem;
using Err = NativeUpdateReplayStateStoreError;
using Store = NativeUpdateReplayStateStore;
using test::fileMode;
using test::readFile;
using test::writeFile;

const std::string kDigestA(64, 'd');
const std::string kDigestB(64, 'e');

NativeUpdateReplayState stateOf(std::int64_t sequence, std::int64_t build, const std::string& version,
                                const std::string& digest, const std::string& channel = "stable") {
    return {channel, sequence, version, build, digest, "k1"};
}

std::vector<std::string> replayLeftovers(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        if (name.ends_with(".tmp")) names.push_back(name);
    }
    return names;
}

class ReplayStoreTest : public test::SandboxTest {
  protected:
    fs::path root() const { return sandbox.work() / "data" / "Tavrix"; }
    fs::path stateFile(const std::string& channel = "stable") const { return root() / Store::stateFileName(channel); }
    Store store{root()};
};

// An unknown channel is refused before anything is made.
TEST_F(ReplayStoreTest, UnknownChannelMakesNothing) {
    EXPECT_THROW_CASE((void)store.load("nightly"), Err::invalidState);
    EXPECT_FALSE(fs::exists(root()));
    EXPECT_THROW_CASE(store.commit(Store::emptyState("nightly"), stateOf(1, 1, "1.0.0", kDigestA, "nightly")),
                      Err::invalidState);
    EXPECT_FALSE(fs::exists(root()));
}

// A fresh load makes the root and the lock, writes no state and reports the empty state.
TEST_F(ReplayStoreTest, FreshLoadReportsTheEmptyState) {
    const auto state = store.load("stable");
    EXPECT_EQ(state, (NativeUpdateReplayState{"stable", 0, "0.0.0", 0, "", ""}));
    EXPECT_EQ(fileMode(root()), 0700u);
    EXPECT_EQ(fileMode(root() / "native-update-replay-stable.lock"), 0600u);
    EXPECT_FALSE(fs::exists(stateFile()));
}

// A commit writes the exact compact form, and the next load returns it.
TEST_F(ReplayStoreTest, CommitWritesTheExactFile) {
    const auto next = stateOf(1, 2, "1.1.0", kDigestA);
    store.commit(store.load("stable"), next);
    EXPECT_EQ(readFile(stateFile()), "{\"channel\":\"stable\",\"highestBuild\":2,\"highestSequence\":1,"
                                     "\"highestVersion\":\"1.1.0\",\"lastKeyID\":\"k1\",\"lastManifestDigest\":\"" +
                                         kDigestA + "\"}");
    EXPECT_EQ(fileMode(stateFile()), 0600u);
    EXPECT_EQ(store.load("stable"), next);
    EXPECT_TRUE(replayLeftovers(root()).empty());
    // The same manifest again rewrites the same content.
    store.commit(next, next);
    EXPECT_EQ(store.load("stable"), next);
}

// Two commits from the same previous state: the second finds the file moved on.
TEST_F(ReplayStoreTest, SecondCommitFromTheSamePreviousIsAConcurrentChange) {
    const auto previous = store.load("stable");
    store.commit(previous, stateOf(1, 2, "1.1.0", kDigestA));
    const std::string first = readFile(stateFile());
    EXPECT_THROW_CASE(store.commit(previous, stateOf(2, 3, "1.2.0", kDigestB)), Err::concurrentChange);
    EXPECT_EQ(readFile(stateFile()), first);
    // A non-empty previous while nothing is stored is a change too.
    EXPECT_THROW_CASE(store.commit(stateOf(1, 2, "1.1.0", kDigestA, "beta"), stateOf(2, 3, "1.2.0", kDigestB, "beta")),
                      Err::concurrentChange);
}

// Commits that would go backwards, or break the state rules, touch nothing.
TEST_F(ReplayStoreTest, BackwardOrInvalidCommitsTouchNothing) {
    const auto stored = stateOf(3, 30, "1.3.0", kDigestA);
    store.commit(store.load("stable"), stored);
    const std::string before = readFile(stateFile());
    struct Case {
        const char* label;
        NativeUpdateReplayState previous;
        NativeUpdateReplayState next;
    };
    const std::vector<Case> cases{
        {"lower sequence", stored, stateOf(2, 30, "1.3.0", kDigestB)},
        {"lower build", stored, stateOf(4, 29, "1.4.0", kDigestB)},
        {"equal sequence, other digest", stored, stateOf(3, 30, "1.3.0", kDigestB)},
        {"other channel", stored, stateOf(4, 31, "1.4.0", kDigestB, "beta")},
        {"next without digest", stored, stateOf(4, 31, "1.4.0", "")},
        {"next with a bad key id", stored, {"stable", 4, "1.4.0", 31, kDigestB, "k 1"}},
        {"next with build 0", stored, stateOf(4, 0, "1.4.0", kDigestB)},
        {"empty version", stored, stateOf(4, 31, "", kDigestB)},
        {"previous negative", stateOf(-1, 1, "1.0.0", kDigestA), stored},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_THROW_CASE(store.commit(c.previous, c.next), Err::invalidState);
        EXPECT_EQ(readFile(stateFile()), before);
    }
}

// Stored files that are not a valid state of this channel, or not a plain file, are refused.
TEST_F(ReplayStoreTest, DamagedOrLinkedStateFilesAreRefused) {
    (void)store.load("stable");
    const std::string valid = Store::encoded(stateOf(1, 2, "1.1.0", kDigestA));
    struct Case {
        const char* label;
        std::function<void()> plant;
        Err expected;
    };
    const std::vector<Case> cases{
        {"not JSON", [&] { writeFile(stateFile(), "{"); }, Err::invalidState},
        {"empty", [&] { writeFile(stateFile(), ""); }, Err::invalidState},
        {"missing key", [&] { writeFile(stateFile(), "{\"channel\":\"stable\",\"highestBuild\":0}"); },
         Err::invalidState},
        {"negative sequence",
         [&] {
             writeFile(stateFile(), Store::encoded({"stable", -1, "1.0.0", 1, kDigestA, "k1"}));
         },
         Err::invalidState},
        {"sequence with build 0",
         [&] {
             writeFile(stateFile(), Store::encoded({"stable", 1, "1.0.0", 0, kDigestA, "k1"}));
         },
         Err::invalidState},
        {"another channel", [&] { writeFile(stateFile(), Store::encoded(stateOf(1, 2, "1.1.0", kDigestA, "beta"))); },
         Err::invalidState},
        {"symbolic link",
         [&] {
             writeFile(sandbox.work() / "elsewhere.json", valid);
             fs::create_symlink(sandbox.work() / "elsewhere.json", stateFile());
         },
         Err::unsafeFilesystem},
        {"directory", [&] { fs::create_directory(stateFile()); }, Err::unsafeFilesystem},
        {"second hard link",
         [&] {
             writeFile(stateFile(), valid);
             fs::create_hard_link(stateFile(), sandbox.work() / "second-name.json");
         },
         Err::unsafeFilesystem},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(stateFile());
        fs::remove(sandbox.work() / "elsewhere.json");
        fs::remove(sandbox.work() / "second-name.json");
        c.plant();
        EXPECT_THROW_CASE((void)store.load("stable"), c.expected);
        EXPECT_THROW_CASE(store.commit(Store::emptyState("stable"), stateOf(1, 2, "1.1.0", kDigestA)), c.expected);
    }
}

// A linked lock file or root is refused; a stale temporary of the channel is removed by its next
// commit, one of another channel or of another name pattern is left alone.
TEST_F(ReplayStoreTest, LinkedLockAndStaleTemporaries) {
    fs::create_directories(root());
    writeFile(sandbox.work() / "target", "");
    fs::create_symlink(sandbox.work() / "target", root() / "native-update-replay-beta.lock");
    EXPECT_THROW_CASE((void)store.load("beta"), Err::unsafeFilesystem);

    const std::string stale = ".native-update-replay-stable-00000000-0000-4000-8000-000000000000.tmp";
    const std::string otherChannel = ".native-update-replay-dev-00000000-0000-4000-8000-000000000000.tmp";
    const std::string otherPattern = ".native-update-replay-stable-leftover.tmp";
    for (const auto& name : {stale, otherChannel, otherPattern})
        writeFile(root() / name, "junk");
    store.commit(store.load("stable"), stateOf(1, 2, "1.1.0", kDigestA));
    EXPECT_FALSE(fs::exists(root() / stale));
    EXPECT_EQ(readFile(root() / otherChannel), "junk");
    EXPECT_EQ(readFile(root() / otherPattern), "junk");

    const Store linked(sandbox.work() / "link");
    fs::create_directory_symlink(root(), sandbox.work() / "link");
    EXPECT_THROW_CASE((void)linked.load("stable"), Err::unsafeFilesystem);
}

// Every failed system call of a commit gives a typed error, the old file (the new one only once
// renamed), and no temporary left behind.
TEST_F(ReplayStoreTest, FaultLoopOverCommit) {
    if (test::leftOutWithoutFaultHook()) return;
    const auto previous = stateOf(1, 2, "1.1.0", kDigestA);
    const auto next = stateOf(2, 3, "1.2.0", kDigestB);
    store.commit(store.load("stable"), previous);
    const std::string oldBytes = readFile(stateFile());
    const std::string newBytes = Store::encoded(next);
    test::forEachInjectedFault<Err>(
        {Err::unsafeFilesystem, Err::durabilityFailure, Err::invalidState}, [&] { store.commit(previous, next); },
        [&](bool threw) {
            const std::string now = readFile(stateFile());
            EXPECT_TRUE(now == oldBytes || now == newBytes);
            if (!threw) {
                EXPECT_EQ(now, newBytes);
            }
            EXPECT_TRUE(replayLeftovers(root()).empty());
            writeFile(stateFile(), oldBytes);
        });
    EXPECT_EQ(store.load("stable"), next);
}

// A commit killed at any system call leaves the old state or the new one; the channel's next
// commit leaves no temporary behind.
TEST_F(ReplayStoreTest, KilledCommitLeavesNoTemporaryAfterTheNext) {
    if (test::leftOutWithoutFaultHook("its kill loop")) return;
    const auto previous = stateOf(1, 2, "1.1.0", kDigestA);
    const auto next = stateOf(2, 3, "1.2.0", kDigestB);
    store.commit(store.load("stable"), previous);
    const std::string oldBytes = readFile(stateFile());
    const int kills =
        test::forEachKilledCall([&] { writeFile(stateFile(), oldBytes); }, [&] { store.commit(previous, next); },
                                [&] {
                                    const std::string now = readFile(stateFile());
                                    EXPECT_TRUE(now == oldBytes || now == Store::encoded(next));
                                    const auto current = store.load("stable");
                                    store.commit(current, current);
                                    EXPECT_TRUE(replayLeftovers(root()).empty());
                                });
    if (!test::leftOutWithoutFaultHook()) {
        EXPECT_GT(kills, 0);
    }
    EXPECT_EQ(store.load("stable"), next);
}

// The state's own reader and writer agree byte for byte.
TEST(ReplayStateCodingTest, RoundTrip) {
    const auto state = stateOf(7, 70, "2.0.0-rc.1", kDigestA);
    const std::string bytes = Store::encoded(state);
    EXPECT_EQ(Store::decoded(bytes), state);
    EXPECT_EQ(Store::encoded(Store::decoded(bytes)), bytes);
    EXPECT_THROW_CASE((void)Store::decoded("{\"channel\":\"stable\",\"highestBuild\":\"2\",\"highestSequence\":1,"
                                           "\"highestVersion\":\"1\",\"lastKeyID\":\"k\",\"lastManifestDigest\":\"\"}"),
                      Err::invalidState);
}

} // namespace
} // namespace tavrix::NativeUpdateReplayStateStoreTests
