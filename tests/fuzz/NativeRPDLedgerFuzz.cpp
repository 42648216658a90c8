// The RPD decision ledger (native-rpd-llm-ledger.json), read from bytes of any project's data
// root with its direct entry scanner and the general reader behind it:
//  - reading refuses only with the JSON decoding error;
//  - the entries, written again as the ledger writes them (compact, sorted keys), read back as
//    the same entries, and that text is a fixed point (read -> write -> read -> write,
//    byte-identical);
//  - reading the input again with the written ledger as the one read before (its entries taken
//    over where both texts agree) gives the same entries as reading it afresh.
#include "FuzzSupport.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/rpd/NativeRPDLLMRuntime.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Runtime = tavrix::NativeRPDLLMRuntime;

std::string written(const std::vector<Runtime::Entry>& entries) {
    std::string text = "[";
    for (const auto& entry : entries) {
        if (text.size() > 1) text += ",";
        text += tavrix::PlatformJSON::compactSorted(Runtime::encodeEntry(entry));
    }
    return text + "]";
}

tavrix::Bytes bytes(std::string_view text) { return tavrix::Bytes(text.begin(), text.end()); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fuzz = tavrix::fuzz;
    const tavrix::Bytes input(data, data + size);
    std::vector<Runtime::Entry> entries;
    try {
        entries = Runtime::decodeLedger(tavrix::ByteView(input));
    } catch (...) {
        fuzz::expectRefusal<tavrix::JSONDecodingError>(
            {tavrix::JSONDecodingError::dataCorrupted, tavrix::JSONDecodingError::keyNotFound,
             tavrix::JSONDecodingError::valueNotFound, tavrix::JSONDecodingError::typeMismatch});
        return 0;
    }
    const std::string first = written(entries);
    try {
        const auto again = Runtime::decodeLedger(tavrix::ByteView(bytes(first)));
        fuzz::require(written(again) == first, "a written ledger reads back otherwise");
        auto previous = Runtime::decodeLedger(bytes(first), Runtime::DecodedLedger{});
        const auto incremental = Runtime::decodeLedger(input, std::move(previous));
        fuzz::require(written(incremental.entries) == first, "reading after the written ledger gives other entries");
    } catch (const std::exception& error) {
        fuzz::broken(std::string("a written ledger is refused: ") + error.what());
    }
    return 0;
}
