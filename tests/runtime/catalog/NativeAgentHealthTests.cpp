// Agent health from the agent monitor file: the counts, averages, rates and statuses of one agent,
// which lines count, how lines split (across read pieces too), where the file is found, and the
// files that are refused.
#include "runtime/catalog/NativeAgentMonitorTally.hpp"
#include "runtime/catalog/NativeAgentSkillRuntime.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/TestSandbox.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tavrix::NativeAgentHealthTests {
namespace {

namespace fs = std::filesystem;
using Failure = NativeAgentSkillError;

constexpr const char* kHealthKey = "health.key-0001";

std::string monitorLine(std::string_view agent, std::string_view event, std::string_view duration = {}) {
    std::string line = R"({"agent_id":")" + std::string(agent) + R"(","event":")" + std::string(event) + "\"";
    if (!duration.empty()) line += ",\"duration_ms\":" + std::string(duration);
    return line + "}\n";
}

std::string repeated(std::string_view agent, std::string_view event, int count) {
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += monitorLine(agent, event);
    return lines;
}

std::vector<std::string> agentIDs(const std::vector<NativeAgentHealthReport>& reports) {
    std::vector<std::string> ids;
    for (const auto& report : reports)
        ids.push_back(report.agent_id);
    return ids;
}

// Sets (or, with nothing, removes) one environment variable for a scope.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable() {
        if (saved_)
            ::setenv(name_, saved_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const char* name_;
    std::optional<std::string> saved_;
};

class HealthTest : public test::SandboxTest {
  protected:
    fs::path root() const { return sandbox.work() / "data" / "Tavrix"; }
    fs::path monitor() const { return sandbox.work() / "monitor.jsonl"; }
    NativeAgentSkillRuntime runtime() const { return NativeAgentSkillRuntime(root(), monitor()); }
    std::vector<NativeAgentHealthReport> reportsOf(std::string_view contents) const {
        test::writeFile(monitor(), contents);
        return *runtime().agentHealth(kHealthKey).reports;
    }
    ScopedVariable noVariable{"TAVRIX_AGENT_MONITOR_PATH", std::nullopt};
};

// One agent's report from its lines: counts, the average of the positive durations (one decimal,
// ties to even), failures and time-outs per dispatch (three decimals, ties away from zero) and
// the first status rule that holds.
TEST_F(HealthTest, OneAgentsReportTable) {
    struct Row {
        const char* label;
        std::string lines;
        std::int64_t dispatched, succeeded, failed, timedOut;
        double average, rate;
        const char* status;
    };
    const std::string a = "agent.one";
    const Row rows[] = {
        {"three failures only", repeated(a, "failed", 3), 0, 0, 3, 0, 0, 3.0, "unobserved"},
        {"4 of 4", repeated(a, "dispatched", 4) + repeated(a, "succeeded", 4), 4, 4, 0, 0, 0, 0, "adaptive"},
        {"4 of 5", repeated(a, "dispatched", 5) + repeated(a, "succeeded", 4), 5, 4, 0, 0, 0, 0, "healthy"},
        {"2 failed of 5", repeated(a, "dispatched", 5) + repeated(a, "failed", 2) + repeated(a, "succeeded", 5), 5, 5,
         2, 0, 0, 0.4, "degraded"},
        {"799 failed of 2000", repeated(a, "dispatched", 2000) + repeated(a, "failed", 799), 2000, 0, 799, 0, 0, 0.4,
         "degraded"},
        {"1 time-out of 16", repeated(a, "dispatched", 16) + repeated(a, "timeout", 1), 16, 0, 0, 1, 0, 0.063,
         "adaptive"},
        {"durations 1 1 1 2",
         monitorLine(a, "dispatched", "1") + monitorLine(a, "dispatched", "1") + monitorLine(a, "succeeded", "1") +
             monitorLine(a, "failed", "2"),
         2, 1, 1, 0, 1.2, 0.5, "degraded"},
        {"durations 0 -5 10",
         monitorLine(a, "dispatched", "0") + monitorLine(a, "dispatched", "-5") + monitorLine(a, "dispatched", "10"), 3,
         0, 0, 0, 10.0, 0, "adaptive"},
        {"fractional duration", monitorLine(a, "dispatched", "4") + monitorLine(a, "dispatched", "2.5"), 2, 0, 0, 0,
         4.0, 0, "adaptive"},
        {"whole durations written otherwise",
         monitorLine(a, "dispatched", "1e1") + monitorLine(a, "dispatched", "20.0"), 2, 0, 0, 0, 15.0, 0, "adaptive"},
        {"duration out of range or not a number",
         monitorLine(a, "dispatched", "9223372036854775808") + monitorLine(a, "dispatched", "\"7\"") +
             monitorLine(a, "dispatched", "3"),
         3, 0, 0, 0, 3.0, 0, "adaptive"},
        {"durations past 64 bits in sum",
         monitorLine(a, "dispatched", "9223372036854775807") + monitorLine(a, "dispatched", "9223372036854775807"), 2,
         0, 0, 0, 9223372036854775807.0, 0, "adaptive"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto reports = reportsOf(row.lines);
        ASSERT_EQ(reports.size(), 1u);
        const auto& report = reports[0];
        EXPECT_EQ(report.schema, "tavrix.agent_monitor.health_report.v1");
        EXPECT_EQ(report.agent_id, a);
        EXPECT_EQ(report.total_dispatches, row.dispatched);
        EXPECT_EQ(report.success_count, row.succeeded);
        EXPECT_EQ(report.error_count, row.failed);
        EXPECT_EQ(report.timeout_count, row.timedOut);
        EXPECT_EQ(report.avg_duration_ms, row.average);
        EXPECT_EQ(report.error_rate, row.rate);
        EXPECT_EQ(report.health_status, row.status);
    }
}

// Which lines count: ids compared exactly and matching their pattern, the five events, one JSON
// object per line; agents in the order of their first counted line.
TEST_F(HealthTest, WhichLinesCountAndTheOrderOfAgents) {
    const std::string lines = monitorLine("B", "started") + // not an accepted event
                              monitorLine("Agent-1", "dispatched") + monitorLine("agent-1", "empty_output") +
                              monitorLine("B", "dispatched") + monitorLine("-a", "dispatched") +
                              monitorLine(std::string(129, 'a'), "dispatched") +
                              monitorLine(std::string(128, 'a'), "dispatched") +
                              R"({"agent_id":7,"event":"dispatched"})"
                              "\n"
                              R"({"event":"dispatched"})"
                              "\n"
                              R"(["agent_id","B"])"
                              "\n"
                              R"({"agent_id":"B","event":"dispatched")"
                              "\n" // not closed
                              R"({"agent_id":"B","event":"dispatched"} x)"
                              "\n"
                              R"({"agent_id":"B","event":"Dispatched"})"
                              "\n"
                              R"(  {"extra":{"deep":[1,{"a":null}]},"agent_id":"B","event":"succeeded"}  )"
                              "\n";
    const auto reports = reportsOf(lines);
    EXPECT_EQ(agentIDs(reports), (std::vector<std::string>{"Agent-1", "agent-1", "B", std::string(128, 'a')}));
    EXPECT_EQ(reports[1].empty_output_count, 1);
    EXPECT_EQ(reports[2].total_dispatches, 1);
    EXPECT_EQ(reports[2].success_count, 1);
}

// CR LF endings and blank lines read as LF; every separator of the platform splits lines; text
// that is not UTF-8 anywhere gives no report; a line over 1 MiB is skipped.
TEST_F(HealthTest, LineSplittingAndRefusedText) {
    const std::string lf = repeated("a.1", "dispatched", 2) + "\n\n" + repeated("b.1", "failed", 1);
    std::string crlf;
    for (const char c : lf)
        crlf += c == '\n' ? std::string("\r\n\r\n") : std::string(1, c);
    EXPECT_EQ(reportsOf(crlf), reportsOf(lf));
    std::string separators = lf;
    for (const char* separator : {"\v", "\f", "\r", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
        separators += R"({"agent_id":"a.1","event":"dispatched"})" + std::string(separator);
    }
    EXPECT_EQ(reportsOf(separators)[0].total_dispatches, 8);

    EXPECT_TRUE(reportsOf(lf + "\xFF\n").empty());
    EXPECT_TRUE(reportsOf(lf + R"({"agent_id":"a.1","event":"dispatched","x":")"
                               "\xE2\x80"
                               "\"}\n")
                    .empty());
    const std::string overlong = R"({"agent_id":"a.1","event":"dispatched","pad":")" +
                                 std::string(NativeAgentMonitorTally::maximumLineBytes, 'p') + "\"}\n";
    EXPECT_EQ(reportsOf(lf + overlong)[0].total_dispatches, 2);
    EXPECT_TRUE(reportsOf(lf + overlong.substr(0, 1000) + "\xC3" + overlong.substr(1000)).empty());
}

// Pieces of any size give the same reports as the whole text, whatever breaks or scalars fall
// across the pieces' ends.
TEST(NativeAgentMonitorTallyTest, PiecesOfAnySizeGiveTheSameReports) {
    std::string text;
    const char* separators[] = {"\n", "\r\n", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9", "\v"};
    for (int i = 0; i < 24; ++i) {
        text += R"({"agent_id":"agent.)" + std::to_string(i % 3) + R"(","note":"é✓)" + std::string(i, 'x') +
                R"(","event":")" + (i % 4 == 0 ? "failed" : "dispatched") + R"(","duration_ms":)" + std::to_string(i) +
                "}" + separators[i % 6];
    }
    NativeAgentMonitorTally whole;
    whole.feed(text);
    const auto expected = whole.finish();
    ASSERT_EQ(expected.size(), 3u);
    for (std::size_t size = 1; size <= 9; ++size) {
        SCOPED_TRACE(size);
        NativeAgentMonitorTally pieces;
        for (std::size_t at = 0; at < text.size(); at += size)
            pieces.feed(std::string_view(text).substr(at, size));
        EXPECT_EQ(pieces.finish(), expected);
    }
    NativeAgentMonitorTally cut;
    cut.feed(text + "\xE2\x80");
    EXPECT_TRUE(cut.finish().empty()); // a scalar the text ends inside
}

// A line, or the separator before it, that straddles the file's 8,192-byte reads counts once,
// for every place of the cut.
TEST_F(HealthTest, LineAcrossAReadBoundaryCountsOnce) {
    const std::string line = monitorLine("agent.cut", "dispatched");
    for (std::size_t start = 8192 - line.size() - 1; start <= 8192 + 3; ++start) {
        SCOPED_TRACE(start);
        // A first line of `start` bytes, ending in a LINE SEPARATOR (3 bytes), then the cut line.
        const std::string pad = "{\"pad\":\"" + std::string(start - 13, 'p') + "\"}\xE2\x80\xA8";
        ASSERT_EQ(pad.size(), start);
        const auto reports = reportsOf(pad + line + line);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].total_dispatches, 2);
    }
}

// The response: the fixed words, the reports (present when empty), their count and dispatch sum;
// nothing is written and nothing kept, so the same key is answered afresh after the file changes.
TEST_F(HealthTest, ResponseAndNothingKept) {
    const auto empty = runtime().agentHealth(kHealthKey);
    EXPECT_EQ(empty.operation, "agent.health");
    EXPECT_EQ(empty.action, "health");
    EXPECT_EQ(empty.execution_class, "automatic_read_only");
    EXPECT_EQ(empty.status, "health_reported");
    EXPECT_EQ(empty.request_digest, NativeAgentSkillRuntime::readRequestDigest(kHealthKey, "agent.health"));
    EXPECT_EQ(empty.agent_count, 0);
    EXPECT_EQ(empty.total_dispatches, 0);
    const nlohmann::json written = empty;
    EXPECT_EQ(written.at("reports"), nlohmann::json::array());
    for (const char* absent : {"subject_digest", "receipt", "agents", "skills", "preview", "subject"}) {
        EXPECT_FALSE(written.contains(absent)) << absent;
    }

    test::writeFile(monitor(), repeated("a.1", "dispatched", 2) + repeated("b.1", "dispatched", 3));
    const auto first = runtime().agentHealth(kHealthKey);
    EXPECT_EQ(first.agent_count, 2);
    EXPECT_EQ(first.total_dispatches, 5);
    test::writeFile(monitor(), repeated("a.1", "dispatched", 1));
    EXPECT_EQ(runtime().agentHealth(kHealthKey).total_dispatches, 1);
    EXPECT_FALSE(fs::exists(root()));
    EXPECT_THROW_CASE((void)runtime().agentHealth("Bad Key"), Failure::invalidRequest);
}

// Where the file is: the override, else the variable whenever it is set (even empty), else
// "state/agent-monitor.jsonl" in the root.
TEST_F(HealthTest, OverrideThenVariableThenDefault) {
    test::writeFile(monitor(), repeated("from.override", "dispatched", 1));
    const fs::path variableFile = sandbox.work() / "variable.jsonl";
    test::writeFile(variableFile, repeated("from.variable", "dispatched", 1));
    test::writeFile(root() / "state" / "agent-monitor.jsonl", repeated("from.default", "dispatched", 1));
    const NativeAgentSkillRuntime withoutOverride(root());
    EXPECT_EQ(agentIDs(*withoutOverride.agentHealth(kHealthKey).reports), std::vector<std::string>{"from.default"});
    {
        ScopedVariable variable("TAVRIX_AGENT_MONITOR_PATH", variableFile.string());
        EXPECT_EQ(agentIDs(*runtime().agentHealth(kHealthKey).reports), std::vector<std::string>{"from.override"});
        EXPECT_EQ(agentIDs(*withoutOverride.agentHealth(kHealthKey).reports),
                  std::vector<std::string>{"from.variable"});
    }
    ScopedVariable empty("TAVRIX_AGENT_MONITOR_PATH", std::string());
    EXPECT_TRUE(withoutOverride.agentHealth(kHealthKey).reports->empty());
}

// A link (even to a valid file), a folder or a pipe is refused at once; a pipe is never waited on.
TEST_F(HealthTest, FilesThatAreNotRegularAreRefused) {
    const fs::path valid = sandbox.work() / "valid.jsonl";
    test::writeFile(valid, repeated("a.1", "dispatched", 1));
    fs::create_symlink(valid, monitor());
    EXPECT_THROW_CASE((void)runtime().agentHealth(kHealthKey), Failure::unsafeFilesystem);
    fs::remove(monitor());
    fs::create_directory(monitor());
    EXPECT_THROW_CASE((void)runtime().agentHealth(kHealthKey), Failure::unsafeFilesystem);
    fs::remove(monitor());
    ASSERT_EQ(::mkfifo(monitor().c_str(), 0600), 0);
    EXPECT_THROW_CASE((void)runtime().agentHealth(kHealthKey), Failure::unsafeFilesystem);
    // The key is checked first: nothing is opened for a bad one.
    EXPECT_THROW_CASE((void)runtime().agentHealth("x"), Failure::invalidRequest);
}

} // namespace
} // namespace tavrix::NativeAgentHealthTests
