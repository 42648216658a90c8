/*
 * Judges the JSON replies of three strategy stages, and the packet merged from them, by collecting
 * error texts. validateRole() picks one checker by role, and validatePacket() runs all three over
 * a single object, so a stage reply and the merged packet meet the same rules. The checkers share
 * member(), nonempty() and statement(), which accept a null pointer for an absent key, so a lookup
 * can be passed on without a separate test. Text becomes JSON through document() or object(),
 * which throw instead of collecting.
 */
#include "runtime/strategy/NativeLeanIRMCIIChecks.hpp"

#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/json/StrictJSONReader.hpp"

#include <algorithm>
#include <set>

namespace tavrix::NativeLeanIRMCIIChecks {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 3> statuses{"user_claim", "assumption", "unknown"};
constexpr std::array<std::string_view, 4> goalParts{"grounding", "obstacles", "alchemy", "launch"};
constexpr std::array<std::string_view, 2> planParts{"cue", "response"};
constexpr std::array<std::string_view, 4> slideFields{"title", "visual_intent", "speaker_note", "transition"};
// The one id a source_ids list may name.
constexpr std::string_view sourceID = "S1";
// Left without a closing bracket so that a text may add detail inside it: "[확인 필요: x]" and "[확인
// 필요]" both contain this marker.
constexpr std::string_view unknownMarker = "[확인 필요";

template <std::size_t N>
bool isOneOf(const json& value, const std::array<std::string_view, N>& members) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return std::find(members.begin(), members.end(), text) != members.end();
}

// Null means that the key is absent or that `object` is not an object at all; a key holding JSON
// null still gives a non-null pointer. The pointer leads into `object`, so it must not outlive it.
const json* member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// An empty list passes, since all_of holds on an empty range; callers test the size themselves.
bool isListOfObjects(const json* value) {
    return value != nullptr && value->is_array() &&
           std::all_of(value->begin(), value->end(), [](const json& item) { return item.is_object(); });
}

std::string indexed(std::string_view name, std::size_t index) {
    return std::string(name) + "[" + std::to_string(index) + "]";
}

std::vector<std::string> canvasErrors(const json& reply) {
    const json* canvas = member(reply, "canvas");
    // The count matters together with the set comparison below: nine items that name nine
    // different blocks leave no room for a repeat.
    if (!isListOfObjects(canvas) || canvas->size() != blocks.size()) {
        return {"canvas: nine blocks required"};
    }
    std::vector<std::string> errors;
    std::set<std::string> named;
    // An item without a string "block" is skipped, which leaves the set too small and so still
    // fails the comparison. Nine items with "channels" twice and no "solution" give eight names
    // and one error.
    for (const json& item : *canvas) {
        if (const json* block = member(item, "block"); block != nullptr && block->is_string()) {
            named.insert(block->get<std::string>());
        }
    }
    const std::set<std::string> expected(blocks.begin(), blocks.end());
    if (named != expected) errors.emplace_back("canvas: block set invalid");
    for (std::size_t index = 0; index < canvas->size(); ++index) {
        // Runs even when the block set is wrong, so one pass reports both kinds of error.
        statement(&(*canvas)[index], indexed("canvas", index), errors);
    }
    return errors;
}

std::vector<std::string> irErrors(const json& reply) {
    const json* goal = member(reply, "goal");
    if (goal == nullptr || !goal->is_object()) return {"goal required"};
    std::vector<std::string> errors;
    for (const std::string_view part : goalParts) {
        if (!nonempty(member(*goal, part))) errors.push_back("goal." + std::string(part) + " required");
    }
    const json* questions = member(reply, "investor_questions");
    // The null and type tests must come first, as the later operands dereference the pointer.
    const bool questionsValid =
        questions != nullptr && questions->is_array() && !questions->empty() &&
        std::all_of(questions->begin(), questions->end(), [](const json& question) { return nonempty(&question); });
    if (!questionsValid) errors.emplace_back("investor_questions required");
    return errors;
}

// Expects `slides` to be a list of objects, which mciiErrors() has checked. Errors are appended to
// the caller's list.
void slideErrors(const json& slides, std::vector<std::string>& errors) {
    std::set<std::string> ids;
    for (std::size_t index = 0; index < slides.size(); ++index) {
        const json& slide = slides[index];
        const std::string path = indexed("slides", index);
        const json* id = member(slide, "id");
        // The insert comes last, so only a non-empty string enters the set. Of two slides with the
        // same id, the first stands and the second is reported.
        if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>().empty() ||
            !ids.insert(id->get<std::string>()).second) {
            errors.push_back(path + ": unique id required");
            // A slide without a usable id gets this one error and no further checks.
            continue;
        }
        for (const std::string_view field : slideFields) {
            if (!nonempty(member(slide, field))) errors.push_back(path + "." + std::string(field) + " required");
        }
        // The slide is itself a sourced statement: next to its own fields it needs "text" or
        // "claim", "status" and "source_ids".
        statement(&slide, path, errors);
        const json* canvasBlocks = member(slide, "canvas_blocks");
        // One name outside the nine blocks rejects the whole list, and mcii_stage is then not
        // looked at.
        const bool blocksValid = canvasBlocks != nullptr && canvasBlocks->is_array() && !canvasBlocks->empty() &&
                                 std::all_of(canvasBlocks->begin(), canvasBlocks->end(),
                                             [](const json& block) { return isOneOf(block, blocks); });
        if (!blocksValid) {
            errors.push_back(path + ": canvas_blocks invalid");
            continue;
        }
        const json* stage = member(slide, "mcii_stage");
        if (stage == nullptr || !isOneOf(*stage, stages)) errors.push_back(path + ": mcii_stage invalid");
    }
}

std::vector<std::string> mciiErrors(const json& reply, std::string_view mode) {
    const json* mcii = member(reply, "mcii");
    if (mcii == nullptr || !mcii->is_object()) return {"mcii required"};
    std::vector<std::string> errors;
    // A missing stage arrives as null and is reported by statement(), for example as "mcii.wish:
    // object required".
    for (const std::string_view stage : stages) {
        statement(member(*mcii, stage), "mcii." + std::string(stage), errors);
    }
    // A plan that is absent or not an object was reported by the loop above, so its parts are
    // asked for only when there is an object to hold them.
    if (const json* plan = member(*mcii, "plan"); plan != nullptr && plan->is_object()) {
        for (const std::string_view part : planParts) {
            if (!nonempty(member(*plan, part))) errors.push_back("mcii.plan." + std::string(part) + " required");
        }
    }
    // In the other modes "slides" is ignored, even when the reply contains it.
    if (mode != "slide_spec") return errors;
    const json* slides = member(reply, "slides");
    if (!isListOfObjects(slides) || slides->empty()) {
        errors.emplace_back("slides required");
        return errors;
    }
    slideErrors(*slides, errors);
    return errors;
}

} // namespace

json document(std::string_view text) {
    StrictJSONReader reader(text, NativeJSONSetting::maximumDepth);
    const StrictJSONReader::Kind kind = reader.peek();
    // A bare 12 or "text" is refused here, before its value is read, with the same error as broken
    // syntax.
    if (kind != StrictJSONReader::Kind::object && kind != StrictJSONReader::Kind::array) {
        fail(StrictJSONReaderError::malformed);
    }
    json value = reader.value();
    reader.finish();
    return value;
}

json object(std::string_view text) {
    // A scalar or broken text fails inside document() with the reader's error; only a list gets as
    // far as the test below.
    json value = document(text);
    if (!value.is_object()) {
        fail(NativeLeanIRMCIIError::invalidCandidate, "JSON object required");
    }
    return value;
}

bool nonempty(const json* value) {
    return value != nullptr && value->is_string() && !unicode::isBlank(value->get_ref<const std::string&>());
}

// The tests run in a fixed order and the first four return on failure, so the later ones can
// dereference text, status and sources. The last two need different status values, so a call adds
// one error at most.
void statement(const json* value, const std::string& path, std::vector<std::string>& errors) {
    if (value == nullptr || !value->is_object()) {
        errors.push_back(path + ": object required");
        return;
    }
    const json* text = member(*value, "text");
    // "claim" is read only when the key "text" is absent. {"text": " ", "claim": "x"} fails,
    // because the blank text is the one judged.
    if (text == nullptr) text = member(*value, "claim");
    if (!nonempty(text)) {
        errors.push_back(path + ": text required");
        return;
    }
    const json* status = member(*value, "status");
    if (status == nullptr || !isOneOf(*status, statuses)) {
        errors.push_back(path + ": status invalid");
        return;
    }
    const json* sources = member(*value, "source_ids");
    bool sourcesValid = sources != nullptr && sources->is_array();
    if (sourcesValid) {
        // With a single permitted id and repeats refused, the valid lists are [] and ["S1"];
        // ["S1", "S1"] fails at the second insert.
        std::set<std::string> seen;
        for (const json& source : *sources) {
            if (!source.is_string() || source.get_ref<const std::string&>() != sourceID ||
                !seen.insert(source.get<std::string>()).second) {
                sourcesValid = false;
                break;
            }
        }
    }
    if (!sourcesValid) {
        errors.push_back(path + ": source_ids invalid");
        return;
    }
    const auto& statusText = status->get_ref<const std::string&>();
    // The list is known to be valid here, so a size other than 1 means it is empty. The other two
    // statuses may go with or without the source.
    if (statusText == "user_claim" && sources->size() != 1) {
        errors.push_back(path + ": user_claim needs S1");
    }
    if (statusText == "unknown" && text->get_ref<const std::string&>().find(unknownMarker) == std::string::npos) {
        errors.push_back(path + ": unknown marker required");
    }
}

std::vector<std::string> validateRole(std::string_view role, const json& reply, std::string_view mode) {
    if (role == "canvas") return canvasErrors(reply);
    if (role == "ir") return irErrors(reply);
    return mciiErrors(reply, mode);
}

std::vector<std::string> validatePacket(const json& packet) {
    const json* mode = member(packet, "mode");
    if (mode == nullptr || !mode->is_string()) return {"mode required"};
    const auto& modeText = mode->get_ref<const std::string&>();
    std::vector<std::string> errors;
    for (const std::string_view role : {"canvas", "ir", "mcii"}) {
        // The whole packet can be passed as if it were a reply, because the keys of the three
        // stages sit side by side at its top level.
        std::vector<std::string> found = validateRole(role, packet, modeText);
        errors.insert(errors.end(), found.begin(), found.end());
    }
    return errors;
}

} // namespace tavrix::NativeLeanIRMCIIChecks
