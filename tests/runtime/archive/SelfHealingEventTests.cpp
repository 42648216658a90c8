// The self-healing ledger: defaults and type rules per field, unusable lines skipped, newest
// first, any line ending, the tail read of a ledger past its bound, refusals (links, FIFOs,
// text that is not UTF-8), the filter and the category list.
#include "runtime/archive/SelfHealingEvent.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tavrix::SelfHealingEventTests {
namespace {

namespace fs = std::filesystem;
namespace Ledger = SelfHealingLedger;

// Keeps the order of the input, so a comparison against a list of ids checks the sequence of
// events as well as which ones survived.
std::vector<std::string> eventIds(const std::vector<SelfHealingEvent>& events) {
    std::vector<std::string> out;
    for (const auto& event : events)
        out.push_back(event.eventId);
    return out;
}

// An object with no fields is still a usable line. The text defaults matter to callers: a missing
// result reads as SUCCESS, so such an event counts as a success.
TEST(SelfHealingEventTest, EmptyObjectTakesEveryDefault) {
    const auto event = Ledger::parseLine("{}");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->eventId, "heal-unknown");
    EXPECT_EQ(event->faultCategory, "GENERIC");
    EXPECT_EQ(event->rpdPatternId, "RPD-UNKNOWN");
    EXPECT_EQ(event->triggerSource, "autonomous_detector");
    EXPECT_EQ(event->result, "SUCCESS");
    EXPECT_EQ(event->timestamp, "");
    EXPECT_EQ(event->errorSignature, "");
    EXPECT_EQ(event->reclaimedMs, 0);
    EXPECT_EQ(event->reclaimedBytes, 0);
    EXPECT_TRUE(event->actionsTaken.empty());
    EXPECT_TRUE(event->evidenceRefs.empty());
    EXPECT_TRUE(event->isSuccess());
}

// A value of the wrong type costs only its own field, which falls back to its default; the line
// still yields an event. That is why the parse is asserted for each row before the fields are
// compared.
TEST(SelfHealingEventTest, FieldTypes) {
    struct Case {
        std::string line;
        std::int64_t ms;
        std::vector<std::string> actions;
        std::string id;
    };
    // Numbers count by value, not spelling: 120.0 and 1e2 give 120 and 100, while 12.5 has a
    // fraction and gives 0. 9223372036854775807 is the largest 64-bit signed value and is kept;
    // one more gives 0 instead of being clamped. Arrays are all or nothing, so ["a",1] gives an
    // empty list, not {"a"}. Keys match by exact case, so "Event_Id" is ignored beside "event_id".
    const std::vector<Case> cases = {
        {R"({"reclaimed_ms_delay":"120"})", 0, {}, "heal-unknown"},
        {R"({"reclaimed_ms_delay":12.5})", 0, {}, "heal-unknown"},
        {R"({"reclaimed_ms_delay":120.0})", 120, {}, "heal-unknown"},
        {R"({"reclaimed_ms_delay":-7})", -7, {}, "heal-unknown"},
        {R"({"reclaimed_ms_delay":1e2})", 100, {}, "heal-unknown"},
        {R"({"reclaimed_ms_delay":9223372036854775807})", 9223372036854775807LL, {}, "heal-unknown"},
        {R"({"reclaimed_ms_delay":9223372036854775808})", 0, {}, "heal-unknown"},
        {R"({"reclaimed_ms_delay":1e300})", 0, {}, "heal-unknown"},
        {R"({"reclaimed_ms_delay":null})", 0, {}, "heal-unknown"},
        {R"({"actions_taken":["a",1]})", 0, {}, "heal-unknown"},
        {R"({"actions_taken":["a","b"]})", 0, {"a", "b"}, "heal-unknown"},
        {R"({"actions_taken":"a"})", 0, {}, "heal-unknown"},
        {R"({"event_id":7})", 0, {}, "heal-unknown"},
        {R"({"Event_Id":"x","event_id":"E"})", 0, {}, "E"},
    };
    for (const auto& c : cases) {
        const auto event = Ledger::parseLine(c.line);
        ASSERT_TRUE(event) << c.line;
        EXPECT_EQ(event->reclaimedMs, c.ms) << c.line;
        EXPECT_EQ(event->actionsTaken, c.actions) << c.line;
        EXPECT_EQ(event->eventId, c.id) << c.line;
    }
}

TEST(SelfHealingEventTest, ResultInAnyCaseIsSuccess) {
    // Only letter case is forgiven. The trailing space in "SUCCESS " makes it a failure, and an
    // empty result set on the event is a failure too, because the SUCCESS default belongs to
    // parsing and not to isSuccess().
    for (const auto& [result, success] : std::vector<std::pair<std::string, bool>>{{"SUCCESS", true},
                                                                                   {"success", true},
                                                                                   {"SuCcEsS", true},
                                                                                   {"", false},
                                                                                   {"FAILED", false},
                                                                                   {"SUCCESS ", false}}) {
        SelfHealingEvent event;
        event.result = result;
        EXPECT_EQ(event.isSuccess(), success) << result;
    }
}

TEST(SelfHealingEventTest, UnusableLinesAreSkippedAndNewestComesFirst) {
    // Valid JSON that is not an object (an array, a string, a number, null) is skipped just like
    // broken text. C shows that blanks around an object are allowed and that the last line needs
    // no newline.
    const std::string text = "{\"event_id\":\"A\"}\n[1,2]\n\"bare\"\n42\n{broken\n\n \t \n{\"event_id\":\"B\"}\n"
                             "null\n\t{\"event_id\":\"C\"}  ";
    EXPECT_EQ(eventIds(Ledger::parse(text)), (std::vector<std::string>{"C", "B", "A"}));
    // Mixes CRLF, an empty CRLF line and a lone CR between B and C. Whole events are compared, so
    // a stray CR left in a field would show up as well.
    std::string crlf = "{\"event_id\":\"A\"}\r\n\r\n{\"event_id\":\"B\"}\r{\"event_id\":\"C\"}\r\n";
    EXPECT_EQ(Ledger::parse(crlf), Ledger::parse("{\"event_id\":\"A\"}\n{\"event_id\":\"B\"}\n{\"event_id\":\"C\"}\n"));
    // One invalid UTF-8 byte refuses the whole text, including the good line before it, unlike
    // broken JSON, which loses only its own line.
    EXPECT_TRUE(Ledger::parse("{\"event_id\":\"A\"}\n\xff\n").empty());
    // Nested past the bound: not JSON here.
    const std::string deep =
        "{\"x\":" + std::string(Ledger::maximumDepth, '[') + std::string(Ledger::maximumDepth, ']') + "}";
    // The outer object adds one level to the maximumDepth arrays, making maximumDepth + 1. The
    // brackets balance, so depth is the only reason for refusal.
    EXPECT_FALSE(Ledger::parseLine(deep));
}

class SelfHealingReadTest : public test::SandboxTest {
  protected:
    fs::path ledger() const { return sandbox.dataRoot() / std::string(Ledger::fileName); }
};

TEST_F(SelfHealingReadTest, MissingLinkedOrSpecialFileGivesNothing) {
    EXPECT_TRUE(Ledger::read(sandbox.dataRoot()).empty());
    // The link target holds a valid event, so an empty result can only come from refusing the
    // link.
    test::writeFile(sandbox.work() / "real.jsonl", "{\"event_id\":\"A\"}\n");
    fs::create_directories(sandbox.dataRoot());
    fs::create_symlink(sandbox.work() / "real.jsonl", ledger());
    EXPECT_TRUE(Ledger::read(sandbox.dataRoot()).empty());
    fs::remove(ledger());
    ASSERT_EQ(::mkfifo(ledger().c_str(), 0600), 0); // a FIFO with no writer must not block the reader
    EXPECT_TRUE(Ledger::read(sandbox.dataRoot()).empty());
    fs::remove(ledger());
    // Control case: a regular file at the same path is read, which shows the earlier empty results
    // came from the kind of file and not from the path.
    test::writeFile(ledger(), "{\"event_id\":\"A\"}\n{\"event_id\":\"B\"}");
    EXPECT_EQ(eventIds(Ledger::read(sandbox.dataRoot())), (std::vector<std::string>{"B", "A"}));
}

TEST_F(SelfHealingReadTest, LargeLedgerIsReadFromALineStartInItsTail) {
    fs::create_directories(sandbox.dataRoot());
    const std::string first = "{\"event_id\":\"first\"}\n";
    const std::string cut = "{\"event_id\":\"cut\",\"pad\":\"" + std::string(100, 'x') + "\"}\n";
    const std::string last = "{\"event_id\":\"last\"}\n";
    struct Case {
        // Half of the 128-byte line is 64, so the tail starts inside it and the fragment must be
        // dropped. At 0 the tail starts exactly on the line, which must be kept; a reader that
        // always skipped to the next newline would lose it. The line `first` lies before the tail
        // in both cases.
        std::size_t tailStartInCut; // where in the line `cut` the last maximumLedgerBytes begin
        std::vector<std::string> expected;
    };
    for (const auto& c : {Case{cut.size() / 2, {"last"}}, Case{0, {"last", "cut"}}}) {
        // first, cut, one blank line, last: sized so that the tail begins at the given offset.
        const std::size_t blank = Ledger::maximumLedgerBytes - last.size() - (cut.size() - c.tailStartInCut);
        {
            // The inner scope closes and flushes the stream before the size is checked. Binary
            // mode keeps each newline at one byte, which the size arithmetic relies on, and
            // truncation clears the previous case's ledger.
            std::ofstream out(ledger(), std::ios::binary | std::ios::trunc);
            out << first << cut << std::string(blank - 1, ' ') << '\n' << last;
        }
        ASSERT_EQ(fs::file_size(ledger()), first.size() + c.tailStartInCut + Ledger::maximumLedgerBytes);
        EXPECT_EQ(eventIds(Ledger::read(sandbox.dataRoot())), c.expected) << c.tailStartInCut;
    }
}

TEST(SelfHealingFilterTest, CategoryQueryAndCategories) {
    const auto make = [](std::string id, std::string category, std::string rpd, std::string signature) {
        SelfHealingEvent event;
        event.eventId = std::move(id);
        event.faultCategory = std::move(category);
        event.rpdPatternId = std::move(rpd);
        event.errorSignature = std::move(signature);
        return event;
    };
    const std::vector<SelfHealingEvent> events = {make("e1", "GENERIC", "RPD-X", "disk full"),
                                                  make("e2", "AUTH", "RPD-Y", "token expired"),
                                                  make("e3", "GENERIC", "RPD-Z", "auth loop")};
    // "전체" as the category lets every category through. The query is trimmed and ignores case, so
    // " rpd-x " finds RPD-X.
    EXPECT_EQ(eventIds(Ledger::filter(events, "전체", " rpd-x ")), std::vector<std::string>{"e1"});
    // An empty query matches everything in the category, and input order is kept.
    EXPECT_EQ(eventIds(Ledger::filter(events, "GENERIC", "")), (std::vector<std::string>{"e1", "e3"}));
    EXPECT_EQ(eventIds(Ledger::filter(events, "generic", "")), std::vector<std::string>{});
    // "generic" is only a fault category: not searched.
    EXPECT_TRUE(Ledger::filter(events, "전체", "generic").empty());
    // Matches e3 through its signature "auth loop". e2 has AUTH only as its category, so it stays
    // out.
    EXPECT_EQ(eventIds(Ledger::filter(events, "전체", "AUTH")), std::vector<std::string>{"e3"});
    // GENERIC occurs first and twice in the input, so this checks both sorting and removal of
    // duplicates. "전체" comes last, and is present even when there are no events.
    EXPECT_EQ(Ledger::uniqueCategories(events), (std::vector<std::string>{"AUTH", "GENERIC", "전체"}));
    EXPECT_EQ(Ledger::uniqueCategories({}), std::vector<std::string>{"전체"});
}

} // namespace
} // namespace tavrix::SelfHealingEventTests
