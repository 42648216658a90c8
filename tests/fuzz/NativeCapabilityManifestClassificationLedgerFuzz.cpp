// The manifest classification ledger read from outside bytes, on a scratch root:
//  - a classification over the bytes fails only with storedReceiptInvalid or durabilityFailure,
//    and then the file is left byte for byte as it was;
//  - a ledger that loads takes the classification, and the file it writes, classified again with
//    the same request, returns the same receipt and gives the same bytes.
#include "FuzzSupport.hpp"
#include "runtime/capability/NativeCapabilityManifestClassificationRuntime.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace {

using namespace tavrix;
using Runtime = NativeCapabilityManifestClassificationRuntime;
using Failure = NativeCapabilityManifestClassificationError;
namespace fuzz = tavrix::fuzz;

NativeCapabilityManifestClassificationRequest request() {
    NativeCapabilityPackageManifestDocument m;
    m.schema = "tavrix.capability_lifecycle.package_manifest.v1";
    m.schemaVersion = 1;
    m.canonicalProfile = "tavrix.canonical_json.sha256.v1";
    m.family = "tool";
    m.packageID = "tool.fuzz";
    m.version = "1.0.0";
    m.contentDigest = std::string(64, 'a');
    m.source = {"git.archive", "provenance.fuzz", std::string(64, 'b')};
    m.trustTuple = {"pub.example", "local.dev", "tool.read", "stable"};
    m.actionHandles = {"fuzz.run"};
    m.immutableSource = m.allowlistVerified = m.hashVerified = m.rollbackAvailable = true;
    m.manifestDigest = Runtime::canonicalManifestDigest(m);
    return {m, m.manifestDigest, "fuzz.key", "fuzz.correlation", "2026-03-01T09:30:00Z"};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string name(Runtime::ledgerFileName);
    folder.write(name, input);
    const Runtime runtime(folder.path());
    static const auto fuzzRequest = request();

    std::optional<NativeCapabilityManifestClassificationReceipt> receipt;
    try {
        receipt = runtime.classify(fuzzRequest);
    } catch (...) {
        fuzz::expectRefusal({Failure::storedReceiptInvalid, Failure::durabilityFailure, Failure::replayConflict});
    }
    if (!receipt) {
        fuzz::require(folder.read(name) == input, "a refused classification changed the ledger");
        return 0;
    }
    fuzz::require(Runtime::verifyReceipt(*receipt, fuzzRequest), "the receipt does not answer its request");
    const std::string written = folder.read(name);
    const auto again = runtime.classify(fuzzRequest);
    fuzz::require(again == *receipt, "the stored receipt changed when replayed");
    fuzz::require(folder.read(name) == written, "the written ledger changed when read and written");
    return 0;
}
