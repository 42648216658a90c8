#pragma once
// The values the tool lifecycle tests share: the panel's "normalize_text" tool spec and the
// revision preview its first approved proposal gives.

#include "runtime/tools/NativeToolLifecycleRecords.hpp"
#include "runtime/tools/NativeToolLifecycleRuntime.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tavrix::test {

inline NativeToolLifecycleSpec panelSpec(std::int64_t revision = 1, std::string toolID = "normalize_text",
                                         std::vector<std::string> inputFields = {"text"},
                                         std::vector<std::string> outputFields = {"normalized"}) {
    return NativeToolLifecycleSpec::make(std::move(toolID), revision, "bounded text normalization", "transform",
                                         std::move(inputFields), std::move(outputFields), 1);
}

// The preview of `spec`'s next revision, approved through an input-contract proposal.
inline NativeToolLifecycleRevision approvedRevision(const NativeToolLifecycleSpec& spec = panelSpec()) {
    const std::string token = spec.toolID + "-r" + std::to_string(spec.revision + 1) + "-input-contract";
    return NativeToolLifecycleRuntime::applyImprovement(
        spec,
        NativeToolLifecycleProposal::make(token, spec.toolID, "clarify_input_contract", "observed_non_success_receipt"),
        token);
}

} // namespace tavrix::test
