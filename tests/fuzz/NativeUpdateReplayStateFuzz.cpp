// Update replay state files: a state decoded from bytes, encoded and decoded again, is the same
// state and encodes to the same bytes; anything else is refused with invalidState alone. The
// store, reading the bytes as the "stable" channel's file on a scratch folder, agrees with the
// decoder, and committing forward from what it read writes exactly the encoded next state.
#include "FuzzSupport.hpp"
#include "runtime/update/NativeUpdateReplayStateStore.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace {

using tavrix::NativeUpdateReplayState;
using tavrix::NativeUpdateReplayStateStoreError;
using Store = tavrix::NativeUpdateReplayStateStore;
namespace fuzz = tavrix::fuzz;

std::optional<NativeUpdateReplayState> decoded(std::string_view text) {
    try {
        return Store::decoded(text);
    } catch (...) {
        fuzz::expectRefusal({NativeUpdateReplayStateStoreError::invalidState});
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto first = decoded(input);
    if (first) {
        const std::string bytes = Store::encoded(*first);
        const auto second = decoded(bytes);
        fuzz::require(second == first, "the state changed on a second read");
        fuzz::require(Store::encoded(*second) == bytes, "encoding the state again changed its bytes");
    }

    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    folder.write("data/native-update-replay-stable.json", input);
    const Store store(folder.path() / "data");
    std::optional<NativeUpdateReplayState> loaded;
    try {
        loaded = store.load("stable");
    } catch (...) {
        fuzz::expectRefusal({NativeUpdateReplayStateStoreError::invalidState});
    }
    const bool stableFile = first && first->channel == "stable" && size <= Store::maximumStateBytes;
    fuzz::require(loaded == (stableFile ? first : std::nullopt), "the store and the decoder read the file differently");
    if (!loaded || loaded->highestSequence == INT64_MAX || loaded->highestBuild == INT64_MAX) return 0;

    NativeUpdateReplayState next{
        "stable", loaded->highestSequence + 1, "9.9.9", loaded->highestBuild + 1, std::string(64, 'a'), "fuzz"};
    store.commit(*loaded, next);
    fuzz::require(folder.read("data/native-update-replay-stable.json") == Store::encoded(next),
                  "the committed file is not the encoded next state");
    return 0;
}
