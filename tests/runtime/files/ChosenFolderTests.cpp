// File identity and the safe file primitives for folders a person chose.
#include "runtime/files/ChosenFolder.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "support/LeftOutRows.hpp"
#include "support/OpenDescriptors.hpp"
#include "support/TestSandbox.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using ChosenFolder::Identity;
using test::fileMode;
using test::makeDirectory;
using test::openDescriptorCount;
using test::readFile;
using test::writeFile;

// An absolute path of exactly `length` bytes made of short components.
std::string pathOfLength(std::size_t length) {
    std::string path;
    while (path.size() + 9 <= length) {
        path += "/aaaaaaaa";
    }
    path += "/" + std::string(length - path.size() - 1, 'b');
    return path;
}

class ChosenFolderTest : public test::SandboxTest {
  protected:
    fs::path work() const { return sandbox.work(); }
    UniqueFd openWork() { return ChosenFolder::openDirectory(work()); }
};

// Each case carries its fixed Korean description as the error's message.
TEST(ChosenFolderFailure, CarriesFixedDescriptions) {
    const std::pair<ChosenFolderError, const char*> rows[] = {
        {ChosenFolderError::unsafePath, "안전하지 않은 경로라서 열지 않았습니다."},
        {ChosenFolderError::missing, "폴더나 파일이 없습니다."},
        {ChosenFolderError::link, "링크는 따라가지 않습니다."},
        {ChosenFolderError::specialFile, "일반 파일이나 폴더가 아닌 항목은 읽지 않습니다."},
        {ChosenFolderError::secondLink, "이름이 둘 이상인 파일은 읽지 않습니다."},
        {ChosenFolderError::invalidRequest, "읽을 범위나 한도가 올바르지 않습니다."},
        {ChosenFolderError::tooLarge, "파일이 읽기 한도보다 큽니다."},
        {ChosenFolderError::changed, "확인한 뒤나 읽는 동안 파일이나 폴더가 바뀌었습니다."},
        {ChosenFolderError::io, "파일을 읽거나 쓰지 못했습니다."},
    };
    for (const auto& [failure, text] : rows) {
        SCOPED_TRACE(std::string(tavrixCaseName(failure)));
        EXPECT_EQ(ChosenFolder::description(failure), text);
        EXPECT_THROW_MESSAGE(ChosenFolder::raise(failure), failure, text);
    }
}

// The dictionary has exactly the eight keys, sorted as ctime_ns ... size; every field counts for equality.
TEST(ChosenFolderIdentity, DictionaryAndEquality) {
    Identity identity;
    static_cast<FileIdentity&>(identity) = {.device = 1, .inode = 2, .size = 3, .modified = {5, 6}, .changed = {7, 8}};
    identity.links = 4;
    EXPECT_EQ(identity.dictionary().dump(),
              R"({"ctime_ns":8,"ctime_s":7,"device":1,"inode":2,"links":4,"mtime_ns":6,"mtime_s":5,"size":3})");
    Identity other = identity;
    EXPECT_EQ(other, identity);
    other.size = 4;
    EXPECT_NE(other, identity);
    other = identity;
    other.changed.nanoseconds = 9;
    EXPECT_NE(other, identity);
    other = identity;
    other.links = 5;
    EXPECT_NE(other, identity);
}

// identity() reads one status of the open object; a bad descriptor is ioFailure.
TEST_F(ChosenFolderTest, IdentityOfADescriptor) {
    writeFile(work() / "file", "12345");
    test::setFileTimes(work() / "file", 1'700'000'000, 123);
    const UniqueFd file(::open((work() / "file").c_str(), O_RDONLY | O_CLOEXEC));
    const Identity identity = ChosenFolder::identity(file.get());
    struct stat st {};
    ASSERT_EQ(::stat((work() / "file").c_str(), &st), 0);
    EXPECT_EQ(identity.inode, st.st_ino);
    EXPECT_EQ(identity.device, st.st_dev);
    EXPECT_EQ(identity.size, 5u);
    EXPECT_EQ(identity.links, 1u);
    EXPECT_EQ(identity.modified.seconds, 1'700'000'000);
    EXPECT_EQ(identity.modified.nanoseconds, 123);
    EXPECT_EQ(identity.changed.seconds, st.st_ctim.tv_sec);
    EXPECT_EQ(identity.changed.nanoseconds, st.st_ctim.tv_nsec);
    EXPECT_THROW_CASE(std::ignore = ChosenFolder::identity(-1), ChosenFolderError::io);
}

// Root paths: absolute, not "/", bounded, standardized, no Codex home and no credentials folder.
TEST(ChosenFolderValidateRoot, AcceptsAndRefuses) {
    const struct {
        const char* label;
        std::string path;
        bool accepted;
    } rows[] = {
        {"root itself", "/", false},
        {"root spelled twice", "//", false},
        {"relative (not a file path)", "home/u/project", false},
        {"empty", "", false},
        {"dot component", "/home/u/./project", false},
        {"dot-dot component", "/home/u/../project", false},
        {"4097 bytes", pathOfLength(4097), false},
        {"NUL byte", std::string("/home/u\0x", 9), false},
        {"Codex home", "/home/u/.codex", false},
        {"Codex home in capitals", "/home/u/.CODEX", false},
        {"inside a Codex home", "/home/u/.codex/sessions/x", false},
        {"Codex home with tmp later", "/home/u/.codex/x/tmp", false},
        {"inside .ssh", "/home/u/.ssh/keys", false},
        {"an .aws folder", "/home/u/.AWS", false},
        {"inside .gemini", "/home/u/.gemini/tmp", false},
        {"invalid UTF-8", "/home/u/\xff", false},
        {"Codex tmp folder", "/home/u/.codex/tmp/work", true},
        {"Codex TMP in capitals", "/home/u/.Codex/TMP", true},
        {"4096 bytes", pathOfLength(4096), true},
        {"trailing slash", "/home/u/project/", true},
        {"ordinary project", "/home/u/src/project", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        if (row.accepted) {
            EXPECT_NO_THROW(ChosenFolder::validateRoot(row.path));
        } else {
            EXPECT_THROW_CASE(ChosenFolder::validateRoot(row.path), ChosenFolderError::unsafePath);
        }
    }
}

// Relative paths: bounded, plain parts only, and no repository, agent or credentials names.
TEST(ChosenFolderValidateRelative, AcceptsAndRefuses) {
    std::string parts32 = "p";
    for (int i = 1; i < 32; ++i) {
        parts32 += "/p";
    }
    const struct {
        const char* label;
        std::string path;
        bool accepted;
    } rows[] = {
        {"empty", "", false},
        {"leading slash", "/a", false},
        {"trailing slash", "a/", false},
        {"doubled slash", "a//b", false},
        {"dot part", "a/./b", false},
        {"dot-dot part", "a/../b", false},
        {"backslash", "a\\b", false},
        {"tab", "a\tb", false},
        {"NUL", std::string("a\0b", 3), false},
        {"right-to-left mark", "a\u200Fb", false},
        {"33 parts", parts32 + "/p", false},
        {"1025 bytes", std::string(1025, 'a'), false},
        {"through .git", ".git/config", false},
        {".env", ".env", false},
        {".env.local", "app/.env.local", false},
        {"auth.json", "auth.json", false},
        {"id_ed25519", "id_ed25519", false},
        {"Login Data in any case", "Chrome/LOGIN DATA", false},
        {"upper-case .PEM", "certs/server.PEM", false},
        {".key", "tls/private.key", false},
        {".keychain-db", "login.keychain-db", false},
        {"invalid UTF-8", "a\xff", false},
        {"source file", "src/main.cpp", true},
        {"32 parts", parts32, true},
        {".envrc", ".envrc", true},
        {"ends in .env after text", "config/prod.env", true},
        {"1024 bytes", std::string(1024, 'a'), true},
        {"Korean name", "문서/메모.txt", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        if (row.accepted) {
            EXPECT_NO_THROW(ChosenFolder::validateRelative(row.path));
        } else {
            EXPECT_THROW_CASE(ChosenFolder::validateRelative(row.path), ChosenFolderError::unsafePath);
        }
    }
}

// A folder reached through a link is refused as a link, a missing one as missing and a file as
// a special file, whichever component it is; the same folder by its physical path opens.
// (The temporary directory is not a link on Linux, so the sandbox below it opens.)
TEST_F(ChosenFolderTest, OpenDirectoryRefusesLinks) {
    makeDirectory(work() / "real" / "inner");
    fs::create_directory_symlink(work() / "real", work() / "link");
    writeFile(work() / "file", "x");
    const struct {
        const char* label;
        fs::path path;
        ChosenFolderError expected;
    } rows[] = {
        {"a link", work() / "link", ChosenFolderError::link},
        {"below a link", work() / "link" / "inner", ChosenFolderError::link},
        {"missing", work() / "missing", ChosenFolderError::missing},
        {"below a missing folder", work() / "missing" / "inner", ChosenFolderError::missing},
        {"a file", work() / "file", ChosenFolderError::specialFile},
        {"below a file", work() / "file" / "inner", ChosenFolderError::specialFile},
        {"the root", "/", ChosenFolderError::unsafePath},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE(std::ignore = ChosenFolder::openDirectory(row.path), row.expected);
    }
    const UniqueFd inner = ChosenFolder::openDirectory(work() / "real" / "inner");
    struct stat st {};
    ASSERT_EQ(::stat((work() / "real" / "inner").c_str(), &st), 0);
    EXPECT_EQ(ChosenFolder::identity(inner.get()).inode, st.st_ino);
}

// Whole files and ranges are read through nested folders; the identity's size is the whole file's,
// the caller's descriptor stays open and no descriptor is left behind.
TEST_F(ChosenFolderTest, ReadSelectedReadsFilesAndRanges) {
    writeFile(work() / "src" / "deep" / "main.cpp", "int main() {}\n");
    const UniqueFd root = openWork();
    const std::size_t before = openDescriptorCount();
    const auto whole = ChosenFolder::readSelected("src/deep/main.cpp", root.get(), 100);
    EXPECT_EQ(toString(whole.bytes), "int main() {}\n");
    EXPECT_EQ(whole.identity.size, 14u);
    const auto range =
        ChosenFolder::readSelected("src/deep/main.cpp", root.get(), 3, ChosenFolder::ByteRange{4, 7}, whole.identity);
    EXPECT_EQ(toString(range.bytes), "mai");
    EXPECT_EQ(range.identity, whole.identity);
    writeFile(work() / "empty", "");
    EXPECT_TRUE(ChosenFolder::readSelected("empty", root.get(), 0).bytes.empty());
    EXPECT_EQ(openDescriptorCount(), before);
    EXPECT_NE(::fcntl(root.get(), F_GETFD), -1);
}

// A second read tells whether the file still has the first read's identity and bytes, and
// fails as a first read would on an unsafe object.
TEST_F(ChosenFolderTest, ReadSelectedAgainComparesWithTheFirstRead) {
    writeFile(work() / "src" / "big", std::string(200000, 'b') + "end");
    writeFile(work() / "small", "small");
    const UniqueFd root = openWork();
    const auto big = ChosenFolder::readSelected("src/big", root.get(), 300000);
    const auto small = ChosenFolder::readSelected("small", root.get(), 100);
    EXPECT_TRUE(ChosenFolder::readSelectedAgain("src/big", root.get(), 300000, big.identity, big.bytes));
    EXPECT_TRUE(ChosenFolder::readSelectedAgain("small", root.get(), 100, small.identity, small.bytes));
    Bytes changed = big.bytes;
    changed.back() = 'E';
    EXPECT_FALSE(ChosenFolder::readSelectedAgain("src/big", root.get(), 300000, big.identity, changed));
    EXPECT_FALSE(ChosenFolder::readSelectedAgain("small", root.get(), 100, big.identity, small.bytes));
    EXPECT_FALSE(ChosenFolder::readSelectedAgain("small", root.get(), 100, small.identity, toBytes("smal")));
    EXPECT_THROW_CASE(std::ignore =
                          ChosenFolder::readSelectedAgain("small", root.get(), 4, small.identity, small.bytes),
                      ChosenFolderError::tooLarge);
    fs::remove(work() / "small");
    fs::create_symlink(work() / "src" / "big", work() / "small");
    EXPECT_THROW_CASE(std::ignore =
                          ChosenFolder::readSelectedAgain("small", root.get(), 100, small.identity, small.bytes),
                      ChosenFolderError::link);
}

// Reading into a caller's buffer gives exactly what readSelected gives, whatever the buffer
// held or could hold before, and fails as readSelected does.
TEST_F(ChosenFolderTest, ReadSelectedIntoMatchesReadSelected) {
    writeFile(work() / "src" / "big", std::string(300000, 'b') + "end");
    writeFile(work() / "small", "small");
    writeFile(work() / "empty", "");
    const UniqueFd root = openWork();
    const struct {
        const char* label;
        const char* path;
        Bytes buffer;
    } rows[] = {
        {"big into an empty buffer", "src/big", {}},
        {"big into a shorter buffer", "src/big", Bytes(10, 'x')},
        {"small into a longer buffer", "small", Bytes(500000, 'x')},
        {"empty into a filled buffer", "empty", toBytes("left over")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto expected = ChosenFolder::readSelected(row.path, root.get(), 400000);
        Bytes buffer = row.buffer;
        EXPECT_EQ(ChosenFolder::readSelectedInto(row.path, root.get(), 400000, buffer), expected.identity);
        EXPECT_EQ(buffer, expected.bytes);
    }
    Bytes buffer;
    EXPECT_THROW_CASE(std::ignore = ChosenFolder::readSelectedInto("small", root.get(), 4, buffer),
                      ChosenFolderError::tooLarge);
    fs::create_symlink(work() / "small", work() / "link");
    EXPECT_THROW_CASE(std::ignore = ChosenFolder::readSelectedInto("link", root.get(), 100, buffer),
                      ChosenFolderError::link);
    EXPECT_THROW_CASE(std::ignore = ChosenFolder::readSelectedInto("../small", root.get(), 100, buffer),
                      ChosenFolderError::unsafePath);
}

// Reading into placed memory asks once for exactly the file's size and fills it with what
// readSelected gives; a file refused before reading is never given room.
TEST_F(ChosenFolderTest, ReadSelectedPlacedAsksForTheSize) {
    writeFile(work() / "src" / "big", std::string(300000, 'b') + "end");
    writeFile(work() / "empty", "");
    writeFile(work() / "small", "small");
    const UniqueFd root = openWork();
    for (const char* path : {"src/big", "empty", "small"}) {
        SCOPED_TRACE(path);
        const auto expected = ChosenFolder::readSelected(path, root.get(), 400000);
        Bytes room;
        int asked = 0;
        const ChosenFolder::Identity identity =
            ChosenFolder::readSelectedPlaced(path, root.get(), 400000, [&](std::size_t count) {
                ++asked;
                room.assign(count, 'x');
                return room.data();
            });
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(identity, expected.identity);
        EXPECT_EQ(room, expected.bytes);
    }
    int asked = 0;
    const ChosenFolder::Placement counting = [&](std::size_t) -> std::uint8_t* {
        ++asked;
        return nullptr;
    };
    EXPECT_THROW_CASE(std::ignore = ChosenFolder::readSelectedPlaced("small", root.get(), 4, counting),
                      ChosenFolderError::tooLarge);
    fs::create_symlink(work() / "small", work() / "link");
    EXPECT_THROW_CASE(std::ignore = ChosenFolder::readSelectedPlaced("link", root.get(), 100, counting),
                      ChosenFolderError::link);
    EXPECT_EQ(asked, 0);
}

// A file the caller opened itself reads as readSelected reads it by name; what is not a
// regular single-link file, a file above the maximum and a name of more than one part are
// refused as readSelected refuses them, and the descriptor is closed on every path.
TEST_F(ChosenFolderTest, ReadOpenedMatchesReadSelected) {
    writeFile(work() / "small", "small");
    writeFile(work() / "empty", "");
    writeFile(work() / "twice", "data");
    ASSERT_EQ(::link((work() / "twice").c_str(), (work() / "twice-again").c_str()), 0);
    ASSERT_EQ(::mkfifo((work() / "pipe").c_str(), 0600), 0);
    makeDirectory(work() / "folder");
    const UniqueFd root = openWork();
    const auto readOpened = [&](const std::string& name, std::int64_t maximum) {
        UniqueFd file(::openat(root.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!file || ::fstat(file.get(), &st) != 0) ADD_FAILURE() << name << " does not open";
        return ChosenFolder::readOpened(std::move(file), st, name, root.get(), maximum);
    };
    const std::size_t before = openDescriptorCount();
    for (const char* name : {"small", "empty"}) {
        SCOPED_TRACE(name);
        const auto expected = ChosenFolder::readSelected(name, root.get(), 100);
        const auto read = readOpened(name, 100);
        EXPECT_EQ(read.bytes, expected.bytes);
        EXPECT_EQ(read.identity, expected.identity);
    }
    const struct {
        const char* label;
        const char* name;
        std::int64_t maximum;
        ChosenFolderError expected;
    } rows[] = {
        {"second link", "twice", 100, ChosenFolderError::secondLink},
        {"fifo", "pipe", 100, ChosenFolderError::specialFile},
        {"folder", "folder", 100, ChosenFolderError::specialFile},
        {"above the maximum", "small", 4, ChosenFolderError::tooLarge},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE(std::ignore = readOpened(row.name, row.maximum), row.expected);
    }
    UniqueFd file(::openat(root.get(), "small", O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    ASSERT_EQ(::fstat(file.get(), &st), 0);
    EXPECT_THROW_CASE(std::ignore = ChosenFolder::readOpened(std::move(file), st, "./small", root.get(), 100),
                      ChosenFolderError::unsafePath);
    EXPECT_EQ(openDescriptorCount(), before);
}

// Making buffers' pages present never changes a byte: not for one buffer, not for buffers
// lying side by side over several huge-page blocks, and not for empty or partly used spans.
TEST(ChosenFolderMakePresent, KeepsEveryByte) {
    constexpr std::size_t block = 2u << 20;
    Bytes whole(5 * block + 12345);
    for (std::size_t i = 0; i < whole.size(); ++i) {
        whole[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
    }
    const Bytes expected = whole;
    std::vector<ByteView> spans;
    for (std::size_t start = 0; start < whole.size(); start += 300000) {
        spans.emplace_back(whole.data() + start, std::min<std::size_t>(300000, whole.size() - start));
    }
    spans.emplace_back();
    std::swap(spans.front(), spans[spans.size() / 2]);
    Bytes separate(700000, 0x5a);
    Bytes reserved;
    reserved.reserve(3 * block);
    spans.emplace_back(separate.data(), separate.size());
    spans.emplace_back(reserved.data(), reserved.capacity());

    ChosenFolder::makePresent(spans);
    ChosenFolder::makePresent(whole.data() + 3, whole.size() - 3);
    ChosenFolder::makePresent(nullptr, 100);
    ChosenFolder::makePresent(whole.data(), 0);
    EXPECT_EQ(whole, expected);
    EXPECT_EQ(separate, Bytes(700000, 0x5a));
    EXPECT_TRUE(reserved.empty());
}

// Links, folders, files with two links, files under a linked folder and missing files are refused,
// each with its own case.
TEST_F(ChosenFolderTest, ReadSelectedRefusesUnsafeObjects) {
    writeFile(work() / "real" / "file", "data");
    writeFile(work() / "twice", "data");
    ASSERT_EQ(::link((work() / "twice").c_str(), (work() / "twice-again").c_str()), 0);
    fs::create_symlink(work() / "real" / "file", work() / "link");
    fs::create_directory_symlink(work() / "real", work() / "linked");
    ASSERT_EQ(::mkfifo((work() / "pipe").c_str(), 0600), 0);
    const UniqueFd root = openWork();
    const std::size_t before = openDescriptorCount();
    for (const auto& [path, expected] : {std::pair{"link", ChosenFolderError::link},
                                         {"real", ChosenFolderError::specialFile},
                                         {"twice", ChosenFolderError::secondLink},
                                         {"linked/file", ChosenFolderError::link},
                                         {"pipe", ChosenFolderError::specialFile},
                                         {"missing", ChosenFolderError::missing},
                                         {"missing/file", ChosenFolderError::missing}}) {
        SCOPED_TRACE(path);
        EXPECT_THROW_CASE(std::ignore = ChosenFolder::readSelected(path, root.get(), 100), expected);
    }
    EXPECT_EQ(openDescriptorCount(), before);
}

// Bad limits and ranges are invalid requests; a range past the end is stale.
TEST_F(ChosenFolderTest, ReadSelectedChecksLimitsAndRanges) {
    writeFile(work() / "file", "0123456789");
    const UniqueFd root = openWork();
    const struct {
        const char* label;
        std::int64_t maximum;
        std::optional<ChosenFolder::ByteRange> range;
        ChosenFolderError expected;
    } rows[] = {
        {"negative maximum", -1, std::nullopt, ChosenFolderError::invalidRequest},
        {"negative lower bound", 10, ChosenFolder::ByteRange{-1, 2}, ChosenFolderError::invalidRequest},
        {"upper below lower", 10, ChosenFolder::ByteRange{5, 4}, ChosenFolderError::invalidRequest},
        {"range longer than maximum", 3, ChosenFolder::ByteRange{0, 4}, ChosenFolderError::invalidRequest},
        {"range beyond the end", 10, ChosenFolder::ByteRange{8, 12}, ChosenFolderError::changed},
        {"file above the maximum", 9, std::nullopt, ChosenFolderError::tooLarge},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE(std::ignore = ChosenFolder::readSelected("file", root.get(), row.maximum, row.range),
                          row.expected);
    }
    EXPECT_THROW_CASE(std::ignore = ChosenFolder::readSelected("../file", root.get(), 100),
                      ChosenFolderError::unsafePath);
}

// Two links, a link, an identity that differs only in change time and a maximum below the
// size are all refused before the first read: the read call, armed to fail, is never reached.
TEST_F(ChosenFolderTest, ReadSelectedRefusesBeforeReading) {
    if (test::leftOutWithoutFaultHook()) return;
    writeFile(work() / "file", "0123456789");
    writeFile(work() / "twice", "data");
    ASSERT_EQ(::link((work() / "twice").c_str(), (work() / "twice-again").c_str()), 0);
    fs::create_symlink(work() / "file", work() / "link");
    const UniqueFd root = openWork();
    const Identity current = ChosenFolder::readSelected("file", root.get(), 100).identity;
    Identity otherChangeSeconds = current;
    otherChangeSeconds.changed.seconds += 1;
    Identity otherChangeNanos = current;
    otherChangeNanos.changed.nanoseconds = (current.changed.nanoseconds + 1) % 1'000'000'000;
    const struct {
        const char* label;
        const char* path;
        std::int64_t maximum;
        std::optional<Identity> expected;
        ChosenFolderError failure;
    } rows[] = {
        {"two hard links", "twice", 100, std::nullopt, ChosenFolderError::secondLink},
        {"symbolic link", "link", 100, std::nullopt, ChosenFolderError::link},
        {"change time seconds differ", "file", 100, otherChangeSeconds, ChosenFolderError::changed},
        {"change time nanoseconds differ", "file", 100, otherChangeNanos, ChosenFolderError::changed},
        {"maximum below the size", "file", 9, std::nullopt, ChosenFolderError::tooLarge},
    };
    // Calls of a refused read of a file directly in the folder: open, status; the third would be
    // the first read.
    constexpr int firstReadCall = 3;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        fault::Scope scope(firstReadCall, EIO);
        EXPECT_THROW_CASE(std::ignore =
                              ChosenFolder::readSelected(row.path, root.get(), row.maximum, std::nullopt, row.expected),
                          row.failure);
        EXPECT_FALSE(fault::fired());
    }
    {
        fault::Scope scope(firstReadCall, EIO);
        EXPECT_THROW_CASE(std::ignore = ChosenFolder::readSelected("file", root.get(), 100), ChosenFolderError::io);
        EXPECT_TRUE(fault::fired()) << "a read that gets that far fails at the armed call";
    }
}

// A file whose times change while it is read is stale; it is never returned with a stale identity.
TEST_F(ChosenFolderTest, ReadSelectedNoticesAChangeDuringTheRead) {
    const std::string content(8 * 1024 * 1024, 'x');
    writeFile(work() / "busy", content);
    const UniqueFd root = openWork();
    std::atomic<bool> stop{false};
    std::thread toucher([&] {
        for (long long second = 1'000'000; !stop; ++second) {
            test::setFileTimes(work() / "busy", second);
        }
    });
    int stale = 0;
    for (int attempt = 0; attempt < 50 && stale == 0; ++attempt) {
        try {
            const auto read = ChosenFolder::readSelected("busy", root.get(), static_cast<std::int64_t>(content.size()));
            EXPECT_EQ(read.bytes.size(), content.size());
        } catch (const Error<ChosenFolderError>& error) {
            EXPECT_EQ(error.code(), ChosenFolderError::changed);
            ++stale;
        }
    }
    stop = true;
    toucher.join();
    EXPECT_GT(stale, 0);
}

// New files are exclusive: an existing file, folder or link is left untouched; empty data gives an empty 0600 file.
TEST_F(ChosenFolderTest, WriteNewIsExclusive) {
    writeFile(work() / "existing", "kept");
    writeFile(work() / "target", "link target");
    fs::create_symlink(work() / "target", work() / "link");
    makeDirectory(work() / "folder");
    const UniqueFd root = openWork();
    for (const char* name : {"existing", "link", "folder", "folder/new", ""}) {
        SCOPED_TRACE(name);
        EXPECT_THROW_CASE(ChosenFolder::writeNew(asBytes("new"), name, root.get()), ChosenFolderError::io);
    }
    EXPECT_EQ(readFile(work() / "existing"), "kept");
    EXPECT_EQ(readFile(work() / "target"), "link target");
    EXPECT_TRUE(fs::is_symlink(work() / "link"));
    EXPECT_FALSE(fs::exists(work() / "folder" / "new"));
    ChosenFolder::writeNew({}, "empty", root.get());
    EXPECT_EQ(readFile(work() / "empty"), "");
    EXPECT_EQ(fileMode(work() / "empty"), 0600u);
    ChosenFolder::writeNew(asBytes("payload"), "payload", root.get());
    EXPECT_EQ(readFile(work() / "payload"), "payload");
}

// A failed write or flush is ioFailure; the partial file stays, so the name cannot be reused.
TEST_F(ChosenFolderTest, WriteNewFailureLeavesThePartialFile) {
    if (test::leftOutWithoutFaultHook()) return;
    const UniqueFd root = openWork();
    for (int nth : {2, 3}) { // the write, then the flush
        SCOPED_TRACE(nth);
        const std::string name = "file-" + std::to_string(nth);
        {
            fault::Scope scope(nth, EIO);
            EXPECT_THROW_CASE(ChosenFolder::writeNew(asBytes("data"), name, root.get()), ChosenFolderError::io);
            EXPECT_TRUE(fault::fired());
        }
        EXPECT_TRUE(fs::exists(work() / name));
        EXPECT_THROW_CASE(ChosenFolder::writeNew(asBytes("data"), name, root.get()), ChosenFolderError::io);
    }
}

// A folder is within itself and within "/", not within a sibling.
TEST_F(ChosenFolderTest, IsWithinWalksParents) {
    makeDirectory(work() / "a" / "b");
    makeDirectory(work() / "sibling");
    const UniqueFd b = ChosenFolder::openDirectory(work() / "a" / "b");
    const UniqueFd a = ChosenFolder::openDirectory(work() / "a");
    const UniqueFd sibling = ChosenFolder::openDirectory(work() / "sibling");
    const UniqueFd slash(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::size_t before = openDescriptorCount();
    EXPECT_TRUE(ChosenFolder::isWithin(b.get(), ChosenFolder::identity(b.get())));
    EXPECT_TRUE(ChosenFolder::isWithin(b.get(), ChosenFolder::identity(a.get())));
    EXPECT_FALSE(ChosenFolder::isWithin(b.get(), ChosenFolder::identity(sibling.get())));
    EXPECT_FALSE(ChosenFolder::isWithin(a.get(), ChosenFolder::identity(b.get())));
    EXPECT_TRUE(ChosenFolder::isWithin(b.get(), ChosenFolder::identity(slash.get())));
    EXPECT_EQ(openDescriptorCount(), before);
}

// The start and at most 511 ancestors are compared: an ancestor 511 levels up is found,
// one 512 levels up is beyond the walk.
TEST_F(ChosenFolderTest, IsWithinStopsAfter511Ancestors) {
    const UniqueFd top = openWork();
    const Identity ancestor = ChosenFolder::identity(top.get());
    UniqueFd current(::dup(top.get()));
    for (int depth = 1; depth <= 512; ++depth) {
        ASSERT_EQ(::mkdirat(current.get(), "d", 0700), 0);
        current.reset(::openat(current.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(current.valid());
        if (depth == 511) {
            EXPECT_TRUE(ChosenFolder::isWithin(current.get(), ancestor));
        }
    }
    EXPECT_THROW_CASE(std::ignore = ChosenFolder::isWithin(current.get(), ancestor), ChosenFolderError::unsafePath);
}

// The hash is 64 lower-case hex digits, also for empty data.
TEST(ChosenFolderHash, LowerCaseHex) {
    EXPECT_EQ(ChosenFolder::hash({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(ChosenFolder::hash(asBytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

} // namespace
} // namespace tavrix
