/*
 * Turns typed text into a command of four trimmed fields, or finds that it is an ordinary prompt.
 * The prefix test alone decides between the two; after it, each broken rule throws the same error
 * through leanIRMCIICommandInvalid(). The private constructor is called only at the end of
 * parse(), so a command it returns has a known mode and fields within their byte limits.
 */
#include "runtime/strategy/NativeLeanIRMCIICommand.hpp"

#include "runtime/foundation/Unicode.hpp"

#include <array>
#include <vector>

namespace tavrix {

namespace {

[[noreturn]] void leanIRMCIICommandInvalid() { fail(NativeLeanIRMCIIError::invalidCommand); }

// Words of valid UTF-8 text split at White_Space scalars (line breaks included), empties dropped.
std::vector<std::string> words(std::string_view text) {
    const auto scalars = unicode::decode(text);
    if (!scalars) leanIRMCIICommandInvalid();
    std::vector<std::string> out;
    std::u32string word;
    for (const char32_t scalar : *scalars) {
        if (unicode::isWhiteSpace(scalar)) {
            if (!word.empty()) out.push_back(unicode::encode(word));
            // Clearing after each space means that a run of spaces yields no empty word.
            word.clear();
        } else {
            word.push_back(scalar);
        }
    }
    if (!word.empty()) out.push_back(unicode::encode(word));
    return out;
}

} // namespace

NativeLeanIRMCIICommand::NativeLeanIRMCIICommand(std::string mode, std::string audience, std::string purpose,
                                                 std::string material)
    : mode_(std::move(mode)), audience_(std::move(audience)), purpose_(std::move(purpose)),
      material_(std::move(material)) {}

std::optional<NativeLeanIRMCIICommand> NativeLeanIRMCIICommand::parse(std::string_view text) {
    const std::string trimmed = unicode::trimWhiteSpaceAndNewlines(text);
    // The added space keeps "/lean-ir-mciix" an ordinary prompt. The bare prefix counts as a
    // command and then fails for want of fields.
    const std::string spaced = std::string(prefix) + " ";
    if (trimmed != prefix && !trimmed.starts_with(spaced)) {
        return std::nullopt;
    }
    // Text that is not UTF-8 cannot be read as fields; it started like a command, so it is malformed.
    if (!unicode::isValidUtf8(trimmed)) leanIRMCIICommandInvalid();

    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Cuts at the first three bars only: "a | b | c | d | e" gives "a", "b", "c" and "d | e". The
    // bar is ASCII, so a cut cannot split a multi-byte UTF-8 character.
    while (pieces.size() < 3) {
        const std::size_t bar = trimmed.find('|', start);
        if (bar == std::string::npos) break;
        pieces.push_back(unicode::trimWhiteSpaceAndNewlines(std::string_view(trimmed).substr(start, bar - start)));
        start = bar + 1;
    }
    pieces.push_back(unicode::trimWhiteSpaceAndNewlines(std::string_view(trimmed).substr(start)));
    // Fewer than three bars leave fewer than four pieces.
    if (pieces.size() != 4) leanIRMCIICommandInvalid();

    static constexpr std::array<std::string_view, 3> modes{"analysis", "pitch_outline", "slide_spec"};
    const std::vector<std::string> head = words(pieces[0]);
    // Exactly two words: "/lean-ir-mcii analysis fast" has three and is refused.
    if (head.size() != 2 || head[0] != prefix) leanIRMCIICommandInvalid();
    bool knownMode = false;
    for (const std::string_view mode : modes)
        knownMode = knownMode || head[1] == mode;
    if (!knownMode) leanIRMCIICommandInvalid();

    const std::string& audience = pieces[1];
    const std::string& purpose = pieces[2];
    const std::string& material = pieces[3];
    // Limits count bytes after trimming, not characters. A Hangul syllable takes three bytes in
    // UTF-8, so a 200-byte phrase holds 66 of them.
    if (audience.empty() || purpose.empty() || material.empty() || audience.size() > maximumPhraseBytes ||
        purpose.size() > maximumPhraseBytes || material.size() > maximumMaterialBytes) {
        leanIRMCIICommandInvalid();
    }
    return NativeLeanIRMCIICommand(head[1], audience, purpose, material);
}

} // namespace tavrix
