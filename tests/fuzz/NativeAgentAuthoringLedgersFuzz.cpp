// The goal-confirmation and authority-boundary ledgers on a scratch data root, each fed the
// bytes and asked for a request under a key the bytes may hold: the load refuses only with the
// runtime's own failures (a ledger that does not read is durabilityFailure), an accepted ledger
// goes on to the replay check or the request's own checks, which refuse the request, and in
// every case the ledger keeps its bytes.
#include "FuzzSupport.hpp"
#include "runtime/authoring/NativeAgentAuthorityBoundaryRuntime.hpp"
#include "runtime/authoring/NativeAgentGoalConfirmationRuntime.hpp"

#include <cstdint>
#include <string>

namespace {

namespace fuzz = tavrix::fuzz;
using Goal = tavrix::NativeAgentGoalConfirmationError;
using Boundary = tavrix::NativeAgentAuthorityBoundaryError;

constexpr const char* key = "fuzz-key";

template <class E, class F>
void refused(F&& body, std::initializer_list<E> allowed) {
    try {
        (void)body();
    } catch (...) {
        fuzz::expectRefusal<E>(allowed);
        return;
    }
    // Only a ledger holding a sound receipt for exactly this request could answer it.
    fuzz::broken("a request that no check passes was answered");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = fuzz::FuzzFolder::shared();
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    folder.clear();
    const std::string goalLedger(tavrix::NativeAgentGoalConfirmationRuntime::ledgerFileName);
    folder.write(goalLedger, input);
    tavrix::NativeAgentGoalConfirmationRequest confirmation;
    confirmation.idempotencyKey = key;
    refused<Goal>(
        [&] { return tavrix::NativeAgentGoalConfirmationRuntime(folder.path()).confirmGoalContract(confirmation); },
        {Goal::durabilityFailure, Goal::confirmationRequired, Goal::replayConflict});
    fuzz::require(folder.read(goalLedger) == input, "a refused confirmation changed the ledger");

    folder.clear();
    const std::string boundaryLedger(tavrix::NativeAgentAuthorityBoundaryRuntime::ledgerFileName);
    folder.write(boundaryLedger, input);
    tavrix::NativeAgentAuthorityBoundaryRequest check;
    check.idempotencyKey = key;
    refused<Boundary>(
        [&] { return tavrix::NativeAgentAuthorityBoundaryRuntime(folder.path(), {}).validateAuthorityBoundary(check); },
        {Boundary::durabilityFailure, Boundary::invalidRequest, Boundary::replayConflict,
         Boundary::storedReceiptInvalid});
    fuzz::require(folder.read(boundaryLedger) == input, "a refused check changed the ledger");
    return 0;
}
