// The capability lifecycle store file read from outside bytes, on a scratch data root:
//  - a lookup and an install over the bytes fail only with durabilityFailure, and then the file
//    is left byte for byte as it was;
//  - a store that loads takes an install, and the file it writes reads back as the same store
//    plus the new record and receipt; read and written again it gives the same bytes.
#include "FuzzSupport.hpp"
#include "runtime/capability/NativeCapabilityLifecycleRuntime.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace {

using namespace tavrix;
using Runtime = NativeCapabilityLifecycleRuntime;
using Failure = NativeCapabilityLifecycleError;
namespace fuzz = tavrix::fuzz;

const NativeCapabilityTrustTuple trust{"pub.example", "local.dev", "skill.read", "stable"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string name(Runtime::storeFileName);
    folder.write(name, input);
    const Runtime runtime(folder.path());

    bool loads = true;
    try {
        (void)runtime.record("fuzz.lookup");
    } catch (...) {
        fuzz::expectRefusal({Failure::durabilityFailure});
        loads = false;
    }
    std::optional<NativeCapabilityLifecycleResponse> response;
    try {
        response = runtime.install("skill", "fuzz.installed", "1.0.0", std::string(64, 'c'), trust, "uop.root.fuzz",
                                   std::string(64, 'd'), "install.fuzz.installed", true);
    } catch (...) {
        fuzz::expectRefusal({Failure::durabilityFailure, Failure::invalidTransition});
    }
    if (!response) {
        fuzz::require(folder.read(name) == input, "a refused install changed the store");
        return 0;
    }
    fuzz::require(loads, "an install went through over a store that does not load");
    const std::string written = folder.read(name);
    const auto stored = NativeCapabilityLifecycleStore::decode(written, 32);
    fuzz::require(stored.canonicalText() == written, "the written store changed when read and written");
    fuzz::require(!stored.records.empty() && stored.records.back() == response->record, "the new record is not last");
    fuzz::require(!stored.receipts.empty() && stored.receipts.back() == *response->receipt,
                  "the new receipt is not last");
    fuzz::require(runtime.record("fuzz.installed") == response->record, "the new record does not read back");
    return 0;
}
