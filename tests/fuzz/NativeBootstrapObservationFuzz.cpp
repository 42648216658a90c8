// The bootstrap observation file, read by its store on a scratch folder: a text is refused
// only as the store says (not JSON or not an observation, a bad date, a record claiming more
// than configuration, an empty or oversized file); an accepted observation saved back loads
// as the same observation, and saving that writes the same bytes again.
#include "FuzzSupport.hpp"
#include "runtime/bootstrap/NativeBootstrapObservationStore.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace {

using tavrix::NativeBootstrapObservation;
using tavrix::NativeBootstrapObservationDecodingError;
using tavrix::NativeBootstrapObservationStore;
using tavrix::NativeBootstrapObservationStoreFailure;
namespace fuzz = tavrix::fuzz;

std::optional<NativeBootstrapObservation> loaded(const NativeBootstrapObservationStore& store, std::size_t size) {
    try {
        const auto observation = store.load();
        fuzz::require(observation.has_value(), "a present observation file reads as none");
        return observation;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    } catch (const tavrix::Error<NativeBootstrapObservationDecodingError>&) {
        return std::nullopt;
    } catch (const tavrix::Error<NativeBootstrapObservationStoreFailure>& error) {
        if (error.code() == NativeBootstrapObservationStoreFailure::unsafeFilesystem) {
            fuzz::require(size == 0 || size > NativeBootstrapObservationStore::maximumBytes,
                          "a file of acceptable size was called unsafe");
            return std::nullopt;
        }
        fuzz::expectRefusal({NativeBootstrapObservationStoreFailure::invalidObservation});
        return std::nullopt;
    } catch (...) {
        fuzz::expectRefusal({NativeBootstrapObservationStoreFailure::invalidObservation});
        return std::nullopt;
    }
}

// False when the observation's file form would pass the size limit.
bool saved(const NativeBootstrapObservationStore& store, const NativeBootstrapObservation& observation) {
    try {
        store.save(observation);
        return true;
    } catch (...) {
        fuzz::expectRefusal({NativeBootstrapObservationStoreFailure::invalidObservation});
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    const std::string file = "observations/" + std::string(NativeBootstrapObservationStore::fileName);
    folder.write(file, std::string_view(reinterpret_cast<const char*>(data), size));
    const NativeBootstrapObservationStore store(folder.path() / "observations");
    const auto first = loaded(store, size);
    if (!first || !saved(store, *first)) return 0;

    const std::string firstText = folder.read(file);
    const auto second = loaded(store, firstText.size());
    fuzz::require(second == first, "the observation changed on a second read");
    fuzz::require(saved(store, *second), "a saved observation cannot be saved again");
    fuzz::require(folder.read(file) == firstText, "saving the observation again changed its bytes");
    return 0;
}
