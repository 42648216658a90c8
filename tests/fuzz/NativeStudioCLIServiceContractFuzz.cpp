// Command-line provider contract files, read by the three providers' stores on a scratch
// folder: anything refused is refused with `invalid` alone; at most one provider accepts a
// text (each file names its provider); an accepted contract saved back by its store loads as
// the same contract, and saving that writes the same bytes again.
#include "FuzzSupport.hpp"
#include "runtime/localmodel/NativeStudioCLIServiceContractStore.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace {

using tavrix::NativeStudioCLIServiceContract;
using tavrix::NativeStudioCLIServiceContractError;
using Store = tavrix::NativeStudioCLIServiceContractStore;
namespace fuzz = tavrix::fuzz;

std::optional<NativeStudioCLIServiceContract> loaded(const Store& store) {
    try {
        return store.load();
    } catch (...) {
        fuzz::expectRefusal({NativeStudioCLIServiceContractError::invalid});
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    int accepting = 0;
    for (const auto provider : tavrix::kNativeTaskExecutionProviderAllCases) {
        const std::string file = "studio/" + Store::fileName(provider);
        folder.write(file, input);
        Store store(provider, folder.path() / file);
        const auto first = loaded(store);
        if (!first) continue;
        ++accepting;
        fuzz::require(first->provider == provider, "a store accepted another provider's contract");

        (void)store.save(*first);
        const std::string firstText = folder.read(file);
        fuzz::require(firstText == first->encoded(), "the store wrote another form than encoded()");
        const auto second = loaded(store);
        fuzz::require(second == first, "the contract changed on a second read");
        (void)store.save(*second);
        fuzz::require(folder.read(file) == firstText, "saving the contract again changed its bytes");
    }
    fuzz::require(accepting <= 1, "more than one provider accepted the same text");
    return 0;
}
