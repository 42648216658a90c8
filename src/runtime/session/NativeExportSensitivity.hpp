#pragma once
// Decides whether one file's bytes may go into a manual transfer bundle: a limited,
// deterministic search for known secret markers (private-key headers, credential
// assignments, bearer authorization). It is not a proof of safety and says so. Every
// problem (too large, not UTF-8, binary control bytes, a rule that cannot compile)
// becomes an "uninspectable" assessment, so nothing unscanned can look exportable.

#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeExportSensitivityError, invalidAssessment)

namespace NativeExportSensitivity {

inline constexpr std::string_view policyVersion = "tavrix.export_sensitivity.v2";
inline constexpr std::size_t maximumBytes = 4194304;

enum class Status { detected, noKnownMarker, uninspectable };

[[nodiscard]] std::string_view rawValue(Status status);

struct Assessment {
    std::string policyVersion;
    Status status = Status::uninspectable;
    std::vector<std::string> reasonIDs; // ascending

    // True only under the current policy version with no known marker found.
    [[nodiscard]] bool canExport() const;
    // One line of Korean text for the person.
    [[nodiscard]] std::string reviewSummary() const;
    // {"policyVersion", "status", "reasonIDs"}.
    [[nodiscard]] nlohmann::json json() const;
    // Requires all three keys and a known status text; other keys are ignored.
    [[nodiscard]] static Assessment fromJSON(const nlohmann::json& value);

    friend bool operator==(const Assessment&, const Assessment&) = default;
};

[[nodiscard]] Assessment assess(ByteView bytes);

} // namespace NativeExportSensitivity
} // namespace tavrix
