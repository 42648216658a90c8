// Naming, locating and checking the files of a host configuration transaction.
#include "HostConfigurationTestSupport.hpp"
#include "support/LeftOutRows.hpp"
#include "support/PlantedFiles.hpp"

#include <acl/libacl.h>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tavrix {
namespace {

using namespace test::hostconfig;
using test::writeFile;

// An absolute path of exactly `length` bytes in components of at most 40 bytes.
std::string pathOfBytes(std::size_t length) {
    std::string path;
    while (path.size() + 40 < length) {
        path += "/" + std::string(39, 'x');
    }
    path += "/" + std::string(length - path.size() - 1, 'y');
    return path;
}

class HostConfigurationModelTest : public test::SandboxTest {
  protected:
    fs::path scope() const { return sandbox.work() / "scope"; }
};

// Every path rule refuses with unsafePath, whether the path is the target or the scope root.
TEST_F(HostConfigurationModelTest, PathsBreakingARuleAreUnsafe) {
    test::makeDirectory(scope());
    test::makeDirectory(sandbox.work() / "real");
    fs::create_directory_symlink(sandbox.work() / "real", sandbox.work() / "linked");
    std::string deep;
    for (int i = 0; i < 129; ++i) {
        deep += "/c";
    }
    const std::string long4097 = pathOfBytes(4097);
    ASSERT_EQ(long4097.size(), 4097u);
    const std::vector<std::pair<std::string, std::string>> rows{
        {"root", "/"},
        {"relative", "a/b"},
        {"4097 bytes", long4097},
        {"dot", "/a/./b"},
        {"dot dot", "/a/../b"},
        {"double slash", "/a//b"},
        {"trailing slash", "/a/b/"},
        {"129 components", deep},
        {"line feed", "/a/b\nc"},
    };
    for (const auto& [label, path] : rows) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE((void)T::absoluteParts(path), FailureCase::unsafePath);
        EXPECT_THROW_CASE((void)T::relativeParts(path, scope()), FailureCase::unsafePath);
        EXPECT_THROW_CASE((void)T::openAbsoluteDirectory(path), FailureCase::unsafePath);
    }
    // A directory reached through a link anywhere on its path cannot be opened or chained.
    EXPECT_THROW_CASE((void)T::openAbsoluteDirectory(sandbox.work() / "linked"), FailureCase::unsafePath);
    EXPECT_THROW_CASE((void)T::absoluteDirectoryChain(sandbox.work() / "linked"), FailureCase::unsafePath);
    EXPECT_THROW_CASE((void)T::prepare("codex", sandbox.work() / "linked" / "f.json", sandbox.work() / "linked",
                                       std::nullopt, toBytes("{}"), {}, T::MetadataPolicy::strictCopy),
                      FailureCase::unsafePath);
    // The bounds themselves are allowed.
    EXPECT_EQ(T::absoluteParts(deep.substr(2)).size(), 128u);
    EXPECT_NO_THROW((void)T::absoluteParts(pathOfBytes(4096)));
}

// A target must lie strictly below its scope root; directly below it is one part.
TEST_F(HostConfigurationModelTest, TargetsOutsideOrAtTheScopeRootAreInvalid) {
    EXPECT_THROW_CASE((void)T::relativeParts("/a/b", "/a/b"), FailureCase::invalidRequest);
    EXPECT_THROW_CASE((void)T::relativeParts("/a/c/f", "/a/b"), FailureCase::invalidRequest);
    EXPECT_THROW_CASE((void)T::relativeParts("/a", "/a/b"), FailureCase::invalidRequest);
    EXPECT_THROW_CASE((void)T::relativeParts("/a/bc/f", "/a/b"), FailureCase::invalidRequest);
    EXPECT_EQ(T::relativeParts("/a/b/f", "/a/b"), std::vector<std::string>{"f"});
    EXPECT_EQ(T::relativeParts("/a/b/c/d/f", "/a/b"), (std::vector<std::string>{"c", "d", "f"}));
}

// A digest is exactly 64 lower-case hexadecimal characters.
TEST_F(HostConfigurationModelTest, DigestsAreSixtyFourLowerCaseHexCharacters) {
    EXPECT_TRUE(T::isDigest(digestA));
    EXPECT_TRUE(T::isDigest(sha("x")));
    EXPECT_FALSE(T::isDigest(std::string(63, 'a')));
    EXPECT_FALSE(T::isDigest(std::string(65, 'a')));
    EXPECT_FALSE(T::isDigest(std::string(64, 'A')));
    EXPECT_FALSE(T::isDigest(std::string(63, 'a') + "g"));
}

// publicationDenied carries its number into its report and its equality.
TEST_F(HostConfigurationModelTest, PublicationDeniedIsReportedAndComparedWithItsNumber) {
    const T::Failure denied = T::Failure::publicationDenied(13);
    EXPECT_EQ(denied.reported(), "publicationDenied(13)");
    EXPECT_EQ(denied.code(), FailureCase::publicationDenied);
    EXPECT_EQ(denied.errorNumber(), 13);
    EXPECT_EQ(denied, T::Failure::publicationDenied(13));
    EXPECT_FALSE(denied == T::Failure::publicationDenied(1));
    EXPECT_EQ(T::Failure(FailureCase::stalePlan).reported(), "stalePlan");
    EXPECT_FALSE(T::Failure(FailureCase::stalePlan) == T::Failure(FailureCase::ioFailure));
    EXPECT_EQ(T::metadataPolicy("strictCopy"), T::MetadataPolicy::strictCopy);
    EXPECT_EQ(T::metadataPolicy("retainOriginalProvenance"), T::MetadataPolicy::retainOriginalProvenance);
    EXPECT_EQ(T::metadataPolicy("strict"), std::nullopt);
}

// Walking with missing directories allowed lists them shallowest first and hands back the
// deepest existing one; without the allowance a missing one is unsafe.
TEST_F(HostConfigurationModelTest, WalkListsMissingDirectoriesShallowestFirst) {
    test::makeDirectory(scope() / "a");
    const UniqueFd root = T::openAbsoluteDirectory(scope());
    const auto walk = T::walkParent(root.get(), scope(), {"a", "b", "c", "f"}, true);
    EXPECT_EQ(walk.missing, (std::vector<std::string>{(scope() / "a/b").native(), (scope() / "a/b/c").native()}));
    ASSERT_EQ(walk.chain.size(), 2u);
    EXPECT_EQ(walk.chain[1].url, (scope() / "a").native());
    struct stat st {};
    ASSERT_EQ(::stat((scope() / "a").c_str(), &st), 0);
    EXPECT_EQ(ChosenFolder::identity(walk.directory.get()).inode, st.st_ino);
    EXPECT_THROW_CASE((void)T::walkParent(root.get(), scope(), {"a", "b", "f"}, false), FailureCase::unsafePath);
}

// A chain recorded once is stale when a directory on it is replaced.
TEST_F(HostConfigurationModelTest, ChainIsStaleWhenADirectoryIsReplaced) {
    test::makeDirectory(scope() / "a");
    const auto chain = T::absoluteDirectoryChain(scope() / "a");
    EXPECT_EQ(chain.back().url, (scope() / "a").native());
    EXPECT_EQ(chain.size(), T::absoluteParts(scope() / "a").size());
    EXPECT_NO_THROW(T::checkChain(chain));
    EXPECT_TRUE(T::sameChain(chain, T::absoluteDirectoryChain(scope() / "a")));
    fs::rename(scope() / "a", scope() / "old");
    test::makeDirectory(scope() / "a");
    EXPECT_THROW_CASE(T::checkChain(chain), FailureCase::stalePlan);
    EXPECT_FALSE(T::sameChain(chain, T::absoluteDirectoryChain(scope() / "a")));
}

// Absent files observe as nothing; the byte status table.
TEST_F(HostConfigurationModelTest, ObservationsOfAbsentAndPresentFiles) {
    test::makeDirectory(scope());
    const UniqueFd directory = T::openAbsoluteDirectory(scope());
    EXPECT_FALSE(T::selectedOrNil("f.json", directory.get(), 10).has_value());
    writeFile(scope() / "f.json", "12345678901");
    EXPECT_THROW_CASE((void)T::selectedOrNil("f.json", directory.get(), 10), FailureCase::sizeLimit);
    EXPECT_THROW_CASE((void)T::readAbsoluteFile(scope() / "g.json", 10), FailureCase::stalePlan);
    EXPECT_EQ(T::readAbsoluteFile(scope() / "f.json", 11).bytes, toBytes("12345678901"));
    const Bytes x = toBytes("x");
    EXPECT_EQ(T::byteStatus(std::nullopt, sha("x")), "missing");
    EXPECT_EQ(T::byteStatus(x, sha("x")), "matching");
    EXPECT_EQ(T::byteStatus(x, sha("y")), "different");
    EXPECT_EQ(T::byteStatus(std::nullopt, std::nullopt), "not_applicable");
    EXPECT_EQ(T::byteStatus(x, std::nullopt), "different");
}

// Every kind of target the transaction must not touch is refused before a plan exists.
TEST_F(HostConfigurationModelTest, UnsafeTargetsAreRefused) {
    struct Row {
        std::string label;
        // Prepares the target; false when this machine's file system refuses.
        std::function<bool(const fs::path&)> setUp;
        FailureCase expected;
        // Another owner and the immutable flag: only root can give them.
        bool rootOnly = false;
    };
    const std::vector<Row> rows{
        {"symbolic link",
         [](const fs::path& f) {
             writeFile(f.parent_path() / "real.json", "old");
             fs::create_symlink(f.parent_path() / "real.json", f);
             return true;
         },
         FailureCase::unsafePath},
        {"folder", [](const fs::path& f) { return fs::create_directory(f); }, FailureCase::unsafePath},
        {"two hard links",
         [](const fs::path& f) {
             writeFile(f, "old");
             fs::create_hard_link(f, f.parent_path() / "second.json");
             return true;
         },
         FailureCase::unsafePath},
        {"access list entry for another user",
         [](const fs::path& f) {
             writeFile(f, "old", 0640);
             acl_t acl = acl_from_text("u::rw-,u:54321:r--,g::r--,m::r--,o::---");
             const bool set = acl != nullptr && acl_set_file(f.c_str(), ACL_TYPE_ACCESS, acl) == 0;
             acl_free(acl);
             return set;
         },
         FailureCase::unsafePath},
        {"65 user attributes",
         [](const fs::path& f) {
             writeFile(f, "old");
             for (int i = 0; i < 65; ++i) {
                 if (!setAttribute(f, "user.n" + std::to_string(i), "v")) return false;
             }
             return true;
         },
         FailureCase::sizeLimit},
        {"set-group-id bit",
         [](const fs::path& f) {
             writeFile(f, "old");
             fs::permissions(f, static_cast<fs::perms>(02644));
             return (test::fileMode(f) & 07777) == 02644;
         },
         FailureCase::unsafePath},
        {"another owner",
         [](const fs::path& f) {
             writeFile(f, "old");
             EXPECT_EQ(::chown(f.c_str(), 54321, 54321), 0);
             return true;
         },
         FailureCase::unsafePath, true},
        {"immutable flag",
         [](const fs::path& f) {
             writeFile(f, "old");
             const UniqueFd fd(::open(f.c_str(), O_RDONLY | O_CLOEXEC));
             int flags = FS_IMMUTABLE_FL;
             return fd && ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
         },
         FailureCase::unsafePath, true},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        if (row.rootOnly && test::leftOutUnlessRoot(row.label)) continue;
        const fs::path folder = scope() / std::to_string(index++);
        test::makeDirectory(folder);
        const fs::path target = folder / "f.json";
        if (!row.setUp(target)) {
            std::cout << "[  SKIPPED ] row \"" << row.label << "\": not possible on this machine\n";
            continue;
        }
        EXPECT_THROW_CASE((void)T::prepare("codex", target, folder, toBytes("old"), toBytes("new"), {},
                                           T::MetadataPolicy::strictCopy),
                          row.expected);
        if (row.label == "immutable flag") {
            const UniqueFd fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
            int flags = 0;
            EXPECT_EQ(::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags), 0);
        }
    }
}

// A scratch folder on a memory file system, where a file can hold 64 KiB of user attributes
// (ext4 keeps them to one block). Removed with everything in it.
class MemoryFolder {
  public:
    MemoryFolder() {
        std::string pattern = "/dev/shm/tavrix-hostconfig-XXXXXX";
        if (fs::is_directory("/dev/shm") && ::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~MemoryFolder() {
        if (!path_.empty()) {
            test::removeTree(path_);
        }
    }
    MemoryFolder(const MemoryFolder&) = delete;
    MemoryFolder& operator=(const MemoryFolder&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Names (each with its NUL) and values together may take 65536 bytes and not one more:
// 16 names of 9 bytes and 16 values of 4087 bytes are exactly 65536.
TEST_F(HostConfigurationModelTest, AttributeNamesAndValuesShareSixtyFourKiB) {
    const auto fill = [](const fs::path& file, std::size_t lastValueBytes) {
        writeFile(file, "old");
        for (int i = 10; i < 26; ++i) {
            const std::size_t bytes = i == 25 ? lastValueBytes : 4087;
            if (!setAttribute(file, "user.b" + std::to_string(i), std::string(bytes, 'v'))) return false;
        }
        return true;
    };
    MemoryFolder memory;
    fs::path base = scope();
    test::makeDirectory(base);
    if (!fill(base / "probe", 4087)) {
        if (memory.path().empty() || !fill(memory.path() / "probe", 4087)) {
            test::leaveOut("no file system here holds 64 KiB of user attributes", "the test");
            return;
        }
        base = memory.path();
    }
    ASSERT_TRUE(fill(base / "exact.json", 4087));
    ASSERT_TRUE(fill(base / "over.json", 4088));
    const UniqueFd directory = T::openAbsoluteDirectory(base);
    const auto exact = T::selectedOrNil("exact.json", directory.get(), 100);
    EXPECT_EQ(T::checkedTargetMetadata("exact.json", directory.get(), exact->identity).attributes.size(), 16u);
    const auto over = T::selectedOrNil("over.json", directory.get(), 100);
    EXPECT_THROW_CASE((void)T::checkedTargetMetadata("over.json", directory.get(), over->identity),
                      FailureCase::sizeLimit);
    EXPECT_THROW_CASE((void)T::prepare("codex", base / "over.json", base, toBytes("old"), toBytes("new"), {},
                                       T::MetadataPolicy::strictCopy),
                      FailureCase::sizeLimit);
}

// Only `user.` attributes are recorded, sorted, with their exact values; none gives an empty map.
TEST_F(HostConfigurationModelTest, UserAttributesAreReadSortedAndBounded) {
    test::makeDirectory(scope());
    const fs::path file = scope() / "f.json";
    writeFile(file, "old");
    const UniqueFd directory = T::openAbsoluteDirectory(scope());
    const auto plain = T::selectedOrNil("f.json", directory.get(), 100);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(T::checkedTargetMetadata("f.json", directory.get(), plain->identity).attributes.empty());
    if (!setAttribute(file, "user.zeta", "2") || !setAttribute(file, "user.alpha", std::string("1\0x", 3))) {
        test::leaveOut("the file system of the test folder refuses user attributes", "the test");
        return;
    }
    // Names outside `user.` (here a trusted one, which only root may set) are not the file's data.
    const bool trusted = !test::leftOutUnlessRoot("a trusted attribute beside the user ones") &&
                         ::setxattr(file.c_str(), "trusted.tavrix", "t", 1, 0) == 0;
    const auto read = T::selectedOrNil("f.json", directory.get(), 100);
    const T::FileMetadata metadata = T::checkedTargetMetadata("f.json", directory.get(), read->identity);
    ASSERT_EQ(metadata.attributes.size(), 2u);
    EXPECT_EQ(metadata.attributes.begin()->first, "user.alpha");
    EXPECT_EQ(metadata.attributes.at("user.alpha"), Bytes({'1', 0, 'x'}));
    EXPECT_EQ(metadata.uid, ::geteuid());
    if (trusted) {
        EXPECT_EQ(T::attributeNames(UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC)).get()),
                  (std::vector<std::string>{"user.alpha", "user.zeta"}));
    }
    // An identity other than the one the bytes were read with is stale.
    EXPECT_THROW_CASE((void)T::checkedTargetMetadata("f.json", directory.get(), plain->identity),
                      FailureCase::stalePlan);
}

} // namespace
} // namespace tavrix
