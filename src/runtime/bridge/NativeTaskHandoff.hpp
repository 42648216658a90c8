#pragma once
// The verified preview of a task handoff that one host session offered another. The host
// context payload reads the fields below; the preview is made and checked by the session
// bridge.

#include "foundation/Bytes.hpp"

#include <filesystem>
#include <string>

namespace tavrix::NativeTaskHandoff {

struct Preview {
    std::string digest;
    std::string contractSHA256;
    std::string sourceHost;
    std::string targetHost;
    std::string targetSessionSHA256;
    // Digest of the working folder both sessions share.
    std::string cwdSHA256;
    std::filesystem::path repositoryRoot;
    // The task handoff packet: a JSON object with at least "contract_sha256" and
    // "source_host", optionally "execution_state".
    Bytes packetBytes;
    // The work contract: a JSON object with an "axiom" text and a "conditions" value.
    Bytes workContractBytes;
    // The host-integration contract: "hosts" maps a host identifier to an object with a
    // "delivery" text and a "hook_event" value.
    Bytes hostIntegrationBytes;

    friend bool operator==(const Preview&, const Preview&) = default;
};

} // namespace tavrix::NativeTaskHandoff
