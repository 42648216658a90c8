// The workspace inspection authority's store file, read through the authority on a scratch root:
//  - a read refuses only with storedRecordInvalid or durabilityFailure;
//  - a store it accepts, rewritten by a change that leaves its records as they are (a revoke of
//    a scope no stored grant names), reads back the same (parse -> write -> parse), and a second
//    rewrite gives the same bytes (write -> write).
#include "FuzzSupport.hpp"
#include "runtime/scopedfile/NativeWorkspaceInspectionAuthority.hpp"

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tavrix;
using Failure = NativeWorkspaceInspectionAuthorityError;

struct Seen {
    std::vector<NativeWorkspaceInspectionPendingRequest> pending;
    std::optional<NativeWorkspaceInspectionReceipt> receipt;
    friend bool operator==(const Seen&, const Seen&) = default;
};

std::optional<Seen> readStore(const NativeWorkspaceInspectionAuthorityRuntime& authority) {
    try {
        return Seen{authority.pendingRequests(), authority.recordedReceipt("request-1")};
    } catch (...) {
        fuzz::expectRefusal({Failure::storedRecordInvalid, Failure::durabilityFailure});
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    folder.makeFolders(folder.path() / "workspace");
    const std::string storeName = "authority/" + std::string(NativeWorkspaceInspectionAuthorityRuntime::storeFileName);
    folder.write(storeName, std::string_view(reinterpret_cast<const char*>(data), size));

    NativeWorkspaceInspectionAuthorityRuntime authority(folder.path() / "authority");
    const auto first = readStore(authority);
    if (!first) return 0;
    const auto scope = authority.prepare(folder.path() / "workspace");
    (void)authority.revoke(scope, "revoke-1", "correlation-1");
    const std::string written = folder.read(storeName);
    const auto second = readStore(authority);
    fuzz::require(second.has_value(), "a rewritten store is refused");
    fuzz::require(*second == *first, "a rewritten store reads back differently");
    (void)authority.revoke(scope, "revoke-2", "correlation-2");
    fuzz::require(folder.read(storeName) == written, "rewriting a store is not stable");
    return 0;
}
