// Exclusive record publication: never replaces a name, binds every step to the folder's
// identity, serialises publishers without waiting and reports late failures as uncertain.
#include "foundation/NativeBrokerPublicationIO.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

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

} // namespace
} // namespace tavrix
