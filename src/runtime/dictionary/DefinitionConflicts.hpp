#pragma once
// The semantic-drift guard over free definition texts: finds the lines that assert what a
// canonical term means ("agent is ...", "에이전트는 ...입니다.") and reports the canonical entries
// whose asserted definition contains one of the meanings they forbid. Questions, negations and
// requests are not assertions and are skipped. Reads only what it is given; nothing is cached.

#include "runtime/dictionary/AgentDictionaryDocuments.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tavrix::AgentDictionary {

// The conflicting canonical entries, each once, in the order first found; nothing when the
// drift flag is off. Ledger candidates are never consulted.
[[nodiscard]] std::vector<AgentDictionaryEntry>
definitionConflicts(const std::vector<AgentDictionaryEntry>& canonicalEntries, bool semanticDriftDetectionActive,
                    std::string_view text);
// True for a line that asks, negates or requests rather than asserts.
[[nodiscard]] bool isNonassertiveDefinition(std::string_view line);
// The compared form of a definition: NFKC, lower case, trimmed, without one closing "입니다" or
// "이다", keeping only the characters whose first scalar is alphabetic or numeric.
[[nodiscard]] std::string definitionNormalized(std::string_view text);

} // namespace tavrix::AgentDictionary
