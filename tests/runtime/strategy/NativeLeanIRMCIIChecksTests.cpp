// The structure checks of stage replies and of the integrated strategy packet.
#include "runtime/json/StrictJSONReader.hpp"
#include "runtime/strategy/NativeLeanIRMCIIChecks.hpp"
#include "support/TestSandbox.hpp"
#include "support/strategy/StrategyReplies.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

namespace Checks = NativeLeanIRMCIIChecks;
using JSON = nlohmann::json;
using namespace test::strategy;
using Errors = std::vector<std::string>;

// Damages one copy of a known-good stage reply per table row and compares the full error list
// returned by the checks with the list in the row, so a missing, extra or reordered message fails
// it. Single replies go through validateRole with their role and mode; packet() joins parts of the
// three replies into one object for validatePacket, which judges them together. The last test
// covers the step before both, turning reply text into a JSON object, and the blank test for text
// values. No state is shared, since the row functions build their replies anew.
JSON packet(const std::string& mode) {
    JSON out{{"mode", mode},
             {"canvas", canvasReply()["canvas"]},
             {"goal", irReply()["goal"]},
             {"investor_questions", irReply()["investor_questions"]},
             {"mcii", mciiReply()["mcii"]}};
    // Slides belong to this one mode, so an analysis packet has no such key at all.
    if (mode == "slide_spec") out["slides"] = mciiReply(true)["slides"];
    return out;
}

// One table of replies and packets: each breaks one rule and gets exactly its error list, or
// (where the order of other errors is open) a list that starts with the named error.
TEST(LeanIRMCIIChecks, ReplyTable) {
    struct Row {
        const char* label;
        std::string role;
        std::string mode;
        // A function and not a value, so the edits in one row cannot leak into the next.
        std::function<JSON()> reply;
        Errors expected;
        bool prefixOnly = false;
    };
    const std::vector<Row> rows{
        {"valid canvas", "canvas", "analysis", [] { return canvasReply(); }, {}},
        {"valid ir", "ir", "analysis", [] { return irReply(); }, {}},
        {"valid mcii without slides", "mcii", "analysis", [] { return mciiReply(); }, {}},
        {"valid mcii with slides", "mcii", "slide_spec", [] { return mciiReply(true); }, {}},
        {"8 canvas items",
         "canvas",
         "analysis",
         [] {
             JSON r = canvasReply();
             // Eight items stop the canvas check at the count: the block that is now missing gets
             // no message of its own.
             r["canvas"].erase(r["canvas"].begin());
             return r;
         },
         {"canvas: nine blocks required"}},
        {"a canvas item that is not an object",
         "canvas",
         "analysis",
         [] {
             JSON r = canvasReply();
             // There are still nine entries here, so the same message also covers an entry of the
             // wrong type.
             r["canvas"][3] = "problem";
             return r;
         },
         {"canvas: nine blocks required"}},
        {"problem twice, no channels",
         "canvas",
         "analysis",
         [] {
             JSON r = canvasReply();
             r["canvas"][4]["block"] = "problem";
             // The repeated block is reported first and does not end the check; the items are
             // still examined, and a text of one space counts as missing.
             r["canvas"][0]["text"] = " ";
             return r;
         },
         {"canvas: block set invalid", "canvas[0]: text required"}},
        {"user_claim without S1",
         "canvas",
         "analysis",
         [] {
             JSON r = canvasReply();
             r["canvas"][0]["source_ids"] = JSON::array();
             return r;
         },
         {"canvas[0]: user_claim needs S1"}},
        {"assumption without sources passes",
         "canvas",
         "analysis",
         [] {
             JSON r = canvasReply();
             r["canvas"][0]["status"] = "assumption";
             // An empty source list is refused for a user_claim but accepted once the status is
             // assumption, so both fields change together here.
             r["canvas"][0]["source_ids"] = JSON::array();
             return r;
         },
         {}},
        {"S1 twice and another id",
         "canvas",
         "analysis",
         [] {
             JSON r = canvasReply();
             // A repeated id is as invalid as an unknown one: S1 is fine once, but not twice in
             // the same item.
             r["canvas"][1]["source_ids"] = {"S1", "S1"};
             r["canvas"][2]["source_ids"] = {"S2"};
             return r;
         },
         {"canvas[1]: source_ids invalid", "canvas[2]: source_ids invalid"}},
        {"unknown without the marker",
         "canvas",
         "analysis",
         [] {
             JSON r = canvasReply();
             r["canvas"][0]["status"] = "unknown";
             r["canvas"][1]["status"] = "unknown";
             // Item 1 carries the marker in its text and passes; item 0 keeps its ordinary text
             // and is the one reported.
             r["canvas"][1]["text"] = "[확인 필요] 가격";
             return r;
         },
         {"canvas[0]: unknown marker required"}},
        {"status in capitals or a number",
         "canvas",
         "analysis",
         [] {
             JSON r = canvasReply();
             r["canvas"][0]["status"] = "USER_CLAIM";
             // The status is matched exactly, including case, and a number gives an ordinary error
             // entry, not an exception.
             r["canvas"][1]["status"] = 1;
             return r;
         },
         {"canvas[0]: status invalid", "canvas[1]: status invalid"}},
        {"claim in place of text passes",
         "canvas",
         "analysis",
         [] {
             JSON r = canvasReply();
             r["canvas"][0]["claim"] = r["canvas"][0]["text"];
             // With the text key gone, claim is taken in its place.
             r["canvas"][0].erase("text");
             return r;
         },
         {}},
        {"blank text beside a good claim",
         "canvas",
         "analysis",
         [] {
             JSON r = canvasReply();
             r["canvas"][0]["claim"] = "good";
             // A text key that is present wins over claim even when blank, so the good claim does
             // not rescue the item.
             r["canvas"][0]["text"] = "  ";
             return r;
         },
         {"canvas[0]: text required"}},
        {"ir without goal",
         "ir",
         "analysis",
         [] {
             JSON r = irReply();
             r.erase("goal");
             // The questions are emptied too, yet one error is expected: a missing goal ends the
             // check for this role.
             r["investor_questions"] = JSON::array();
             return r;
         },
         {"goal required"}},
        {"ir with a blank part and no questions",
         "ir",
         "analysis",
         [] {
             JSON r = irReply();
             r["goal"]["alchemy"] = "\n";
             // A blank part and an absent part give the same kind of message. Because goal itself
             // exists, the check goes on to the questions.
             r["goal"].erase("launch");
             r["investor_questions"] = JSON::array();
             return r;
         },
         {"goal.alchemy required", "goal.launch required", "investor_questions required"}},
        {"mcii without mcii",
         "mcii",
         "analysis",
         [] {
             return JSON{{"slides", JSON::array()}};
         },
         {"mcii required"}},
        {"plan that is not an object",
         "mcii",
         "analysis",
         [] {
             JSON r = mciiReply();
             r["mcii"]["plan"] = "later";
             return r;
         },
         {"mcii.plan: object required"}},
        {"plan without cue and response",
         "mcii",
         "analysis",
         [] {
             JSON r = mciiReply();
             r["mcii"]["plan"].erase("cue");
             // A number does not count as text, so 3 is reported just like the erased cue.
             r["mcii"]["plan"]["response"] = 3;
             return r;
         },
         {"mcii.plan.cue required", "mcii.plan.response required"}},
        {"slide_spec without slides", "mcii", "slide_spec", [] { return mciiReply(); }, {"slides required"}},
        {"repeated slide id",
         "mcii",
         "slide_spec",
         [] {
             JSON r = mciiReply(true);
             r["slides"][1]["id"] = "s1";
             r["slides"][1]["title"] = "";
             // The title and the blocks are broken as well, but the repeated id ends the check of
             // that slide and hides both.
             r["slides"][1]["canvas_blocks"] = JSON::array();
             return r;
         },
         {"slides[1]: unique id required"}},
        {"empty canvas_blocks hides mcii_stage",
         "mcii",
         "slide_spec",
         [] {
             JSON r = mciiReply(true);
             r["slides"][0]["canvas_blocks"] = JSON::array();
             r["slides"][0]["mcii_stage"] = "dream";
             r["slides"][1]["mcii_stage"] = "dream";
             // Slide 0 stops at its empty blocks, while slide 1 gets two errors: a blank
             // transition does not end the check of a slide, an empty block list does.
             r["slides"][1]["transition"] = " ";
             return r;
         },
         {"slides[0]: canvas_blocks invalid", "slides[1].transition required", "slides[1]: mcii_stage invalid"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const Errors errors = Checks::validateRole(row.role, row.reply(), row.mode);
        // Vector equality covers number, order and wording of the errors; an empty list means the
        // reply was accepted.
        EXPECT_EQ(errors, row.expected);
    }
}

// A packet is judged as the three replies together; without a mode only "mode required".
TEST(LeanIRMCIIChecks, PacketTable) {
    struct Row {
        const char* label;
        std::function<JSON()> make;
        Errors expected;
    };
    const std::vector<Row> rows{
        {"analysis", [] { return packet("analysis"); }, {}},
        {"slide_spec", [] { return packet("slide_spec"); }, {}},
        {"no mode",
         [] {
             JSON p = packet("analysis");
             p.erase("mode");
             // The goal is removed as well to show that a missing mode ends the check before any
             // role is judged.
             p.erase("goal");
             return p;
         },
         {"mode required"}},
        {"errors of every role in order",
         [] {
             JSON p = packet("slide_spec");
             p["canvas"] = JSON::array();
             p.erase("goal");
             // One fault per role: the messages come out in the order canvas, ir, mcii, and an
             // error in one role does not stop the next.
             p.erase("slides");
             return p;
         },
         {"canvas: nine blocks required", "goal required", "slides required"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(Checks::validatePacket(row.make()), row.expected);
    }
}

// A reply must be a JSON object: a list is invalidCandidate, a bare scalar or broken text is the
// parser's own error.
TEST(LeanIRMCIIChecks, ObjectRefusesListsAndScalars) {
    // Blanks around the object are allowed. The nested braces on the right build the list holding
    // 1 and an object whose b is null.
    EXPECT_EQ(Checks::object(" {\"a\": [1, {\"b\": null}]} \n"), (JSON{{"a", {1, {{"b", nullptr}}}}}));
    // The text parses, but its outermost value is a list, so the refusal comes after parsing and
    // has its own message.
    test::expectThrowCase([] { (void)Checks::object("[{}]"); }, NativeLeanIRMCIIError::invalidCandidate,
                          std::string("JSON object required"));
    // Besides bare scalars and broken text, two objects in a row and a repeated key are refused as
    // malformed.
    for (const char* text : {"true", "\"text\"", "12", "{", "{} {}", "{\"a\":1,\"a\":2}", ""}) {
        SCOPED_TRACE(text);
        test::expectThrowCase([&] { (void)Checks::object(text); }, StrictJSONReaderError::malformed, std::nullopt);
    }
    const JSON present = " x ";
    const JSON blank = " \n";
    const JSON number = 1;
    EXPECT_TRUE(Checks::nonempty(&present));
    EXPECT_FALSE(Checks::nonempty(&blank));
    EXPECT_FALSE(Checks::nonempty(&number));
    // A null pointer is a valid argument and counts as empty, like blank text or a value that is
    // not a string.
    EXPECT_FALSE(Checks::nonempty(nullptr));
}

} // namespace
} // namespace tavrix
