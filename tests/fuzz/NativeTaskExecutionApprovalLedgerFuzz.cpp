// The approval ledger as its authority reads and rewrites it, on a scratch folder with the
// clock standing still: a ledger it refuses is refused with durabilityFailure and left as it
// was by a confirmation; a ledger it accepts keeps its receipts through a confirmation, and
// confirming the same scope once more writes the same bytes again (read -> write -> read ->
// write is a fixed point).
#include "FuzzSupport.hpp"
#include "fakes/FakeClock.hpp"
#include "runtime/broker/NativeTaskExecutionApprovalAuthorityRuntime.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using tavrix::NativeTaskExecutionApprovalAuthorityError;
using tavrix::NativeTaskExecutionApprovalReceipt;
using Authority = tavrix::NativeTaskExecutionApprovalAuthorityRuntime;
namespace fuzz = tavrix::fuzz;

const tavrix::NativeTaskExecutionRequest& request() {
    static const auto value = tavrix::NativeTaskExecutionRequest::make(
        "task-fuzz", "corr-fuzz", "idem-fuzz", tavrix::NativeTaskExecutionProvider::codex, "Summarise the change",
        std::nullopt, std::nullopt, std::nullopt, {600, 65536, 8192}, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt, std::nullopt);
    return value;
}

std::optional<std::vector<NativeTaskExecutionApprovalReceipt>> receipts(const Authority& authority) {
    try {
        return authority.receipts();
    } catch (...) {
        fuzz::expectRefusal({NativeTaskExecutionApprovalAuthorityError::durabilityFailure});
        return std::nullopt;
    }
}

// Confirms the fixed request's scope; false when the ledger refuses it.
bool confirmed(Authority& authority) {
    try {
        authority.confirm(authority.prepare(request()));
        return true;
    } catch (...) {
        fuzz::expectRefusal({NativeTaskExecutionApprovalAuthorityError::durabilityFailure,
                             NativeTaskExecutionApprovalAuthorityError::grantAlreadyConsumed});
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string ledger = "approvals/approval-ledger.json";
    folder.write(ledger, input);
    static const auto clock = std::make_shared<tavrix::test::FakeClock>();
    Authority authority(folder.path() / "approvals", clock);

    const auto before = receipts(authority);
    if (!confirmed(authority)) {
        fuzz::require(folder.read(ledger) == input, "a refused confirmation changed the ledger");
        return 0;
    }
    fuzz::require(before.has_value(), "confirmed on a ledger that cannot be read");
    fuzz::require(authority.isConfirmed(request()), "the confirmed scope is not confirmed");
    fuzz::require(receipts(authority) == before, "the receipts changed when the ledger was rewritten");
    const std::string first = folder.read(ledger);
    fuzz::require(confirmed(authority), "the rewritten ledger is refused");
    fuzz::require(folder.read(ledger) == first, "rewriting the ledger again changed its bytes");
    return 0;
}
