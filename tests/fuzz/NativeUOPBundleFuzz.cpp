// The provenance bundle reader on a scratch folder: the whole ledger verification refuses only
// with the provenance runtime's own failures or a JSON reading or decoding error, and a bundle it
// accepts, written back in the canonical bundle form, verifies as the same bundle, whose
// canonical form is then the same bytes.
#include "FuzzSupport.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/StrictJSONReader.hpp"
#include "runtime/provenance/NativeUOPCanonical.hpp"
#include "runtime/provenance/NativeUnifiedObservableProvenanceRuntime.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace {

namespace fuzz = tavrix::fuzz;
using tavrix::Error;
using tavrix::NativeUOPBundle;
using Failure = tavrix::NativeUnifiedObservableProvenanceError;
using Runtime = tavrix::NativeUnifiedObservableProvenanceRuntime;

std::optional<NativeUOPBundle> attempt(const Runtime& runtime) {
    try {
        return runtime.verify();
    } catch (const Error<tavrix::StrictJSONReaderError>&) {
    } catch (const Error<tavrix::JSONDecodingError>&) {
    } catch (...) {
        fuzz::expectRefusal<Failure>({Failure::integrityFailure, Failure::lifecycleViolation,
                                      Failure::unknownSafeHandle, Failure::invalidRequest, Failure::ledgerTooLarge});
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    const std::string bundle(Runtime::bundleFileName);
    folder.write(bundle, std::string_view(reinterpret_cast<const char*>(data), size));
    const Runtime runtime(folder.path());
    const auto first = attempt(runtime);
    if (!first) return 0;
    const std::string text = tavrix::NativeUOPCanonical::bundleBytes(*first);
    folder.write(bundle, text);
    const auto second = runtime.verify();
    fuzz::require(second == *first, "a written-back bundle verifies differently");
    fuzz::require(tavrix::NativeUOPCanonical::bundleBytes(second) == text,
                  "writing the bundle again changed its bytes");
    return 0;
}
