// Exclusive record publication: never replaces a name, binds every step to the folder's
// identity, serialises publishers without waiting and reports late failures as uncertain.
#include "files/NativeBrokerPublicationIO.hpp"

#include "foundation/FaultInjection.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace tavrix {
namespace {

namespace P = NativeBrokerPublicationIO;

class NativeBrokerPublicationIOTest : public test::SandboxTest {
protected:
    std::filesystem::path folder = test::makeDirectory(sandbox.work() / "receipts", 0700);
    const Bytes record = toBytes(R"({"kind":"offer"})");

    std::string publishOnce(const std::string& name, const std::string& token, const std::function<void(P::Phase)>& hook = {}) {
        const P::Binding expected = P::inspectDirectory(folder);
        return P::withLock(folder, expected, [&](int fd) {
            return P::publish(record, name, token, fd, folder, expected, hook);
        });
    }
};

// A published record has its bytes under the final name, mode 0600, one link, no pending file.
TEST_F(NativeBrokerPublicationIOTest, PublishesPrivateSingleLinkFile) {
    EXPECT_EQ(publishOnce("offer-1.json", "t1"), "offer-1.json");
    EXPECT_EQ(test::readFile(folder / "offer-1.json"), toString(record));
    struct stat st {};
    ASSERT_EQ(::lstat((folder / "offer-1.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_FALSE(std::filesystem::exists(folder / ".pending-t1"));
}

// An existing final name or a leftover pending name is destinationExists and nothing is created.
TEST_F(NativeBrokerPublicationIOTest, NeverReplacesAName) {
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
TEST_F(NativeBrokerPublicationIOTest, NamesOutsideTheFolderAreRefused) {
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
                if (fault::available()) {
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
TEST_F(NativeBrokerPublicationIOTest, SecondLockIsBusy) {
    const P::Binding expected = P::inspectDirectory(folder);
    P::withLock(folder, expected, [&](int) {
        EXPECT_THROW_CASE(P::withLock(folder, expected, [](int) {}), P::Failure::busy);
    });
}

// A file added after inspection changes the folder's identity: stale before the body runs.
TEST_F(NativeBrokerPublicationIOTest, ChangeAfterInspectionIsStale) {
    const P::Binding expected = P::inspectDirectory(folder);
    test::writeFile(folder / "other.json", "{}");
    test::setFileTimes(folder, 1700000000, 5);
    bool ran = false;
    EXPECT_THROW_CASE(P::withLock(folder, expected, [&](int) { ran = true; }), P::Failure::stale);
    EXPECT_FALSE(ran);
}

// A failure between link and unlink is an uncertain commit; both names stay (two links).
TEST_F(NativeBrokerPublicationIOTest, FailureAfterLinkIsUncertain) {
    const auto stopAtLinked = [](P::Phase phase) {
        if (phase == P::Phase::linked) throw std::runtime_error("stop");
    };
    EXPECT_THROW_CASE((void)publishOnce("offer-3.json", "t3", stopAtLinked), P::Failure::commitUncertain);
    struct stat st {};
    ASSERT_EQ(::lstat((folder / "offer-3.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_TRUE(std::filesystem::exists(folder / ".pending-t3"));
}

// Folders writable by group or others are unsafe.
TEST_F(NativeBrokerPublicationIOTest, LooseFolderIsUnsafe) {
    for (const unsigned mode : {0775u, 0757u}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
        EXPECT_THROW_CASE((void)P::inspectDirectory(folder), P::Failure::unsafePath);
    }
}

// Records up to 16384 bytes verify; a longer one is linked but ends uncertain.
TEST_F(NativeBrokerPublicationIOTest, RecordSizeLimit) {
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

// Every failing system call of a publication gives a typed error. Before the pending file
// exists the folder stays empty; once it exists the failure is commitUncertain, and whatever
// stands under the final name is the complete record. A run without a fault leaves the final
// file alone, 0600 with one link.
TEST_F(NativeBrokerPublicationIOTest, FaultsNeverHalfPublish) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not built in";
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
        for (const auto& entry : std::filesystem::directory_iterator(folder)) std::filesystem::remove(entry.path());
        bool threw = false;
        P::Failure failure{};
        try {
            publishFailingAt(nth);
        } catch (const Error<P::Failure>& error) {
            threw = true;
            failure = error.code();
        }
        ASSERT_TRUE(threw) << "no typed error";
        const bool pending = std::filesystem::exists(folder / ".pending-tok");
        const bool final = std::filesystem::exists(folder / "offer.json");
        if (pending || final) {
            EXPECT_EQ(failure, P::Failure::commitUncertain) << tavrixCaseName(failure);
        } else {
            EXPECT_NE(failure, P::Failure::commitUncertain);
        }
        if (final) {
            EXPECT_EQ(test::readFile(folder / "offer.json"), toString(record));
            EXPECT_EQ(test::fileMode(folder / "offer.json"), 0600u);
        }
        if (pending) {
            EXPECT_EQ(test::fileMode(folder / ".pending-tok"), 0600u);
        }
    }
}

} // namespace
} // namespace tavrix
