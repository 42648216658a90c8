#pragma once
// The file and text pieces of the project responder call: confined, hash-checked file
// snapshots, the identity lines of a project's AGENTS.md, the representative profile (a small
// TOML subset), the identifier rule, the budgeted prompt and the structured answer reader.
// Stateless; nothing is written. Every refusal is a NativeProjectResponderApplicationError.
#include "runtime/foundation/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrix {

namespace NativeProjectResponderInputs {

// The largest file a snapshot reads; a larger one is refused, never cut.
inline constexpr std::uint64_t maximumFileBytes = 1048576;
inline constexpr std::size_t maximumPromptBytes = 32768;

struct FileSnapshot {
    Bytes data;
    std::string sha256;
    bool operator==(const FileSnapshot&) const = default;
};

struct Identity {
    std::string projectRoot;
    std::string representativeAgentOrSkill;
    std::string canonicalSOTPath;
    bool operator==(const Identity&) const = default;
};

struct Profile {
    std::string id;
    std::string projectID;
    std::string runtime;
    std::string canonicalSOTPath;
    std::vector<std::string> skills;
    std::vector<std::string> requiredOutputs;
    bool readOnly = false;
    bool clientFacing = false;
    std::vector<std::pair<std::string, std::string>> optionalReferencePaths;
    bool operator==(const Profile&) const = default;
};

struct Answer {
    std::string schema;
    std::string projectID;
    std::string representativeID;
    std::string bindingSHA256;
    std::string answer;
    bool operator==(const Answer&) const = default;
};

// The absolute path with "." and ".." removed; links are left as they are.
[[nodiscard]] std::filesystem::path standardizedPath(const std::filesystem::path& path);
// The standardized path after every link in it is resolved; the standardized path itself
// when it cannot be resolved (it does not exist).
[[nodiscard]] std::filesystem::path resolvedPath(const std::filesystem::path& path);

// Reads one regular, singly linked file of at most 1 MiB whose resolved path is a root or lies
// below one. The file is opened from "/" by descriptor without following any link, and the
// descriptor's status before and after the read must agree. unsafePath, unsafeFile,
// pathOutsideProject, fileChanged.
[[nodiscard]] FileSnapshot readSelected(const std::filesystem::path& file,
                                        const std::vector<std::filesystem::path>& roots);
[[nodiscard]] std::string digest(ByteView bytes);
[[nodiscard]] std::string digest(std::string_view text);

// invalidProfile when one of the three keys has no value.
[[nodiscard]] Identity parseIdentity(std::string_view text);
[[nodiscard]] std::string stripTOMLComment(std::string_view line);
[[nodiscard]] std::string parseTOMLString(std::string_view value);
[[nodiscard]] std::vector<std::string> parseTOMLStringArray(std::string_view value);
[[nodiscard]] Profile parseProfile(std::string_view text);
// The identifier when it matches ^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$ (ASCII); invalidProfile.
[[nodiscard]] std::string validID(std::string_view identifier);

// The longest prefix of at most `limit` bytes that is valid UTF-8 as a whole.
[[nodiscard]] std::string_view validUTF8Prefix(std::string_view bytes, std::int64_t limit);

// One context file shown in the prompt: its resolved path, its text, and the digest of the
// text when the caller already has it (computed when empty).
struct PromptContext {
    std::string path;
    std::string_view text; // valid UTF-8, owned by the caller
    std::string sha256;
};

// The prompt: instructions and answer shape, the binding and its digest, the profile, the
// context excerpts within their budget, then the question. invalidSelection when it cannot fit
// in 32768 bytes; the binding writer's errors pass through.
[[nodiscard]] std::string makePrompt(const nlohmann::json& binding, const std::string& bindingHash,
                                     const std::string& question, const std::string& config,
                                     const std::vector<PromptContext>& contexts);

// The provider's standard output as the answer document: one JSON object of exactly the five
// string members, nothing around it but white space, no repeated name. invalidStructuredAnswer.
[[nodiscard]] Answer parseAnswer(std::string_view bytes);

} // namespace NativeProjectResponderInputs

} // namespace tavrix
