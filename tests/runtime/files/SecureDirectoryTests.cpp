// The secure directory helper: its roots, checks and atomic replacement.
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Sys.hpp"
#include "support/OpenDescriptors.hpp"
#include "support/TestSandbox.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <span>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using test::fileMode;
using test::makeDirectory;
using test::openDescriptorCount;
using test::readFile;
using test::writeFile;

// The error type a store would pass in.
TAVRIX_ERROR_CASES(StoreError, unsafe, durability, unconfirmed)

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

bool hasTemporaryFiles(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".tmp") {
            return true;
        }
    }
    return false;
}

class SecureDirectoryTest : public test::SandboxTest {
  protected:
    fs::path work() const { return sandbox.work(); }
    UniqueFd openStore() { return SecureDirectory::openRoot(work() / "store", true, 0700, StoreError::unsafe); }
    // The store's temporaries, and the one UUID its replacements here name theirs with.
    static constexpr TemporaryPrefix replaceTemporaries{".settings-"};
    const Uuid temporaryID = *Uuid::parse("6F1C2B3A-4D5E-4F60-8172-8394A5B6C7D8");
    const std::string temporaryName = replaceTemporaries.name(temporaryID);
    void replace(int folder, std::string_view bytes) {
        SecureDirectory::atomicReplace(asBytes(bytes), "settings.json", replaceTemporaries, temporaryID, folder,
                                       StoreError::unsafe, StoreError::durability);
    }
};

// Missing folders are created with 0700 (less the umask) and the root ends at exactly 0700.
TEST_F(SecureDirectoryTest, OpenRootCreatesMissingFolders) {
    const unsigned workMode = fileMode(work());
    const UniqueFd root = SecureDirectory::openRoot(work() / "a" / "b", true, 0700, StoreError::unsafe);
    ASSERT_TRUE(root.valid());
    EXPECT_EQ(fileMode(work() / "a"), 0700u & ~currentUmask());
    EXPECT_EQ(fileMode(work() / "a" / "b"), 0700u);
    EXPECT_EQ(fileMode(work()), workMode);
    struct stat held {};
    struct stat named {};
    ASSERT_EQ(::fstat(root.get(), &held), 0);
    ASSERT_EQ(::stat((work() / "a" / "b").c_str(), &named), 0);
    EXPECT_EQ(held.st_ino, named.st_ino);
}

// An existing 0755 root is reset to 0700; its existing parents keep their modes.
TEST_F(SecureDirectoryTest, OpenRootResetsOnlyTheRootMode) {
    makeDirectory(work() / "parent", 0755);
    makeDirectory(work() / "parent" / "root", 0755);
    const UniqueFd root = SecureDirectory::openRoot(work() / "parent" / "root", false, 0700, StoreError::unsafe);
    ASSERT_TRUE(root.valid());
    EXPECT_EQ(fileMode(work() / "parent" / "root"), 0700u);
    EXPECT_EQ(fileMode(work() / "parent"), 0755u);
}

// A folder that may not exist yet: nothing for a missing one or one below a missing folder, and
// nothing is made; an existing one opens with its mode reset; a link there is refused.
TEST_F(SecureDirectoryTest, OpenRootIfPresentTellsAMissingFolder) {
    for (const fs::path& missing : {work() / "absent", work() / "absent" / "below"}) {
        SCOPED_TRACE(missing.string());
        EXPECT_FALSE(SecureDirectory::openRootIfPresent(missing, 0700, StoreError::unsafe).has_value());
    }
    EXPECT_FALSE(fs::exists(work() / "absent"));

    makeDirectory(work() / "present", 0755);
    const std::optional<UniqueFd> present =
        SecureDirectory::openRootIfPresent(work() / "present", 0700, StoreError::unsafe);
    ASSERT_TRUE(present.has_value());
    EXPECT_TRUE(present->valid());
    EXPECT_EQ(fileMode(work() / "present"), 0700u);

    fs::create_directory_symlink(work() / "present", work() / "link");
    EXPECT_THROW_CASE(std::ignore = SecureDirectory::openRootIfPresent(work() / "link", 0700, StoreError::unsafe),
                      StoreError::unsafe);
}

// The temporary directory is not a link on Linux: a root below it opens as given, and
// the alias rewrite leaves every path unchanged.
TEST_F(SecureDirectoryTest, RootUnderTheTemporaryDirectoryOpens) {
    EXPECT_TRUE(SecureDirectory::openRoot(work() / "store", true, 0700, StoreError::unsafe).valid());
    for (const char* path : {"/tmp", "/tmp/x", "/var/folders/x", "/private/tmp", "/home/u"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(SecureDirectory::physicalSystemAliasPath(path), path);
    }
}

// A link or a regular file anywhere on the way is refused, and nothing is created below it.
TEST_F(SecureDirectoryTest, OpenRootRefusesLinksAndFilesOnThePath) {
    makeDirectory(work() / "real");
    fs::create_directory_symlink(work() / "real", work() / "link");
    writeFile(work() / "file", "x");
    const struct {
        const char* label;
        fs::path root;
    } rows[] = {
        {"link in the middle", work() / "link" / "x" / "y"},
        {"link as the root", work() / "link"},
        {"file in the middle", work() / "file" / "x"},
        {"file as the root", work() / "file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE(std::ignore = SecureDirectory::openRoot(row.root, true, 0700, StoreError::unsafe),
                          StoreError::unsafe);
    }
    EXPECT_FALSE(fs::exists(work() / "real" / "x"));
    EXPECT_EQ(fileMode(work() / "real"), 0700u);
}

// A folder of the walk that cannot be made or opened for want of room or for an I/O error is told
// as that: each call of a walk that makes two folders, failing with ENOSPC, EDQUOT or EIO, throws
// the storage error a caller passes beside its unsafe one, with the errno of the call; the unsafe
// error alone still carries that errno. A link on the way stays unsafe whatever is passed.
TEST_F(SecureDirectoryTest, OpenRootTellsAFullDiskFromAnUnsafeFolder) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not compiled in";
    const auto storeOrStorage = SecureDirectory::UnsafeUnlessStorage{
        StoreError::unsafe, [](int error) { return Error<StoreError>(StoreError::durability, "full", error); }};
    for (const int error : {ENOSPC, EDQUOT, EIO}) {
        SCOPED_TRACE(error);
        int failures = 0;
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(nth);
            fs::remove_all(work() / "fresh");
            bool fired = false;
            try {
                const fault::Scope scope(nth, error);
                const UniqueFd root = SecureDirectory::openRoot(work() / "fresh" / "store", true, 0700, storeOrStorage);
                fired = fault::fired();
                if (!fired) EXPECT_TRUE(root.valid());
            } catch (const Error<StoreError>& failure) {
                fired = true;
                ++failures;
                EXPECT_EQ(failure.code(), StoreError::durability);
                EXPECT_EQ(failure.errorNumber(), error);
            }
            if (!fired) break;
            // The unsafe error alone keeps the errno of the call for its caller to read.
            fs::remove_all(work() / "fresh");
            int seen = 0;
            try {
                const fault::Scope scope(nth, error);
                std::ignore = SecureDirectory::openRoot(work() / "fresh" / "store", true, 0700, [&seen](int cause) {
                    seen = cause;
                    return Error<StoreError>(StoreError::unsafe);
                });
            } catch (const Error<StoreError>&) {
                EXPECT_EQ(seen, error);
            }
        }
        // The walk opens "/", each component on the way and makes the two new folders.
        EXPECT_GE(failures, 4);
    }
    makeDirectory(work() / "real");
    fs::create_directory_symlink(work() / "real", work() / "link");
    EXPECT_THROW_CASE(std::ignore = SecureDirectory::openRoot(work() / "link" / "x", true, 0700, storeOrStorage),
                      StoreError::unsafe);
}

// Paths that are relative, have "." or ".." components, or do not exist (without creation) are refused.
TEST_F(SecureDirectoryTest, OpenRootRefusesUnsafeOrMissingPaths) {
    const struct {
        const char* label;
        fs::path root;
        bool create;
    } rows[] = {
        {"relative", fs::path("relative/store"), true},
        {"dot component", work() / "." / "store", true},
        {"dot-dot component", work() / "x" / ".." / "store", true},
        {"missing without creation", work() / "missing", false},
        {"NUL byte", fs::path(work().string() + std::string("/a\0b", 4)), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE(std::ignore = SecureDirectory::openRoot(row.root, row.create, 0700, StoreError::unsafe),
                          StoreError::unsafe);
    }
    EXPECT_FALSE(fs::exists(work() / "store"));
    EXPECT_FALSE(fs::exists(work() / "x"));
    EXPECT_FALSE(fs::exists(work() / "missing"));
}

// A caller may pass a ready exception object; it is thrown as it is, message included.
TEST_F(SecureDirectoryTest, ThrowsTheCallersOwnErrorObject) {
    EXPECT_THROW_MESSAGE(
        std::ignore = SecureDirectory::openRoot("relative", true, 0700,
                                                Error<StoreError>(StoreError::unsafe, "저장소가 안전하지 않습니다")),
        StoreError::unsafe, "저장소가 안전하지 않습니다");
}

// Absent names and regular files pass; folders, links, pipes and multi-component names do not.
TEST_F(SecureDirectoryTest, RequireAbsentOrRegularLeaf) {
    const UniqueFd root = openStore();
    const fs::path store = work() / "store";
    writeFile(store / "file", "x");
    makeDirectory(store / "folder");
    fs::create_symlink(store / "file", store / "link");
    ASSERT_EQ(::mkfifo((store / "pipe").c_str(), 0600), 0);
    EXPECT_NO_THROW(SecureDirectory::requireAbsentOrRegularLeaf("missing", root.get(), StoreError::unsafe));
    EXPECT_NO_THROW(SecureDirectory::requireAbsentOrRegularLeaf("file", root.get(), StoreError::unsafe));
    for (const char* name : {"folder", "link", "pipe", "folder/x", "..", ""}) {
        SCOPED_TRACE(name);
        EXPECT_THROW_CASE(SecureDirectory::requireAbsentOrRegularLeaf(name, root.get(), StoreError::unsafe),
                          StoreError::unsafe);
    }
}

// A missing file is missingLeaf; a link, a folder or a pipe is unsafe (a pipe without blocking)
// and leaves no descriptor open.
TEST_F(SecureDirectoryTest, OpenExistingRegularLeaf) {
    const UniqueFd root = openStore();
    const fs::path store = work() / "store";
    writeFile(store / "file", "content");
    makeDirectory(store / "folder");
    fs::create_symlink(store / "file", store / "link");
    ASSERT_EQ(::mkfifo((store / "pipe").c_str(), 0600), 0);
    EXPECT_THROW_CASE(std::ignore = SecureDirectory::openExistingRegularLeaf("missing", root.get(), StoreError::unsafe),
                      SecureDirectoryError::missingLeaf);
    const std::size_t before = openDescriptorCount();
    for (const char* name : {"link", "folder", "pipe"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW_CASE(std::ignore = SecureDirectory::openExistingRegularLeaf(name, root.get(), StoreError::unsafe),
                          StoreError::unsafe);
    }
    EXPECT_EQ(openDescriptorCount(), before);
    const UniqueFd file = SecureDirectory::openExistingRegularLeaf("file", root.get(), StoreError::unsafe);
    EXPECT_EQ(toString(SecureDirectory::readAll(file.get(), StoreError::durability)), "content");
    EXPECT_NE(::fcntl(file.get(), F_GETFD), -1) << "readAll keeps the descriptor open";
}

// An empty file reads as no bytes; reading starts at the current offset.
TEST_F(SecureDirectoryTest, ReadAllFromTheCurrentOffset) {
    const UniqueFd root = openStore();
    writeFile(work() / "store" / "empty", "");
    writeFile(work() / "store" / "text", "abcdef");
    EXPECT_TRUE(SecureDirectory::readAll(
                    SecureDirectory::openExistingRegularLeaf("empty", root.get(), StoreError::unsafe).get(),
                    StoreError::durability)
                    .empty());
    const UniqueFd text = SecureDirectory::openExistingRegularLeaf("text", root.get(), StoreError::unsafe);
    ASSERT_EQ(::lseek(text.get(), 2, SEEK_SET), 2);
    EXPECT_EQ(toString(SecureDirectory::readAll(text.get(), StoreError::durability)), "cdef");
    const UniqueFd writeOnly(::open((work() / "store" / "text").c_str(), O_WRONLY | O_CLOEXEC));
    EXPECT_THROW_CASE(std::ignore = SecureDirectory::readAll(writeOnly.get(), StoreError::durability),
                      StoreError::durability);
}

// A bounded read, as bytes or as text, refuses a file over its limit before reading it (a sparse
// 3 GiB file costs nothing here), returns a file at the limit whole (also one larger than a read
// piece) and reports a failed read as a durability error.
TEST_F(SecureDirectoryTest, ReadBoundedRefusesOversizedFiles) {
    const UniqueFd root = openStore();
    const std::string large = std::string(300000, 'x') + "end";
    writeFile(work() / "store" / "text", "abcdef");
    writeFile(work() / "store" / "large", large);
    {
        const UniqueFd big(::open((work() / "store" / "big").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_EQ(::ftruncate(big.get(), off_t{3} << 30), 0);
    }
    for (const bool asText : {false, true}) {
        SCOPED_TRACE(asText ? "text" : "bytes");
        const auto readFrom = [&](int descriptor, std::size_t limit) {
            return asText
                       ? SecureDirectory::readBoundedText(descriptor, limit, StoreError::unsafe, StoreError::durability)
                       : toString(SecureDirectory::readBounded(descriptor, limit, StoreError::unsafe,
                                                               StoreError::durability));
        };
        const auto read = [&](const char* name, std::size_t limit) {
            const UniqueFd file = SecureDirectory::openExistingRegularLeaf(name, root.get(), StoreError::unsafe);
            return readFrom(file.get(), limit);
        };
        EXPECT_EQ(read("text", 6), "abcdef");
        EXPECT_EQ(read("large", large.size()), large);
        EXPECT_THROW_CASE(std::ignore = read("text", 5), StoreError::unsafe);
        EXPECT_THROW_CASE(std::ignore = read("big", 16 << 20), StoreError::unsafe);
        const UniqueFd writeOnly(::open((work() / "store" / "text").c_str(), O_WRONLY | O_CLOEXEC));
        EXPECT_THROW_CASE(std::ignore = readFrom(writeOnly.get(), 16), StoreError::durability);
    }
}

// Room asked for behind the bytes is capacity only: the bytes are the file's, and appending that
// much moves nothing.
TEST_F(SecureDirectoryTest, ReadBoundedLeavesRoomBehindTheBytes) {
    const UniqueFd root = openStore();
    for (const std::string& text : {std::string("abcdef"), std::string(300000, 'x'), std::string()}) {
        SCOPED_TRACE(text.size());
        writeFile(work() / "store" / "text", text);
        const UniqueFd file = SecureDirectory::openExistingRegularLeaf("text", root.get(), StoreError::unsafe);
        Bytes read =
            SecureDirectory::readBounded(file.get(), 1 << 20, StoreError::unsafe, StoreError::durability, 4096);
        EXPECT_EQ(toString(read), text);
        const std::uint8_t* const data = read.data();
        read.resize(read.size() + 4096);
        EXPECT_EQ(read.data(), data);
    }
}

// Reading into a kept buffer gives each file's bytes at its front, however much the buffer held
// before, and refuses a file over the bound as its bytes arrive.
TEST_F(SecureDirectoryTest, ReadBoundedIntoReusesOneBuffer) {
    const std::string big = std::string(200000, 'b') + "end";
    writeFile(work() / "big", big);
    writeFile(work() / "small", "abc");
    writeFile(work() / "empty", "");
    const UniqueFd root(::open(work().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Bytes buffer;
    const auto read = [&](const char* name, std::size_t limit = 1 << 20) {
        const UniqueFd file = SecureDirectory::openExistingRegularLeaf(name, root.get(), StoreError::unsafe);
        const std::size_t size =
            SecureDirectory::readBoundedInto(file.get(), buffer, limit, StoreError::unsafe, StoreError::durability);
        return std::string(reinterpret_cast<const char*>(buffer.data()), size);
    };
    for (const char* name : {"small", "big", "small", "empty", "big"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read(name), name == std::string("big") ? big : name == std::string("small") ? "abc" : "");
    }
    EXPECT_EQ(read("big", big.size()), big);
    EXPECT_THROW_CASE(std::ignore = read("big", big.size() - 1), StoreError::unsafe);
    const UniqueFd writeOnly(::open((work() / "small").c_str(), O_WRONLY | O_CLOEXEC));
    EXPECT_THROW_CASE(std::ignore = SecureDirectory::readBoundedInto(writeOnly.get(), buffer, 16, StoreError::unsafe,
                                                                     StoreError::durability),
                      StoreError::durability);
}

// Reading with a comparison tells whether the whole file equals the expected bytes, across
// several read pieces, and keeps the bound of readBounded.
TEST_F(SecureDirectoryTest, ReadBoundedEqualsComparesTheWholeFile) {
    std::string big(200000, 'b');
    big += "end";
    writeFile(work() / "big", big);
    writeFile(work() / "empty", "");
    const UniqueFd root(::open(work().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto equals = [&](const char* name, std::string_view expected, std::size_t limit = 1 << 20) {
        const UniqueFd file = SecureDirectory::openExistingRegularLeaf(name, root.get(), StoreError::unsafe);
        return SecureDirectory::readBoundedEquals(file.get(), limit, asBytes(expected), StoreError::unsafe,
                                                  StoreError::durability);
    };
    std::string changed = big;
    changed[70000] = 'c';
    EXPECT_TRUE(equals("big", big));
    EXPECT_TRUE(equals("empty", ""));
    EXPECT_FALSE(equals("big", changed));
    EXPECT_FALSE(equals("big", std::string_view(big).substr(0, big.size() - 1)));
    EXPECT_FALSE(equals("big", big + "x"));
    EXPECT_FALSE(equals("empty", "x"));
    EXPECT_THROW_CASE(std::ignore = equals("big", big, big.size() - 1), StoreError::unsafe);
}

// A second hard link or a folder is refused; the sole link of the user's own file passes.
TEST_F(SecureDirectoryTest, RequireSoleOwnedRegularFile) {
    writeFile(work() / "one", "x");
    writeFile(work() / "two", "x");
    ASSERT_EQ(::link((work() / "two").c_str(), (work() / "two-again").c_str()), 0);
    const UniqueFd one(::open((work() / "one").c_str(), O_RDONLY | O_CLOEXEC));
    const UniqueFd two(::open((work() / "two").c_str(), O_RDONLY | O_CLOEXEC));
    const UniqueFd folder(::open(work().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_NO_THROW(SecureDirectory::requireSoleOwnedRegularFile(one.get(), StoreError::unsafe));
    EXPECT_THROW_CASE(SecureDirectory::requireSoleOwnedRegularFile(two.get(), StoreError::unsafe), StoreError::unsafe);
    EXPECT_THROW_CASE(SecureDirectory::requireSoleOwnedRegularFile(folder.get(), StoreError::unsafe),
                      StoreError::unsafe);

    // A file a writer replaced after it was opened has no link left: refused as not sole, taken by
    // a reader that takes no lock; a second link stays refused for it too.
    writeFile(work() / "three", "old");
    const UniqueFd three(::open((work() / "three").c_str(), O_RDONLY | O_CLOEXEC));
    writeFile(work() / "three.new", "new");
    fs::rename(work() / "three.new", work() / "three");
    EXPECT_THROW_CASE(SecureDirectory::requireSoleOwnedRegularFile(three.get(), StoreError::unsafe),
                      StoreError::unsafe);
    EXPECT_NO_THROW(SecureDirectory::requireSoleOwnedRegularFileToRead(three.get(), StoreError::unsafe));
    EXPECT_NO_THROW(SecureDirectory::requireSoleOwnedRegularFileToRead(one.get(), StoreError::unsafe));
    EXPECT_THROW_CASE(SecureDirectory::requireSoleOwnedRegularFileToRead(two.get(), StoreError::unsafe),
                      StoreError::unsafe);
    EXPECT_THROW_CASE(SecureDirectory::requireSoleOwnedRegularFileToRead(folder.get(), StoreError::unsafe),
                      StoreError::unsafe);
}

// writeAll reports through its result: true for all bytes (or none), false when the write fails.
TEST_F(SecureDirectoryTest, WriteAllReportsThroughItsResult) {
    writeFile(work() / "file", "");
    const UniqueFd writable(::open((work() / "file").c_str(), O_WRONLY | O_CLOEXEC));
    EXPECT_TRUE(SecureDirectory::writeAll(asBytes("hello"), writable.get()));
    EXPECT_TRUE(SecureDirectory::writeAll({}, -1));
    const UniqueFd readOnly(::open((work() / "file").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(SecureDirectory::writeAll(asBytes("x"), readOnly.get()));
    EXPECT_EQ(readFile(work() / "file"), "hello");
}

// Replacing an existing target leaves exactly the new bytes with the temporary's 0600 mode, and no temporary.
TEST_F(SecureDirectoryTest, AtomicReplacePublishesNewBytes) {
    const UniqueFd root = openStore();
    writeFile(work() / "store" / "settings.json", "old", 0644);
    replace(root.get(), "new");
    EXPECT_EQ(readFile(work() / "store" / "settings.json"), "new");
    EXPECT_EQ(fileMode(work() / "store" / "settings.json"), 0600u & ~currentUmask());
    EXPECT_FALSE(hasTemporaryFiles(work() / "store"));
}

// A temporary name already in use is refused at the first attempt; nothing is touched.
TEST_F(SecureDirectoryTest, AtomicReplaceRefusesAnExistingTemporary) {
    const UniqueFd root = openStore();
    writeFile(work() / "store" / "settings.json", "old");
    writeFile(work() / "store" / temporaryName, "someone else's");
    EXPECT_THROW_CASE(replace(root.get(), "new"), StoreError::unsafe);
    EXPECT_EQ(readFile(work() / "store" / temporaryName), "someone else's");
    EXPECT_EQ(readFile(work() / "store" / "settings.json"), "old");
}

// A target that is a folder or a link is refused before any temporary exists.
TEST_F(SecureDirectoryTest, AtomicReplaceRefusesNonRegularTargets) {
    const UniqueFd root = openStore();
    writeFile(work() / "elsewhere", "kept");
    makeDirectory(work() / "store" / "folder");
    fs::create_symlink(work() / "elsewhere", work() / "store" / "link");
    for (const char* target : {"folder", "link", "a/b"}) {
        SCOPED_TRACE(target);
        EXPECT_THROW_CASE(SecureDirectory::atomicReplace(asBytes("new"), target, replaceTemporaries, root.get(),
                                                         StoreError::unsafe, StoreError::durability),
                          StoreError::unsafe);
    }
    EXPECT_EQ(readFile(work() / "elsewhere"), "kept");
    EXPECT_FALSE(hasTemporaryFiles(work() / "store"));
}

// Every failing system call gives a typed error, keeps the old bytes (the published file
// when only the final folder flush fails) and leaves no temporary file behind. A call the storage
// fails (an input/output error, a full disk or quota) is a failed write wherever it comes, never
// the unsafe error; a writer that asks for it hears of a flush failed after the rename as written,
// not confirmed.
TEST_F(SecureDirectoryTest, AtomicReplaceFaultsLeaveOldBytesAndNoTemporary) {
    if (!fault::available()) {
        GTEST_SKIP() << "fault hook not built in";
    }
    const UniqueFd root = openStore();
    const fs::path target = work() / "store" / "settings.json";
    writeFile(target, "old");
    int total = 0;
    {
        fault::Scope counting(0, 0);
        replace(root.get(), "old");
        total = fault::calls();
    }
    ASSERT_GE(total, 6);
    for (const int errorNumber : {EIO, ENOSPC, EDQUOT}) {
        for (const bool asksForUnconfirmed : {false, true}) {
            for (int nth = 1; nth <= total; ++nth) {
                SCOPED_TRACE("error " + std::to_string(errorNumber) + ", failing call " + std::to_string(nth) +
                             (asksForUnconfirmed ? ", unconfirmed asked for" : ""));
                writeFile(target, "old");
                bool threw = false;
                try {
                    fault::Scope scope(nth, errorNumber);
                    if (asksForUnconfirmed) {
                        SecureDirectory::atomicReplace(asBytes("new"), "settings.json", replaceTemporaries, root.get(),
                                                       StoreError::unsafe, StoreError::durability,
                                                       StoreError::unconfirmed);
                    } else {
                        replace(root.get(), "new");
                    }
                } catch (const Error<StoreError>& error) {
                    threw = true;
                    const bool landed = nth == total;
                    EXPECT_EQ(error.code(),
                              landed && asksForUnconfirmed ? StoreError::unconfirmed : StoreError::durability);
                }
                EXPECT_TRUE(threw);
                EXPECT_EQ(readFile(target), nth == total ? "new" : "old");
                EXPECT_FALSE(hasTemporaryFiles(work() / "store"));
            }
        }
    }
}

// A folder that cannot be flushed (EINVAL) is accepted; one ENOENT on the temporary is retried.
TEST_F(SecureDirectoryTest, AtomicReplaceToleratesUnflushableFoldersAndRetriesEnoent) {
    if (!fault::available()) {
        GTEST_SKIP() << "fault hook not built in";
    }
    const UniqueFd root = openStore();
    int total = 0;
    {
        fault::Scope counting(0, 0);
        replace(root.get(), "first");
        total = fault::calls();
    }
    {
        fault::Scope scope(total, EINVAL);
        replace(root.get(), "second");
        EXPECT_TRUE(fault::fired());
    }
    {
        fault::Scope scope(2, ENOENT); // the temporary's creation
        replace(root.get(), "third");
        EXPECT_TRUE(fault::fired());
    }
    EXPECT_EQ(readFile(work() / "store" / "settings.json"), "third");
    EXPECT_FALSE(hasTemporaryFiles(work() / "store"));
}

// When the folder keeps answering ENOENT (it was removed), creation gives up with the unsafe error.
TEST_F(SecureDirectoryTest, AtomicReplaceGivesUpAfterFourEnoent) {
    const UniqueFd root = openStore();
    ASSERT_EQ(::rmdir((work() / "store").c_str()), 0);
    EXPECT_THROW_CASE(replace(root.get(), "new"), StoreError::unsafe);
}

// matchesRoot is true for the held folder, false once the path names another folder or nothing.
TEST_F(SecureDirectoryTest, MatchesRootNoticesAReplacedFolder) {
    const UniqueFd root = openStore();
    EXPECT_TRUE(SecureDirectory::matchesRoot(work() / "store", root.get()));
    ::chmod((work() / "store").c_str(), 0755);
    EXPECT_TRUE(SecureDirectory::matchesRoot(work() / "store", root.get()));
    EXPECT_EQ(fileMode(work() / "store"), 0700u) << "the re-check resets the mode";
    fs::rename(work() / "store", work() / "moved");
    EXPECT_FALSE(SecureDirectory::matchesRoot(work() / "store", root.get()));
    makeDirectory(work() / "store");
    EXPECT_FALSE(SecureDirectory::matchesRoot(work() / "store", root.get()));
    EXPECT_FALSE(SecureDirectory::matchesRoot(work() / "store", -1));
}

// Pieces are written in order; the caller's steps see the flushed temporary before the rename
// and the new target after it, and a step that throws before the rename publishes nothing.
TEST_F(SecureDirectoryTest, AtomicReplaceInPiecesWithTheCallersSteps) {
    const UniqueFd root = openStore();
    const fs::path target = work() / "store" / "settings.json";
    writeFile(target, "old");
    const ByteView pieces[] = {asBytes("{\"a\":"), asBytes(""), asBytes("1}")};
    std::vector<std::string> seen;
    // The bytes of the one temporary of the store's prefix in the folder.
    const auto temporaryBytes = [&] {
        std::string bytes;
        for (const auto& entry : fs::directory_iterator(work() / "store"))
            if (replaceTemporaries.matches(entry.path().filename().string())) bytes += readFile(entry.path());
        return bytes;
    };
    SecureDirectory::atomicReplace(
        std::span<const ByteView>(pieces), "settings.json", replaceTemporaries, root.get(), StoreError::unsafe,
        StoreError::durability,
        {.beforeRename = [&] { seen.push_back("before: " + temporaryBytes() + " / " + readFile(target)); },
         .afterRename = [&] { seen.push_back("after: " + readFile(target)); }});
    EXPECT_EQ(seen, (std::vector<std::string>{"before: {\"a\":1} / old", "after: {\"a\":1}"}));
    EXPECT_EQ(readFile(target), "{\"a\":1}");

    struct Stop {};
    EXPECT_THROW(SecureDirectory::atomicReplace(std::span<const ByteView>(pieces), "settings.json", replaceTemporaries,
                                                root.get(), StoreError::unsafe, StoreError::durability,
                                                {.beforeRename = [] { throw Stop{}; }, .afterRename = {}}),
                 Stop);
    EXPECT_EQ(readFile(target), "{\"a\":1}");
    EXPECT_FALSE(hasTemporaryFiles(work() / "store"));
}

// A replacement made from a store's prefix, in each form, writes through a temporary of that
// prefix (the one name beside the target before the rename), publishes the new bytes and leaves no
// temporary.
TEST_F(SecureDirectoryTest, AtomicReplaceFromAPrefixNamesItsTemporary) {
    const UniqueFd root = openStore();
    const fs::path target = work() / "store" / "settings.json";
    constexpr TemporaryPrefix temporaries{".settings-"};
    const auto others = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(work() / "store"))
            if (entry.path().filename() != "settings.json") names.push_back(entry.path().filename().string());
        return names;
    };
    std::vector<std::string> before;
    const ByteView pieces[] = {asBytes("{\"a\":"), asBytes("2}")};
    const SecureDirectory::ReplaceSteps steps{.beforeRename = [&] { before = others(); }, .afterRename = {}};
    const std::function<void()> forms[] = {
        [&] {
            SecureDirectory::atomicReplace(asBytes("{\"a\":2}"), "settings.json", temporaries, root.get(),
                                           StoreError::unsafe, StoreError::durability);
        },
        [&] {
            SecureDirectory::atomicReplace(asBytes("{\"a\":2}"), "settings.json", temporaries, root.get(),
                                           StoreError::unsafe, StoreError::durability, StoreError::unconfirmed);
        },
        [&] {
            SecureDirectory::atomicReplace(std::span<const ByteView>(pieces), "settings.json", temporaries, root.get(),
                                           StoreError::unsafe, StoreError::durability, steps);
        },
        [&] {
            SecureDirectory::atomicReplace(std::span<const ByteView>(pieces), "settings.json", temporaries, root.get(),
                                           StoreError::unsafe, StoreError::durability, StoreError::unconfirmed, steps);
        },
    };
    for (std::size_t form = 0; form < std::size(forms); ++form) {
        SCOPED_TRACE(form);
        writeFile(target, "old");
        before.clear();
        forms[form]();
        EXPECT_EQ(readFile(target), "{\"a\":2}");
        EXPECT_TRUE(others().empty());
        if (form >= 2) {
            ASSERT_EQ(before.size(), 1U);
            EXPECT_TRUE(temporaries.matches(before.front())) << before.front();
        }
    }
}

// A helper thread that shares the arming thread's count has its calls failed in turn; without
// sharing, its calls neither count nor fail.
TEST_F(SecureDirectoryTest, HelperThreadsShareTheFaultCount) {
    if (!fault::available()) {
        GTEST_SKIP() << "fault hook not built in";
    }
    const UniqueFd root = openStore();
    const auto examineOnHelper = [&](bool share) {
        int result = 0;
        std::thread helper([&, context = fault::current()] {
            const fault::Share shared(share ? context : nullptr);
            struct stat status {};
            result = sys::fstat(root.get(), &status);
        });
        helper.join();
        return result;
    };
    {
        fault::Scope scope(2, EIO);
        struct stat status {};
        EXPECT_EQ(sys::fstat(root.get(), &status), 0);
        EXPECT_EQ(examineOnHelper(false), 0);
        EXPECT_EQ(fault::calls(), 1);
        EXPECT_EQ(examineOnHelper(true), -1);
        EXPECT_TRUE(fault::fired());
        EXPECT_EQ(fault::calls(), 2);
    }
    EXPECT_EQ(examineOnHelper(true), 0);
}

} // namespace
} // namespace tavrix
