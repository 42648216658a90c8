// The contract documents of the capability lifecycle read from outside bytes, each input tried
// as an installed-record document and as a transition document:
//  - a decoder refuses only with the parser's, the field decoder's or the adapter's own error;
//  - a document it accepts encodes, decodes back equal, and encodes again to the same bytes.
#include "FuzzSupport.hpp"
#include "runtime/capability/NativeCapabilityLifecycleTransitionDocument.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/StrictJSONReader.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace {

using namespace tavrix;
namespace Adapter = NativeCapabilityLifecycleContractAdapter;
using AdapterError = NativeCapabilityLifecycleContractAdapterError;
namespace fuzz = tavrix::fuzz;

template <class Document>
void roundTrip(std::string_view input, Document (*decode)(std::string_view)) {
    std::optional<Document> document;
    try {
        document = decode(input);
    } catch (const Error<StrictJSONReaderError>&) {
        return;
    } catch (const Error<JSONDecodingError>&) {
        return;
    } catch (...) {
        fuzz::expectRefusal(
            {AdapterError::invalidDocument, AdapterError::digestMismatch, AdapterError::evidenceMismatch});
        return;
    }
    const std::string written = Adapter::encode(*document);
    const Document again = decode(written);
    fuzz::require(again == *document, "a written document reads back different");
    fuzz::require(Adapter::encode(again) == written, "a written document changed when read and written");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    roundTrip<NativeCapabilityInstalledRecordDocument>(input, &Adapter::decodeInstalledRecord);
    roundTrip<NativeCapabilityLifecycleTransitionDocument>(input, &Adapter::decodeTransition);
    return 0;
}
