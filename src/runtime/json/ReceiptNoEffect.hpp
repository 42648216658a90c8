#pragma once
// The flags a receipt's no-effect record starts with, each a required boolean under its key:
// what the checked step did not do (install, activate, dispatch, copy a package, call the
// network, touch a credential, write a host slot, make a provider adapter, change the upstream,
// fall back to a legacy sidecar, leave a removable sidecar). A record type derives from `Flags`,
// adds its own flags, and encodes and decodes the common ones here before its own.

#include "runtime/json/JSONDecoding.hpp"

#include <nlohmann/json.hpp>

namespace tavrix::ReceiptNoEffect {

struct Flags {
    bool installPerformed = false;
    bool activatePerformed = false;
    bool dispatchPerformed = false;
    bool packageCopied = false;
    bool networkCalled = false;
    bool credentialAccessed = false;
    bool nativeHostSlotWritten = false;
    bool providerAdapterCreated = false;
    bool upstreamMutated = false;
    bool legacySidecarFallback = false;
    bool sidecarRemovable = false;

    bool operator==(const Flags&) const = default;
};

// Sets the common keys of the object `out` (from a `Flags`, or a record with the same members).
template <class Record>
void encodeCommon(nlohmann::json& out, const Record& v) {
    out["install_performed"] = v.installPerformed;
    out["activate_performed"] = v.activatePerformed;
    out["dispatch_performed"] = v.dispatchPerformed;
    out["package_copied"] = v.packageCopied;
    out["network_called"] = v.networkCalled;
    out["credential_accessed"] = v.credentialAccessed;
    out["native_host_slot_written"] = v.nativeHostSlotWritten;
    out["provider_adapter_created"] = v.providerAdapterCreated;
    out["upstream_mutated"] = v.upstreamMutated;
    out["legacy_sidecar_fallback"] = v.legacySidecarFallback;
    out["sidecar_removable"] = v.sidecarRemovable;
}

// Reads the common keys of the object `in`, in the order above (the first one missing or not a
// boolean is the error, as JSONDecoding::requiredBoolean reports it).
template <class Record>
void decodeCommon(const nlohmann::json& in, Record& v) {
    v.installPerformed = JSONDecoding::requiredBoolean(in, "install_performed");
    v.activatePerformed = JSONDecoding::requiredBoolean(in, "activate_performed");
    v.dispatchPerformed = JSONDecoding::requiredBoolean(in, "dispatch_performed");
    v.packageCopied = JSONDecoding::requiredBoolean(in, "package_copied");
    v.networkCalled = JSONDecoding::requiredBoolean(in, "network_called");
    v.credentialAccessed = JSONDecoding::requiredBoolean(in, "credential_accessed");
    v.nativeHostSlotWritten = JSONDecoding::requiredBoolean(in, "native_host_slot_written");
    v.providerAdapterCreated = JSONDecoding::requiredBoolean(in, "provider_adapter_created");
    v.upstreamMutated = JSONDecoding::requiredBoolean(in, "upstream_mutated");
    v.legacySidecarFallback = JSONDecoding::requiredBoolean(in, "legacy_sidecar_fallback");
    v.sidecarRemovable = JSONDecoding::requiredBoolean(in, "sidecar_removable");
}

} // namespace tavrix::ReceiptNoEffect
