// Bytes read as an action agreement record:
//  - the value model refuses only with corruptRecord; an accepted value, encoded, decodes equal
//    and is encoded again in the same bytes;
//  - stored as a record file and shown through the store, the bytes are refused only with
//    corruptRecord or unsafeFilesystem (an empty or oversized file); an accepted record, stored
//    again in its canonical form, shows the same snapshot.
#include "FuzzSupport.hpp"
#include "runtime/agreement/NativeActionAgreementJSON.hpp"
#include "runtime/agreement/NativeActionAgreementStore.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace {
using tavrix::NativeActionAgreementError;
using tavrix::NativeActionAgreementJSON;
namespace fuzz = tavrix::fuzz;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const auto value = NativeActionAgreementJSON::decode(bytes);
        const std::string written = value.encoded();
        const auto again = NativeActionAgreementJSON::decode(written);
        fuzz::require(again == value, "an encoded value decodes otherwise");
        fuzz::require(again.encoded() == written, "an encoded value is encoded again otherwise");
    } catch (...) {
        fuzz::expectRefusal({NativeActionAgreementError::corruptRecord});
    }

    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    folder.write("p.json", bytes);
    const tavrix::NativeActionAgreementStore store(folder.path());
    try {
        const auto shown = store.show("p");
        folder.write("p.json", NativeActionAgreementJSON::decode(bytes).encoded() + "\n");
        fuzz::require(store.show("p") == shown, "a record stored canonically shows otherwise");
    } catch (...) {
        fuzz::expectRefusal({NativeActionAgreementError::corruptRecord, NativeActionAgreementError::unsafeFilesystem});
    }
    return 0;
}
