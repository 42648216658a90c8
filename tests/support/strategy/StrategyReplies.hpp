/*
 * Builds the JSON replies of the canvas, IR and MCII stages from one shared shape, a text with its
 * status and source identifiers. Each call returns a new value, so breaking one reply leaves later
 * ones intact.
 */
#pragma once
// Well-formed stage replies for the strategy tests; each test breaks one thing in a copy.

#include "runtime/strategy/NativeLeanIRMCIIChecks.hpp"

#include <nlohmann/json.hpp>
#include <string>

namespace tavrix::test::strategy {

inline nlohmann::json sourced(const std::string& text) {
    return nlohmann::json{{"text", text}, {"status", "user_claim"}, {"source_ids", {"S1"}}};
}

inline nlohmann::json canvasReply() {
    nlohmann::json canvas = nlohmann::json::array();
    // The blocks come from the checker's own list, so the reply has one item for each of them, in
    // the same order, and follows when that list changes.
    for (const std::string_view block : NativeLeanIRMCIIChecks::blocks) {
        nlohmann::json item = sourced("about " + std::string(block));
        item["block"] = block;
        canvas.push_back(std::move(item));
    }
    return nlohmann::json{{"canvas", std::move(canvas)}};
}

inline nlohmann::json irReply() {
    return nlohmann::json{{"goal", {{"grounding", "g"}, {"obstacles", "o"}, {"alchemy", "a"}, {"launch", "l"}}},
                          {"investor_questions", {"How?", "Why now?"}}};
}

inline nlohmann::json slide(const std::string& id) {
    nlohmann::json item = sourced("slide " + id);
    item["id"] = id;
    item["title"] = "t";
    item["visual_intent"] = "v";
    item["speaker_note"] = "s";
    item["transition"] = "n";
    // The same block is named twice, so a slide that counts as well-formed here also covers a
    // repeated block.
    item["canvas_blocks"] = {"problem", "problem"};
    item["mcii_stage"] = "wish";
    return item;
}

inline nlohmann::json mciiReply(bool withSlides = false) {
    nlohmann::json plan = sourced("plan");
    plan["cue"] = "when it happens";
    plan["response"] = "then act";
    nlohmann::json reply{{"mcii",
                          {{"wish", sourced("wish")},
                           {"outcome", sourced("outcome")},
                           {"obstacle", sourced("obstacle")},
                           {"plan", std::move(plan)}}}};
    // Without slides the member is left out altogether, rather than present as an empty array.
    if (withSlides) reply["slides"] = nlohmann::json::array({slide("s1"), slide("s2")});
    return reply;
}

} // namespace tavrix::test::strategy
