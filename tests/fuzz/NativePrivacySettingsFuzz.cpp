// Privacy settings files: settings decoded from a text, encoded and decoded again, are the same
// settings and encode to the same bytes. The store, reading the bytes as the settings file on a
// scratch folder, agrees with the decoder (refusing with corruptSettings alone), and saving what
// it read writes exactly its encoded form, which loads back as the same settings.
#include "FuzzSupport.hpp"
#include "runtime/broker/NativePrivacyPolicyStore.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace {

using tavrix::NativePrivacyPolicyError;
using tavrix::NativePrivacySettings;
using Store = tavrix::NativePrivacyPolicyStore;
namespace fuzz = tavrix::fuzz;

std::optional<NativePrivacySettings> decoded(std::string_view text) {
    try {
        return Store::decodeAndValidate(tavrix::asBytes(text));
    } catch (...) {
        fuzz::expectRefusal({NativePrivacyPolicyError::corruptSettings});
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto first = decoded(input);
    std::string firstText;
    if (first) {
        firstText = Store::encode(*first);
        const auto second = decoded(firstText);
        fuzz::require(second == first, "the settings changed on a second read");
        fuzz::require(Store::encode(*second) == firstText, "encoding the settings again changed their bytes");
    }

    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    folder.write("data/privacy-settings.json", input);
    const Store store(folder.path() / "data" / "privacy-settings.json");
    std::optional<NativePrivacySettings> loaded;
    try {
        loaded = store.load();
    } catch (...) {
        fuzz::expectRefusal({NativePrivacyPolicyError::corruptSettings});
    }
    // The store refuses a file over its size limit before decoding it.
    fuzz::require(loaded == (size <= Store::maximumFileBytes ? first : std::nullopt),
                  "the store and the decoder read the file differently");
    if (!loaded) return 0;

    try {
        store.save(*loaded);
    } catch (...) {
        fuzz::expectRefusal({NativePrivacyPolicyError::invalidSettings}); // an encoded form over the limit
        return 0;
    }
    fuzz::require(folder.read("data/privacy-settings.json") == firstText, "saving wrote another form than encode");
    fuzz::require(store.load() == loaded, "the saved settings loaded back differently");
    return 0;
}
