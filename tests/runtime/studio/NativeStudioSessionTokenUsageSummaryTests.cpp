// Per-conversation token usage summaries: the three kinds of task, complete totals only,
// overflow and missing counts, distinct sorted source session ids, and the JSON form.
#include "runtime/studio/NativeStudioSessionTokenUsageSummary.hpp"
#include "support/studio/StudioRecordSamples.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace tavrix {
namespace {

using Summary = NativeStudioSessionTokenUsageSummary;

// Arguments run input, output, reasoning, source session id. Passing std::nullopt leaves that
// count unrecorded, which the tests keep distinct from a recorded zero; the last two are
// unrecorded unless given.
NativeStudioTokenUsage measured(std::optional<std::int64_t> input, std::optional<std::int64_t> output,
                                std::optional<std::int64_t> reasoning = std::nullopt,
                                std::optional<std::string> sourceSessionID = std::nullopt) {
    NativeStudioTokenUsage usage;
    usage.state = NativeStudioTokenUsageState::measured;
    usage.source = NativeStudioTokenUsageSource::localRuntimeResponse;
    // A SHA-256 digest written in hex is 64 characters long, so the filler has that length; no
    // expectation here reads it.
    usage.evidenceSHA256 = std::string(64, 'a');
    usage.inputTokens = input;
    usage.outputTokens = output;
    usage.reasoningTokens = reasoning;
    usage.sourceSessionID = std::move(sourceSessionID);
    usage.measuredAt = test::sampleTime();
    return usage;
}

// The assignment replaces whatever usage the sample record came with, so std::nullopt yields a
// finished task that reports nothing. The id must match an entry in a conversation's taskIds for
// the task to be counted as measured or unavailable.
NativeStudioTaskRecord record(const std::string& id, std::optional<NativeStudioTokenUsage> usage) {
    auto value = test::finishedRecord(id);
    value.tokenUsage = std::move(usage);
    return value;
}

// A conversation on the codex route, titled by its id.
NativeStudioConversation codexConversation(const std::string& id, std::vector<std::string> taskIds) {
    NativeStudioConversation value;
    value.id = id;
    value.title = id;
    value.modelRoute = "codex";
    value.createdAt = value.updatedAt = test::sampleTime();
    value.taskIds = std::move(taskIds);
    return value;
}

// Two kinds of "no conversations" can be built: std::nullopt leaves the conversation state unset,
// while an empty vector sets a state that lists none. Keep the if, or the first case can no longer
// be expressed.
NativeStudioSessionSnapshot snapshot(std::vector<NativeStudioTaskRecord> records,
                                     std::optional<std::vector<NativeStudioConversation>> sessions) {
    NativeStudioSessionSnapshot value;
    value.records = std::move(records);
    if (sessions) value.conversations = NativeStudioConversationState{std::move(*sessions), std::nullopt};
    return value;
}

// A measured, an unavailable and an unreported task are counted apart; totals come from the measured one.
TEST(NativeStudioSessionTokenUsageSummaryTest, CountsEachKindOfTask) {
    const auto summaries = Summary::make(
        snapshot({record("task-measured", measured(10, 5)),
                  record("task-unavailable", NativeStudioTokenUsage::unavailable(test::sampleTime())),
                  record("task-silent", std::nullopt)},
                 std::vector{codexConversation("session-1", {"task-measured", "task-unavailable", "task-silent"})}));
    // ASSERT rather than EXPECT, because the indexing below would be out of bounds on an empty
    // result.
    ASSERT_EQ(summaries.size(), 1u);
    const auto& summary = summaries[0];
    EXPECT_EQ(summary.sessionID, "session-1");
    // The three kinds add up to the task count: 1 + 1 + 1 = 3.
    EXPECT_EQ(summary.taskCount, 3);
    EXPECT_EQ(summary.measuredTaskCount, 1);
    EXPECT_EQ(summary.usageUnavailableTaskCount, 1);
    EXPECT_EQ(summary.unreportedTaskCount, 1);
    EXPECT_EQ(summary.inputTokens, 10);
    EXPECT_EQ(summary.outputTokens, 5);
    EXPECT_FALSE(summary.reasoningTokens);
    EXPECT_TRUE(summary.sourceSessionIDs.empty());
    // Both totals are present, yet the counts are not complete, because two of the three tasks
    // have no measured usage. Callers can't infer completeness from the totals alone.
    EXPECT_FALSE(summary.hasCompleteRecordedTaskTokenCounts());
}

// Without conversations, or with none listed, there is nothing to summarise even when records exist.
TEST(NativeStudioSessionTokenUsageSummaryTest, NoConversationsGiveNoSummaries) {
    // The record carries real usage, so an empty result can only come from the conversations:
    // summaries are made per conversation, not per record.
    const std::vector records{record("task-1", measured(1, 1))};
    EXPECT_TRUE(Summary::make(snapshot(records, std::nullopt)).empty());
    EXPECT_TRUE(Summary::make(snapshot(records, std::vector<NativeStudioConversation>{})).empty());
}

// A total is absent when any measured count is missing, negative or the sum leaves 64 bits.
TEST(NativeStudioSessionTokenUsageSummaryTest, TotalsAreCompleteOrAbsent) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    struct Row {
        const char* label;
        std::vector<NativeStudioTokenUsage> usages;
        std::optional<std::int64_t> input, output, reasoning;
        bool complete;
    };
    // Each total stands or falls by itself. With outputs 1 and nothing, the output total is absent
    // rather than 1, while the inputs still give 10 + 20 = 30. Completeness needs input and output
    // but not reasoning, as the third row shows. The two rows around max pin the boundary: (max -
    // 1) + 1 is still a total, max + 1 is not. In the last row -1 + 2 would fit easily, so the
    // negative count itself is what removes the total.
    for (const auto& row : std::vector<Row>{
             {"two measured", {measured(10, 1, 2), measured(20, 2, 3)}, 30, 3, 5, true},
             {"one lacks output", {measured(10, 1), measured(20, std::nullopt)}, 30, std::nullopt, std::nullopt, false},
             {"one lacks reasoning", {measured(10, 1, 2), measured(20, 2)}, 30, 3, std::nullopt, true},
             {"input overflows", {measured(max, 1), measured(1, 1)}, std::nullopt, 2, std::nullopt, false},
             {"largest sum", {measured(max - 1, 0), measured(1, 0)}, max, 0, std::nullopt, true},
             {"negative count", {measured(-1, 1), measured(2, 1)}, std::nullopt, 2, std::nullopt, false},
         }) {
        SCOPED_TRACE(row.label);
        std::vector<NativeStudioTaskRecord> records;
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < row.usages.size(); ++i) {
            // The same generated id goes into the record and the conversation's list, which ties
            // each usage to a task. Distinct ids keep the usages from being looked up as one
            // record.
            ids.push_back("task-" + std::to_string(i));
            records.push_back(record(ids.back(), row.usages[i]));
        }
        const auto summaries = Summary::make(snapshot(records, std::vector{codexConversation("session", ids)}));
        ASSERT_EQ(summaries.size(), 1u);
        // A usage with a missing or negative count still counts as measured; only the totals
        // suffer.
        EXPECT_EQ(summaries[0].measuredTaskCount, static_cast<std::int64_t>(row.usages.size()));
        EXPECT_EQ(summaries[0].inputTokens, row.input);
        EXPECT_EQ(summaries[0].outputTokens, row.output);
        EXPECT_EQ(summaries[0].reasoningTokens, row.reasoning);
        EXPECT_EQ(summaries[0].hasCompleteRecordedTaskTokenCounts(), row.complete);
    }
}

// An id naming no record raises only the task count and the unreported count; a repeated id counts twice.
TEST(NativeStudioSessionTokenUsageSummaryTest, MissingAndRepeatedIds) {
    const auto records = std::vector{record("task-a", measured(7, 3))};
    const auto summaries = Summary::make(
        snapshot(records, std::vector{codexConversation("empty", {}), codexConversation("one", {"task-a"}),
                                      codexConversation("ghost", {"task-a", "task-gone"}),
                                      codexConversation("twice", {"task-a", "task-a"})}));
    ASSERT_EQ(summaries.size(), 4u);

    // The initialiser order is session id, task count, measured, unavailable, unreported, then
    // input, output and reasoning totals, then source session ids. With no tasks the totals are
    // absent, not zero, and the counts are not complete.
    EXPECT_EQ(summaries[0], (Summary{"empty", 0, 0, 0, 0, std::nullopt, std::nullopt, std::nullopt, {}}));
    EXPECT_FALSE(summaries[0].hasCompleteRecordedTaskTokenCounts());

    EXPECT_EQ(summaries[1], (Summary{"one", 1, 1, 0, 0, 7, 3, std::nullopt, {}}));
    EXPECT_TRUE(summaries[1].hasCompleteRecordedTaskTokenCounts());

    // The unknown id leaves the totals at 7 and 3 but makes the summary incomplete, since one of
    // its two tasks is unreported.
    EXPECT_EQ(summaries[2], (Summary{"ghost", 2, 1, 0, 1, 7, 3, std::nullopt, {}}));
    EXPECT_FALSE(summaries[2].hasCompleteRecordedTaskTokenCounts());

    // The one record is added for each mention: 7 + 7 = 14 and 3 + 3 = 6.
    EXPECT_EQ(summaries[3], (Summary{"twice", 2, 2, 0, 0, 14, 6, std::nullopt, {}}));
    EXPECT_TRUE(summaries[3].hasCompleteRecordedTaskTokenCounts());
}

// Source session ids of measured usages come out once each, sorted whatever the task order;
// canonically equivalent spellings count as one; unavailable usages contribute none.
TEST(NativeStudioSessionTokenUsageSummaryTest, SourceSessionIDsDistinctAndSorted) {
    auto unavailable = NativeStudioTokenUsage::unavailable(test::sampleTime());
    // This id would sort first, so it would show at the front of the list if unavailable usages
    // were let in.
    unavailable.sourceSessionID = "aaa-unavailable";
    const auto summaries = Summary::make(snapshot(
        {record("t-1", measured(1, 1, std::nullopt, "zeta")), record("t-2", measured(1, 1, std::nullopt, "alpha")),
         record("t-3", measured(1, 1, std::nullopt, "zeta")), record("t-4", measured(1, 1, std::nullopt, "caf\u00e9")),
         record("t-5", measured(1, 1, std::nullopt, "cafe\u0301")), record("t-6", unavailable),
         record("t-7", measured(1, 1))},
        std::vector{codexConversation("s", {"t-1", "t-2", "t-3", "t-4", "t-5", "t-6", "t-7"})}));
    ASSERT_EQ(summaries.size(), 1u);
    // Seven tasks reduce to three ids: the second "zeta" is dropped, t-5 merges with t-4, t-6 is
    // unavailable and t-7 has no id. The surviving spelling is the composed one from t-4. As
    // std::string compares bytes, the decomposed form would fail here.
    EXPECT_EQ(summaries[0].sourceSessionIDs, (std::vector<std::string>{"alpha", "caf\u00e9", "zeta"}));
}

// The JSON form keys the field names, leaves absent totals out and reads back as the same summary.
TEST(NativeStudioSessionTokenUsageSummaryTest, JSONRoundTrip) {
    const Summary summary{"session-1", 3, 1, 1, 1, 10, 5, std::nullopt, {"a", "b"}};
    const auto json = summary.toJSON();
    // Comparing parsed values makes key order and whitespace irrelevant, but an extra key such as
    // a null reasoningTokens would fail.
    EXPECT_EQ(json, nlohmann::json::parse(R"({"sessionID":"session-1","taskCount":3,"measuredTaskCount":1,
        "usageUnavailableTaskCount":1,"unreportedTaskCount":1,"inputTokens":10,"outputTokens":5,
        "sourceSessionIDs":["a","b"]})"));
    EXPECT_EQ(Summary::fromJSON(json), summary);

    // The token totals are not in this list because an absent total is a valid state; the keys
    // here are required even when a count is zero or the id list is empty.
    for (const char* key : {"sessionID", "taskCount", "measuredTaskCount", "usageUnavailableTaskCount",
                            "unreportedTaskCount", "sourceSessionIDs"}) {
        SCOPED_TRACE(key);
        // A fresh copy each time, so exactly one key is missing per attempt.
        auto missing = json;
        missing.erase(key);
        EXPECT_FALSE(Summary::fromJSON(missing));
    }
    // Wrong types are refused, not converted: 1.5 must not be cut to 1, "3" must not be read as 3,
    // and one non-text element rejects the whole summary. The JSON library's own numeric get would
    // truncate 1.5 silently, so reading needs an explicit integer check.
    for (const auto& [label, key, value] : std::vector<std::tuple<const char*, const char*, nlohmann::json>>{
             {"fractional total", "inputTokens", 1.5},
             {"text count", "taskCount", "3"},
             {"id not text", "sourceSessionIDs", nlohmann::json::array({1})}}) {
        SCOPED_TRACE(label);
        auto broken = json;
        broken[key] = value;
        EXPECT_FALSE(Summary::fromJSON(broken));
    }
}

} // namespace
} // namespace tavrix
