// The evidence service's two stored readers on a scratch folder, fed the same bytes as the
// ledger and as the task operating state:
//  - the ledger read refuses only bytes that are not UTF-8; the valid records it returns,
//    written back one canonical line each, read as a verified ledger of the same records, and
//    writing those again gives the same bytes; an append to that ledger chains one record on;
//  - the state read refuses only with a decoding error; an accepted state written back by a
//    mutation lists the same tasks and is stored in its canonical form.
#include "FuzzSupport.hpp"
#include "runtime/evidence/NativeEvidenceTaskOperatingRuntime.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONReader.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace {

using tavrix::Error;
using tavrix::NativeEvidenceFileReadError;
using tavrix::NativeEvidenceRecord;
using tavrix::NativeEvidenceTaskOperatingRequest;
using tavrix::NativeEvidenceTaskOperatingResponse;
using tavrix::NativeEvidenceTaskOperatingRuntime;
namespace fuzz = tavrix::fuzz;

NativeEvidenceTaskOperatingRequest request(std::string operation, std::string key) {
    NativeEvidenceTaskOperatingRequest r;
    r.operation = std::move(operation);
    r.execution_class = "automatic_same_trust_bounded";
    r.idempotency_key = std::move(key);
    r.correlation_id = "fuzz";
    return r;
}

NativeEvidenceTaskOperatingRequest append(std::string key) {
    auto r = request("evidence.append", std::move(key));
    r.subject = tavrix::NativeEvidenceSubject{"operating", "fuzz"};
    r.event_type = "fuzzed";
    r.state = "checked";
    r.payload_digest = std::string(64, 'f');
    r.source = "source_contract_fixture";
    return r;
}

std::string ledgerText(const std::vector<NativeEvidenceRecord>& records) {
    std::string text;
    for (const auto& record : records)
        text += tavrix::encodeEvidenceLine(record) + "\n";
    return text;
}

// The response, or nothing after a refusal the reader may make (anything else aborts).
template <class F>
std::optional<NativeEvidenceTaskOperatingResponse> attempt(F&& body, bool stateRead) {
    try {
        return body();
    } catch (const Error<NativeEvidenceFileReadError>& error) {
        fuzz::require(error.code() == NativeEvidenceFileReadError::notUTF8, "a read refused otherwise than as text");
    } catch (const Error<tavrix::JSONDecodingError>&) {
        fuzz::require(stateRead, "the ledger read failed with a decoding error");
    } catch (const Error<tavrix::StrictJSONReaderError>&) {
        fuzz::require(stateRead, "the ledger read failed with a JSON error");
    } catch (const std::exception& other) {
        fuzz::broken(std::string("unexpected exception: ") + other.what());
    }
    return std::nullopt;
}

bool holdsRawBreak(std::string_view text) {
    return text.find("\xC2\x85") != std::string_view::npos || text.find("\xE2\x80\xA8") != std::string_view::npos ||
           text.find("\xE2\x80\xA9") != std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string ledger = "Tavrix/" + std::string(NativeEvidenceTaskOperatingRuntime::ledgerFileName);
    const std::string state = "Tavrix/" + std::string(NativeEvidenceTaskOperatingRuntime::stateFileName);
    const NativeEvidenceTaskOperatingRuntime runtime(folder.path() / "Tavrix");

    folder.write(ledger, input);
    if (const auto first =
            attempt([&] { return runtime.request(request("evidence.integrity", "fuzz-read-1")); }, false)) {
        fuzz::require(first->integrity == "verified" || first->integrity == "corrupt",
                      "a present ledger reads as missing");
        const std::string text = ledgerText(*first->records);
        // A line may spell U+0085, U+2028 or U+2029 as an escape; the canonical form writes them
        // raw, where a reader splits lines, so such records cannot be written back one per line.
        if (holdsRawBreak(text)) return 0;
        folder.write(ledger, text);
        const auto second = runtime.request(request("evidence.integrity", "fuzz-read-2"));
        fuzz::require(second.integrity == "verified", "a written-back prefix does not verify");
        fuzz::require(*second.records == *first->records, "a written-back ledger reads differently");
        fuzz::require(ledgerText(*second.records) == text, "writing the records again changed their bytes");
        const auto appended = runtime.request(append("fuzz-append-1"));
        const auto third = runtime.request(request("evidence.integrity", "fuzz-read-3"));
        fuzz::require(third.integrity == "verified" && third.records->size() == second.records->size() + 1,
                      "an append does not chain on");
        fuzz::require(third.records->back() == appended.records->front(), "the appended record reads differently");
    }

    folder.clear();
    folder.write(ledger, "");
    folder.write(state, input);
    if (const auto listed = attempt([&] { return runtime.request(request("task.list", "fuzz-list-1")); }, true)) {
        try {
            (void)runtime.request(append("fuzz-append-2"));
        } catch (const Error<tavrix::NativeEvidenceTaskOperatingError>& error) {
            // The input may already hold a response under the key, for another request.
            fuzz::require(error.code() == tavrix::NativeEvidenceTaskOperatingError::idempotencyConflict,
                          "an append over an accepted state failed");
            return 0;
        }
        const std::string bytes = folder.read(state);
        fuzz::require(tavrix::PlatformJSON::compactSorted(nlohmann::json::parse(bytes)) == bytes,
                      "the state is not stored canonically");
        const auto again = runtime.request(request("task.list", "fuzz-list-2"));
        fuzz::require(*again.tasks == *listed->tasks, "a state written back lists other tasks");
    }
    return 0;
}
