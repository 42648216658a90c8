/*
 * Finds dictionary entries that a text defines in a disallowed way. The text is searched line by
 * line: a line that asks, denies or instructs is passed over, and any other must begin with one of
 * an entry's handles, then a defining marker, then the definition. That definition and the entry's
 * disallowed meanings are reduced to the same normal form before they are compared, so case,
 * spacing and punctuation do not matter. No state is kept between calls apart from the compiled
 * patterns.
 */
#include "runtime/dictionary/DefinitionConflicts.hpp"

#include "runtime/dictionary/DictionaryText.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <algorithm>
#include <array>

namespace tavrix::AgentDictionary {

namespace {

using dictionarytext::dropCharacters;
using dictionarytext::lowerScalars;
using dictionarytext::startsWith;

// The first match wins, so a marker must stand before any shorter one it begins with: with "is"
// ahead of "is defined as", the words "defined as" would stay in the definition. The markers are
// compared with lowered text and so must be lower case.
constexpr std::array<std::u32string_view, 10> copulaMarkers = {
    U"is defined as", U"의 뜻은", U"means", U"이란", U"는", U"은", U"란", U"is", U"=", U":"};

// The result is a view into the caller's text, which must outlive it.
std::u32string_view trimmed(std::u32string_view text, bool (*trimmable)(char32_t)) {
    while (!text.empty() && trimmable(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && trimmable(text.back()))
        text.remove_suffix(1);
    return text;
}

bool isSpaceNotBreak(char32_t c) noexcept { return c == U'\t' || unicode::generalCategory(c) == "Zs"; }

// Where the text breaks into lines for the search: every break character on its own, so a
// CR LF pair leaves an empty line between its halves.
bool isSearchLineBreak(char32_t c) noexcept {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

} // namespace

// Lowers and trims the text, drops one closing copula, then keeps only characters that begin with
// a letter or number: "Chat Bot" gives "chatbot" and "도구이다" gives "도구". Text made only of
// punctuation gives an empty string, which callers must handle.
std::string definitionNormalized(std::string_view text) {
    std::u32string scalars = lowerScalars(dictionarytext::compatibilityScalars(text));
    std::u32string_view form = trimmed(scalars, unicode::isWhiteSpaceOrNewline);
    if (form.ends_with(U"입니다")) {
        // Counts scalars, not bytes: three here, two for the shorter ending.
        form.remove_suffix(3);
    } else if (form.ends_with(U"이다")) {
        form.remove_suffix(2);
    }
    std::u32string kept;
    dictionarytext::forEachCharacter(form, [&](std::u32string_view character) {
        if (unicode::isLetterOrNumber(character.front())) kept.append(character);
    });
    return unicode::encode(kept);
}

// The English stems must stand as whole words, so "notable" does not count as "not". The Korean
// ones match anywhere, since endings attach directly to them. The patterns are lower case and rely
// on the lowering done before the match.
bool isNonassertiveDefinition(std::string_view line) {
    static const Regex englishStems(
        "\\b(?:not|never|isn't|isn\u2019t|doesn't|doesn\u2019t|do not|define|explain|tell me|write)\\b");
    static const Regex koreanStems("(?:아니다|아닌|아니며|않|뜻하지|정의해|설명해|알려|작성해|말해)");
    const std::string lowered = unicode::encode(lowerScalars(dictionarytext::compatibilityScalars(line)));
    return lowered.find('?') != std::string::npos || lowered.find("\uFF1F") != std::string::npos ||
           englishStems.matches(lowered) || koreanStems.matches(lowered);
}

// With the handle "Agent" and the disallowed meaning "chat bot", the line "Agent is a chat bot."
// leaves "is a chat bot." after the handle and "a chat bot." after the marker. Its form "achatbot"
// contains "chatbot", so the entry is listed.
std::vector<AgentDictionaryEntry> definitionConflicts(const std::vector<AgentDictionaryEntry>& canonicalEntries,
                                                      bool semanticDriftDetectionActive, std::string_view text) {
    std::vector<AgentDictionaryEntry> conflicts;
    if (!semanticDriftDetectionActive) return conflicts;
    const auto decoded = unicode::decode(text);
    if (!decoded) return conflicts;

    // Handles by length, longest first (stable), lowered once per entry for this call.
    struct Handle {
        std::u32string written;
        std::u32string lowered;
        // Matching uses the lowered form but the cut is made in the line as written. Lowering can
        // change the number of scalars, so the length is counted in characters of the written
        // handle.
        std::size_t characters = 0;
    };
    std::vector<std::vector<Handle>> handlesByEntry;
    handlesByEntry.reserve(canonicalEntries.size());
    for (const auto& entry : canonicalEntries) {
        std::vector<Handle> handles;
        for (const auto handle : entry.handles()) {
            auto written = unicode::decode(handle).value_or(std::u32string());
            Handle made{written, lowerScalars(written), dictionarytext::characterCount(written)};
            handles.push_back(std::move(made));
        }
        // With handles "agent" and "agent store", the longer must be tried first, or "store" would
        // be left where the marker is expected.
        std::stable_sort(handles.begin(), handles.end(),
                         [](const Handle& a, const Handle& b) { return a.characters > b.characters; });
        handlesByEntry.push_back(std::move(handles));
    }

    const std::u32string_view all(*decoded);
    std::size_t start = 0;
    // The bound includes the end, so a text ending in a break yields one last empty line, which is
    // skipped; `start` then passes the size and the loop ends.
    while (start <= all.size()) {
        std::size_t end = start;
        while (end < all.size() && !isSearchLineBreak(all[end]))
            ++end;
        const std::u32string_view line = trimmed(all.substr(start, end - start), unicode::isWhiteSpaceOrNewline);
        start = end + 1;
        if (line.empty() || isNonassertiveDefinition(unicode::encode(line))) continue;
        const std::u32string loweredLine = lowerScalars(line);

        for (std::size_t index = 0; index < canonicalEntries.size(); ++index) {
            const auto& entry = canonicalEntries[index];
            const auto& handles = handlesByEntry[index];
            const auto handle = std::find_if(handles.begin(), handles.end(),
                                             [&](const Handle& h) { return startsWith(loweredLine, h.lowered); });
            // Only the longest matching handle is tried; if no marker follows it, the entry is
            // passed over for this line.
            if (handle == handles.end()) continue;
            const std::u32string_view rest = trimmed(dropCharacters(line, handle->characters), isSpaceNotBreak);
            const std::u32string loweredRest = lowerScalars(rest);
            const auto marker = std::find_if(copulaMarkers.begin(), copulaMarkers.end(),
                                             [&](std::u32string_view m) { return startsWith(loweredRest, m); });
            if (marker == copulaMarkers.end()) continue;
            const std::u32string_view definition =
                trimmed(dropCharacters(rest, dictionarytext::characterCount(*marker)), unicode::isWhiteSpaceOrNewline);
            const std::string definitionForm = definitionNormalized(unicode::encode(definition));
            if (definitionForm.empty()) continue;
            for (const auto& meaning : entry.disallowedMeanings) {
                const std::string meaningForm = definitionNormalized(meaning);
                // An empty form would be found in every definition, so such a meaning is skipped.
                if (meaningForm.empty() || definitionForm.find(meaningForm) == std::string::npos) continue;
                // An entry in conflict on several lines is listed once, at the place of its first
                // conflict.
                const bool listed = std::any_of(conflicts.begin(), conflicts.end(),
                                                [&](const AgentDictionaryEntry& e) { return e.id == entry.id; });
                if (!listed) conflicts.push_back(entry);
                break;
            }
        }
    }
    return conflicts;
}

} // namespace tavrix::AgentDictionary
