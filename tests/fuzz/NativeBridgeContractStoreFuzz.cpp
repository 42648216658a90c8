// The bridge contract's two stored readers on a scratch folder, fed the same bytes as the
// reports file and as one verb's ledger:
//  - the reports read refuses only with a stored-receipt, durability or decoding failure; the
//    reports it accepts, written back in the runtime's canonical form, read as the same reports,
//    and writing those again gives the same bytes;
//  - the ledger read refuses the same way (or names a missing predecessor); the records it
//    accepts, written back one canonical line each, read as the same records and the same bytes.
#include "FuzzSupport.hpp"
#include "runtime/bridge/NativeBridgeContractRuntime.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using tavrix::Error;
using tavrix::NativeBridgeContractError;
using tavrix::NativeBridgeContractReport;
using tavrix::NativeBridgeContractRuntime;
using tavrix::NativePermissionEvent;
namespace fuzz = tavrix::fuzz;

constexpr const char* verb = "fuzz.verb";

template <class F>
auto attempt(F&& body) -> std::optional<decltype(body())> {
    try {
        return body();
    } catch (const Error<tavrix::JSONDecodingError>&) {
    } catch (...) {
        fuzz::expectRefusal<NativeBridgeContractError>({NativeBridgeContractError::storedReceiptInvalid,
                                                        NativeBridgeContractError::durabilityFailure,
                                                        NativeBridgeContractError::missingPredecessor});
    }
    return std::nullopt;
}

// The reports file the runtime writes for `reports`, oldest first.
std::string reportsText(const std::vector<NativeBridgeContractReport>& reports) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& each : reports)
        list.push_back(each.encode());
    return tavrix::PlatformJSON::compactSorted(nlohmann::json{{"reports", std::move(list)}});
}

std::string ledgerText(const std::vector<NativePermissionEvent>& records) {
    std::string text;
    for (const auto& record : records)
        text += tavrix::PlatformJSON::compactSorted(record.encode()) + "\n";
    return text;
}

// The stored reports, oldest first, or nothing when more are stored than one listing returns.
std::optional<std::vector<NativeBridgeContractReport>> storedReports(const NativeBridgeContractRuntime& runtime) {
    auto listed = *runtime.reports(100).reports;
    if (listed.size() == 100) return std::nullopt;
    std::reverse(listed.begin(), listed.end());
    return listed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = fuzz::FuzzFolder::shared();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string reports(NativeBridgeContractRuntime::reportsFileName);

    folder.clear();
    folder.write(reports, input);
    {
        const NativeBridgeContractRuntime runtime(folder.path());
        if (const auto first = attempt([&] { return storedReports(runtime); }); first && *first) {
            const std::string text = reportsText(**first);
            folder.write(reports, text);
            const NativeBridgeContractRuntime fresh(folder.path());
            const auto second = storedReports(fresh);
            fuzz::require(second && *second == **first, "written-back reports read differently");
            fuzz::require(reportsText(*second) == text, "writing the reports again changed their bytes");
        }
    }

    folder.clear();
    const std::string ledger = std::string("state/verb-ledgers/") + verb + ".jsonl";
    folder.write(ledger, input);
    {
        const NativeBridgeContractRuntime runtime(folder.path());
        if (const auto first = attempt([&] { return runtime.permissionEvents(verb); })) {
            const std::string text = ledgerText(*first);
            folder.write(ledger, text);
            const NativeBridgeContractRuntime fresh(folder.path());
            const auto second = fresh.permissionEvents(verb);
            fuzz::require(second == *first, "a written-back ledger reads differently");
            fuzz::require(ledgerText(second) == text, "writing the records again changed their bytes");
        }
    }
    return 0;
}
