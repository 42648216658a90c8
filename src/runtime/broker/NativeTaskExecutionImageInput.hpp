#pragma once
// One PNG picture attached to a Codex task, named by its file and the SHA-256 digest
// that the person's approval covers, and the check the broker makes at every start:
// the file on disk must be, at that moment, exactly an acceptable PNG (33 bytes to
// 20 MiB, 1 to 4096 pixels each way, a real PNG to the decoder) with exactly that
// digest, strictly inside the working directory after links are resolved, and not a
// symbolic link itself. Every failure is the broker's invalidRequest. Reads the file
// once, relative to the opened working directory without following links; writes nothing.

#include "runtime/broker/NativeTaskExecutionBrokerError.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tavrix {

struct NativeTaskExecutionImageInput {
    std::filesystem::path fileURL; // absolute path; stored in JSON as a file URL
    std::string sha256;

    bool operator==(const NativeTaskExecutionImageInput&) const = default;

    // {"fileURL": "file:///…", "sha256": "…"}; both keys required.
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeTaskExecutionImageInput fromJSON(const nlohmann::json& json);
};

namespace NativeTaskExecutionImageInputValidator {

// Throws Error<NativeTaskExecutionBrokerError>{invalidRequest} for every failure.
void validate(const NativeTaskExecutionImageInput& input, const std::optional<std::filesystem::path>& workingDirectory);

} // namespace NativeTaskExecutionImageInputValidator

} // namespace tavrix
