/*
 * Compiling checks both source documents against their own seals, splits the context fields into
 * values that travel and ids whose values stay behind, then seals the packet and passes it through
 * validate. A rule added to validate therefore also binds what compile may return. Lineage is
 * handled by reconstruction: steps and rows go back through the task plan port, and the result
 * must hash the same as what was given. No state is kept between calls, and the first broken rule
 * ends the call by throwing.
 */
#include "runtime/ports/NativeContextPacketPortRuntime.hpp"

#include "runtime/bridge/NativeTaskPlanPortRuntime.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/ports/NativeProductPort.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

namespace tavrix::NativeContextPacketPortRuntime {

namespace {

using nlohmann::json;

// Being noreturn, it lets code after a failed check rely on the condition, as sourceDigest does
// when it dereferences `stated`.
[[noreturn]] void refuse(const char* code) { fail(Error::invalid, code); }

bool isFalse(const json& document, std::string_view key) {
    return NativeProductPort::lenientBoolean(document, key) == false;
}

// A missing key and a value of another type both count as a mismatch, so callers need no presence
// check first.
bool isString(const json& document, std::string_view key, std::string_view expected) {
    const auto* value = NativeProductPort::member(document, key);
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

bool isListOfObjects(const json* value) {
    // An empty array passes, which a packet with nothing safe or nothing redacted relies on.
    return value != nullptr && value->is_array() &&
           std::all_of(value->begin(), value->end(), [](const json& entry) { return entry.is_object(); });
}

std::vector<json> entries(const json& list) { return {list.begin(), list.end()}; }

// The stated digest of a plan or comparison that keeps the no-effect boundary and its seal.
std::string sourceDigest(const json& document, std::string_view schema, std::string_view digestField) {
    if (!isString(document, "schema", schema)) refuse("invalid_source");
    const auto stated = NativeProductPort::digest(document, digestField);
    // These fields are tested before any hashing, so a document whose authority is not "none" is
    // invalid_source even if its seal fits. source_digest_mismatch then means only that contents
    // and seal disagree.
    if (!stated || !isString(document, "authority", "none") || !isFalse(document, "files_written") ||
        !isFalse(document, "network_called") || !isFalse(document, "host_or_provider_effect_verified")) {
        refuse("invalid_source");
    }
    if (sealDigest(document, digestField) != *stated) refuse("source_digest_mismatch");
    return *stated;
}

// The packet's lineage must be the task plan port's own normalised form of it.
void checkLineage(const json& packet) {
    // compile writes false here, so a packet claiming verified lineage evidence cannot be one it
    // made.
    if (!NativeHandoffJSON::isBool(NativeProductPort::member(packet, "input_lineage_evidence_verified"), false)) {
        refuse("invalid_packet_lineage");
    }
    const auto* steps = NativeProductPort::member(packet, "lineage_steps");
    const auto* lineage = NativeProductPort::member(packet, "input_lineage");
    if (!isListOfObjects(steps) || !isListOfObjects(lineage)) refuse("invalid_packet_lineage");
    std::vector<json> declared;
    for (const auto& step : *steps) {
        // Exactly two keys: a step that also carries its goal text is refused.
        if (!NativeProductPort::hasExactKeys(step, {"step_id", "depends_on"})) refuse("invalid_packet_lineage");
        auto full = step;
        // The packet leaves out goal and verification, so fixed fillers take their place for
        // createPlan. Only "step_id" and "depends_on" are read back from the rebuilt steps, so the
        // fillers never reach the comparison.
        full["goal"] = "declared";
        full["verification"] = "declared";
        declared.push_back(std::move(full));
    }
    const auto rebuilt = NativeTaskPlanPortRuntime::createPlan(declared, entries(*lineage));
    auto rebuiltSteps = json::array();
    for (const auto& step : rebuilt.at("steps"))
        rebuiltSteps.push_back({{"step_id", step.at("step_id")}, {"depends_on", step.at("depends_on")}});
    // Hashing rows and steps as one document makes a difference in either one count. Array order
    // counts too: steps a, b do not match rebuilt steps b, a.
    const json given = {{"rows", *lineage}, {"steps", *steps}};
    const json expected = {{"rows", rebuilt.at("input_lineage")}, {"steps", std::move(rebuiltSteps)}};
    if (PlatformJSON::compactSortedSHA256(given) != PlatformJSON::compactSortedSHA256(expected)) {
        refuse("invalid_packet_lineage");
    }
}

// Each entry has exactly its two keys, a new valid id and, per `second`, a valid value or class.
void checkEntries(const json& list, const char* second, std::set<std::string>& seen) {
    for (const auto& entry : list) {
        if (!NativeProductPort::hasExactKeys(entry, {"field_id", second})) refuse("invalid_packet");
        const auto& id = entry.at("field_id");
        // The caller passes one `seen` set for both lists, so an id listed under "safe_context" is
        // refused when it turns up again under "redacted_fields".
        if (!validFieldID(id) || !seen.insert(id.get<std::string>()).second) refuse("invalid_packet");
        const auto& value = entry.at(second);
        // The key name selects the rule: "value" needs usable text, while the other key needs a
        // class. "safe" is not accepted there, because a safe field belongs in the other list.
        const bool valid = std::string_view(second) == "value"
                               ? validValue(value)
                               : value.is_string() && (value == "sensitive" || value == "unnecessary");
        if (!valid) refuse("invalid_packet");
    }
}

} // namespace

// Length is counted in bytes, which equals characters because only ASCII passes: one leading
// letter plus up to 63 more. "a-1" passes, while "1a" and "A1" fail on the first character. The
// sort in compile depends on this ASCII rule.
bool validFieldID(const json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty() || text.size() > 64 || text.front() < 'a' || text.front() > 'z') return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; });
}

// The limit counts bytes, not characters, so 1024 two-byte characters just fit and one more is
// refused.
bool validValue(const json& value) {
    if (!value.is_string()) return false;
    const auto size = value.get_ref<const std::string&>().size();
    return size > 0 && size <= maximumValueBytes;
}

// Works on a copy, so the caller's document keeps its seal. A seal cannot cover itself, which is
// why the key is removed before hashing.
std::string sealDigest(const json& document, std::string_view sealKey) {
    auto unsealed = document;
    unsealed.erase(std::string(sealKey));
    return PlatformJSON::compactSortedSHA256(unsealed);
}

// Checks run in the order plan, comparison, fields, and the first failure decides the reason code.
// The inputs are only read.
json compile(const json& plan, const json& capabilityComparison, const std::vector<json>& contextFields) {
    // Every schema other than version 2 takes the version 1 path, where sourceDigest refuses it
    // unless it really is version 1.
    const bool lineage = isString(plan, "schema", "tavrix.task_plan_port.v2");
    const auto planDigest =
        sourceDigest(plan, lineage ? "tavrix.task_plan_port.v2" : "tavrix.task_plan_port.v1", "plan_sha256");
    if (lineage) {
        const auto* steps = NativeProductPort::member(plan, "steps");
        const auto* rows = NativeProductPort::member(plan, "input_lineage");
        if (!isListOfObjects(steps) || !isListOfObjects(rows)) refuse("invalid_lineage_plan");
        // A matching seal shows only that the plan agrees with its own digest. Rebuilding it and
        // comparing the whole documents also shows that the task plan port would produce exactly
        // this plan from these steps and rows.
        const auto rebuilt = NativeTaskPlanPortRuntime::createPlan(entries(*steps), entries(*rows));
        if (PlatformJSON::compactSortedSHA256(rebuilt) != PlatformJSON::compactSortedSHA256(plan)) {
            refuse("invalid_lineage_plan");
        }
    }
    const auto comparisonDigest =
        sourceDigest(capabilityComparison, "tavrix.capability_match_port.v1", "comparison_sha256");
    // 64 fields pass; 65 are refused before the first one is looked at.
    if (contextFields.size() > maximumContextFields) refuse("invalid_context_fields");

    std::set<std::string> seen;
    std::vector<json> safe;
    std::vector<json> redacted;
    for (const auto& field : contextFields) {
        if (!NativeProductPort::hasExactKeys(field, {"field_id", "classification", "value"})) {
            refuse("invalid_context_field");
        }
        const auto& id = field.at("field_id");
        // Ids are unique across all classes: "notes" given once as safe and once as sensitive is
        // refused, so no field can be both carried and withheld.
        if (!validFieldID(id) || seen.contains(id.get<std::string>())) refuse("invalid_context_field");
        const auto classification =
            NativeProductPort::oneOf(field, "classification", {"safe", "sensitive", "unnecessary"});
        // The value is checked for withheld fields too, so a sensitive field with an empty value
        // is refused although its value would not be carried.
        if (!classification || !validValue(field.at("value"))) refuse("invalid_context_field");
        seen.insert(id.get<std::string>());
        if (*classification == "safe") {
            safe.push_back({{"field_id", id}, {"value", field.at("value")}});
        } else {
            // The value is left out here, so it has no influence on the seal: two calls that
            // differ only in a sensitive value give the same "packet_sha256".
            redacted.push_back({{"field_id", id}, {"classification", *classification}});
        }
    }
    // Ids are plain ASCII, so byte order is code point order.
    const auto byID = [](const json& left, const json& right) { return left.at("field_id") < right.at("field_id"); };
    // Sorting makes the packet and its digest independent of the order in which the fields were
    // passed. Ids are unique, so there are no ties to settle.
    std::sort(safe.begin(), safe.end(), byID);
    std::sort(redacted.begin(), redacted.end(), byID);

    // These keys and constants must change together with the key lists and flag checks in
    // validate, or compile would refuse its own packet.
    json packet = {{"schema", "tavrix.context_packet_port.v1"},
                   {"plan_sha256", planDigest},
                   {"comparison_sha256", comparisonDigest},
                   {"safe_context", safe},
                   {"redacted_fields", redacted},
                   {"delivery_state", "not_started"},
                   {"authority", "none"},
                   {"executor_called", false},
                   {"files_written", false},
                   {"network_called", false},
                   {"host_or_provider_effect_verified", false}};
    if (lineage) {
        packet["schema"] = "tavrix.context_packet_port.v2";
        auto steps = json::array();
        // Steps are cut down to the two keys that checkLineage accepts; their other contents stay
        // in the plan, which the packet names by digest.
        for (const auto& step : plan.at("steps"))
            steps.push_back({{"step_id", step.at("step_id")}, {"depends_on", step.at("depends_on")}});
        packet["lineage_steps"] = std::move(steps);
        packet["input_lineage"] = plan.at("input_lineage");
        packet["input_lineage_evidence_verified"] = false;
    }
    // The seal key does not exist yet, so this hash equals what sealDigest later computes after
    // removing it.
    packet["packet_sha256"] = PlatformJSON::compactSortedSHA256(packet);
    return validate(packet);
}

json validate(const json& packet) {
    const bool lineage = isString(packet, "schema", "tavrix.context_packet_port.v2");
    // Runs before the key check, so a version 2 packet without "lineage_steps" is refused as
    // invalid_packet_lineage, not as invalid_packet.
    if (lineage) checkLineage(packet);
    const bool keys =
        lineage ? NativeProductPort::hasExactKeys(
                      packet, {"schema", "plan_sha256", "comparison_sha256", "safe_context", "redacted_fields",
                               "delivery_state", "authority", "executor_called", "files_written", "network_called",
                               "host_or_provider_effect_verified", "packet_sha256", "lineage_steps", "input_lineage",
                               "input_lineage_evidence_verified"})
                : NativeProductPort::hasExactKeys(packet, {"schema", "plan_sha256", "comparison_sha256", "safe_context",
                                                           "redacted_fields", "delivery_state", "authority",
                                                           "executor_called", "files_written", "network_called",
                                                           "host_or_provider_effect_verified", "packet_sha256"});
    // From here on every listed key is known to exist, which the at() calls below rely on, and
    // unknown keys have been refused.
    if (!keys) refuse("invalid_packet");
    if (!lineage && !isString(packet, "schema", "tavrix.context_packet_port.v1")) refuse("invalid_packet");
    for (const char* key : {"plan_sha256", "comparison_sha256", "packet_sha256"}) {
        // Only the form of the digests is tested. The plan and the comparison are not at hand
        // here, so their digests cannot be recomputed.
        if (!NativeProductPort::digest(packet, key)) refuse("invalid_packet");
    }
    if (!isString(packet, "delivery_state", "not_started") || !isString(packet, "authority", "none")) {
        refuse("invalid_packet");
    }
    for (const char* flag :
         {"executor_called", "files_written", "network_called", "host_or_provider_effect_verified"}) {
        if (!isFalse(packet, flag)) refuse("invalid_packet");
    }
    const auto& safe = packet.at("safe_context");
    const auto& redacted = packet.at("redacted_fields");
    if (!isListOfObjects(&safe) || !isListOfObjects(&redacted)) refuse("invalid_packet");
    std::set<std::string> seen;
    checkEntries(safe, "value", seen);
    checkEntries(redacted, "classification", seen);
    // Comes last, so packet_digest_mismatch means that every other rule held and only the seal
    // disagrees.
    if (sealDigest(packet, "packet_sha256") != packet.at("packet_sha256")) refuse("packet_digest_mismatch");
    return packet;
}

} // namespace tavrix::NativeContextPacketPortRuntime
