// The shared line append and the remembered verified tail: a line lands whole after a line feed
// or not at all; links, other owners, pipes and files past the caller's bound are refused with
// the outside bytes untouched; faults and kills at every call and short writes leave the old
// bytes or the old bytes plus one whole line; a file is read as a stream and only its new lines
// once verified.
#include "runtime/files/LineFileAppend.hpp"
#include "runtime/files/LineFileTail.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "support/FaultLoop.hpp"
#include "support/KillLoop.hpp"
#include "support/PlantedFiles.hpp"
#include "support/TestSandbox.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using Errc = LineFileAppendError;
using test::readFile;
using test::writeFile;

constexpr std::uint64_t kUnbounded = ~std::uint64_t{0};

class LineFileAppendTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        fs::create_directories(folderPath());
        folder_ = UniqueFd(::open(folderPath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folder_.valid());
    }
    fs::path folderPath() const { return sandbox.work() / "store"; }
    fs::path file() const { return folderPath() / "ledger.jsonl"; }
    int folder() const { return folder_.get(); }
    LineFileAppend::Appended append(std::string_view line, std::uint64_t bound = kUnbounded) {
        return LineFileAppend::append(folder(), "ledger.jsonl", line, bound);
    }
    UniqueFd folder_;
};

// The new line follows the old bytes, after a line feed when the last one lacks it; the result
// tells the identities before and after and where the line begins.
TEST_F(LineFileAppendTest, AppendsStartOnANewLine) {
    struct Row {
        const char* label;
        std::string before;
        std::string after;
        std::uint64_t lineOffset;
    };
    const std::vector<Row> rows{{"empty file", "", "{\"n\":2}\n", 0},
                                {"ended by a line feed", "{\"n\":1}\n", "{\"n\":1}\n{\"n\":2}\n", 8},
                                {"last line cut", "{\"n\":1}", "{\"n\":1}\n{\"n\":2}\n", 8},
                                {"carriage return last", "{\"n\":1}\r", "{\"n\":1}\r\n{\"n\":2}\n", 9}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        writeFile(file(), row.before);
        struct stat st {};
        ASSERT_EQ(::stat(file().c_str(), &st), 0);
        const auto appended = append("{\"n\":2}\n");
        EXPECT_EQ(readFile(file()), row.after);
        EXPECT_EQ(appended.lineOffset, row.lineOffset);
        EXPECT_EQ(appended.before, FileIdentity::of(st));
        ASSERT_EQ(::stat(file().c_str(), &st), 0);
        EXPECT_EQ(appended.after, FileIdentity::of(st));
        EXPECT_EQ(appended.after.size, row.after.size());
    }
}

// A file may grow to exactly the bound; a line that would pass it is refused before anything
// is written, counting the line feed a cut last line needs.
TEST_F(LineFileAppendTest, TheBoundIsCheckedBeforeTheWrite) {
    struct Row {
        const char* label;
        std::string before;
        std::uint64_t bound;
        bool accepted;
    };
    const std::vector<Row> rows{{"reaches the bound", "abc\n", 8, true},
                                {"one byte over", "abc\n", 7, false},
                                {"the added line feed passes it", "abc", 7, false},
                                {"the added line feed reaches it", "abc", 8, true},
                                {"already over", "abcdefghij\n", 8, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        writeFile(file(), row.before);
        if (row.accepted) {
            (void)append("xyz\n", row.bound);
            EXPECT_EQ(readFile(file()).size(), row.bound);
        } else {
            EXPECT_THROW_CASE((void)append("xyz\n", row.bound), Errc::tooLarge);
            EXPECT_EQ(readFile(file()), row.before);
        }
    }
}

// What can stand at the name instead of the caller's own file is refused with the step's own
// case, and the outside file keeps its bytes, mode and modification time.
TEST_F(LineFileAppendTest, PlantedFilesAreRefusedAndLeftAlone) {
    const std::vector<std::pair<test::Plant, Errc>> expected{{test::Plant::hardLink, Errc::notSoleOwned},
                                                             {test::Plant::otherOwner, Errc::notSoleOwned},
                                                             {test::Plant::sparse3GiB, Errc::tooLarge},
                                                             {test::Plant::fifo, Errc::notRegularFile}};
    for (const auto& row : test::plantRows()) {
        SCOPED_TRACE(row.label);
        if (test::leftOutUnlessRoot(row)) continue;
        const auto outside = test::plant(row.plant, file(), sandbox.work() / "outside", "{\"n\":1}\n");
        const auto before = test::snapshotOf(outside);
        Errc code = Errc::writeFailed;
        for (const auto& [plant, errc] : expected)
            if (plant == row.plant) code = errc;
        EXPECT_THROW_CASE((void)append("{\"n\":2}\n", std::uint64_t{16} << 20), code);
        EXPECT_EQ(test::snapshotOf(outside), before);
    }
    fs::remove(file());
    EXPECT_THROW_CASE((void)append("x\n"), Errc::missing);
    fs::create_symlink(sandbox.work() / "elsewhere", file());
    EXPECT_THROW_CASE((void)append("x\n"), Errc::notRegularFile);
    fs::remove(file());
    fs::create_directory(file());
    EXPECT_THROW_CASE((void)append("x\n"), Errc::notRegularFile);
}

// The unbounded form keeps its errno contract for callers that create a missing file whole.
TEST_F(LineFileAppendTest, TheUnboundedFormReportsErrnoValues) {
    const auto errorOf = [&] {
        try {
            LineFileAppend::appendLine(folder(), "ledger.jsonl", "x\n");
        } catch (const std::system_error& failure) {
            return failure.code().value();
        }
        return 0;
    };
    EXPECT_EQ(errorOf(), ENOENT);
    writeFile(file(), "a\n");
    EXPECT_EQ(errorOf(), 0);
    EXPECT_EQ(readFile(file()), "a\nx\n");
    (void)test::plant(test::Plant::hardLink, file(), sandbox.work() / "outside", "a\n");
    EXPECT_EQ(errorOf(), EPERM);
    (void)test::plant(test::Plant::fifo, file(), sandbox.work() / "outside", "");
    EXPECT_EQ(errorOf(), EINVAL);
}

// Every wrapped call failing in turn (with an I/O error, an interruption, a full disk): a typed
// failure, and the file holds its old bytes (a line flushed before a failed close may stay, whole).
// An interrupted call is reported like any other failure, not retried.
TEST_F(LineFileAppendTest, FaultsLeaveTheOldBytesOrOneWholeLine) {
    for (const int error : {EIO, EINTR, ENOSPC}) {
        SCOPED_TRACE(error);
        writeFile(file(), "{\"n\":1}");
        test::forEachInjectedFault<Errc>(
            {Errc::writeFailed}, [&] { (void)append("{\"n\":2}\n", 1 << 20); },
            [&](bool threw) {
                EXPECT_TRUE(threw);
                const auto bytes = readFile(file());
                EXPECT_TRUE(bytes == "{\"n\":1}" || bytes == "{\"n\":1}\n{\"n\":2}\n") << bytes;
                writeFile(file(), "{\"n\":1}");
            },
            error);
        EXPECT_EQ(readFile(file()), "{\"n\":1}\n{\"n\":2}\n");
    }
}

// A journal resumed where its reader stopped: an unfinished last line is cut off and the new
// line written where it began; a file that is not the one read, or is shorter than what was
// taken from it, is refused and left as it is; a fault at any call leaves the old bytes, the
// old bytes without the unfinished line, or those with the new line.
TEST_F(LineFileAppendTest, AResumedAppendWritesOverAnUnfinishedLine) {
    const auto identity = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(file().c_str(), &st), 0);
        return FileIdentity::of(st);
    };
    const auto resumed = [&](FileIdentity held, std::uint64_t kept) {
        return LineFileAppend::append(folder(), "ledger.jsonl", "{\"n\":2}\n", kUnbounded, {held, kept});
    };
    struct Row {
        const char* label;
        std::string before;
        std::uint64_t kept;
        std::string after;
    };
    const std::vector<Row> rows{{"nothing unfinished", "{\"n\":1}\n", 8, "{\"n\":1}\n{\"n\":2}\n"},
                                {"an unfinished line", "{\"n\":1}\n{\"n\"", 8, "{\"n\":1}\n{\"n\":2}\n"},
                                {"only an unfinished line", "{\"cut", 0, "{\"n\":2}\n"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        writeFile(file(), row.before);
        const auto appended = resumed(identity(), row.kept);
        EXPECT_EQ(readFile(file()), row.after);
        EXPECT_EQ(appended.lineOffset, row.kept);
        EXPECT_EQ(appended.after, identity());
    }
    {
        SCOPED_TRACE("another file under the name");
        writeFile(file(), "{\"n\":1}\n");
        const auto held = identity();
        // The first file stays, under another name, so the new one cannot get its inode number.
        fs::rename(file(), folderPath() / "moved-away");
        writeFile(file(), "{\"n\":1}\n");
        EXPECT_THROW_CASE((void)resumed(held, 8), Errc::notSoleOwned);
        EXPECT_EQ(readFile(file()), "{\"n\":1}\n");
    }
    {
        SCOPED_TRACE("shorter than what was taken");
        writeFile(file(), "{\"n\":1}\n");
        EXPECT_THROW_CASE((void)resumed(identity(), 20), Errc::notSoleOwned);
        EXPECT_EQ(readFile(file()), "{\"n\":1}\n");
    }
    writeFile(file(), "{\"n\":1}\n{\"cut");
    test::forEachInjectedFault<Errc>(
        {Errc::writeFailed}, [&] { (void)resumed(identity(), 8); },
        [&](bool threw) {
            EXPECT_TRUE(threw);
            const auto bytes = readFile(file());
            EXPECT_TRUE(bytes == "{\"n\":1}\n{\"cut" || bytes == "{\"n\":1}\n" || bytes == "{\"n\":1}\n{\"n\":2}\n")
                << bytes;
            writeFile(file(), "{\"n\":1}\n{\"cut");
        });
    EXPECT_EQ(readFile(file()), "{\"n\":1}\n{\"n\":2}\n");
}

// A write the kernel cuts short (here at the process's file size limit, part of the line or
// none of it written) is cut back to the old length and reported; the next append, once there
// is room, starts on a new line.
TEST_F(LineFileAppendTest, AShortWriteIsCutBack) {
    struct Row {
        const char* label;
        std::string before;
        rlim_t limit;
    };
    const std::vector<Row> rows{{"part of the line", "{\"n\":1}\n", 11},
                                {"only the added line feed", "{\"n\":1}", 8},
                                {"not a byte", "{\"n\":1}\n", 8}};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &original), 0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        writeFile(file(), row.before);
        const rlimit limited{row.limit, original.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        bool threw = false;
        try {
            (void)append("{\"n\":2}\n");
        } catch (const Error<Errc>& failure) {
            threw = failure.code() == Errc::writeFailed;
        }
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &original), 0);
        EXPECT_TRUE(threw);
        EXPECT_EQ(readFile(file()), row.before);
        (void)append("{\"n\":3}\n");
        EXPECT_EQ(readFile(file()), "{\"n\":1}\n{\"n\":3}\n");
    }
    ASSERT_EQ(::sigaction(SIGXFSZ, &previous, nullptr), 0);
}

// A writer killed before any of its calls leaves the old bytes or the old bytes and one whole
// line, and the next append after it succeeds on a new line.
TEST_F(LineFileAppendTest, KilledAppendsLeaveOldOrNewAndTheNextOneWorks) {
    const int kills = test::forEachKilledCall(
        [&] { writeFile(file(), "{\"n\":1}"); }, [&] { (void)append("{\"n\":2}\n", 1 << 20); },
        [&] {
            const auto bytes = readFile(file());
            const bool old = bytes == "{\"n\":1}";
            EXPECT_TRUE(old || bytes == "{\"n\":1}\n{\"n\":2}\n") << bytes;
            (void)append("{\"n\":3}\n", 1 << 20);
            EXPECT_EQ(readFile(file()), old ? "{\"n\":1}\n{\"n\":3}\n" : "{\"n\":1}\n{\"n\":2}\n{\"n\":3}\n");
        });
    EXPECT_GT(kills, 0);
}

class LineFileTailTest : public LineFileAppendTest {
  protected:
    UniqueFd open() const { return UniqueFd(::open(file().c_str(), O_RDONLY | O_CLOEXEC)); }
    FileIdentity identity() const {
        struct stat st {};
        EXPECT_EQ(::stat(file().c_str(), &st), 0);
        return FileIdentity::of(st);
    }
    // Every line of [from, to) with its offset.
    std::vector<std::pair<std::uint64_t, std::string>> lines(std::uint64_t from, std::uint64_t to, std::size_t bound,
                                                             bool* endsWithLineFeed = nullptr) {
        std::vector<std::pair<std::uint64_t, std::string>> out;
        const auto fd = open();
        const bool ends =
            LineFileTail::forEachLine(fd.get(), from, to, bound, [&](std::uint64_t at, std::string_view line) {
                out.emplace_back(at, std::string(line));
            });
        if (endsWithLineFeed != nullptr) *endsWithLineFeed = ends;
        return out;
    }
};

// A range is read in pieces: lines across piece boundaries arrive whole with their offsets, a
// last line without a line feed arrives too, and a line past the bound is refused.
TEST_F(LineFileTailTest, LinesAreReadAsAStream) {
    const std::string longLine(70'000, 'x');
    const std::string text = "a\n\n" + longLine + "\nb\nlast";
    writeFile(file(), text);
    bool ends = true;
    const auto all = lines(0, text.size(), 100'000, &ends);
    const std::vector<std::pair<std::uint64_t, std::string>> expected{
        {0, "a"}, {2, ""}, {3, longLine}, {70'004, "b"}, {70'006, "last"}};
    EXPECT_EQ(all, expected);
    EXPECT_FALSE(ends);
    const auto tail = lines(70'004, 70'006, 10, &ends);
    EXPECT_EQ(tail, (std::vector<std::pair<std::uint64_t, std::string>>{{70'004, "b"}}));
    EXPECT_TRUE(ends);
    EXPECT_TRUE(lines(5, 5, 1).empty());
    EXPECT_THROW_CASE((void)lines(0, text.size(), 69'999), LineFileTailError::lineTooLong);
    // A span of a line is read back; one past the end is refused.
    const auto fd = open();
    EXPECT_EQ(LineFileTail::readSpan(fd.get(), {70'006, 4}), "last");
    EXPECT_THROW_CASE((void)LineFileTail::readSpan(fd.get(), {70'008, 4}), LineFileTailError::readFailed);
}

// A text ledger's lines: split again at the other line breaks, empty ones skipped, each with its
// offset; a piece that is not UTF-8 is refused.
TEST_F(LineFileTailTest, TextLinesSplitAtEveryLineBreak) {
    const std::string text = "a\r\nb\xE2\x80\xA8"
                             "c\n\nd\x0B"
                             "e";
    writeFile(file(), text);
    std::vector<std::pair<std::uint64_t, std::string>> seen;
    const auto fd = open();
    EXPECT_FALSE(
        LineFileTail::forEachTextLine(fd.get(), 0, text.size(), 64, [&](std::uint64_t at, std::string_view line) {
            seen.emplace_back(at, std::string(line));
        }));
    EXPECT_EQ(seen,
              (std::vector<std::pair<std::uint64_t, std::string>>{{0, "a"}, {3, "b"}, {7, "c"}, {10, "d"}, {12, "e"}}));
    writeFile(file(), "ok\n\xC3\x28\n");
    const auto bad = open();
    EXPECT_THROW_CASE((void)LineFileTail::forEachTextLine(bad.get(), 0, 6, 64, [](std::uint64_t, std::string_view) {}),
                      LineFileTailError::notText);
}

// Against what was remembered, a file is unchanged, has grown (only while every verified byte
// still reads the same and the verified bytes ended with a line feed) or was replaced.
TEST_F(LineFileTailTest, ChangesAreToldApart) {
    using Change = LineFileTail::Change;
    struct Row {
        const char* label;
        std::string verified;
        std::function<void()> change;
        Change expected;
    };
    const auto rewrite = [&](const std::string& text) {
        return [this, text] {
            const auto fd = UniqueFd(::open(file().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
            ASSERT_EQ(::write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
            test::setFileTimes(file(), 2'000'000'000, 7);
        };
    };
    const std::vector<Row> rows{
        {"nothing done", "a\nb\n", [] {}, Change::unchanged},
        {"a line appended", "a\nb\n", [&] { (void)append("c\n"); }, Change::grown},
        {"appended to an empty file", "", [&] { (void)append("c\n"); }, Change::grown},
        {"the last line changed and grew", "a\nb\n", rewrite("a\nB\nc\n"), Change::replaced},
        {"an earlier line changed, same size", "a\nb\n", rewrite("A\nb\n"), Change::replaced},
        {"an earlier line changed in place, then a line appended", "a\nb\nc\n",
         [&] {
             test::editInPlaceKeepingTimes(file(), "a", "A");
             (void)append("d\n");
         },
         Change::replaced},
        {"shorter", "a\nb\n", rewrite("a\n"), Change::replaced},
        {"verified without a final line feed", "a\nb", [&] { (void)append("c\n"); }, Change::replaced},
        {"another file at the name", "a\nb\n",
         [&] {
             writeFile(sandbox.work() / "other", "a\nb\nc\n");
             fs::rename(sandbox.work() / "other", file());
         },
         Change::replaced},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        writeFile(file(), row.verified);
        test::setFileTimes(file(), 1'000'000'000, 3);
        LineFileTail tail;
        {
            const auto fd = open();
            EXPECT_EQ(tail.compare(fd.get(), identity()), Change::replaced); // nothing remembered yet
            tail.remember(fd.get(), identity(), "digest");
        }
        EXPECT_EQ(tail.verifiedSize(), row.verified.size());
        EXPECT_EQ(tail.chainDigest(), "digest");
        row.change();
        const auto fd = open();
        EXPECT_EQ(tail.compare(fd.get(), identity()), row.expected);
        tail.forget();
        EXPECT_FALSE(tail.known());
        EXPECT_EQ(tail.compare(fd.get(), identity()), Change::replaced);
    }
}

// The digest goes on with the prefix: the caller's own append (hashed from the bytes it wrote)
// and the lines another writer added (once verified) leave the file unchanged to the next look,
// and an edit of a byte verified before either is still seen. An append that did not start
// from the file remembered, and a file that moved after the identity the caller verified, are
// not remembered.
TEST_F(LineFileTailTest, ThePrefixDigestFollowsTheFile) {
    using Change = LineFileTail::Change;
    writeFile(file(), "a\nb"); // no final line feed: the own append adds one
    LineFileTail tail;
    {
        const auto fd = open();
        tail.remember(fd.get(), identity(), "one");
    }
    tail.appended(append("c\n"), "c\n", "two");
    ASSERT_TRUE(tail.known());
    EXPECT_EQ(readFile(file()), "a\nb\nc\n");
    EXPECT_EQ(tail.verifiedSize(), 6u);
    EXPECT_EQ(tail.chainDigest(), "two");
    {
        const auto fd = open();
        EXPECT_EQ(tail.compare(fd.get(), identity()), Change::unchanged);
    }

    // Another writer's line, verified by the caller, extends the digest by what was read.
    const int other = ::open(file().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::write(other, "d\n", 2), 2);
    ::close(other);
    {
        const auto fd = open();
        ASSERT_EQ(tail.compare(fd.get(), identity()), Change::grown);
        tail.extend(fd.get(), identity(), "three");
        EXPECT_EQ(tail.compare(fd.get(), identity()), Change::unchanged);
    }
    EXPECT_EQ(tail.verifiedSize(), 8u);

    // A byte written by the own append, then one added by extend, edited in place before a new
    // line: replaced, for each.
    for (const auto& [label, from, to] : {std::tuple{"own append", "c", "C"}, std::tuple{"extended", "d", "D"}}) {
        SCOPED_TRACE(label);
        const std::string before = readFile(file());
        LineFileTail copy = tail;
        test::editInPlaceKeepingTimes(file(), from, to);
        const int writer = ::open(file().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(::write(writer, "e\n", 2), 2);
        ::close(writer);
        const auto fd = open();
        EXPECT_EQ(copy.compare(fd.get(), identity()), Change::replaced);
        writeFile(file(), before);
        tail.remember(open().get(), identity(), "three");
    }

    // The own append of a file changed since it was remembered is not kept.
    test::setFileTimes(file(), 1'500'000'000, 1);
    tail.appended(append("f\n"), "f\n", "four");
    EXPECT_FALSE(tail.known());

    // A file that moved after the identity given was taken is not remembered.
    const FileIdentity stale = identity();
    (void)append("g\n");
    tail.remember(open().get(), stale, "five");
    EXPECT_FALSE(tail.known());
    tail.remember(open().get(), identity(), "five");
    EXPECT_TRUE(tail.known());
}

// A file's last line is read from its end: blank lines after it skipped, across pieces, and one
// past the bound refused; a file of blank lines has none.
TEST_F(LineFileTailTest, TheLastLineIsReadFromTheEnd) {
    const std::string longLine(70'000, 'y');
    struct Row {
        const char* label;
        std::string text;
        std::optional<LineFileTail::Line> expected;
    };
    const std::vector<Row> rows{
        {"after a line feed", "first\nlast\n", LineFileTail::Line{6, "last"}},
        {"without its line feed", "first\nlast", LineFileTail::Line{6, "last"}},
        {"blank lines after it", "first\nlast\n\n\n", LineFileTail::Line{6, "last"}},
        {"the only line", "only", LineFileTail::Line{0, "only"}},
        {"longer than a piece", "a\n" + longLine + "\n", LineFileTail::Line{2, longLine}},
        {"blank lines only", "\n\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        writeFile(file(), row.text);
        const auto found = LineFileTail::lastLine(open().get(), row.text.size(), 100'000);
        ASSERT_EQ(found.has_value(), row.expected.has_value());
        if (!found) continue;
        EXPECT_EQ(found->offset, row.expected->offset);
        EXPECT_EQ(found->text, row.expected->text);
    }
    writeFile(file(), "a\n" + longLine + "\n");
    EXPECT_THROW_CASE((void)LineFileTail::lastLine(open().get(), longLine.size() + 3, 69'999),
                      LineFileTailError::lineTooLong);
    writeFile(file(), longLine);
    EXPECT_THROW_CASE((void)LineFileTail::lastLine(open().get(), longLine.size(), 69'999),
                      LineFileTailError::lineTooLong);
}

// A line a text ledger would read as one: UTF-8 without another line break inside.
TEST(LineFileTailText, ASingleTextLineHoldsNoOtherBreak) {
    for (const auto& [label, line, single] : std::vector<std::tuple<const char*, std::string, bool>>{
             {"plain, with its line feed", "{\"a\":1}\n", true},
             {"plain, without", "{\"a\":1}", true},
             {"a raw U+2028 inside", "{\"a\":\"x\xE2\x80\xA8y\"}\n", false},
             {"a carriage return inside", "a\rb\n", false},
             {"not UTF-8", "\xC3\x28\n", false},
             {"empty", "\n", false}}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(LineFileTail::isSingleTextLine(line), single);
    }
}

} // namespace
} // namespace tavrix
