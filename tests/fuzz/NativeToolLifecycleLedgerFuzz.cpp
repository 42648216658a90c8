// Bytes at the approved tool revision ledger's name, read as every load and persist reads them:
//  - the reader refuses only with the JSON reader's errors or invalidStoredRevision;
//  - an accepted ledger, written again, reads back equal and is written again in the same bytes.
#include "FuzzSupport.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/tools/NativeToolLifecycleStore.hpp"

#include <cstdint>
#include <string_view>

namespace {
using Store = tavrix::NativeToolLifecycleStore;
namespace fuzz = tavrix::fuzz;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const auto entries = Store::decodeLedger(bytes);
        const auto written = Store::encodeLedger(entries);
        const auto again = Store::decodeLedger(written);
        fuzz::require(again == entries, "a written ledger reads back otherwise");
        fuzz::require(Store::encodeLedger(again) == written, "a written ledger is written again otherwise");
    } catch (const tavrix::Error<tavrix::JSONDecodingError>&) {
        // not an array of well-formed stored revisions
    } catch (...) {
        fuzz::expectRefusal({tavrix::NativeToolLifecycleError::invalidStoredRevision});
    }
    return 0;
}
