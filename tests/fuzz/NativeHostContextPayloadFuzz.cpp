// The host context payload takes outside bytes as its render claim and as its task handoff
// packet. Whatever they hold, it refuses with its own failures (or the canonical encoder's),
// and what it returns is one canonical JSON object and a line feed, within 32768 bytes.
// Input: the claim bytes, then a NUL, then the packet's extra members as a JSON object.
#include "FuzzSupport.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/host/NativeHostContextPayload.hpp"
#include "runtime/json/NativeBrokerJSON.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

using tavrix::Bytes;
namespace B = tavrix::NativeBrokerJSON;
namespace Payload = tavrix::NativeHostContextPayload;

const std::string work = R"({"axiom":"Keep presuppositions.","conditions":["tests pass"]})";
const std::string hosts =
    R"({"hosts":{"claude":{"delivery":"hook_additional_context","hook_event":"UserPromptSubmit"}}})";

std::string contractSHA256() {
    return tavrix::sha256Hex(B::canonical(B::Value::object(
        {{"work", B::parse(tavrix::toBytes(work))}, {"host_integration", B::parse(tavrix::toBytes(hosts))}})));
}

// The packet: the fuzzed members with the two the payload checks put first; a fuzzed part
// that is not an object leaves them alone.
Bytes packetBytes(const Bytes& extra) {
    std::string text = R"({"contract_sha256":")" + contractSHA256() + R"(","source_host":"codex")";
    const std::string members(extra.begin(), extra.end());
    if (members.size() > 2 && members.front() == '{' && members.back() == '}') {
        text += "," + members.substr(1, members.size() - 2);
    }
    text += "}";
    return tavrix::toBytes(text);
}

void check(const tavrix::NativeTaskHandoff::Preview& preview, const tavrix::NativeHandoffReservation::Plan& plan,
           Payload::Format format) {
    Bytes output;
    try {
        output = Payload::encode(preview, plan, format);
    } catch (const tavrix::Error<tavrix::NativeBrokerJSONInvalid>&) {
        return; // the encoder's own refusal passes through
    } catch (...) {
        tavrix::fuzz::expectRefusal<Payload::Failure>(
            {Payload::Failure::invalidBinding, Payload::Failure::invalidContract, Payload::Failure::outputTooLarge});
        return;
    }
    tavrix::fuzz::require(!output.empty() && output.back() == '\n' && output.size() <= Payload::maximumOutputBytes,
                          "output size or line feed");
    const Bytes document(output.begin(), output.end() - 1);
    tavrix::fuzz::require(B::canonical(B::parse(document)) == document, "output is not canonical");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t* end = data + size;
    const std::uint8_t* split = std::find(data, end, std::uint8_t{0});
    const Bytes claim(data, split);
    const Bytes extra(split == end ? end : split + 1, end);

    tavrix::NativeTaskHandoff::Preview preview{
        .digest = std::string(64, 'd'),
        .contractSHA256 = contractSHA256(),
        .sourceHost = "codex",
        .targetHost = "claude",
        .targetSessionSHA256 = std::string(64, 's'),
        .cwdSHA256 = std::string(64, 'c'),
        .packetBytes = packetBytes(extra),
        .workContractBytes = tavrix::toBytes(work),
        .hostIntegrationBytes = tavrix::toBytes(hosts),
        .repositoryRoot = "/home/person/project",
    };
    tavrix::NativeHandoffReservation::Plan plan{
        .offerSHA256 = std::string(64, 'o'),
        .claimSHA256 = tavrix::sha256Hex(claim),
        .claimBytes = claim,
        .idempotencyKey = std::string(64, 'k'),
        .previewDigest = std::string(64, 'd'),
        .claimedAt = 1765836240.0,
        .repositoryRoot = "/home/person/project",
    };
    check(preview, plan, Payload::Format::packet);
    check(preview, plan, Payload::Format::hook);
    // The fuzzed bytes as the packet itself.
    preview.packetBytes = extra;
    check(preview, plan, Payload::Format::packet);
    return 0;
}
