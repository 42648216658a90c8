#pragma once
// Pieces shared by the source files of the evidence and task operating runtime.

#include "evidence/NativeEvidenceTaskOperatingRuntime.hpp"
#include "foundation/UniqueFd.hpp"

#include <string_view>

namespace tavrix {

struct NativeEvidenceTaskOperatingRuntime::OpenedRoot {
    UniqueFd fd;
};

namespace evidence_detail {

// 1 to 128 characters of "^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$".
[[nodiscard]] bool isIdentifier(std::string_view text) noexcept;
// "^evidence-[a-f0-9]{24}$".
[[nodiscard]] bool isEvidenceHandle(std::string_view text) noexcept;
// Valid UTF-8 of `minimum` to `maximum` grapheme clusters.
[[nodiscard]] bool hasCharacters(std::string_view text, std::size_t minimum, std::size_t maximum);
// True when the text holds a character the ledger reader splits lines at and the canonical
// encoding leaves raw: U+0085, U+2028 or U+2029.
[[nodiscard]] bool holdsRawLineBreak(std::string_view text) noexcept;
// The first 24 characters of a digest.
[[nodiscard]] inline std::string prefix24(const std::string& digest) { return digest.substr(0, 24); }

[[nodiscard]] bool isTerminalState(std::string_view state) noexcept;

} // namespace evidence_detail
} // namespace tavrix
