// The local model contract file, read by its store on a scratch folder: anything refused is
// refused with `invalid` alone (the folder is safe and the file present); an accepted contract
// written back (by saveConfigured when it is unverified, as its file form otherwise) loads as
// the same contract and writes the same bytes again.
#include "FuzzSupport.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMContractStore.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace {

using tavrix::NativeStudioLocalLLMContractError;
using tavrix::NativeStudioLocalLLMServiceContract;
using Store = tavrix::NativeStudioLocalLLMContractStore;
namespace fuzz = tavrix::fuzz;

std::optional<NativeStudioLocalLLMServiceContract> loaded(const Store& store) {
    try {
        return store.load();
    } catch (...) {
        fuzz::expectRefusal({NativeStudioLocalLLMContractError::invalid});
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    const std::string file = "studio/" + std::string(Store::fileName);
    folder.write(file, std::string_view(reinterpret_cast<const char*>(data), size));
    Store store(folder.path() / file);
    const auto first = loaded(store);
    if (!first) return 0;

    const std::string firstText = first->encoded();
    if (first->status == tavrix::NativeStudioLocalLLMContractStatus::configured) {
        fuzz::require(store.saveConfigured(*first) == *first, "saving an unverified contract changed it");
        fuzz::require(folder.read(file) == firstText, "the store wrote another form than encoded()");
    } else {
        folder.write(file, firstText);
    }
    const auto second = loaded(store);
    fuzz::require(second == first, "the contract changed on a second read");
    fuzz::require(second->encoded() == firstText, "writing the contract again changed its bytes");
    return 0;
}
