#pragma once
// The replies of the side-conversation mailbox script ("scripts/local_endpoint_mailbox.py") as
// the Studio reads them: a JSON object at most maximumReplyDepth deep, a role's dispatch packet
// and the result of a "collaborate" request. No reply grants authority: one that claims it is
// refused. No Qt, no I/O: the adapter runs the script and hands its bytes here.

#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavrix {

// `staleInput` belongs to the type; no operation raises it.
TAVRIX_ERROR_CASES(StudioSideConversationFailure, invalidBinding, staleInput, busy, incompleteReceipt)

namespace StudioSideConversationMailbox {

inline constexpr std::string_view packetSchema = "tavrix.side_dispatch.v1";
// How deep a reply of the script may nest.
inline constexpr std::size_t maximumReplyDepth = 64;

struct Binding {
    std::string sideID;
    std::string owner;       // sent as the actor of the role's claim and finish
    std::string inputSHA256; // sent back in the claim
    friend bool operator==(const Binding&, const Binding&) = default;
};

// What a side's dispatch packet gives its role: the input appended to the prompt, and the
// binding its claim and finish are sent with.
struct DispatchPacket {
    std::string input;
    Binding binding;
    friend bool operator==(const DispatchPacket&, const DispatchPacket&) = default;
};

// SHA-256 as 64 lower-case hex digits.
[[nodiscard]] std::string hash(ByteView bytes);
// The JSON object in `text` (nesting at most maximumReplyDepth): JSON decoding's
// dataCorrupted when it does not parse, `notObject` when it parses to something else.
[[nodiscard]] nlohmann::json parseObject(std::string_view text, StudioSideConversationFailure notObject);
// The script's "dispatch-packet" reply for `mainID` and `sideID`: an object of the packet
// schema naming both, an input text whose SHA-256 is "input_sha256", an owner text and
// "authority_granted" false. invalidBinding for any other object, dataCorrupted for text that
// is not JSON.
[[nodiscard]] DispatchPacket dispatchPacket(ByteView reply, const std::string& mainID, const std::string& sideID);
// The `result` object of the script's "collaborate" reply, whose "status" must be
// "recorded_local" and "authority_granted" false (else incompleteReceipt); invalidBinding for
// a reply that is not an object, dataCorrupted for text that is not JSON.
[[nodiscard]] nlohmann::json commandResult(ByteView reply);

} // namespace StudioSideConversationMailbox

} // namespace tavrix
