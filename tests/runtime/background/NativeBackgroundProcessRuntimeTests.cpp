/*
 * Checks how the output of ps becomes process records and how those records later decide which
 * processes get a signal. The parsing and coding tests work on text alone. The fixture tests run
 * the runtime against shell scripts in the sandbox and a fake process table, and collect signals
 * in a list instead of delivering them. A record's start time ties the two halves together: a scan
 * stores it, and terminateProcess compares it with the process table before sending anything. Two
 * tests use the machine's real process table, and one of them really signals a child.
 */
#include "runtime/background/NativeBackgroundProcessRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared at global scope on purpose: inside the namespace it would name a different variable,
// which the C library does not define, and linking would fail.
extern char** environ;

namespace tavrix::NativeBackgroundProcessRuntimeTests {
namespace {

namespace fs = std::filesystem;
using namespace tavrix::test;
using Runtime = NativeBackgroundProcessRuntime;
using Category = BackgroundProcessCategory;

// The parser skips the first line whatever it says; later scripts print just "header". Rows given
// without such a line would lose their first process.
const std::string header = "  PID  PPID %CPU %MEM   RSS STAT COMMAND\n";

std::vector<BackgroundProcessRecord> parse(const std::string& rows) { return Runtime::parsePsOutput(header + rows); }

// Expects exactly one record. ASSERT macros cannot be used in a function that returns a value, so
// an empty result is reported and replaced by a blank record; calling front() on the empty vector
// would be undefined behaviour.
BackgroundProcessRecord only(const std::string& row) {
    const auto records = parse(row + "\n");
    EXPECT_EQ(records.size(), 1U) << row;
    return records.empty()
               ? BackgroundProcessRecord(0, 0, "", "", 0, 0, Category::other, "", false, false, true, std::nullopt)
               : records.front();
}

TEST(BackgroundProcessParsing, OrphanedNodeServer) {
    const auto record = only("100 1 0.0 0.1 10240 S /usr/bin/node server.js");
    EXPECT_EQ(record.id, "proc-100");
    EXPECT_EQ(record.pid, 100);
    EXPECT_EQ(record.ppid, 1);
    EXPECT_EQ(record.name, "node");
    EXPECT_EQ(record.command, "/usr/bin/node server.js");
    EXPECT_TRUE(record.isOrphan);
    EXPECT_EQ(record.category, Category::orphanProcess);
    // The RSS column is in KiB: 10240 / 1024 = 10.0.
    EXPECT_DOUBLE_EQ(record.memoryRSSMB, 10.0);
    EXPECT_EQ(record.memoryFormatted, "10.0 MB");
    EXPECT_EQ(record.state, "S");
    EXPECT_FALSE(record.isHighMemory);
    EXPECT_TRUE(record.streamingCompliant);
    EXPECT_FALSE(record.port.has_value());
}

// Several rules can match one row, so the order of the rules decides the category. Pairs of rows
// that differ just in the parent pid, 50 or 1, show where being an orphan takes over.
TEST(BackgroundProcessParsing, ClassifiesByFirstMatchingStep) {
    struct Case {
        std::string row;
        Category category;
        bool orphan;
        std::optional<std::int32_t> port;
    };
    // With parent 1, "ollama serve" and "npx some-mcp-server" turn from localLLM and mcpServer
    // into orphanProcess, while tavrix-helper stays daemonService and "python3 worker.py" stays
    // other, neither counted as an orphan. Where a command names both 11434 and 8080, the port
    // reported is 8080 although it comes second.
    const std::vector<Case> cases{
        {"100 50 0.0 0.1 10240 S /usr/bin/node server.js", Category::other, false, std::nullopt},
        {"7 50 0.0 0.1 10240 S /opt/codex --port 8080", Category::localLLM, false, 8080},
        {"7 50 0.0 0.1 10240 S python3 -m server --port 11434 --alt 8080", Category::localLLM, false, 8080},
        {"7 50 0.0 0.1 10240 S /usr/local/bin/ollama serve", Category::localLLM, false, std::nullopt},
        {"7 50 0.0 0.1 10240 S /usr/local/bin/ollama --port 11434", Category::localLLM, false, 11434},
        {"7 1 0.0 0.1 10240 S ollama serve", Category::orphanProcess, true, std::nullopt},
        {"7 1 0.0 0.1 10240 S ollama --port 11434", Category::orphanProcess, true, 11434},
        {"7 50 0.0 0.1 10240 S npx some-mcp-server", Category::mcpServer, false, std::nullopt},
        {"7 1 0.0 0.1 10240 S npx some-mcp-server", Category::orphanProcess, true, std::nullopt},
        {"7 50 0.0 0.1 10240 S /usr/bin/Claude --resume", Category::aiHost, false, std::nullopt},
        {"7 1 0.0 0.1 10240 S gemini chat", Category::orphanProcess, true, std::nullopt},
        {"7 1 0.0 0.1 10240 S /opt/tavrix-helper --watch", Category::daemonService, false, std::nullopt},
        {"7 1 0.0 0.1 102400 S /opt/morlenn-agent", Category::daemonService, false, std::nullopt},
        {"7 50 0.0 0.1 10240 S tavrix mcp", Category::mcpServer, false, std::nullopt},
        {"7 1 0.0 0.1 10240 S tavrix mcp", Category::orphanProcess, true, std::nullopt},
        {"7 1 0.0 0.1 10240 S python3 worker.py", Category::other, false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto record = only(c.row);
        EXPECT_EQ(record.category, c.category) << c.row;
        EXPECT_EQ(record.isOrphan, c.orphan) << c.row;
        EXPECT_EQ(record.port, c.port) << c.row;
    }
    // An absent port is left out of the JSON and not written as null.
    EXPECT_FALSE(only("7 50 0.0 0.1 10240 S /usr/bin/ollama serve").toJSON().contains("port"));
    // The table above lists the same program at 102400 KiB, where its size alone admits it. At
    // 10240 KiB nothing does, so the row is dropped.
    EXPECT_TRUE(parse("7 1 0.0 0.1 10240 S /opt/morlenn-agent\n").empty()) << "not a watch word";
}

TEST(BackgroundProcessParsing, RowShapes) {
    // Runs of spaces and tabs between words shrink to one space and trailing ones vanish, so the
    // command is rebuilt from its words and is not the exact text that ps printed.
    EXPECT_EQ(only("42  1\t 0.0 0.1 10240 S   node   a\t\tb  ").command, "node a b");
    // The ideographic space U+3000 and the no-break space U+00A0 separate columns and words just
    // as an ASCII space does.
    EXPECT_EQ(only("42 9 0.0 0.1 10240 S\u3000node\u00a0x").command, "node x");
    // The name is the last part of the program path that is not empty, so a trailing slash does
    // not produce an empty name.
    EXPECT_EQ(only("42 9 0.0 0.1 10240 S /usr/lib/node_modules/").name, "node_modules");
    EXPECT_FALSE(only("42 9 0.0 0.1 10240 S python3 x.read_text() y").streamingCompliant);
    EXPECT_TRUE(parse("42 1 0.0 0.1 10240 S\n").empty()) << "six columns";
    // One row for each number that cannot be read: pid, parent, CPU and RSS, and last a pid of
    // 99999999999, which is above the 32-bit maximum of 2147483647. Each row is dropped, never
    // listed with a zero in place of the number.
    EXPECT_TRUE(parse("x 1 0.0 0.1 10240 S node\n42 y 0.0 0.1 10240 S node\n42 1 z 0.1 10240 S node\n"
                      "42 1 0.0 0.1 w S node\n99999999999 1 0.0 0.1 1 S node\n")
                    .empty());
    // A malformed row costs just itself: "oops" goes, and both rows after it stay, the one ending
    // in a carriage return included.
    EXPECT_EQ(parse("oops\n42 9 0.0 0.1 10240 S node\r\n43 9 0.0 0.1 10240 S node\n").size(), 2U);
}

TEST(BackgroundProcessParsing, EmptyListings) {
    // The last text has a good row before the one with the byte 0xFF, yet the result is empty.
    // Text that is not UTF-8 is refused as a whole, unlike a malformed row.
    for (const std::string& text : {std::string(), header, header.substr(0, header.size() - 1),
                                    header + "42 9 0.0 0.1 10240 S node\n43 9 0.0 0.1 10240 S node \xff\n"}) {
        EXPECT_TRUE(Runtime::parsePsOutput(text).empty());
    }
}

TEST(BackgroundProcessParsing, AdmissionBySizeAndCPU) {
    // bash is admitted by size or CPU, not by name. 102297 KiB is just under 99.9 MiB and 14.9
    // percent is just too little, so this row is dropped; 102400 KiB is exactly 100 MiB and is
    // listed.
    EXPECT_TRUE(parse("5 9 14.9 0.1 102297 S /usr/bin/bash\n").empty());
    const auto bySize = only("5 9 14.9 0.1 102400 S /usr/bin/bash");
    EXPECT_EQ(bySize.category, Category::other);
    // CPU is enough by itself: 15.0 percent admits a process of 10 KiB, so the limit is inclusive.
    EXPECT_EQ(only("5 9 15.0 0.1 10 S /usr/bin/bash").category, Category::other);
    EXPECT_TRUE(parse("5 9 0.0 0.1 10 S /usr/bin/bash\n").empty());
}

TEST(BackgroundProcessParsing, SizesAndSorting) {
    struct Case {
        double kib;
        std::string formatted;
        bool high;
    };
    // The unit changes at 1024 MiB, which reads "1.00 GB" and not "1024.0 MB". High memory begins
    // above 1500 MiB, not at it. The last two rows both read "1.46 GB" (1500 / 1024 = 1.4648) but
    // differ in the flag, so the flag comes from the size and not from the text.
    for (const auto& c : std::vector<Case>{{1023.9 * 1024, "1023.9 MB", false},
                                           {1024.0 * 1024, "1.00 GB", false},
                                           {1500.0 * 1024, "1.46 GB", false},
                                           {1500.1 * 1024, "1.46 GB", true}}) {
        // std::to_string writes a fraction, such as 1048473.600000, so this also needs the RSS
        // column to be read as a decimal number.
        const auto record = only("5 9 0.0 0.1 " + std::to_string(c.kib) + " S node");
        EXPECT_EQ(record.memoryFormatted, c.formatted) << c.kib;
        EXPECT_EQ(record.isHighMemory, c.high) << c.kib;
    }
    // The orphan comes first in spite of its 10 MiB. The others follow by falling size, and the
    // two rows of equal size keep the order of the listing, 1 before 4.
    const auto sorted = parse("1 9 0.0 0.1 1024000 S node big\n"  // 1000 MiB
                              "2 9 0.0 0.1 3072000 S node huge\n" // 3000 MiB, high
                              "3 1 0.0 0.1 10240 S node orphan\n" // 10 MiB orphan
                              "4 9 0.0 0.1 1024000 S node tie\n");
    std::vector<std::int32_t> pids;
    for (const auto& record : sorted)
        pids.push_back(record.pid);
    EXPECT_EQ(pids, (std::vector<std::int32_t>{3, 2, 1, 4}));
}

TEST(BackgroundProcessCoding, RoundTripsInKeyOrder) {
    const auto record = only("7 50 1.5 0.1 10240 S ollama --port 11434");
    const auto coded = record.toJSON();
    std::vector<std::string> keys;
    for (const auto& item : coded.items())
        keys.push_back(item.key());
    // The order is not alphabetical, so toJSON has to return a type that keeps insertion order; a
    // default nlohmann::json sorts its keys. The start time is not among the keys, which is why a
    // record decoded from a document can never be used to signal a process.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "pid", "ppid", "name", "command", "cpuPercent", "memoryRSSMB",
                                              "memoryFormatted", "category", "state", "isOrphan", "isHighMemory",
                                              "streamingCompliant", "port"}));
    EXPECT_EQ(coded["category"], "로컬 LLM (8080/11434)");
    // The text is parsed into a plain nlohmann::json, whose keys are sorted, so reading goes by
    // key and does not depend on the written order.
    EXPECT_EQ(BackgroundProcessRecord::fromJSON(nlohmann::json::parse(coded.dump())), record);

    // The missing pid leaves no key in the text below, as with a process's port.
    const BackgroundDaemonRecord daemon("tavrix-sync", "/u/tavrix-sync.service", true, std::nullopt, true);
    EXPECT_EQ(
        daemon.toJSON().dump(),
        R"({"id":"tavrix-sync","label":"tavrix-sync","path":"/u/tavrix-sync.service","isLoaded":true,"isTavrixOwned":true})");
    EXPECT_EQ(BackgroundDaemonRecord::fromJSON(nlohmann::json::parse(daemon.toJSON().dump())), daemon);

    const BackgroundProcessSummary summary{3, 12.5, 1, 0, 2, true, 4};
    EXPECT_EQ(
        summary.toJSON().dump(),
        R"({"totalProcesses":3,"totalMemoryMB":12.5,"orphanCount":1,"highMemoryCount":0,"mcpCount":2,"localLLMActive":true,"daemonCount":4})");
    EXPECT_EQ(BackgroundProcessSummary::fromJSON(nlohmann::json::parse(summary.toJSON().dump())), summary);

    auto bad = nlohmann::json::parse(coded.dump());
    // The trailing space matters: a title has to match exactly, and an unknown one is an error and
    // does not fall back to `other`.
    bad["category"] = "전체 ";
    expectThrowCase([&] { (void)BackgroundProcessRecord::fromJSON(bad); },
                    BackgroundProcessCodingError::invalidDocument, std::nullopt);
    // A document that is not an object gives the same error as one with a bad value, so callers
    // handle a single case.
    expectThrowCase([&] { (void)BackgroundProcessSummary::fromJSON(nlohmann::json::array()); },
                    BackgroundProcessCodingError::invalidDocument, std::nullopt);
}

// Integer fields are range-checked before they are read: a pid above the 32-bit range, or a
// count above the signed 64-bit one (2^64-1 never reads as -1), is invalidDocument.
TEST(BackgroundProcessCoding, IntegersAreRangeChecked) {
    const auto record = only("7 50 1.5 0.1 10240 S ollama --port 11434").toJSON();
    const BackgroundProcessSummary summary{3, 12.5, 1, 0, 2, true, 4};
    const struct {
        const char* label;
        const char* key;
        // Kept as text and parsed later, so that one column can hold values above the signed
        // 64-bit range as well as negative ones.
        const char* value;
        bool reads;
    } rows[] = {
        {"pid at the 32-bit maximum", "pid", "2147483647", true},
        {"pid above the 32-bit range", "pid", "2147483648", false},
        {"pid of 2^64-1", "pid", "18446744073709551615", false},
        {"negative port", "port", "-1", true},
        {"port of 2^64-1", "port", "18446744073709551615", false},
        {"process count at the signed maximum", "totalProcesses", "9223372036854775807", true},
        {"process count of 2^63", "totalProcesses", "9223372036854775808", false},
        {"process count of 2^64-1", "totalProcesses", "18446744073709551615", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const bool isSummary = std::string_view(row.key) == "totalProcesses";
        auto document = isSummary ? summary.toJSON() : record;
        // The parser stores a number above the signed maximum as unsigned. Reading
        // 18446744073709551615 with a plain conversion to std::int64_t would give -1 without an
        // error, so the range has to be checked first.
        document[row.key] = nlohmann::json::parse(row.value);
        const auto decode = [&] {
            if (isSummary) {
                EXPECT_EQ(BackgroundProcessSummary::fromJSON(document).totalProcesses,
                          document[row.key].get<std::int64_t>());
            } else {
                // Goes through toJSON again so that one line can compare whichever key the row
                // names. The accepted port of -1 shows that just the integer range is checked, not
                // whether the value makes sense as a port.
                const auto decoded = BackgroundProcessRecord::fromJSON(document).toJSON();
                EXPECT_EQ(decoded[row.key].get<std::int64_t>(), document[row.key].get<std::int64_t>());
            }
        };
        if (row.reads) {
            decode();
        } else {
            expectThrowCase(decode, BackgroundProcessCodingError::invalidDocument, std::nullopt);
        }
    }
}

TEST(BackgroundProcessCoding, CategoryTitles) {
    std::vector<std::string> names;
    for (const auto category : allBackgroundProcessCategories) {
        // Each category's title has to lead back to that same category, so two categories may not
        // share a title.
        EXPECT_EQ(backgroundProcessCategory(rawValue(category)), category);
        names.emplace_back(caseName(category));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"all", "aiHost", "mcpServer", "localLLM", "daemonService",
                                               "orphanProcess", "other"}));
    // Part of a title is not enough to find a category; the caller gets nullopt.
    EXPECT_EQ(backgroundProcessCategory("MCP"), std::nullopt);
}

// Runs the runtime against scripts and a process table that each test arranges. Tests fill the
// sets and maps below; the callbacks from setup() read them when called, so a change made between
// a scan and a signal takes effect.
class BackgroundProcessChildren : public SandboxTest {
  protected:
    // Writing a script under the same name again replaces it, which lets a test change what the
    // next scan sees.
    fs::path script(const std::string& name, const std::string& body) {
        const fs::path path = sandbox.work() / "bin" / name;
        fs::create_directories(path.parent_path());
        writeFile(path, "#!/bin/sh\n" + body, 0700);
        return path;
    }
    // The callbacks hold a pointer to the fixture, so a setup must not outlive its test. The
    // program paths are fixed whether or not a script exists there; a test that needs one writes
    // it first.
    NativeBackgroundProcessSetup setup() {
        NativeBackgroundProcessSetup s;
        s.psExecutable = sandbox.work() / "bin" / "ps";
        s.systemctlExecutable = sandbox.work() / "bin" / "systemctl";
        s.unitFolder = sandbox.work() / "units";
        s.restartPause = std::chrono::milliseconds(1);
        // The attempt is recorded before the answer is chosen, so signals to pids in `refused`
        // appear in `sent` too. The return value follows kill: 0 for success, -1 for failure.
        s.sendSignal = [this](std::int32_t pid, int signal) {
            sent.emplace_back(pid, signal);
            return refused.contains(pid) ? -1 : 0;
        };
        // The fake process table: every pid of ours, a child of pid 9 (the setup's own process),
        // started at 1000 + pid, unless `table` says otherwise; a pid in `gone` has ended.
        s.processFacts = [this](std::int32_t pid) -> std::optional<BackgroundProcessFacts> {
            // The order of these checks sets their precedence: `gone` beats `table`, and `table`
            // beats `reused`. An entry in `table` replaces the default facts completely, start
            // time included.
            if (gone.contains(pid)) return std::nullopt;
            if (const auto found = table.find(pid); found != table.end()) return found->second;
            // Before the fake ps has run, a reused pid starts at 1000 + pid like the others;
            // afterwards at 9000 + pid. For 331 that is 1331 and then 9331, which is how the
            // runtime can notice another process.
            if (reused.contains(pid) && fs::exists(sandbox.work() / "ps-ran"))
                return BackgroundProcessFacts{me, 9000 + static_cast<std::uint64_t>(pid), false, false, 9};
            return BackgroundProcessFacts{me, 1000 + static_cast<std::uint64_t>(pid), false, false, 9};
        };
        s.ownProcessID = 9;
        // Every pid below 1000 is in the table, and a pid in `later` only once ps has run.
        s.processIDs = [this] {
            std::vector<std::int32_t> pids;
            for (std::int32_t pid = 1; pid < 1000; ++pid) {
                if (!later.contains(pid) || fs::exists(sandbox.work() / "ps-ran")) pids.push_back(pid);
            }
            return pids;
        };
        s.userID = me;
        return s;
    }
    // A record as a scan lists `pid`: with its start time from the fake table.
    BackgroundProcessRecord listed(std::int32_t pid) {
        // The facts are dereferenced without a check, so a pid has to be listed before a test puts
        // it in `gone`.
        BackgroundProcessRecord record(pid, 9, "node", "node", 0, 0, Category::other, "S", false, false, true,
                                       std::nullopt);
        record.startTime = setup().processFacts(pid)->startTime;
        return record;
    }
    static constexpr std::uint32_t me = 1000;
    std::vector<std::pair<std::int32_t, int>> sent;
    std::set<std::int32_t> refused;
    std::map<std::int32_t, BackgroundProcessFacts> table;
    std::set<std::int32_t> gone;
    // Pids that name another process once the fake ps has touched "ps-ran", and pids that only
    // appear then.
    std::set<std::int32_t> reused;
    std::set<std::int32_t> later;
};

TEST_F(BackgroundProcessChildren, ScansThroughPs) {
    // The script checks its own call: wrong arguments or another locale make it exit before
    // printing, and the scan would come back empty. After a correct call it prints a row, writes
    // to standard error and exits with 1. The record is still expected, so neither the exit status
    // nor the error text discards a listing.
    script("ps", "[ \"$1 $2\" = '-axo pid,ppid,pcpu,pmem,rss,state,command' ] || exit 3\n"
                 "[ \"$LC_ALL\" = C.UTF-8 ] || exit 4\n"
                 "echo '  PID  PPID %CPU %MEM   RSS STAT COMMAND'\n"
                 "echo '100 1 0.0 0.1 10240 S /usr/bin/node server.js'\n"
                 "echo 'oops' >&2\nexit 1\n");
    const auto records = Runtime::scanProcesses(setup());
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records.front().name, "node");
}

TEST_F(BackgroundProcessChildren, FailedScansAreEmpty) {
    // The first body prints a byte that is not UTF-8. The second prints 1,100,000 bytes of
    // otherwise good rows, more than a scan accepts; the listing is then dropped entirely, not cut
    // off at the limit.
    const std::vector<std::string> bodies{
        "printf 'PID\\n100 1 0.0 0.1 10240 S node \\377\\n'\n",
        "echo header; yes '100 1 0.0 0.1 10240 S /usr/bin/node server.js' | head -c 1100000\n",
    };
    for (const auto& body : bodies) {
        script("ps", body);
        EXPECT_TRUE(Runtime::scanProcesses(setup()).empty()) << body;
    }
    auto missing = setup();
    // A ps that cannot be started gives an empty list and no exception, so callers cannot tell it
    // from a machine with nothing to show.
    missing.psExecutable = sandbox.work() / "nowhere" / "ps";
    EXPECT_TRUE(Runtime::scanProcesses(missing).empty());
}

TEST_F(BackgroundProcessChildren, ListsUnits) {
    EXPECT_TRUE(Runtime::scanDaemons(setup()).empty()) << "no folder";
    const fs::path units = makeDirectory(sandbox.work() / "units");
    // "y.txt" and "c.Service" must not be listed, since the suffix is case-sensitive.
    // "x.service.service" is there to show that both endings are removed from the label while the
    // path keeps the full file name.
    for (const char* name : {"x.service.service", "B.service", "a.service", "y.txt", "tavrix-sync.service",
                             "pelor-index.service", "c.Service"})
        writeFile(units / name, "[Unit]\n");
    const auto daemons = Runtime::scanDaemons(setup());
    std::vector<std::string> labels;
    for (const auto& daemon : daemons) {
        labels.push_back(daemon.label);
        EXPECT_EQ(daemon.id, daemon.label);
        EXPECT_TRUE(fs::path(daemon.path).is_absolute());
        EXPECT_EQ(fs::path(daemon.path).parent_path(), units);
        // Being in the folder is enough to count as loaded. No pid is looked up, so it stays
        // empty.
        EXPECT_TRUE(daemon.isLoaded);
        EXPECT_FALSE(daemon.pid.has_value());
        EXPECT_EQ(daemon.isTavrixOwned, daemon.label == "tavrix-sync" || daemon.label == "pelor-index") << daemon.label;
    }
    // Sorted by byte value, so the capital "B" comes before "a".
    EXPECT_EQ(labels, (std::vector<std::string>{"B", "a", "pelor-index", "tavrix-sync", "x"}));
    EXPECT_EQ(daemons.back().path, (units / "x.service.service").string());
}

TEST_F(BackgroundProcessChildren, UnitFolderFollowsConfigHome) {
    EXPECT_EQ(Runtime::unitFolder({}), sandbox.home() / ".config" / "systemd" / "user");
}

TEST_F(BackgroundProcessChildren, ControlsUnitsThroughSystemctl) {
    const fs::path log = sandbox.work() / "calls.log";
    // The verb is the second argument because "--user" comes first. Disabling fails and enabling
    // succeeds, so the two outcomes can be told apart; any other verb would exit with 5.
    script("systemctl", "echo \"$@\" >> '" + log.string() +
                            "'\n"
                            "case \"$2\" in disable) exit 1;; enable) exit 0;; esac\nexit 5\n");
    // This unit file is never created. The runtime passes just the file name to systemctl and
    // leaves it to that program to find the unit.
    const std::string path = (sandbox.work() / "units" / "x.service").string();
    EXPECT_TRUE(Runtime::loadDaemon(path, setup()));
    EXPECT_FALSE(Runtime::unloadDaemon(path, setup()));
    EXPECT_TRUE(Runtime::restartDaemon(path, setup())) << "the failed disable is ignored";
    // One line for load, one for unload and two for restart, which disables before it enables. The
    // "--" keeps a unit name that starts with a dash from being read as an option.
    EXPECT_EQ(readFile(log), "--user enable --now -- x.service\n--user disable --now -- x.service\n"
                             "--user disable --now -- x.service\n--user enable --now -- x.service\n");
    auto missing = setup();
    missing.systemctlExecutable = sandbox.work() / "nowhere";
    EXPECT_FALSE(Runtime::loadDaemon(path, missing));
    // The failed disable is ignored in a restart but the failed enable is not, so a missing
    // systemctl makes the whole restart false.
    EXPECT_FALSE(Runtime::restartDaemon(path, missing));
}

TEST_F(BackgroundProcessChildren, SignalsOnlyRealProcessIds) {
    // The fake table knows these pids and their start times match, so the pid itself has to be the
    // reason for refusal. To kill, 0 means the caller's own process group and a negative number
    // the group of that id, so either could hit many processes; 1 is the init process.
    for (const std::int32_t pid : {1, 0, -5}) {
        EXPECT_FALSE(Runtime::terminateProcess(listed(pid), true, setup()));
        EXPECT_FALSE(Runtime::terminateProcess(listed(pid), false, setup()));
    }
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(Runtime::terminateProcess(listed(77), true, setup()));
    EXPECT_TRUE(Runtime::terminateProcess(listed(78), false, setup()));
    refused.insert(79);
    EXPECT_FALSE(Runtime::terminateProcess(listed(79), false, setup()));
    // True asks for SIGKILL and false for SIGTERM. Pid 79 is in the list although its call
    // returned false: the signal was attempted and refused.
    EXPECT_EQ(sent, (std::vector<std::pair<std::int32_t, int>>{{77, SIGKILL}, {78, SIGTERM}, {79, SIGTERM}}));
}

// A signal goes to the process that was listed: a pid that ended, or whose start time changed
// because another process took it, gets nothing; so does a record without a start time (one
// decoded from a document).
TEST_F(BackgroundProcessChildren, SignalsNothingToAReusedPid) {
    struct Case {
        const char* label;
        std::function<void(BackgroundProcessRecord&)> change;
    };
    const Case cases[] = {
        {"pid taken by a later process",
         [this](BackgroundProcessRecord& r) {
             // The record was listed with start time 1080, and the table now says 5000 for the
             // same pid.
             table[r.pid] = {me, 5000, false};
         }},
        {"process ended", [this](BackgroundProcessRecord& r) { gone.insert(r.pid); }},
        {"no start time", [](BackgroundProcessRecord& r) { r.startTime.reset(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        sent.clear();
        // Listing comes before the change, as in real use, where the process is replaced after the
        // user has seen it.
        auto record = listed(80);
        c.change(record);
        EXPECT_FALSE(Runtime::terminateProcess(record, true, setup()));
        EXPECT_TRUE(sent.empty());
        table.clear();
        gone.clear();
    }
    // Listed by a scan, the record carries the start time it was listed with.
    script("ps", "echo header\necho '81 9 0.0 0.1 10240 S node a'\n");
    const auto records = Runtime::scanProcesses(setup());
    ASSERT_EQ(records.size(), 1U);
    // 1000 + 81, taken from the process table; ps was not asked for a start time.
    EXPECT_EQ(records.front().startTime, 1081U);
    // One unit later is enough to refuse, so the start times must be equal and not merely close.
    table[81] = {me, 1082, false};
    EXPECT_FALSE(Runtime::terminateProcess(records.front(), true, setup()));
    EXPECT_TRUE(sent.empty());
}

// Only a child of our own process may be stopped, whatever the record says: another program's
// process, this user's too, gets nothing, and so does one whose parent cannot be read. A scan
// marks our children, and of any other process only the program is shown, never its arguments.
TEST_F(BackgroundProcessChildren, StopsOnlyItsOwnChildren) {
    const std::pair<const char*, std::optional<std::int32_t>> parents[] = {
        {"another program's", 10}, {"adopted by PID 1", 1}, {"parent unknown", std::nullopt}};
    for (const auto& [label, parent] : parents) {
        SCOPED_TRACE(label);
        auto record = listed(82);
        // Set by hand to show that the record's own mark does not decide; the parent is read from
        // the process table at the time of the signal.
        record.isOwnChild = true;
        // The start time 1082 matches the listed record, so the parent is the one thing that
        // differs from the accepted case below.
        table[82] = {me, 1082, false, false, parent};
        EXPECT_FALSE(Runtime::terminateProcess(record, false, setup()));
        EXPECT_FALSE(Runtime::terminateProcess(record, true, setup()));
        EXPECT_TRUE(sent.empty());
    }
    // Without the entry the default facts apply again, with parent 9, which is the setup's own
    // process.
    table.clear();
    EXPECT_TRUE(Runtime::terminateProcess(listed(82), false, setup()));
    EXPECT_EQ(sent, (std::vector<std::pair<std::int32_t, int>>{{82, SIGTERM}}));

    // Pid 84 has parent 40 in this output while the fake table still gives it 9. It is expected
    // not to be marked as ours, so the parent column of ps matters to the mark.
    script("ps", "echo header\n"
                 "echo '83 9 0.0 0.1 10240 S /usr/bin/codex exec --json --prompt fix'\n"
                 "echo '84 40 0.0 0.1 10240 S /usr/bin/node mcp.js --env {\"OPENAI_API_KEY\":\"sk-1\"}'\n");
    std::map<std::int32_t, std::pair<bool, std::string>> shown;
    for (const auto& record : Runtime::scanProcesses(setup()))
        shown[record.pid] = {record.isOwnChild, shownCommand(record)};
    EXPECT_EQ(shown[83], (std::pair<bool, std::string>{true, "/usr/bin/codex exec --json --prompt fix"}));
    // Arguments may hold secrets, as the key in this command line shows, so a foreign process is
    // cut down to its program path.
    EXPECT_EQ(shown[84], (std::pair<bool, std::string>{false, "/usr/bin/node"}));
}

// Orphans on Linux: adopted by PID 1 or by this user's "systemd --user", and this user's own
// process outside the system manager's services.
TEST_F(BackgroundProcessChildren, OrphansAreTheUsersAdoptedProcesses) {
    // The fields are user id, start time and whether the process belongs to a system service.
    // These start times take effect at the scan, and pids without an entry keep the default facts
    // of this user.
    table[900] = {me, 1, false};   // this user's systemd --user
    table[901] = {2000, 1, false}; // another user's systemd --user
    table[310] = {0, 1, true};     // a packaged model server: root, a system unit
    table[311] = {2000, 1, false}; // another user's orphan
    table[312] = {me, 1, true};    // a system unit running as this user
    table[313] = {2000, 1, false}; // another user's, under their own manager
    script("ps", "echo header\n"
                 "echo '900 1 0.0 0.1 10240 S /usr/lib/systemd/systemd --user'\n"
                 "echo '901 1 0.0 0.1 10240 S /usr/lib/systemd/systemd --user'\n"
                 "echo '300 900 0.0 0.1 10240 S npx some-mcp-server'\n"
                 "echo '301 900 0.0 0.1 10240 S node worker.js'\n"
                 "echo '302 1 0.0 0.1 10240 S codex exec'\n"
                 "echo '303 40 0.0 0.1 10240 S codex exec'\n"
                 "echo '310 1 0.0 0.1 10240 S /usr/local/bin/ollama serve'\n"
                 "echo '311 1 0.0 0.1 10240 S node other.js'\n"
                 "echo '312 1 0.0 0.1 10240 S npx service-mcp'\n"
                 "echo '313 901 0.0 0.1 10240 S node theirs.js'\n");
    std::map<std::int32_t, bool> orphans;
    for (const auto& record : Runtime::scanProcesses(setup()))
        orphans[record.pid] = record.isOrphan;
    // The two managers, 900 and 901, are used to judge their children but are not listed
    // themselves. 300 and 301 count as orphans through manager 900 and 302 through PID 1. 303 has
    // an ordinary parent, and 313 hangs under another user's manager.
    EXPECT_EQ(orphans, (std::map<std::int32_t, bool>{{300, true},
                                                     {301, true},
                                                     {302, true},
                                                     {303, false},
                                                     {310, false},
                                                     {311, false},
                                                     {312, false},
                                                     {313, false}}));
    // The pair is the number of processes stopped and the number that could not be. Cleanup scans
    // by itself and does not take the records read above.
    EXPECT_EQ(Runtime::cleanOrphans(setup()), (std::pair<std::int64_t, std::int64_t>{3, 0}));
    EXPECT_EQ(sent, (std::vector<std::pair<std::int32_t, int>>{{300, SIGKILL}, {301, SIGKILL}, {302, SIGKILL}}));
}

// A service of the user's own "systemd --user" (a model server run as a user unit) is adopted
// by that manager but is no orphan, and the bulk cleanup leaves it alone.
TEST_F(BackgroundProcessChildren, UserUnitsAreNoOrphans) {
    table[900] = {me, 1, false};          // this user's systemd --user
    // The fourth field marks a service of the user's manager. The start time 1320 is the usual
    // 1000 + 320, so the mark is the only thing that sets this pid apart from 322.
    table[320] = {me, 1320, false, true}; // ollama as a user unit
    table[321] = {me, 1321, false, true}; // an MCP server as a user unit
    script("ps", "echo header\n"
                 "echo '900 1 0.0 0.1 10240 S /usr/lib/systemd/systemd --user'\n"
                 "echo '320 900 0.0 0.1 10240 S /usr/local/bin/ollama serve'\n"
                 "echo '321 900 0.0 0.1 10240 S npx some-mcp-server'\n"
                 "echo '322 900 0.0 0.1 10240 S node left-behind.js'\n");
    std::map<std::int32_t, bool> orphans;
    for (const auto& record : Runtime::scanProcesses(setup()))
        orphans[record.pid] = record.isOrphan;
    EXPECT_EQ(orphans, (std::map<std::int32_t, bool>{{320, false}, {321, false}, {322, true}}));
    // Just 322 is stopped, although all three have the same parent: the mark as a user service
    // overrides the adoption.
    EXPECT_EQ(Runtime::cleanOrphans(setup()), (std::pair<std::int64_t, std::int64_t>{1, 0}));
    EXPECT_EQ(sent, (std::vector<std::pair<std::int32_t, int>>{{322, SIGKILL}}));
}

// Which cgroup texts are a service of the user manager of uid 1000.
TEST(BackgroundProcessTable, UserServiceCgroups) {
    const struct {
        const char* label;
        const char* cgroup;
        bool service;
    } rows[] = {
        {"a user unit", "0::/user.slice/user-1000.slice/user@1000.service/app.slice/ollama.service\n", true},
        {"a unit straight under the manager", "0::/user.slice/user-1000.slice/user@1000.service/x.service\n", true},
        {"the first version's systemd line",
         "12:cpu:/\n1:name=systemd:/user.slice/user-1000.slice/user@1000.service/app.slice/ollama.service\n", true},
        {"a terminal's scope", "0::/user.slice/user-1000.slice/user@1000.service/app.slice/vte-spawn-1.scope\n", false},
        {"the manager itself", "0::/user.slice/user-1000.slice/user@1000.service/init.scope\n", false},
        {"a login session", "0::/user.slice/user-1000.slice/session-3.scope\n", false},
        {"a system service", "0::/system.slice/ollama.service\n", false},
        {"another user's unit", "0::/user.slice/user-2000.slice/user@2000.service/app.slice/ollama.service\n", false},
        {"a cgroup below a unit", "0::/user.slice/user-1000.slice/user@1000.service/app.slice/a.service/sub\n", false},
        {"empty", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(Runtime::userServiceCgroup(row.cgroup, 1000), row.service);
    }
}

// A row is listed only when its pid named the same process before ps ran and after: a pid
// reused in between, or one that appeared meanwhile, is left out, not bound to the new process.
TEST_F(BackgroundProcessChildren, ListingDropsPidsReusedDuringPs) {
    // The two pids test different halves of the check: 331 exists before and after with different
    // start times, while 332 is missing from the list of pids taken before ps runs.
    reused.insert(331);
    later.insert(332);
    // The marker is touched before any row is printed, so the table has already changed by the
    // time the runtime reads the output and looks again.
    script("ps", "touch '" + (sandbox.work() / "ps-ran").string() +
                     "'\necho header\n"
                     "echo '330 1 0.0 0.1 10240 S node kept.js'\n"
                     "echo '331 1 0.0 0.1 10240 S node reused.js'\n"
                     "echo '332 1 0.0 0.1 10240 S node new.js'\n");
    const auto records = Runtime::scanProcesses(setup());
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records.front().pid, 330);
    EXPECT_EQ(records.front().startTime, 1330U);
    // Without this the cleanup would begin with the marker in place. 331 would then have start
    // time 9331 both before and after and 332 would exist from the start, so both would pass the
    // check and be killed.
    fs::remove(sandbox.work() / "ps-ran");
    EXPECT_EQ(Runtime::cleanOrphans(setup()), (std::pair<std::int64_t, std::int64_t>{1, 0}));
    EXPECT_EQ(sent, (std::vector<std::pair<std::int32_t, int>>{{330, SIGKILL}}));
}

// The machine's own process table: this process is listed with its real start time.
TEST(BackgroundProcessTable, ReadsThisProcess) {
    const auto facts = Runtime::processFacts(static_cast<std::int32_t>(::getpid()), {});
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->uid, ::getuid());
    EXPECT_GT(facts->startTime, 0U);
    // The start time has to stay the same between two reads of one process; otherwise comparing it
    // would refuse every signal.
    EXPECT_EQ(Runtime::processFacts(static_cast<std::int32_t>(::getpid()), {})->startTime, facts->startTime);
    // A pid that cannot exist gives no facts and no exception.
    EXPECT_FALSE(Runtime::processFacts(-1, {}));
}

TEST_F(BackgroundProcessChildren, SpawnedChildEndsBySigterm) {
    pid_t child = 0;
    // posix_spawnp takes pointers to non-const characters, so the arguments are arrays and not
    // string literals.
    char sleepName[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {sleepName, seconds, nullptr};
    ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
    // The record claims parent 1 although the process is our child. That does not matter, because
    // the real parent is read from the process table.
    BackgroundProcessRecord record(child, 1, "sleep", "sleep 30", 0, 0, Category::other, "S", false, false, true,
                                   std::nullopt);
    const auto facts = Runtime::processFacts(child, {});
    ASSERT_TRUE(facts);
    auto stale = record;
    stale.startTime = facts->startTime + 1;
    // No setup is passed in this test, so the real process table and real signals are used. The
    // stale record is tried first, while the child is still running.
    EXPECT_FALSE(Runtime::terminateProcess(stale, false)) << "another process's start time";
    record.startTime = facts->startTime;
    EXPECT_TRUE(Runtime::terminateProcess(record, false));
    int status = 0;
    // Collects the ended child, so that no zombie remains, and its status shows which signal ended
    // it. If no signal arrived, the sleep would end by itself after 30 seconds and the next check
    // would fail instead of the test hanging.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST_F(BackgroundProcessChildren, CleansOrphansFromAFreshScan) {
    script("ps", "echo header\n"
                 "echo '300 1 0.0 0.1 10240 S node a'\n"
                 "echo '301 1 0.0 0.1 10240 S npx mcp-server'\n"
                 "echo '302 9 0.0 0.1 10240 S node b'\n"
                 "echo '303 1 0.0 0.1 10240 S claude'\n");
    // A refused signal is counted and the cleanup goes on: 301 gives the one failure, and 303
    // after it is still signalled. 302 has parent 9 and is no orphan, so it is not touched.
    refused.insert(301);
    EXPECT_EQ(Runtime::cleanOrphans(setup()), (std::pair<std::int64_t, std::int64_t>{2, 1}));
    EXPECT_EQ(sent, (std::vector<std::pair<std::int32_t, int>>{{300, SIGKILL}, {301, SIGKILL}, {303, SIGKILL}}));
    script("ps", "echo header\n");
    // With nothing listed, both counts are zero.
    EXPECT_EQ(Runtime::cleanOrphans(setup()), (std::pair<std::int64_t, std::int64_t>{0, 0}));
}

} // namespace
} // namespace tavrix::NativeBackgroundProcessRuntimeTests
