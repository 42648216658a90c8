#pragma once
// A dictionary entry as the Studio reads it: the term, its five lenses (declarative,
// procedural, conditional, purpose-rationale, cognitive), where the definition comes from, the
// entry's review status and a digest. `sha256Hash` is the lower-case hex SHA-256 of
// term|declarative|procedural|conditional|purposeRationale|cognitive; `id` (a random UUID,
// written upper-case), `extractedAt`, `sourceContext` and `dictionaryStatus` are outside it, so
// particles of one entry made at different times share the digest.
//
// JSON form: the eleven field names as keys, `extractedAt` as seconds since
// 2001-01-01T00:00:00Z, `dictionaryStatus` left out when absent. A legacy particle file is a JSON
// array of such objects, every key but "dictionaryStatus" required.

#include "runtime/dictionary/AgentDictionaryDocuments.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/Uuid.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrix {

struct ConnotationParticle {
    ConnotationParticle() = default;
    // The fields the Studio's prompt context reads, the digest as given; the rest stay empty.
    ConnotationParticle(std::string termText, std::string declarativeText, std::string proceduralText,
                        std::string conditionalText, std::string cognitiveText, std::string digest)
        : term(std::move(termText)), declarative(std::move(declarativeText)), procedural(std::move(proceduralText)),
          conditional(std::move(conditionalText)), cognitive(std::move(cognitiveText)), sha256Hash(std::move(digest)) {}

    std::string term;
    std::string declarative;
    std::string procedural;
    std::string conditional;
    std::string cognitive;
    std::string sha256Hash;
    Uuid id;
    std::string purposeRationale;
    WallTime extractedAt;
    std::string sourceContext;
    std::optional<std::string> dictionaryStatus;

    // Every field but the digest, which is computed from them.
    [[nodiscard]] static ConnotationParticle make(Uuid id, std::string term, std::string declarative,
                                                  std::string procedural, std::string conditional,
                                                  std::string purposeRationale, std::string cognitive,
                                                  WallTime extractedAt, std::string sourceContext,
                                                  std::optional<std::string> dictionaryStatus);
    // A fresh particle (new id, made `now`) of a dictionary entry; its sources joined with "; ".
    [[nodiscard]] static ConnotationParticle of(const AgentDictionaryEntry& entry, WallTime now);
    [[nodiscard]] static std::string digest(std::string_view term, std::string_view declarative,
                                            std::string_view procedural, std::string_view conditional,
                                            std::string_view purposeRationale, std::string_view cognitive);

    [[nodiscard]] nlohmann::json toJSON() const;
    // JSONDecodingError for a missing key or a value of the wrong type.
    [[nodiscard]] static ConnotationParticle fromJSON(const nlohmann::json& value);
    // The particles of a legacy file; read and decoding errors pass on.
    [[nodiscard]] static std::vector<ConnotationParticle> readLegacyParticles(const std::filesystem::path& location);

    friend bool operator==(const ConnotationParticle&, const ConnotationParticle&) = default;
};

namespace ConnotationScan {

// What a prompt scan looks up, in order: the whole text trimmed of white space and line breaks,
// then every non-empty piece between characters that are not letters, marks or numbers (case
// and accents kept; a piece that repeats is listed again).
[[nodiscard]] std::vector<std::string> candidates(std::string_view text);

} // namespace ConnotationScan

} // namespace tavrix
