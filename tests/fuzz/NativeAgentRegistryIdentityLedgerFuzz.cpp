// Bytes at the registry identity ledger's name, read as every validation reads them:
//  - the reader refuses only with the ledger's own cases;
//  - an accepted ledger, written again, reads back equal and in the same bytes.
#include "FuzzSupport.hpp"
#include "runtime/catalog/NativeAgentRegistryIdentityRuntime.hpp"

#include <cstdint>
#include <string_view>

namespace {
using tavrix::NativeAgentRegistryIdentityError;
using Runtime = tavrix::NativeAgentRegistryIdentityRuntime;
namespace fuzz = tavrix::fuzz;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const auto ledger = Runtime::decodeLedger(bytes);
        const auto written = Runtime::encodeLedger(ledger);
        fuzz::require(Runtime::decodeLedger(written) == ledger, "a written ledger reads back otherwise");
        fuzz::require(Runtime::encodeLedger(Runtime::decodeLedger(written)) == written,
                      "a written ledger is written again otherwise");
    } catch (...) {
        fuzz::expectRefusal({NativeAgentRegistryIdentityError::durabilityFailure,
                             NativeAgentRegistryIdentityError::storedReceiptInvalid});
    }
    return 0;
}
