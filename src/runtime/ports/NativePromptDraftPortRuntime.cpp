/*
 * Turns a sealed context packet and a step id into a sealed prompt draft, and checks drafts of
 * that form. Compiling first settles the packet's digest, then writes the text from the packet's
 * safe context and, for version 2, its lineage rows, seals the draft and passes it through the
 * same validation that callers can run on its own. No state is kept between calls. Refusals throw,
 * so code after a check can rely on what was checked.
 */
#include "runtime/ports/NativePromptDraftPortRuntime.hpp"

#include "runtime/json/PlatformJSON.hpp"
#include "runtime/ports/NativeContextPacketPortRuntime.hpp"
#include "runtime/ports/NativeProductPort.hpp"

#include <algorithm>
#include <string>

namespace tavrix::NativePromptDraftPortRuntime {

namespace {

using nlohmann::json;

[[noreturn]] void refuse(const char* code) { fail(Error::invalid, code); }

constexpr std::string_view packetV1 = "tavrix.context_packet_port.v1";
constexpr std::string_view packetV2 = "tavrix.context_packet_port.v2";

// A missing key or a value of another type gives false instead of throwing, so this can probe JSON
// that has not been validated yet.
bool isString(const json& document, std::string_view key, std::string_view expected) {
    const auto* value = NativeProductPort::member(document, key);
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

bool isFalse(const json& document, std::string_view key) {
    return NativeProductPort::lenientBoolean(document, key) == false;
}

// The digest of a packet that is sealed; a version 1 packet's other keys are covered by the
// seal alone.
std::string frozenPacketDigest(const json& packet) {
    // Version 2 packets are checked by their own port, and the digest is read from what that check
    // returns.
    if (isString(packet, "schema", packetV2)) {
        return NativeContextPacketPortRuntime::validate(packet).at("packet_sha256").get<std::string>();
    }
    // The digest must be known to be present before the seal comparison below dereferences it.
    const auto stated = NativeProductPort::digest(packet, "packet_sha256");
    if (!isString(packet, "schema", packetV1) || !stated || !isString(packet, "authority", "none") ||
        !isString(packet, "delivery_state", "not_started") || !isFalse(packet, "executor_called") ||
        !isFalse(packet, "files_written") || !isFalse(packet, "network_called")) {
        refuse("packet_boundary_mismatch");
    }
    // Recomputes the seal over the packet as received, so a field changed after sealing is refused
    // even when each boundary field still holds its fixed value.
    if (NativeContextPacketPortRuntime::sealDigest(packet, "packet_sha256") != *stated) {
        refuse("packet_digest_mismatch");
    }
    return *stated;
}

} // namespace

json compile(const json& packet, std::string_view stepID) {
    // Runs before the id enters the text: a valid id has no spaces or line breaks, so it cannot
    // add lines to the draft.
    if (!NativeContextPacketPortRuntime::validFieldID(json(std::string(stepID)))) refuse("invalid_step_id");
    const auto packetDigest = frozenPacketDigest(packet);
    const bool lineage = isString(packet, "schema", packetV2);
    if (lineage) {
        (void)NativeContextPacketPortRuntime::validate(packet);
        const auto& steps = packet.at("lineage_steps");
        // An empty step list also ends in refusal. Version 1 packets skip this test, so for them a
        // well-formed step id is enough.
        if (std::none_of(steps.begin(), steps.end(),
                         [&](const json& step) { return isString(step, "step_id", stepID); })) {
            refuse("unknown_consumer_step");
        }
    }
    const auto* safe = NativeProductPort::member(packet, "safe_context");
    // For version 1 only the boundary fields and the seal have been checked so far, so the shape
    // of the context must be established here.
    if (safe == nullptr || !safe->is_array()) refuse("invalid_packet");
    std::string text = "step_id: " + std::string(stepID) + "\npacket_sha256: " + packetDigest + "\nsafe_context:";
    for (const auto& entry : *safe) {
        // The exact key check comes first so that the `at` calls after it find their keys.
        if (!NativeProductPort::hasExactKeys(entry, {"field_id", "value"}) ||
            !NativeContextPacketPortRuntime::validFieldID(entry.at("field_id")) ||
            !NativeContextPacketPortRuntime::validValue(entry.at("value"))) {
            refuse("invalid_packet");
        }
        // An entry with id "goal" and value "ship" adds the line "- goal: ship"; an empty array
        // leaves the heading with nothing under it.
        text += "\n- " + entry.at("field_id").get<std::string>() + ": " + entry.at("value").get<std::string>();
    }
    if (lineage) {
        // Matching rows keep their packet order. If no row targets this step, the heading is still
        // written and is followed by "[]".
        auto rows = json::array();
        for (const auto& row : packet.at("input_lineage")) {
            if (isString(row, "target_step", stepID)) rows.push_back(row);
        }
        text += "\ninput_requirements (declarations only; not verified results or permission):\n";
        text += PlatformJSON::compactSorted(rows);
    }
    json draft = {{"schema", "tavrix.prompt_draft_port.v1"},
                  {"step_id", std::string(stepID)},
                  {"packet_sha256", packetDigest},
                  {"draft_text", std::move(text)},
                  {"delivery_state", "not_started"},
                  {"authority", "none"},
                  {"executor_called", false},
                  {"files_written", false},
                  {"network_called", false},
                  {"host_or_provider_effect_verified", false}};
    // The digest is computed before its own key is added, so it covers the ten other fields.
    // Adding a field after this line would break the seal.
    draft["draft_sha256"] = PlatformJSON::compactSortedSHA256(draft);
    // The size limit is enforced here: a packet whose text grows past the maximum is refused with
    // "invalid_draft", not shortened.
    return validate(draft);
}

json validate(const json& draft) {
    if (!NativeProductPort::hasExactKeys(draft, {"schema", "step_id", "packet_sha256", "draft_text", "delivery_state",
                                                 "authority", "executor_called", "files_written", "network_called",
                                                 "host_or_provider_effect_verified", "draft_sha256"}) ||
        !isString(draft, "schema", "tavrix.prompt_draft_port.v1") ||
        !NativeContextPacketPortRuntime::validFieldID(draft.at("step_id")) ||
        !NativeProductPort::digest(draft, "packet_sha256")) {
        refuse("invalid_draft");
    }
    const auto& text = draft.at("draft_text");
    // The size counts bytes, not characters: 8192 passes and 8193 is refused.
    if (!text.is_string() || text.get_ref<const std::string&>().empty() ||
        text.get_ref<const std::string&>().size() > maximumDraftBytes ||
        !NativeProductPort::digest(draft, "draft_sha256") || !isString(draft, "delivery_state", "not_started") ||
        !isString(draft, "authority", "none")) {
        refuse("invalid_draft");
    }
    for (const char* flag :
         {"executor_called", "files_written", "network_called", "host_or_provider_effect_verified"}) {
        // Checked apart from the seal, so a draft that claims an effect is refused even when its
        // digest matches.
        if (!isFalse(draft, flag)) refuse("invalid_draft");
    }
    if (NativeContextPacketPortRuntime::sealDigest(draft, "draft_sha256") != draft.at("draft_sha256")) {
        refuse("draft_digest_mismatch");
    }
    return draft;
}

} // namespace tavrix::NativePromptDraftPortRuntime
