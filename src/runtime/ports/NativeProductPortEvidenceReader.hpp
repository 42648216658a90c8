#pragma once
// Reads the product port registry that ships in the runtime bundle, "product-port-evidence.json"
// (schema "tavrix.product_port_evidence.v1"), into a projection: how many ports it lists, every
// function id once in numeric order, and a claim boundary saying the registry is source evidence
// only. Nothing is written, started or called.
//
// File: one UTF-8 JSON object of at most 262,144 bytes, nested at most PlatformJSON::maximumDepth
// deep: "schema" (exactly the schema id) and "ports" (1 to 64 objects of "function_ids" (1 to 16
// ids "F<1-2 digits>.<1-2 digits>", none repeated anywhere in the file), "status" (exactly
// "pass_source_port"), "sources", "tests", "invariants" (non-empty string arrays, entries not
// examined) and "claim_boundary" (a non-empty string)); other keys are ignored at both levels.
//
// The file is opened without following a final link and without blocking (a FIFO at the name
// never hangs the read); anything but a regular file is resourceMissing, like an absent one. Its
// size is checked by fstat before a byte is read, and at most the limit is ever read.
// Failures: resourceMissing (no location, nothing readable there), invalidRegistry (too large,
// not the shape above). No partial projection. Stateless; safe on any thread.

#include "runtime/foundation/Error.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeProductPortEvidenceFailure, resourceMissing, invalidRegistry)

struct NativeProductPortEvidenceProjection {
    std::string schema;
    std::string status;
    std::int64_t portCount = 0;
    std::vector<std::string> functionIDs;
    std::string claimBoundary;
    bool runtimeInvocationProven = false;
    bool providerEffectProven = false;
    bool humanOutcomeProven = false;

    friend bool operator==(const NativeProductPortEvidenceProjection&,
                           const NativeProductPortEvidenceProjection&) = default;
};

namespace NativeProductPortEvidenceReader {

using Failure = NativeProductPortEvidenceFailure;

inline constexpr std::string_view resourceName = "product-port-evidence.json";
inline constexpr std::string_view schema = "tavrix.product_port_evidence.v1";
inline constexpr std::string_view portStatus = "pass_source_port";
inline constexpr std::string_view loadedStatus = "source_ports_registry_loaded";
inline constexpr std::string_view claimBoundary =
    "Bundled registry is source evidence only; runtime invocation, provider effect, and human outcome remain unproven.";
inline constexpr std::size_t maximumBytes = 262'144;
inline constexpr std::size_t maximumPorts = 64;
inline constexpr std::size_t maximumFunctionIDsPerPort = 16;

// Throws Error<NativeProductPortEvidenceFailure>.
[[nodiscard]] NativeProductPortEvidenceProjection load(const std::optional<std::filesystem::path>& resourceURL);
// The same checks over bytes already in hand (steps after the read).
[[nodiscard]] NativeProductPortEvidenceProjection decode(std::string_view bytes);

// "F", one or two ASCII digits, ".", one or two ASCII digits, and nothing else.
[[nodiscard]] bool isFunctionID(std::string_view id) noexcept;
// Numeric order of function ids: F2.9 before F2.10, F9.3 before F10.1.
[[nodiscard]] bool precedes(std::string_view left, std::string_view right);

} // namespace NativeProductPortEvidenceReader
} // namespace tavrix
