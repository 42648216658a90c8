#pragma once
// The digest-bound promise of one approval: a broker request bound into its ids,
// provider, input digest, standardized working directory, limits, model, authority
// mode, the digest of the exact argument vector and the stated image digest, all sealed
// under `scopeDigest`. Computed only by bind() (deterministic: no clock, randomness or
// file access) or read back from a stored grant; compared with a freshly bound scope by ==.
//
// Digests are SHA-256 in lower-case hex over the platform writer's compact JSON with
// sorted keys and "/" unescaped; absent members are left out of the digest text.
// JSON form: the field names as keys, absent optionals omitted (never null).

#include "runtime/broker/NativeTaskExecutionRequest.hpp"
#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeTaskExecutionApprovalScopeError, invalidRequest)

struct NativeTaskExecutionApprovalScope {
    static constexpr std::string_view schemaValue = "tavrix.task_execution_approval_scope.v2";
    static constexpr std::size_t maximumPromptBytes = 32768;

    std::string schema;
    std::string taskID;
    std::string correlationID;
    std::string idempotencyKey;
    NativeTaskExecutionProvider provider = NativeTaskExecutionProvider::codex;
    std::string inputSHA256;
    std::optional<std::string> workingDirectory;
    std::int64_t timeoutSeconds = 0;
    std::int64_t stdoutLimitBytes = 0;
    std::int64_t stderrLimitBytes = 0;
    std::optional<std::string> declaredModel;
    std::optional<NativeTaskExecutionAuthorityMode> authorityMode;
    std::string scopeDigest;
    std::optional<std::string> argvSHA256;
    std::optional<std::string> imageSHA256;

    // Throws NativeTaskExecutionBrokerError::fileScopeEnforcementUnsupported for a request
    // with a file scope, else NativeTaskExecutionApprovalScopeError::invalidRequest for an
    // empty id or prompt or a prompt over 32,768 UTF-8 bytes.
    [[nodiscard]] static NativeTaskExecutionApprovalScope bind(const NativeTaskExecutionRequest& request);

    // True when the SHA-256 of `text` in UTF-8 is exactly `inputSHA256`.
    [[nodiscard]] bool matchesTextInput(std::string_view text) const;

    bool operator==(const NativeTaskExecutionApprovalScope&) const = default;

    [[nodiscard]] nlohmann::json toJSON() const;
    // Neither the schema text nor the digest is checked; unknown keys are ignored.
    [[nodiscard]] static NativeTaskExecutionApprovalScope fromJSON(const nlohmann::json& json);
};

// The standardized form of an absolute path: empty and "." components dropped, ".."
// resolved by text, no trailing "/"; symbolic links are not resolved.
[[nodiscard]] std::string standardizedPath(const std::filesystem::path& path);

} // namespace tavrix
