// The side-conversation mailbox script's replies, as the Studio reads them:
//  - a reply is refused only as text that is not JSON (dataCorrupted) or with the mailbox's own
//    case for its kind: invalidBinding for a sessions reply or a dispatch packet, invalidBinding
//    or incompleteReceipt for a collaborate reply;
//  - a packet accepted for the main and side conversation asked for binds that side, and its
//    input's SHA-256 is the digest it is claimed with;
//  - what is read (the sessions object, the packet, the collaborate result), written again as the
//    script's reply, reads back as the same and writes the same bytes (read -> write -> read ->
//    write, byte-identical).
#include "FuzzSupport.hpp"
#include "app/store/StudioSideConversationMailbox.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace {

namespace Mailbox = tavrix::StudioSideConversationMailbox;
using Failure = tavrix::StudioSideConversationFailure;
namespace fuzz = tavrix::fuzz;

const std::string mainID = "main-7F3A";
const std::string sideID = "side-reviewer";

// Inside a catch block: the reply was refused as not JSON or with one of `cases`.
void expectReplyRefusal(std::initializer_list<Failure> cases) {
    try {
        throw;
    } catch (const tavrix::Error<tavrix::JSONDecodingError>& error) {
        fuzz::require(error.code() == tavrix::JSONDecodingError::dataCorrupted,
                      "a reply refused with another decoding case");
    } catch (...) {
        fuzz::expectRefusal<Failure>(cases);
    }
}

tavrix::ByteView view(const std::string& text) { return tavrix::asBytes(text); }

std::string packetReply(const Mailbox::DispatchPacket& packet) {
    return tavrix::PlatformJSON::compactSorted(nlohmann::json{{"authority_granted", false},
                                                              {"input", packet.input},
                                                              {"input_sha256", packet.binding.inputSHA256},
                                                              {"main_id", mainID},
                                                              {"owner", packet.binding.owner},
                                                              {"schema", Mailbox::packetSchema},
                                                              {"side_id", packet.binding.sideID}});
}

std::string collaborateReply(const nlohmann::json& result) {
    return tavrix::PlatformJSON::compactSorted(
        nlohmann::json{{"authority_granted", false}, {"result", result}, {"status", "recorded_local"}});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    try {
        const auto sessions = Mailbox::parseObject(input, Failure::invalidBinding);
        fuzz::require(sessions.is_object(), "a sessions reply that is not an object was taken");
        const std::string first = tavrix::PlatformJSON::compactSorted(sessions);
        const std::string second =
            tavrix::PlatformJSON::compactSorted(Mailbox::parseObject(first, Failure::invalidBinding));
        fuzz::require(first == second, "a sessions reply written again changed its bytes");
    } catch (...) {
        expectReplyRefusal({Failure::invalidBinding});
    }

    std::optional<Mailbox::DispatchPacket> packet;
    try {
        packet = Mailbox::dispatchPacket(view(input), mainID, sideID);
    } catch (...) {
        expectReplyRefusal({Failure::invalidBinding});
    }
    if (packet) {
        fuzz::require(packet->binding.sideID == sideID, "a packet bound another side");
        fuzz::require(packet->binding.inputSHA256 == Mailbox::hash(tavrix::asBytes(packet->input)),
                      "a packet's digest is not its input's");
        const std::string first = packetReply(*packet);
        const auto again = Mailbox::dispatchPacket(view(first), mainID, sideID);
        fuzz::require(again == *packet, "a written packet reads back otherwise");
        fuzz::require(packetReply(again) == first, "a packet written again changed its bytes");
    }

    std::optional<nlohmann::json> result;
    try {
        result = Mailbox::commandResult(view(input));
    } catch (...) {
        expectReplyRefusal({Failure::invalidBinding, Failure::incompleteReceipt});
    }
    if (result) {
        fuzz::require(result->is_object(), "a collaborate result that is not an object was taken");
        const std::string first = collaborateReply(*result);
        const std::string second = collaborateReply(Mailbox::commandResult(view(first)));
        fuzz::require(first == second, "a collaborate reply written again changed its bytes");
    }
    return 0;
}
