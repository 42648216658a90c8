// The application's JSON value and its documents: whatever the value reader takes is written by
// the platform writer and read back to the same bytes (parse -> write -> parse -> write), and a
// refusal is always the decoding error. A text that decodes as a detected-models response or an
// SDK install status is written, decoded and written again to the same bytes.
#include "app/monitor/ApplicationRuntimeDocuments.hpp"
#include "app/monitor/DocumentReader.hpp"
#include "app/monitor/MonitorJSONValue.hpp"
#include "app/monitor/SkillAdaptationDocuments.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

template <class T>
void roundTripDocument(std::string_view text) {
    T document;
    try {
        document = tavrix::decodeDocument<T>(text);
    } catch (const tavrix::Error<tavrix::JSONDecodingError>&) {
        return;
    }
    const std::string first = tavrix::encodeDocument(document);
    const std::string second = tavrix::encodeDocument(tavrix::decodeDocument<T>(first));
    if (first != second) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tavrix::MonitorJSONValue value;
    try {
        value = tavrix::MonitorJSONValue::parse(text);
    } catch (const tavrix::Error<tavrix::JSONDecodingError>&) {
        return 0; // refused input
    }
    const std::string first = tavrix::PlatformJSON::compactSorted(value.toJSON());
    const std::string second = tavrix::PlatformJSON::compactSorted(tavrix::MonitorJSONValue::parse(first).toJSON());
    if (first != second) std::abort();
    roundTripDocument<tavrix::DetectedModelsResponse>(text);
    roundTripDocument<tavrix::SDKRuntimeInstallStatus>(text);
    return 0;
}
