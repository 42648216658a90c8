// The usability observation ledger, read through its store on a scratch folder:
//  - the status refuses only with the store's own errors (a ledger that does not verify is
//    corruptLedger, a stored observation that breaks a rule has that rule's case), and a second
//    look gives the same status;
//  - a status, written as JSON, decodes to the same status, and that text is a fixed point
//    (read -> write -> read -> write, byte-identical).
#include "FuzzSupport.hpp"
#include "runtime/observation/NativeHumanUIDogfoodRuntime.hpp"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fuzz = tavrix::fuzz;
    using tavrix::NativeHumanUIDogfoodRuntime;
    using tavrix::NativeHumanUIDogfoodStatus;
    using E = tavrix::NativeHumanUIDogfoodError;
    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    folder.write("dogfood/" + std::string(NativeHumanUIDogfoodRuntime::ledgerFileName),
                 std::string_view(reinterpret_cast<const char*>(data), size));
    const NativeHumanUIDogfoodRuntime runtime(folder.path() / "dogfood");
    NativeHumanUIDogfoodStatus status;
    try {
        status = runtime.status();
    } catch (...) {
        // A stored observation that breaks a rule of its own keeps that rule's case.
        fuzz::expectRefusal<E>({E::corruptLedger, E::invalidObservation, E::explicitConsentRequired,
                                E::unsafeFilesystem, E::durabilityFailure});
        return 0;
    }
    try {
        fuzz::require(runtime.status() == status, "a second look gives another status");
        const std::string first = status.encode().dump();
        const auto again = NativeHumanUIDogfoodStatus::decode(nlohmann::json::parse(first));
        fuzz::require(again == status, "a written status decodes otherwise");
        fuzz::require(again.encode().dump() == first, "writing again changes the status");
    } catch (const std::exception& error) {
        fuzz::broken(std::string("a verified ledger does not read again: ") + error.what());
    }
    return 0;
}
