/*
 * Builds particles from dictionary entries or from JSON, writes them back as JSON, and cuts a
 * prompt into the strings to look up. A particle made from an entry goes through one factory that
 * computes its digest, while a particle read from JSON keeps the digest it was stored with.
 * Reading a legacy file decodes its elements one by one through the same decoder as a single
 * object. The prompt scan is separate from all this: it shares no state with the particles and
 * works on byte positions in the text.
 */
#include "runtime/dictionary/ConnotationParticle.hpp"

#include "runtime/dictionary/AgentDictionaryLedgerFile.hpp"
#include "runtime/dictionary/DictionaryText.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/StrictJSONFields.hpp"

namespace tavrix {

// Five pieces are each followed by a bar and the cognitive text closes the string without one, so
// empty lenses still leave their bars: term "a", declarative "b" and cognitive "c" hash
// "a|b||||c". Changing the order or the separator changes every digest and breaks equality with
// particles stored earlier.
std::string ConnotationParticle::digest(std::string_view term, std::string_view declarative,
                                        std::string_view procedural, std::string_view conditional,
                                        std::string_view purposeRationale, std::string_view cognitive) {
    std::string joined;
    // The 5 is for the separators, so the string is built in one allocation.
    joined.reserve(term.size() + declarative.size() + procedural.size() + conditional.size() + purposeRationale.size() +
                   cognitive.size() + 5);
    for (const std::string_view piece : {term, declarative, procedural, conditional, purposeRationale}) {
        joined.append(piece);
        joined.push_back('|');
    }
    joined.append(cognitive);
    return sha256Hex(joined);
}

ConnotationParticle ConnotationParticle::make(Uuid id, std::string term, std::string declarative,
                                              std::string procedural, std::string conditional,
                                              std::string purposeRationale, std::string cognitive, WallTime extractedAt,
                                              std::string sourceContext, std::optional<std::string> dictionaryStatus) {
    ConnotationParticle particle;
    // Hashed first, because the moves below leave the parameters in an unspecified state.
    particle.sha256Hash = digest(term, declarative, procedural, conditional, purposeRationale, cognitive);
    particle.id = id;
    particle.term = std::move(term);
    particle.declarative = std::move(declarative);
    particle.procedural = std::move(procedural);
    particle.conditional = std::move(conditional);
    particle.purposeRationale = std::move(purposeRationale);
    particle.cognitive = std::move(cognitive);
    particle.extractedAt = extractedAt;
    particle.sourceContext = std::move(sourceContext);
    particle.dictionaryStatus = std::move(dictionaryStatus);
    return particle;
}

// Sources "a" and "b" become "a; b"; an entry with no sources gives an empty context.
ConnotationParticle ConnotationParticle::of(const AgentDictionaryEntry& entry, WallTime now) {
    std::string sources;
    for (std::size_t index = 0; index < entry.sources.size(); ++index) {
        if (index > 0) sources += "; ";
        sources += entry.sources[index];
    }
    // The entry's meaning fills the declarative lens, its procedure and condition the next two.
    // Most parameters are strings, so the compiler would not notice two of them swapped.
    return make(Uuid::random(), entry.term, entry.meaning, entry.procedure, entry.condition, entry.purposeRationale,
                entry.cognitive, now, std::move(sources), entry.status);
}

nlohmann::json ConnotationParticle::toJSON() const {
    nlohmann::json object{
        {"id", id.uppercaseString()},     {"term", term},
        {"declarative", declarative},     {"procedural", procedural},
        {"conditional", conditional},     {"purposeRationale", purposeRationale},
        {"cognitive", cognitive},         {"extractedAt", StrictJSONFields::referenceDateValue(extractedAt)},
        {"sourceContext", sourceContext}, {"sha256Hash", sha256Hash}};
    if (dictionaryStatus) object["dictionaryStatus"] = *dictionaryStatus;
    return object;
}

// Decoding stops at the first field that fails. The digest is copied, not computed again from the
// lenses.
ConnotationParticle ConnotationParticle::fromJSON(const nlohmann::json& value) {
    const auto& object = JSONDecoding::object(value);
    using JSONDecoding::requiredString;
    const auto uuid = Uuid::parse(requiredString(object, "id"));
    // The call must not return, since the optional is dereferenced below without another check;
    // the same holds for the date.
    if (!uuid) JSONDecoding::corrupted("id", "Attempted to decode UUID from invalid UUID string.");
    const auto date = StrictJSONFields::referenceDate(
        JSONDecoding::number(JSONDecoding::required(object, "extractedAt"), "extractedAt"));
    if (!date) JSONDecoding::corrupted("extractedAt", "Date out of range");
    ConnotationParticle particle;
    particle.id = *uuid;
    particle.term = requiredString(object, "term");
    particle.declarative = requiredString(object, "declarative");
    particle.procedural = requiredString(object, "procedural");
    particle.conditional = requiredString(object, "conditional");
    particle.purposeRationale = requiredString(object, "purposeRationale");
    particle.cognitive = requiredString(object, "cognitive");
    particle.extractedAt = *date;
    particle.sourceContext = requiredString(object, "sourceContext");
    particle.sha256Hash = requiredString(object, "sha256Hash");
    particle.dictionaryStatus = JSONDecoding::optionalString(object, "dictionaryStatus");
    return particle;
}

// One element that fails to decode fails the whole read, so no partial list is returned. An empty
// array gives an empty list.
std::vector<ConnotationParticle> ConnotationParticle::readLegacyParticles(const std::filesystem::path& location) {
    const auto value = nlohmann::json::parse(AgentDictionaryLedgerFile::readWholeFile(location));
    if (!value.is_array()) JSONDecoding::corrupted("", "Expected an array of particles");
    std::vector<ConnotationParticle> particles;
    particles.reserve(value.size());
    for (const auto& element : value)
        particles.push_back(fromJSON(element));
    return particles;
}

namespace ConnotationScan {

// The result has at least one element, even for an empty text. "Foo-bar" gives "Foo-bar", "Foo",
// "bar", and a single word such as "Foo" is listed twice, as the whole text and as its only piece.
std::vector<std::string> candidates(std::string_view text) {
    std::vector<std::string> found;
    // Text that is not valid UTF-8 is looked up only as a whole; the walk below relies on
    // well-formed sequences to step from scalar to scalar.
    if (!unicode::isValidUtf8(text)) {
        found.push_back(unicode::trimWhiteSpaceAndNewlines(text));
        return found;
    }
    found.emplace_back(dictionarytext::trimmedText(text));
    // Pieces are cut from the text itself between scalars outside L, M and N.
    std::size_t start = 0;
    // The current piece begins at byte `start` and `index` is the scalar being looked at. In "a-b"
    // the hyphen at 1 closes the piece from 0 to 1 and moves `start` to 2.
    std::size_t index = 0;
    while (index < text.size()) {
        const auto byte = static_cast<unsigned char>(text[index]);
        std::size_t length = 1;
        bool word = false;
        if (byte < 0x80) {
            // In ASCII the letters and digits are the only scalars of L, M and N.
            word = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
        } else {
            char32_t scalar = 0;
            length = dictionarytext::scalarAt(text, index, scalar);
            word = dictionarytext::isWordScalar(scalar);
        }
        if (!word) {
            // In a run of separators both positions are equal, so no empty piece is added.
            if (index > start) found.emplace_back(text.substr(start, index - start));
            // Skips the separator's full byte length, so the next piece never begins inside a
            // multi-byte sequence.
            start = index + length;
        }
        index += length;
    }
    // A piece that reaches the end of the text has no separator to close it.
    if (text.size() > start) found.emplace_back(text.substr(start));
    return found;
}

} // namespace ConnotationScan

} // namespace tavrix
