// The decision packet runtime's two readers of outside bytes, fed the same bytes:
//  - a request text refuses only with the JSON reader's or decoder's own errors; an accepted
//    request written back decodes as the same request, and writing that again gives the same
//    bytes; answering it refuses only with the runtime's own cases;
//  - a receipts file on a scratch folder lists or refuses with corruptLedger (or, for bytes that
//    are not UTF-8, the platform's EILSEQ); an accepted file gets one more export whose line
//    chains to it, each line reads back as the record it encodes, and encoding that again gives
//    the same bytes.
#include "FuzzSupport.hpp"
#include "runtime/decision/NativeDecisionPacketRuntime.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONReader.hpp"

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

namespace {

using tavrix::NativeDecisionPacketError;
using tavrix::NativeDecisionPacketRequest;
using tavrix::NativeDecisionPacketRuntime;
using Failure = NativeDecisionPacketError;
namespace fuzz = tavrix::fuzz;

std::optional<NativeDecisionPacketRequest> decoded(std::string_view text) {
    try {
        return NativeDecisionPacketRequest::decode(text);
    } catch (const tavrix::Error<tavrix::StrictJSONReaderError>&) {
    } catch (const tavrix::Error<tavrix::JSONDecodingError>&) {
    } catch (...) {
        fuzz::broken("a request text was refused with an unexpected error");
    }
    return std::nullopt;
}

std::optional<std::size_t> listedCount(NativeDecisionPacketRuntime& runtime) {
    try {
        return runtime.exportReceipts().size();
    } catch (const std::system_error& error) {
        fuzz::require(error.code().value() == EILSEQ, "a receipts file failed with an unexpected system error");
    } catch (...) {
        fuzz::expectRefusal({Failure::corruptLedger});
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    NativeDecisionPacketRuntime runtime(folder.path() / "native-decision-packet");

    if (const auto request = decoded(input)) {
        const std::string text = tavrix::PlatformJSON::compactSorted(request->json());
        const auto again = decoded(text);
        fuzz::require(again.has_value() && *again == *request, "a request written back decodes differently");
        fuzz::require(tavrix::PlatformJSON::compactSorted(again->json()) == text, "writing a request again changed it");
        try {
            (void)runtime.request(*request);
        } catch (...) {
            fuzz::expectRefusal({Failure::invalidRequest, Failure::explicitConfirmationRequired});
        }
        folder.clear();
    }

    folder.write("native-decision-packet/decision-packet-runtime/receipts.jsonl", input);
    if (const auto count = listedCount(runtime)) {
        std::istringstream lines{std::string(input)};
        for (std::string line; std::getline(lines, line);) {
            const auto record = NativeDecisionPacketRuntime::decodeStoredReceipt(line);
            if (!record) continue;
            const auto back = NativeDecisionPacketRuntime::decodeStoredReceipt(record->encoded());
            fuzz::require(back.has_value() && *back == *record, "a stored receipt written back reads differently");
            fuzz::require(back->encoded() == record->encoded(), "encoding a stored receipt again changed it");
        }
        const NativeDecisionPacketRequest exportRequest(
            std::string(NativeDecisionPacketRuntime::schema), "vector_language.packet_export", "explicit_user_decision",
            "fuzz-export-key-1", "fuzz", true, {{"packet_name", tavrix::NativeDecisionPacketValue::string("p")}});
        try {
            (void)runtime.request(exportRequest);
            const auto after = listedCount(runtime);
            fuzz::require(after.has_value() && *after == *count + 1, "an export did not chain to an accepted file");
        } catch (...) {
            // The accepted file may already hold the key with another request.
            fuzz::expectRefusal({Failure::idempotencyConflict});
        }
    }
    return 0;
}
