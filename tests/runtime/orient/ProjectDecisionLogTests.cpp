// The decision log: the first load writes the built-in records; forgiving reads that never touch
// the file; the merge order; appends that start on a new line and create a missing log whole;
// injected faults and kills that leave the old bytes or the old bytes plus one whole line.
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/orient/ProjectDecisionLog.hpp"
#include "support/FaultLoop.hpp"
#include "support/KillLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/PlantedFiles.hpp"
#include "support/ProcessesTogether.hpp"
#include "support/TestSandbox.hpp"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tavrix::ProjectDecisionLogTests {
namespace {

namespace fs = std::filesystem;
using Record = ProjectDecisionRecord;
using Type = ProjectDecisionRecord::DecisionType;
using Errc = ProjectDecisionLogError;
using test::readFile;
using test::writeFile;

Record sampleRecord(const std::string& id, const std::string& title = "제목") {
    return {id, "2030-01-02 03:04", title, "배경 \"인용\"\n둘째 줄", "근거", Type::constraint, "Rule 1"};
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

std::vector<std::string> ids(const std::vector<Record>& records) {
    std::vector<std::string> out;
    for (const auto& record : records)
        out.push_back(record.decisionId);
    return out;
}

class ProjectDecisionLogTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        root_ = NativeRuntimeDataRoot::tavrixRoot();
        fs::create_directories(state());
    }
    // Worked out once: the data root's own checks are no part of the calls under test.
    fs::path root() const { return root_; }
    fs::path root_;
    fs::path state() const { return root() / "state"; }
    fs::path file() const { return state() / "project-decisions.jsonl"; }
    ProjectDecisionLog log() const { return ProjectDecisionLog(root()); }
    const std::vector<Record>& builtIns() const { return ProjectDecisionLog::builtInRecords(); }
    std::vector<std::string> temporaries() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(state())) {
            const auto name = entry.path().filename().string();
            if (name != "project-decisions.jsonl") out.push_back(name);
        }
        return out;
    }
    std::string contents() const { return fs::exists(file()) ? readFile(file()) : std::string("<none>"); }
};

// A fresh root: the load writes three LF-ended compact lines of seven string keys, the built-in
// records in their order, and lists them in that order.
TEST_F(ProjectDecisionLogTest, FirstLoadWritesTheBuiltInRecords) {
    const auto shown = log().load(builtIns());
    EXPECT_EQ(ids(shown), (std::vector<std::string>{"DEC-20260916-01", "DEC-20260916-02", "DEC-20260915-01"}));
    const auto text = readFile(file());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const auto stored = lines(text);
    ASSERT_EQ(stored.size(), 3u);
    const std::vector<std::string> types{"아키텍처", "가치 판단", "목표 상태 (TO-BE)"};
    for (std::size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(i);
        const auto object = nlohmann::json::parse(stored[i]);
        ASSERT_TRUE(object.is_object());
        EXPECT_EQ(object.size(), 7u);
        for (const auto& [key, value] : object.items())
            EXPECT_TRUE(value.is_string()) << key;
        EXPECT_EQ(stored[i], PlatformJSON::compactSorted(object));
        EXPECT_EQ(object["decisionType"], types[i]);
        EXPECT_EQ(object["decisionId"], builtIns()[i].decisionId);
    }
    EXPECT_EQ(test::fileMode(file()), 0600u);
    EXPECT_TRUE(temporaries().empty());
    // Loading again lists the same and writes nothing.
    EXPECT_EQ(log().load(builtIns()), builtIns());
    EXPECT_EQ(readFile(file()), text);
}

// Lines round-trip, and the reader takes any key order, escapes and unknown keys.
TEST_F(ProjectDecisionLogTest, LinesRoundTripAndForeignFormsDecode) {
    const auto record = sampleRecord("DEC-1", "  공백 ✓ ");
    EXPECT_EQ(ProjectDecisionLog::decodeLine(ProjectDecisionLog::encodeLine(record)), record);
    const auto foreign = ProjectDecisionLog::decodeLine(
        R"({"extra":[1,{"a":null}],"alignedMust":"R","decisionType":"\uac00\uce58 \ud310\ub2e8","rationale":"r",)"
        R"("contextSummary":"c","title":"t\/x","timestamp":"ts","decisionId":"D"})");
    ASSERT_TRUE(foreign.has_value());
    EXPECT_EQ(foreign->decisionType, Type::valueChoice);
    EXPECT_EQ(foreign->title, "t/x");
    for (
        auto [label, line] :
        {std::pair{"not an object", "[1]"},
         {"number value",
          R"({"decisionId":1,"timestamp":"","title":"","contextSummary":"","rationale":"","decisionType":"아키텍처","alignedMust":""})"},
         {"unknown type",
          R"({"decisionId":"","timestamp":"","title":"","contextSummary":"","rationale":"","decisionType":"foo","alignedMust":""})"},
         {"missing key",
          R"({"decisionId":"","timestamp":"","title":"","contextSummary":"","rationale":"","decisionType":"아키텍처"})"},
         {"trailing text",
          R"({"decisionId":"","timestamp":"","title":"","contextSummary":"","rationale":"","decisionType":"아키텍처","alignedMust":""} x)"},
         {"too deep",
          R"({"x":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]],"decisionId":"","timestamp":"","title":"","contextSummary":"","rationale":"","decisionType":"아키텍처","alignedMust":""})"}}) {
        SCOPED_TRACE(label);
        EXPECT_FALSE(ProjectDecisionLog::decodeLine(line).has_value());
    }
    EXPECT_THROW_CASE((void)ProjectDecisionLog::encodeLine(sampleRecord("D", "\xff")), Errc::encodingFailed);
}

// Reads never change the file: what it lists for each kind of stored content.
TEST_F(ProjectDecisionLogTest, LoadsMergeAndKeepTheFile) {
    const auto x = sampleRecord("DEC-X");
    const auto y = sampleRecord("DEC-Y");
    auto changed = builtIns()[1];
    changed.title = "다른 내용";
    const auto line = [](const Record& r) { return ProjectDecisionLog::encodeLine(r); };
    const auto noNewline = [&](const Record& r) {
        auto text = line(r);
        text.pop_back();
        return text;
    };
    const std::string bad =
        R"({"decisionId":"B","timestamp":"","title":"","contextSummary":"","rationale":"","decisionType":"foo","alignedMust":""})";
    const std::string missingKey =
        R"({"decisionId":"M","timestamp":"","title":"","contextSummary":"","rationale":"","decisionType":"아키텍처"})";
    struct Row {
        const char* label;
        std::string stored;
        std::vector<std::string> shown;
    };
    const std::vector<std::string> builtInIds{"DEC-20260916-01", "DEC-20260916-02", "DEC-20260915-01"};
    auto with = [&](std::vector<std::string> front) {
        front.insert(front.end(), builtInIds.begin(), builtInIds.end());
        return front;
    };
    const std::vector<Row> rows{
        {"one record", line(x), with({"DEC-X"})},
        {"mixed with skipped lines",
         line(x) + "\n   \t\n" + noNewline(y) + "\r\n" + bad + "\n" + missingKey + "\n" + line(x),
         with({"DEC-X", "DEC-Y", "DEC-X"})},
        {"other line breaks", noNewline(x) + "\xE2\x80\xA8" + noNewline(y) + "\xC2\x85", with({"DEC-X", "DEC-Y"})},
        {"all lines undecodable", bad + "\n" + missingKey + "\nnot json\n", builtInIds},
        {"a built-in id with other content", line(changed), {"DEC-20260916-02", "DEC-20260916-01", "DEC-20260915-01"}},
        {"not UTF-8", line(x) + "\xff\xfe\n", builtInIds},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        writeFile(file(), row.stored);
        const auto shown = log().load(builtIns());
        EXPECT_EQ(ids(shown), row.shown);
        EXPECT_EQ(readFile(file()), row.stored);
    }
    writeFile(file(), line(changed));
    EXPECT_EQ(log().load(builtIns()).front(), changed);
}

// A log that is not a plain readable file is left as it is and the page keeps its list.
TEST_F(ProjectDecisionLogTest, UnsafeOrOversizedLogsAreLeftAlone) {
    // Beyond 16 MiB: unreadable.
    writeFile(file(), ProjectDecisionLog::encodeLine(sampleRecord("DEC-X")));
    ASSERT_EQ(::truncate(file().c_str(), static_cast<off_t>(ProjectDecisionLog::maximumBytes) + 1), 0);
    EXPECT_EQ(log().load(builtIns()), builtIns());
    EXPECT_EQ(fs::file_size(file()), ProjectDecisionLog::maximumBytes + 1);
    EXPECT_THROW_CASE((void)log().read(), Errc::tooLarge);
    fs::remove(file());
    // A planted pipe never blocks the load and stays.
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    EXPECT_EQ(log().load(builtIns()), builtIns());
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file())));
    EXPECT_THROW_CASE(log().append(sampleRecord("DEC-X")), Errc::notRegularFile);
    fs::remove(file());
    // A link is not followed, neither to read nor to write.
    writeFile(state() / "elsewhere", "x\n");
    fs::create_symlink("elsewhere", file());
    EXPECT_EQ(log().load(builtIns()), builtIns());
    EXPECT_THROW_CASE(log().append(sampleRecord("DEC-X")), Errc::notRegularFile);
    EXPECT_THROW_CASE(log().persistAll(builtIns()), Errc::notRegularFile);
    EXPECT_EQ(readFile(state() / "elsewhere"), "x\n");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file())));
}

// What can be planted at the log's name (a hard link to an outside file, another owner's file, a
// 3 GiB sparse file, a FIFO) is neither read nor appended to nor replaced: each call is refused
// with the log's own case, the load keeps its list, and the outside file keeps its bytes, mode
// and modification time.
TEST_F(ProjectDecisionLogTest, PlantedLogsAreRefusedAndLeftAlone) {
    const auto stored = ProjectDecisionLog::encodeLine(sampleRecord("DEC-OUT"));
    for (const auto& row : test::plantRows()) {
        SCOPED_TRACE(row.label);
        if (test::leftOutUnlessRoot(row)) continue;
        const auto outside = test::plant(row.plant, file(), root() / "outside", stored);
        const auto before = test::snapshotOf(outside);
        const auto refused = row.plant == test::Plant::sparse3GiB ? Errc::tooLarge : Errc::notRegularFile;
        EXPECT_THROW_CASE(log().append(sampleRecord("DEC-X")), refused);
        EXPECT_THROW_CASE((void)log().read(), refused);
        EXPECT_EQ(log().load(builtIns()), builtIns());
        if (row.plant != test::Plant::sparse3GiB) {
            EXPECT_THROW_CASE(log().persistAll(builtIns()), Errc::notRegularFile);
        }
        EXPECT_EQ(test::snapshotOf(outside), before);
        EXPECT_EQ(test::snapshotOf(file()).bytes, test::snapshotOf(outside).bytes);
        fs::remove(file());
    }
}

// The log may grow to exactly its bound and still reads back; an append or a persist-all past it
// is refused with tooLarge and the bytes as they were.
TEST_F(ProjectDecisionLogTest, WritersStopAtTheReadersBound) {
    const auto x = sampleRecord("DEC-X");
    const auto line = ProjectDecisionLog::encodeLine(x);
    const std::string filler(ProjectDecisionLog::maximumBytes - line.size() - 1, 'f');
    writeFile(file(), filler + "\n");
    log().append(x);
    EXPECT_EQ(fs::file_size(file()), ProjectDecisionLog::maximumBytes);
    const auto read = log().read();
    EXPECT_EQ(read.records, std::vector<Record>{x});
    const auto full = test::snapshotOf(file());
    EXPECT_THROW_CASE(log().append(sampleRecord("DEC-Y")), Errc::tooLarge);
    EXPECT_EQ(test::snapshotOf(file()), full);
    std::vector<Record> many;
    std::size_t bytes = 0;
    for (int i = 0; bytes <= ProjectDecisionLog::maximumBytes; ++i) {
        many.push_back(sampleRecord("DEC-" + std::to_string(i), std::string(4096, 'a')));
        bytes += ProjectDecisionLog::encodeLine(many.back()).size();
    }
    EXPECT_THROW_CASE(log().persistAll(many), Errc::tooLarge);
    EXPECT_EQ(test::snapshotOf(file()), full);
    EXPECT_TRUE(temporaries().empty());
}

// Blank logs are rewritten from the list; without a "state" folder nothing is written or made.
TEST_F(ProjectDecisionLogTest, BlankLogsAreRewrittenAndMissingFoldersStayMissing) {
    writeFile(file(), "\n  \n\t\r\n");
    EXPECT_EQ(log().load(builtIns()), builtIns());
    EXPECT_EQ(lines(readFile(file())).size(), 3u);
    fs::remove_all(state());
    EXPECT_EQ(log().load(builtIns()), builtIns());
    EXPECT_FALSE(fs::exists(state()));
    EXPECT_THROW_CASE(log().append(sampleRecord("DEC-X")), Errc::folderUnavailable);
    EXPECT_FALSE(fs::exists(state()));
}

// An append to a missing log creates it with that one line; the next load lists it first.
// A last line without its line feed gets one before the new line.
TEST_F(ProjectDecisionLogTest, AppendsCreateWholeAndStartOnANewLine) {
    const auto x = sampleRecord("DEC-X");
    log().append(x);
    EXPECT_EQ(readFile(file()), ProjectDecisionLog::encodeLine(x));
    EXPECT_EQ(ids(log().load(builtIns())),
              (std::vector<std::string>{"DEC-X", "DEC-20260916-01", "DEC-20260916-02", "DEC-20260915-01"}));
    auto cut = ProjectDecisionLog::encodeLine(x);
    cut.pop_back();
    writeFile(file(), cut);
    const auto y = sampleRecord("DEC-Y");
    log().append(y);
    EXPECT_EQ(readFile(file()), cut + "\n" + ProjectDecisionLog::encodeLine(y));
    EXPECT_EQ(ids(log().read().records), (std::vector<std::string>{"DEC-X", "DEC-Y"}));
}

// Each failed system call of an append or a persist-all leaves the old bytes, or the old bytes
// plus the whole new line (a failure after the data was flushed), and no temporary file.
TEST_F(ProjectDecisionLogTest, FaultsLeaveOldBytesOrOneWholeLine) {
    const auto x = sampleRecord("DEC-X");
    const auto line = ProjectDecisionLog::encodeLine(x);
    const std::initializer_list<Errc> reported{Errc::folderUnavailable, Errc::lockTimeout, Errc::writeFailed,
                                               Errc::notRegularFile};
    struct Start {
        const char* label;
        std::optional<std::string> old;
    };
    for (const auto& start : {Start{"existing log", std::string("{\"a\":1}\n") + line}, Start{"no log", std::nullopt},
                              Start{"log without final line feed", std::string("partial")}}) {
        SCOPED_TRACE(start.label);
        const auto prepare = [&] {
            fs::remove(file());
            if (start.old) writeFile(file(), *start.old);
        };
        const auto old = start.old.value_or("<none>");
        const auto grown = start.old ? (start.old->back() == '\n' ? *start.old : *start.old + "\n") + line : line;
        prepare();
        test::forEachInjectedFault<Errc>(
            reported, [&] { log().append(x); },
            [&](bool) {
                const auto now = contents();
                EXPECT_TRUE(now == old || now == grown) << now;
                EXPECT_TRUE(temporaries().empty());
                prepare();
            });
        EXPECT_EQ(contents(), grown);
    }
    std::string all;
    for (const auto& record : builtIns())
        all += ProjectDecisionLog::encodeLine(record);
    for (const auto& start : {Start{"blank log", std::string(" \n")}, Start{"no log", std::nullopt}}) {
        SCOPED_TRACE(start.label);
        const auto prepare = [&] {
            fs::remove(file());
            if (start.old) writeFile(file(), *start.old);
        };
        const auto old = start.old.value_or("<none>");
        prepare();
        test::forEachInjectedFault<Errc>(
            reported, [&] { log().persistAll(builtIns()); },
            [&](bool) {
                const auto now = contents();
                EXPECT_TRUE(now == old || now == all) << now;
                EXPECT_TRUE(temporaries().empty());
                prepare();
            });
        EXPECT_EQ(contents(), all);
    }
}

// A writer killed at any call leaves the old bytes or the complete new ones; the next load
// removes a temporary it left, and the next append succeeds.
TEST_F(ProjectDecisionLogTest, KilledWritersLeaveOldOrNew) {
    if (test::leftOutWithoutFaultHook("its kill loop")) return;
    const auto x = sampleRecord("DEC-X");
    const auto line = ProjectDecisionLog::encodeLine(x);
    std::string all;
    for (const auto& record : builtIns())
        all += ProjectDecisionLog::encodeLine(record);
    struct Case {
        const char* label;
        std::optional<std::string> old;
        std::function<void()> write;
        std::string written;
    };
    const std::vector<Case> cases{
        {"append to a log", all, [&] { log().append(x); }, all + line},
        {"append creating the log", std::nullopt, [&] { log().append(x); }, line},
        {"persist-all creating the log", std::nullopt, [&] { log().persistAll(builtIns()); }, all},
        {"persist-all over a blank log", std::string("\n"), [&] { log().persistAll(builtIns()); }, all},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto old = c.old.value_or("<none>");
        const int kills = test::forEachKilledCall(
            [&] {
                fs::remove(file());
                if (c.old) writeFile(file(), *c.old);
            },
            c.write,
            [&] {
                const auto now = contents();
                EXPECT_TRUE(now == old || now == c.written) << now;
                (void)log().read();
                EXPECT_TRUE(temporaries().empty());
                // The call after the kill succeeds and lands after what the kill left.
                const auto next = sampleRecord("DEC-NEXT");
                log().append(next);
                EXPECT_EQ(log().read().records.back(), next);
            });
        EXPECT_GT(kills, 0);
        EXPECT_EQ(contents(), c.written);
    }
}

// Two processes appending 200 records each keep all 400, every line whole.
TEST_F(ProjectDecisionLogTest, TwoProcessesKeepEveryAppend) {
    test::runInChildProcesses(2, [&](int child) {
        for (int i = 0; i < 200; ++i)
            log().append(sampleRecord("DEC-" + std::to_string(child * 1000 + i)));
        return true;
    });
    const auto records = log().read().records;
    EXPECT_EQ(records.size(), 400u);
    EXPECT_EQ(lines(readFile(file())).size(), 400u);
}

// tavrixDataPath joins the data root and the relative path as one absolute path.
TEST_F(ProjectDecisionLogTest, DataPathJoinsTheDataRoot) {
    const auto path = tavrixDataPath("references/concept-map.md");
    EXPECT_EQ(path, (root() / "references" / "concept-map.md").string());
    EXPECT_EQ(fs::path(path).parent_path().parent_path().filename(), "Tavrix");
    EXPECT_TRUE(fs::path(path).is_absolute());
}

} // namespace
} // namespace tavrix::ProjectDecisionLogTests
