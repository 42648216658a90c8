#pragma once
// The saved settings of one command-line provider of the Studio (codex, claude, gemini):
// the model the person declares for it, the folder the provider starts in, the time limit
// of one run and the authority mode. JSON form: one object keyed by the field names, absent
// optionals left out (never null), "workingDirectory" a file URL text ("file:///…"),
// "timeoutSeconds" an integer; the file form is compact with sorted keys and "/" unescaped.
// Reading ignores unknown keys and requires "schema", "provider", "timeoutSeconds" and
// "authorityMode". The rules a stored contract obeys are NativeStudioCLIServiceContractStore::validate.

#include "runtime/broker/NativeTaskExecutionRequest.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

struct NativeStudioCLIServiceContract {
    static constexpr std::string_view schemaValue = "tavrix.studio_cli_service.v1";

    std::string schema{schemaValue};
    NativeTaskExecutionProvider provider = NativeTaskExecutionProvider::codex;
    std::optional<std::string> declaredModel;
    // The URL's absolute string as given; the store checks that it is a file URL.
    std::optional<std::string> workingDirectory;
    std::int64_t timeoutSeconds = 0;
    NativeTaskExecutionAuthorityMode authorityMode = NativeTaskExecutionAuthorityMode::readOnly;

    // Fixed schema; checks nothing.
    [[nodiscard]] static NativeStudioCLIServiceContract make(NativeTaskExecutionProvider provider,
                                                             std::optional<std::string> declaredModel,
                                                             std::optional<std::string> workingDirectory,
                                                             std::int64_t timeoutSeconds,
                                                             NativeTaskExecutionAuthorityMode authorityMode);
    // What a provider without a saved file runs with: no model, no folder, 120 s, read only.
    [[nodiscard]] static NativeStudioCLIServiceContract defaultFor(NativeTaskExecutionProvider provider);

    [[nodiscard]] nlohmann::json toJSON() const;
    // The file form.
    [[nodiscard]] std::string encoded() const;
    // Nothing when a required key is missing or a value has the wrong type or raw value.
    [[nodiscard]] static std::optional<NativeStudioCLIServiceContract> fromJSON(const nlohmann::json& object);

    friend bool operator==(const NativeStudioCLIServiceContract&, const NativeStudioCLIServiceContract&) = default;
};

} // namespace tavrix
