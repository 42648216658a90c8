// The receipt reader refuses only with the transaction's own failure, and what it accepts reads
// the same once more after being written back in canonical form.
#include "runtime/hostconfig/NativeHostConfigurationTransaction.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace T = tavrix::NativeHostConfigurationTransaction;
    const T::Path scope = "/home/person";
    const T::Path target = "/home/person/.codex/hooks.json";
    const T::Path artifact = "/home/person/.codex/.tavrix-host-transaction-0f8c2a4e-1b7d-4c3a-9e5f-2d6b8a1c3e7f";
    const tavrix::ByteView bytes(data, size);
    T::ReceiptFields fields;
    try {
        fields = T::parseReceipt(bytes, "codex", target, scope, artifact);
    } catch (const T::Failure&) {
        return 0; // refused input
    } catch (...) {
        std::abort();
    }
    const std::string canonical =
        tavrix::PlatformJSON::compactSorted(nlohmann::json::parse(bytes.begin(), bytes.end()));
    const T::ReceiptFields again = T::parseReceipt(tavrix::asBytes(canonical), "codex", target, scope, artifact);
    if (again.operation != fields.operation || again.originalPlan != fields.originalPlan ||
        again.beforeHash != fields.beforeHash || again.afterHash != fields.afterHash) {
        std::abort();
    }
    return 0;
}
