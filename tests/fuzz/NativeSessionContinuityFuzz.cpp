// The session continuity runtime's two stored readers on a scratch folder, fed the same bytes
// as the provenance ledger and as the session snapshot:
//  - the ledger listing refuses only with snapshotCorrupt; an accepted ledger written back one
//    compact line per receipt lists as the same receipts, and writing those again gives the
//    same bytes;
//  - the snapshot restore refuses only with snapshotCorrupt or futureSchema; an accepted
//    snapshot saved back restores as the same snapshot with its tasks sorted, and saving that
//    writes the same bytes again.
#include "FuzzSupport.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/session/NativeSessionContinuityBootstrapRuntime.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace {

using tavrix::NativeDecisionProvenanceReceipt;
using tavrix::NativeSessionContinuityBootstrapError;
using tavrix::NativeSessionContinuityBootstrapRuntime;
using tavrix::NativeSessionSnapshot;
using Failure = NativeSessionContinuityBootstrapError;
namespace fuzz = tavrix::fuzz;

std::string ledgerText(const std::vector<NativeDecisionProvenanceReceipt>& receipts) {
    std::string text;
    for (const auto& receipt : receipts)
        text += tavrix::PlatformJSON::compactSorted(nlohmann::json(receipt)) + "\n";
    return text;
}

std::optional<std::vector<NativeDecisionProvenanceReceipt>>
listed(const NativeSessionContinuityBootstrapRuntime& runtime) {
    try {
        return runtime.listReceipts();
    } catch (...) {
        fuzz::expectRefusal({Failure::snapshotCorrupt});
        return std::nullopt;
    }
}

std::optional<NativeSessionSnapshot> restored(const NativeSessionContinuityBootstrapRuntime& runtime) {
    try {
        const auto snapshot = runtime.restoreSnapshot();
        fuzz::require(snapshot.has_value(), "a present snapshot file reads as none");
        return snapshot;
    } catch (...) {
        fuzz::expectRefusal({Failure::snapshotCorrupt, Failure::futureSchema});
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string ledger(NativeSessionContinuityBootstrapRuntime::ledgerFileName);
    const std::string snapshot(NativeSessionContinuityBootstrapRuntime::snapshotFileName);
    folder.write("Tavrix/" + ledger, input);
    folder.write("Tavrix/" + snapshot, input);
    int counter = 0;
    const NativeSessionContinuityBootstrapRuntime runtime(
        folder.path() / "Tavrix", [] { return std::string("2026-12-15T22:24:00Z"); },
        [&counter] { return std::to_string(++counter); });

    if (const auto first = listed(runtime)) {
        const std::string text = ledgerText(*first);
        folder.write("Tavrix/" + ledger, text);
        const auto second = listed(runtime);
        fuzz::require(second.has_value() && *second == *first, "a ledger written back lists differently");
        fuzz::require(ledgerText(*second) == text, "writing the receipts again changed their bytes");
    }

    if (const auto first = restored(runtime)) {
        const auto saved = runtime.save(*first);
        auto sorted = *first;
        std::sort(sorted.active_task_ids.begin(), sorted.active_task_ids.end());
        fuzz::require(saved == sorted, "a restored snapshot does not save as itself with its tasks sorted");
        const std::string bytes = folder.read("Tavrix/" + snapshot);
        const auto again = restored(runtime);
        fuzz::require(again.has_value() && *again == saved, "a saved snapshot restores differently");
        (void)runtime.save(*again);
        fuzz::require(folder.read("Tavrix/" + snapshot) == bytes, "saving the snapshot again changed its bytes");
    }
    return 0;
}
