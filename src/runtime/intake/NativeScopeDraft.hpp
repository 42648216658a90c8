#pragma once
// The file-access scope draft of a task: allowed and denied relative paths under one
// root identifier, and optionally the exact read and write sets. It grants nothing
// (authority "none", no file input or output started). Only the records and their JSON
// form live here; the broker carries a draft in its requests and compares it by equality.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

struct NativeScopeFileAccess {
    static constexpr std::string_view schemaValue = "tavrix.native_scope_file_access.v1";

    std::string schema{schemaValue};
    std::vector<std::string> readSet;
    std::vector<std::string> writeSet;

    // Texts compare as canonically equivalent Unicode (NFC forms equal).
    bool operator==(const NativeScopeFileAccess& other) const;

    [[nodiscard]] nlohmann::json toJSON() const;
    // Fails with JSONDecodingError::dataCorrupted "schema: Unsupported file access schema"
    // or "readSet: Invalid file access paths" (also for a fault in the write set).
    [[nodiscard]] static NativeScopeFileAccess fromJSON(const nlohmann::json& json);
};

struct NativeScopeDraft {
    std::string status{"scope_draft_candidate"};
    std::string projectRoot;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    std::string authority{"none"};
    bool fileIOStarted = false;
    std::optional<NativeScopeFileAccess> fileAccess;

    // Field by field; texts compare as canonically equivalent Unicode.
    bool operator==(const NativeScopeDraft& other) const;

    // "fileAccess" is left out when absent; every other key is always written.
    [[nodiscard]] nlohmann::json toJSON() const;
    // Every key but "fileAccess" is required; "fileAccess" may be missing or null and is
    // checked by its own decoding. Nothing else is checked.
    [[nodiscard]] static NativeScopeDraft fromJSON(const nlohmann::json& json);
};

namespace NativeScopePath {
// The relative path rule of scope drafts: non-empty, no surrounding white space, no ":"
// in the first component, no empty, "." or ".." component, no backslash, none of
// "*?[]{}!", no scalar below U+0020.
[[nodiscard]] bool valid(std::string_view path);
} // namespace NativeScopePath

} // namespace tavrix
