// Update policy state files: a state decoded from bytes, encoded and decoded again, is the same
// state and encodes to the same bytes, which are exactly the compact sorted form of its JSON;
// anything else is refused with policyRejected alone. The runtime, reading the bytes as its state
// file on a scratch folder, answers a status or refuses with that same case.
#include "FuzzSupport.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/update/NativeUpdatePolicyRuntime.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace {

using tavrix::NativeUpdatePolicyError;
using Runtime = tavrix::NativeUpdatePolicyRuntime;
namespace fuzz = tavrix::fuzz;

std::optional<Runtime::State> decoded(std::string_view text) {
    try {
        return Runtime::State::decoded(text);
    } catch (...) {
        fuzz::expectRefusal({NativeUpdatePolicyError::policyRejected});
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto first = decoded(input);
    if (first) {
        const std::string bytes = first->encoded();
        fuzz::require(bytes == tavrix::PlatformJSON::compactSorted(first->toJSON()),
                      "the state file is not the compact sorted form");
        const auto second = decoded(bytes);
        fuzz::require(second == first, "the state changed on a second read");
        fuzz::require(second->encoded() == bytes, "encoding the state again changed its bytes");
    }

    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    folder.write("data/native-update-policy.json", input);
    const Runtime runtime(folder.path() / "data");
    try {
        const auto status = runtime.status("fuzz-status-0001");
        fuzz::require(first.has_value() && status.permissions == first->permissions,
                      "the runtime and the decoder read the state differently");
    } catch (...) {
        fuzz::expectRefusal({NativeUpdatePolicyError::policyRejected});
        fuzz::require(!first.has_value(), "the runtime refused a state the decoder reads");
    }
    return 0;
}
