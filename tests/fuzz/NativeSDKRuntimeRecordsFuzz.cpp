// SDK runtime records read from outside bytes (the pointer file, ledger lines and the
// descriptors inside them, install results and logical requests and responses): whatever
// decodes, encoded and decoded again, is the same record and encodes to the same bytes. The
// installer, finding the bytes as its pointer or as its ledger, reports an invalid state with
// the pointer's error and never throws or changes the file.
#include "FuzzSupport.hpp"
#include "runtime/sdk/NativeSDKRuntimeInstaller.hpp"
#include "runtime/sdk/NativeSDKRuntimeLogical.hpp"
#include "runtime/sdk/NativeSDKRuntimeRecords.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace {

namespace fuzz = tavrix::fuzz;

template <class Record, class Decode>
void roundTrip(const std::string& input, Decode decode, const char* what) {
    const std::optional<Record> first = decode(input);
    if (!first) return;
    const std::string bytes = tavrix::encodeJSON(*first);
    const std::optional<Record> second = decode(bytes);
    fuzz::require(second == first, std::string(what) + " changed on a second read");
    fuzz::require(tavrix::encodeJSON(*second) == bytes, std::string(what) + " encoded to other bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    roundTrip<tavrix::NativeSDKRuntimePointer>(input, tavrix::decodeSDKRuntimePointer, "a pointer");
    roundTrip<tavrix::NativeSDKRuntimeReceipt>(input, tavrix::decodeSDKRuntimeReceipt, "a receipt");
    roundTrip<tavrix::NativeSDKRuntimeInstallResult>(input, tavrix::decodeSDKRuntimeInstallResult, "a result");
    roundTrip<tavrix::NativeSDKRuntimeLogicalRequest>(input, tavrix::decodeSDKRuntimeLogicalRequest, "a request");
    roundTrip<tavrix::NativeSDKRuntimeLogicalResponse>(input, tavrix::decodeSDKRuntimeLogicalResponse, "a response");

    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    folder.write("data/sdk-runtime/current.json", input);
    folder.write("data/sdk-runtime/versions/.keep-folder/.none", "");
    folder.write("data/sdk-runtime/receipts/install-events.jsonl", input);
    tavrix::NativeSDKRuntimeInstaller installer(folder.path() / "no-packet", folder.path() / "data");
    const auto status = installer.status();
    fuzz::require(status.status == "failed_active_state_uncertain" && status.recoveryState == "active_state_invalid",
                  "a store without its version was not reported invalid");
    const auto pointer = tavrix::decodeSDKRuntimePointer(input);
    const bool pointerRefused = !pointer || pointer->schema != "tavrix.sdk_runtime_current.v1";
    if (pointerRefused) {
        // The shipped packet is missing, so its error is the one reported; the state is still invalid.
        fuzz::require(status.error.has_value(), "an invalid state without an error text");
    }
    fuzz::require(folder.read("data/sdk-runtime/current.json") == input, "reading the pointer changed it");
    const auto update = installer.autoUpdateExistingInstall();
    fuzz::require(update.autoUpdate == "fail_closed" && update.error.has_value(),
                  "an invalid store was not failed closed");
    fuzz::require(folder.read("data/sdk-runtime/receipts/install-events.jsonl") == input,
                  "the automatic update changed the ledger");
    return 0;
}
