// The pattern catalog's two files and procedure cards, read from bytes of a data root:
//  - the template store and the lifecycle state, parsed as the catalog parses its files, decode
//    or refuse with the JSON decoding error; what decodes, written as the catalog writes it
//    (pretty, sorted keys), decodes to the same value, and that text is a fixed point
//    (read -> write -> read -> write, byte-identical);
//  - a procedure card preview refuses only with the catalog's error or the strict reader's; the
//    entry a card becomes previews again from the card it keeps, as the same entry.
#include "FuzzSupport.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/OutsideJSON.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONReader.hpp"
#include "runtime/pattern/NativePatternCatalogError.hpp"
#include "runtime/pattern/NativePatternCatalogRuntime.hpp"
#include "runtime/pattern/NativePatternLifecycleState.hpp"
#include "runtime/pattern/NativePatternTemplateStore.hpp"

#include <cstdint>
#include <string>

namespace {

namespace fuzz = tavrix::fuzz;

// Decodes `document` as T and checks the write/read fixed point; refusals are the decoder's.
template <class T>
void roundTrip(const nlohmann::json& document, const char* what) {
    T value;
    try {
        value = T::decode(document);
    } catch (...) {
        fuzz::expectRefusal<tavrix::JSONDecodingError>(
            {tavrix::JSONDecodingError::dataCorrupted, tavrix::JSONDecodingError::keyNotFound,
             tavrix::JSONDecodingError::valueNotFound, tavrix::JSONDecodingError::typeMismatch});
        return;
    }
    const std::string first = tavrix::PlatformJSON::prettySorted(value.encode());
    try {
        const T again = T::decode(tavrix::OutsideJSON::parse(first, 64));
        fuzz::require(again == value, std::string(what) + ": a written value decodes otherwise");
        fuzz::require(tavrix::PlatformJSON::prettySorted(again.encode()) == first,
                      std::string(what) + ": writing again changes the text");
    } catch (const std::exception& error) {
        fuzz::broken(std::string(what) + ": a written value is refused: " + error.what());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const nlohmann::json document = tavrix::OutsideJSON::parse(input, 32);
    if (!document.is_discarded()) {
        roundTrip<tavrix::NativePatternTemplateStore>(document, "template store");
        roundTrip<tavrix::NativePatternLifecycleState>(document, "lifecycle state");
    }
    using Runtime = tavrix::NativePatternCatalogRuntime;
    tavrix::NativePatternTemplateEntry entry;
    try {
        entry = Runtime::previewProcedureCard(input);
    } catch (const tavrix::Error<tavrix::StrictJSONReaderError>&) {
        return 0;
    } catch (...) {
        fuzz::expectRefusal<tavrix::NativePatternCatalogError>({tavrix::NativePatternCatalogError::invalidRequest});
        return 0;
    }
    fuzz::require(entry.procedure_card_json.has_value(), "a card's entry keeps no card");
    try {
        fuzz::require(Runtime::previewProcedureCard(*entry.procedure_card_json) == entry,
                      "a kept card previews as another entry");
    } catch (const std::exception& error) {
        fuzz::broken(std::string("a kept card is refused: ") + error.what());
    }
    return 0;
}
