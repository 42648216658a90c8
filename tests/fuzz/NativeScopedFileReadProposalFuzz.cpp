// A local model's read proposal (the arguments text of a "tavrix_read_selected_file" call):
//  - the decoder refuses only with denied, or with the strict JSON reader's own errors;
//  - an accepted path, written back as {"relative_path": path} in canonical form, decodes to
//    the same path (parse -> write -> parse), and that writing is stable (write -> write).
#include "FuzzSupport.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/scopedfile/NativeScopedFileReadRuntime.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace {

using namespace tavrix;

std::optional<std::string> decode(std::string arguments) {
    const NativeStudioToolCall call{"call-1", std::string(NativeScopedFileReadRuntime::readToolName),
                                    std::move(arguments)};
    try {
        return NativeScopedFileReadRuntime::proposedRelativePath(call);
    } catch (const Error<NativeScopedFileReadError>&) {
        fuzz::expectRefusal({NativeScopedFileReadError::denied});
    } catch (const Error<NativeJSONSettingError>&) {
        fuzz::expectRefusal({NativeJSONSettingError::invalid});
    } catch (const Error<NativeHandoffJSONInvalid>&) {
        fuzz::expectRefusal({NativeHandoffJSONInvalid::json, NativeHandoffJSONInvalid::unsupportedNumber});
    } catch (const nlohmann::json::exception&) {
        // The platform reader's own parse error, after the strict checks.
    } catch (...) {
        fuzz::expectRefusal<NativeScopedFileReadError>({});
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = decode(std::string(reinterpret_cast<const char*>(data), size));
    if (!path) return 0;
    const std::string written = NativeHandoffJSON::render(nlohmann::json{{"relative_path", *path}});
    if (written.size() > NativeScopedFileReadRuntime::maximumProposalArgumentBytes) return 0;
    const auto again = decode(written);
    fuzz::require(again == path, "a written proposal decodes to another path");
    fuzz::require(NativeHandoffJSON::render(nlohmann::json{{"relative_path", *again}}) == written,
                  "writing a decoded proposal is not stable");
    return 0;
}
