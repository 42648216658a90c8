// The task handoff reads outside bytes as a contract file and as a handoff packet. Whatever they
// hold, the block search and the packet checks refuse with their own failures (or the JSON
// readers', the execution snapshot's or the path check's), and a block or packet they read
// encodes canonically, reads back and encodes to the same bytes.
// Input: the contract file's text, then a NUL, then the packet's bytes.
#include "FuzzSupport.hpp"
#include "runtime/bridge/NativeTaskExecutionSnapshot.hpp"
#include "runtime/bridge/NativeTaskHandoffPacket.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"
#include "runtime/json/NativeJSONSetting.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using tavrix::Bytes;
namespace JSON = tavrix::NativeHandoffJSON;
namespace Packet = tavrix::NativeTaskHandoffPacket;
using Failure = tavrix::NativeTaskHandoff::Failure;

// The fuzzed packets are checked against this contract digest; a seed may name it.
const std::string contractSHA256(64, 'c');

void requireRoundTrip(const nlohmann::json& value) {
    const Bytes first = JSON::canonical(value);
    tavrix::fuzz::require(JSON::canonical(JSON::object(first)) == first, "canonical form does not read back");
}

// Refusals the JSON readers may give for any outside bytes.
bool isReaderRefusal() {
    try {
        throw;
    } catch (const tavrix::Error<tavrix::NativeJSONSettingError>& error) {
        return error.code() == tavrix::NativeJSONSettingError::invalid;
    } catch (const tavrix::Error<tavrix::NativeHandoffJSONInvalid>&) {
        return true;
    } catch (...) {
        return false;
    }
}

void readBlock(const Bytes& text, std::string_view name) {
    nlohmann::json block;
    try {
        block = Packet::block(text, name);
    } catch (...) {
        if (!isReaderRefusal()) {
            tavrix::fuzz::expectRefusal<Failure>({Failure::invalidContract});
        }
        return;
    }
    requireRoundTrip(block);
    for (const char* host : {"codex", "claude", "gemini"}) {
        try {
            Packet::checkHostIntegration(block, host);
        } catch (...) {
            tavrix::fuzz::expectRefusal<Failure>({Failure::invalidContract});
        }
    }
    try {
        Packet::checkWorkContract(block);
    } catch (...) {
        tavrix::fuzz::expectRefusal<Failure>({Failure::invalidContract});
    }
}

void readPacket(const Bytes& bytes) {
    nlohmann::json packet;
    try {
        packet = JSON::object(bytes);
    } catch (...) {
        if (!isReaderRefusal()) {
            tavrix::fuzz::broken("the packet reader refused with an unexpected error");
        }
        return;
    }
    requireRoundTrip(packet);
    try {
        (void)Packet::check(packet, contractSHA256, "codex");
    } catch (const tavrix::Error<tavrix::NativeTaskExecutionSnapshotError>&) {
    } catch (...) {
        tavrix::fuzz::expectRefusal<Failure>({Failure::invalidPacket});
    }
    try {
        (void)Packet::evidence(packet, {"evidence/a.txt"});
    } catch (const tavrix::Error<tavrix::ChosenFolderError>& error) {
        tavrix::fuzz::require(error.code() == tavrix::ChosenFolderError::unsafePath,
                              "evidence path refused otherwise than as unsafe");
    } catch (...) {
        tavrix::fuzz::expectRefusal<Failure>({Failure::invalidPacket, Failure::bindingMismatch});
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t* end = data + size;
    const std::uint8_t* split = std::find(data, end, std::uint8_t{0});
    const Bytes contract(data, split);
    const Bytes packet(split == end ? end : split + 1, end);
    readBlock(contract, Packet::hostIntegrationBlock);
    readBlock(contract, Packet::workContractBlock);
    readPacket(packet);
    return 0;
}
