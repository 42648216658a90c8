// The broker parser and the Python-compatible writer agree: parse -> canonical -> parse ->
// canonical gives the same bytes, and the value read back means the same. Whatever the
// one-pass reader accepts also passes the strict settings check.
#include "runtime/json/NativeBrokerJSON.hpp"
#include "runtime/json/NativeJSONSetting.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace B = tavrix::NativeBrokerJSON;
    const tavrix::Bytes document(data, data + size);
    B::Value value;
    try {
        value = B::parse(document);
    } catch (const std::exception&) {
        return 0; // refused input
    }
    try {
        tavrix::NativeJSONSetting::validateObject(document);
    } catch (const std::exception&) {
        std::abort();
    }
    const tavrix::Bytes first = B::canonical(value);
    const B::Value again = B::parse(first);
    if (!(again == value) || B::canonical(again) != first) std::abort();
    return 0;
}
