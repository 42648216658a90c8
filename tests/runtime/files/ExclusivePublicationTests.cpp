// Exclusive record publication: never replaces a name, binds every step to the folder's
// identity, serialises publishers without waiting and reports late failures as uncertain.
#include "runtime/files/ExclusivePublication.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "support/KillLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/PlantedFiles.hpp"
#include "support/SessionBridgeSteps.hpp"
#include "support/TestSandbox.hpp"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace tavrix {
namespace {

namespace P = ExclusivePublication;

class ExclusivePublicationTest : public test::SandboxTest {
  protected:
    std::filesystem::path folder = test::makeDirectory(sandbox.work() / "receipts", 0700);
    const Bytes record = toBytes(R"({"kind":"offer"})");

    std::string publishOnce(const std::string& name, const std::string& token,
                            const std::function<void(P::Phase)>& hook = {}) {
        const P::Binding expected = P::inspectDirectory(folder);
        return P::withLock(folder, expected,
                           [&](int fd) { return P::publish(record, name, token, fd, folder, expected, hook); });
    }
};

// A published record has its bytes under the final name, mode 0600, one link, no pending file.
TEST_F(ExclusivePublicationTest, PublishesPrivateSingleLinkFile) {
    EXPECT_EQ(publishOnce("offer-1.json", "t1"), "offer-1.json");
    EXPECT_EQ(test::readFile(folder / "offer-1.json"), toString(record));
    struct stat st {};
    ASSERT_EQ(::lstat((folder / "offer-1.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_FALSE(std::filesystem::exists(folder / ".pending-t1"));
}

// An existing final name or a leftover pending name is destinationExists and nothing is created.
TEST_F(ExclusivePublicationTest, NeverReplacesAName) {
    test::writeFile(folder / "offer-1.json", "old");
    EXPECT_THROW_CASE((void)publishOnce("offer-1.json", "t1"), P::Failure::destinationExists);
    EXPECT_EQ(test::readFile(folder / "offer-1.json"), "old");
    EXPECT_FALSE(std::filesystem::exists(folder / ".pending-t1"));

    test::writeFile(folder / ".pending-t2", "left over");
    EXPECT_THROW_CASE((void)publishOnce("offer-2.json", "t2"), P::Failure::destinationExists);
    EXPECT_FALSE(std::filesystem::exists(folder / "offer-2.json"));
    EXPECT_EQ(test::readFile(folder / ".pending-t2"), "left over");
}

// A final name or token that is not one plain name is refused with unsafePath before any
// system call, and nothing appears inside or beside the folder.
TEST_F(ExclusivePublicationTest, NamesOutsideTheFolderAreRefused) {
    const P::Binding expected = P::inspectDirectory(folder);
    const std::string nul("a\0b", 3);
    const std::pair<const char*, std::string> rows[] = {
        {"empty", ""}, {"dot", "."}, {"dot dot", ".."}, {"parent path", "../x"}, {"slash", "a/b"}, {"NUL", nul},
    };
    P::withLock(folder, expected, [&](int fd) {
        for (const auto& [label, bad] : rows) {
            SCOPED_TRACE(label);
            for (const bool badFinal : {true, false}) {
                SCOPED_TRACE(badFinal ? "final name" : "token");
                const std::string finalName = badFinal ? bad : "offer.json";
                const std::string token = badFinal ? "tok" : bad;
                int calls = -1;
                {
                    fault::Scope counting(0, 0);
                    EXPECT_THROW_CASE((void)P::publish(record, finalName, token, fd, folder, expected),
                                      P::Failure::unsafePath);
                    calls = fault::calls();
                }
                if (!test::leftOutWithoutFaultHook()) {
                    EXPECT_EQ(calls, 0);
                }
            }
        }
        struct stat created {};
        EXPECT_THROW_CASE(P::verifyFinal("../receipts/offer.json", record, fd, created), P::Failure::io);
    });
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_FALSE(std::filesystem::exists(sandbox.work() / "x"));
    EXPECT_FALSE(std::filesystem::exists(folder / "a"));
}

// A second lock holder is refused at once while the first body runs.
TEST_F(ExclusivePublicationTest, SecondLockIsBusy) {
    const P::Binding expected = P::inspectDirectory(folder);
    P::withLock(folder, expected,
                [&](int) { EXPECT_THROW_CASE(P::withLock(folder, expected, [](int) {}), P::Failure::busy); });
}

// A file added after inspection changes the folder's identity: stale before the body runs.
TEST_F(ExclusivePublicationTest, ChangeAfterInspectionIsStale) {
    const P::Binding expected = P::inspectDirectory(folder);
    test::writeFile(folder / "other.json", "{}");
    test::setFileTimes(folder, 1700000000, 5);
    bool ran = false;
    EXPECT_THROW_CASE(P::withLock(folder, expected, [&](int) { ran = true; }), P::Failure::stale);
    EXPECT_FALSE(ran);
}

// A failure at any phase is an uncertain commit, and the publisher takes its own pending name
// away: before the link nothing stays, after it the final name holds the record with one link.
TEST_F(ExclusivePublicationTest, FailureLeavesNoPendingFile) {
    const struct Row {
        P::Phase phase;
        bool published;
    } rows[] = {{P::Phase::temporaryCreated, false},
                {P::Phase::temporaryWritten, false},
                {P::Phase::linked, true},
                {P::Phase::temporaryRemoved, true},
                {P::Phase::verified, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.phase));
        const auto stop = [&](P::Phase phase) {
            if (phase == row.phase) throw std::runtime_error("stop");
        };
        EXPECT_THROW_CASE((void)publishOnce("offer-3.json", "t3", stop), P::Failure::commitUncertain);
        EXPECT_FALSE(std::filesystem::exists(folder / ".pending-t3"));
        struct stat st {};
        EXPECT_EQ(::lstat((folder / "offer-3.json").c_str(), &st) == 0, row.published);
        if (row.published) {
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(test::readFile(folder / "offer-3.json"), toString(record));
        }
        std::filesystem::remove(folder / "offer-3.json");
        // The same token publishes again: nothing of the failed run is in the way.
        EXPECT_EQ(publishOnce("offer-3.json", "t3"), "offer-3.json");
        std::filesystem::remove(folder / "offer-3.json");
    }
}

// Under the folder's lock the sweep takes away the pending files a killed publisher left (a
// second link: the record is in place; one link and a minute old), and nothing else.
TEST_F(ExclusivePublicationTest, SweepTakesOnlyLeftovers) {
    const std::string token(24, 'a');
    const std::string pending = ".pending-" + token;
    const struct Row {
        const char* label;
        std::function<void(const std::filesystem::path&)> plant;
        bool removed;
    } rows[] = {
        {"linked to its record",
         [&](const std::filesystem::path& file) {
             test::writeFile(folder / "offer-x.json", "{}", 0600);
             ASSERT_EQ(::link((folder / "offer-x.json").c_str(), file.c_str()), 0);
         },
         true},
        {"one link, two minutes old",
         [&](const std::filesystem::path& file) {
             test::writeFile(file, "{", 0600);
             test::ageFile(file, 120);
         },
         true},
        {"one link, fresh", [&](const std::filesystem::path& file) { test::writeFile(file, "{", 0600); }, true},
        {"another owner",
         [&](const std::filesystem::path& file) {
             test::writeFile(file, "{", 0600);
             ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
             test::ageFile(file, 120);
         },
         false},
        {"readable by the group",
         [&](const std::filesystem::path& file) {
             test::writeFile(file, "{", 0640);
             test::ageFile(file, 120);
         },
         false},
        {"a folder", [&](const std::filesystem::path& file) { test::makeDirectory(file, 0700); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        if (std::string_view(row.label) == "another owner" && test::leftOutUnlessRoot(row.label)) continue;
        const std::filesystem::path file = folder / pending;
        row.plant(file);
        EXPECT_EQ(P::sweepLeftovers(folder), row.removed ? 1u : 0u);
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(file)), !row.removed);
        std::filesystem::remove_all(file);
        std::filesystem::remove(folder / "offer-x.json");
    }

    // A name outside the pattern stays; a lock held elsewhere sweeps nothing.
    test::writeFile(folder / ".pending-short", "{", 0600);
    test::ageFile(folder / ".pending-short", 120);
    test::writeFile(folder / pending, "{", 0600);
    test::ageFile(folder / pending, 120);
    {
        const P::Binding expected = P::inspectDirectory(folder);
        P::withLock(folder, expected, [&](int) { EXPECT_EQ(P::sweepLeftovers(folder), 0u); });
    }
    EXPECT_TRUE(std::filesystem::exists(folder / pending));
    EXPECT_EQ(P::sweepLeftovers(folder), 1u);
    EXPECT_TRUE(std::filesystem::exists(folder / ".pending-short"));
    EXPECT_EQ(P::sweepLeftovers(sandbox.work() / "missing"), 0u);
}

// Folders writable by group or others are unsafe.
TEST_F(ExclusivePublicationTest, LooseFolderIsUnsafe) {
    for (const unsigned mode : {0775u, 0757u}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
        EXPECT_THROW_CASE((void)P::inspectDirectory(folder), P::Failure::unsafePath);
    }
}

// Records up to 16384 bytes verify; a longer one is linked but ends uncertain.
TEST_F(ExclusivePublicationTest, RecordSizeLimit) {
    const P::Binding expected = P::inspectDirectory(folder);
    P::withLock(folder, expected, [&](int fd) {
        EXPECT_NO_THROW((void)P::publish(Bytes(16384, 'a'), "max.json", "m", fd, folder, expected));
    });
    const P::Binding after = P::inspectDirectory(folder);
    P::withLock(folder, after, [&](int fd) {
        EXPECT_THROW_CASE((void)P::publish(Bytes(16385, 'a'), "big.json", "b", fd, folder, after),
                          P::Failure::commitUncertain);
    });
}

// Every failing system call of a publication gives a typed error and leaves no pending file;
// whatever stands under the final name is the complete record (commitUncertain). A run without a fault leaves the final
// file alone, 0600 with one link.
TEST_F(ExclusivePublicationTest, FaultsNeverHalfPublish) {
    if (test::leftOutWithoutFaultHook()) return;
    const auto publishFailingAt = [&](int nth) {
        const P::Binding expected = P::inspectDirectory(folder);
        P::withLock(folder, expected, [&](int fd) {
            fault::Scope scope(nth, EIO);
            (void)P::publish(record, "offer.json", "tok", fd, folder, expected);
        });
    };
    int total = 0;
    {
        const P::Binding expected = P::inspectDirectory(folder);
        P::withLock(folder, expected, [&](int fd) {
            fault::Scope counting(0, 0);
            (void)P::publish(record, "offer.json", "tok", fd, folder, expected);
            total = fault::calls();
        });
    }
    struct stat st {};
    ASSERT_EQ(::lstat((folder / "offer.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_nlink, 1u);
    ASSERT_GE(total, 20);

    for (int nth = 1; nth <= total; ++nth) {
        SCOPED_TRACE("failing call " + std::to_string(nth));
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            std::filesystem::remove(entry.path());
        bool threw = false;
        P::Failure failure{};
        try {
            publishFailingAt(nth);
        } catch (const Error<P::Failure>& error) {
            threw = true;
            failure = error.code();
        }
        ASSERT_TRUE(threw) << "no typed error";
        EXPECT_FALSE(std::filesystem::exists(folder / ".pending-tok")) << tavrixCaseName(failure);
        if (std::filesystem::exists(folder / "offer.json")) {
            EXPECT_EQ(failure, P::Failure::commitUncertain) << tavrixCaseName(failure);
            EXPECT_EQ(test::readFile(folder / "offer.json"), toString(record));
            EXPECT_EQ(test::fileMode(folder / "offer.json"), 0600u);
        }
    }
}

// A publisher killed at any system call leaves nothing or the complete record, and at most a
// pending file that the sweep takes away (a minute later when it was never linked); the same
// name then publishes, or already holds the record.
TEST_F(ExclusivePublicationTest, KilledPublisherLeavesNothingThatBlocks) {
    const std::string token(24, 'b');
    const int kills = test::forEachKilledCall(
        [&] {
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                std::filesystem::remove(entry.path());
        },
        [&] { (void)publishOnce("offer.json", token); },
        [&] {
            for (const std::string& name : test::pendingNames(folder))
                test::ageFile(folder / name, 120);
            (void)P::sweepLeftovers(folder);
            EXPECT_EQ(test::pendingNames(folder), std::set<std::string>{});
            if (std::filesystem::exists(folder / "offer.json")) {
                EXPECT_EQ(test::readFile(folder / "offer.json"), toString(record));
            } else {
                EXPECT_EQ(publishOnce("offer.json", token), "offer.json");
            }
        });
    if (!test::leftOutWithoutFaultHook()) {
        EXPECT_GT(kills, 20);
    }
}

} // namespace
} // namespace tavrix
