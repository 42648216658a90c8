/*
 * Turns the raw bytes of a mailbox reply into checked values. Both reply readers parse through
 * parseObject first, then test members with small helpers that treat an absent member and one of
 * the wrong type alike, as a failed check. A reply that fails a check yields an exception and no
 * partial value. Nothing is kept between calls.
 */
#include "app/store/StudioSideConversationMailbox.hpp"

#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/OutsideJSON.hpp"

namespace tavrix::StudioSideConversationMailbox {

namespace {

// The JSON object the script printed; anything else that parses is `notObject`.
nlohmann::json parseReply(ByteView bytes, StudioSideConversationFailure notObject) {
    return parseObject(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), notObject);
}

const nlohmann::json* replyMember(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool replyString(const nlohmann::json& object, const char* key, const std::string& expected) {
    const auto* value = replyMember(object, key);
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// An absent member fails just as `true` does: the reply has to say false outright to pass.
bool replyFalse(const nlohmann::json& object, const char* key) {
    const auto* value = replyMember(object, key);
    return value != nullptr && value->is_boolean() && !value->get<bool>();
}

} // namespace

std::string hash(ByteView bytes) { return sha256Hex(bytes); }

nlohmann::json parseObject(std::string_view text, StudioSideConversationFailure notObject) {
    auto value = OutsideJSON::parse(text, maximumReplyDepth);
    // Bad text arrives here as a discarded value, not as an exception, so this test comes before
    // is_object, which would otherwise report the wrong shape instead of bad JSON.
    if (value.is_discarded()) fail(JSONDecodingError::dataCorrupted, "The given data was not valid JSON.");
    if (!value.is_object()) fail(notObject);
    return value;
}

DispatchPacket dispatchPacket(ByteView reply, const std::string& mainID, const std::string& sideID) {
    const auto packet = parseReply(reply, StudioSideConversationFailure::invalidBinding);
    const auto* input = replyMember(packet, "input");
    const auto* digest = replyMember(packet, "input_sha256");
    const auto* owner = replyMember(packet, "owner");
    // Each null test stands before the dereference it protects, so the order inside this chain
    // matters. The digest comparison is exact text: hash gives lower-case hex, so the same digest
    // in upper case is refused.
    if (!replyString(packet, "schema", std::string(packetSchema)) || !replyString(packet, "main_id", mainID) ||
        !replyString(packet, "side_id", sideID) || input == nullptr || !input->is_string() || digest == nullptr ||
        !digest->is_string() ||
        digest->get_ref<const std::string&>() != hash(asBytes(input->get_ref<const std::string&>())) ||
        owner == nullptr || !owner->is_string() || !replyFalse(packet, "authority_granted"))
        fail(StudioSideConversationFailure::invalidBinding);
    return DispatchPacket{input->get<std::string>(),
                          Binding{sideID, owner->get<std::string>(), digest->get<std::string>()}};
}

nlohmann::json commandResult(ByteView reply) {
    auto parsed = parseReply(reply, StudioSideConversationFailure::invalidBinding);
    const auto* found = replyMember(parsed, "result");
    if (!replyString(parsed, "status", "recorded_local") || !replyFalse(parsed, "authority_granted") ||
        found == nullptr || !found->is_object())
        fail(StudioSideConversationFailure::incompleteReceipt);
    // `found` points into `parsed`, so it must not be used after this move; moving the member out
    // spares a copy of the whole tree.
    return std::move(parsed["result"]);
}

} // namespace tavrix::StudioSideConversationMailbox
