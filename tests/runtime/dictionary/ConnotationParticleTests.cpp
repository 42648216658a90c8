// Connotation particles: the digest, filling from an entry, the JSON and legacy forms, and the
// prompt scan's candidate list.
#include "runtime/dictionary/ConnotationParticle.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "support/TestSandbox.hpp"
#include "support/dictionary/DictionaryFixtures.hpp"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

// The digest covers the term and the five lenses joined by "|", nothing else.
TEST(ConnotationParticle, Digest) {
    const auto now = std::chrono::system_clock::now();
    const auto a = ConnotationParticle::make(Uuid::random(), "t", "d", "p", "c", "r", "g", now, "s", "accepted");
    EXPECT_EQ(a.sha256Hash, sha256Hex(std::string_view("t|d|p|c|r|g")));
    const auto b = ConnotationParticle::make(Uuid::random(), "t", "d", "p", "c", "r", "g",
                                             now + std::chrono::seconds(5), "other", std::nullopt);
    EXPECT_EQ(a.sha256Hash, b.sha256Hash);
    EXPECT_NE(a, b);
    EXPECT_EQ(ConnotationParticle::digest("", "", "", "", "", ""), sha256Hex(std::string_view("|||||")));
}

// A particle of an entry takes its lenses, its status and its sources joined with "; ".
TEST(ConnotationParticle, OfEntry) {
    auto entry = AgentDictionaryEntry::fromJSON(test::dictionaryEntry("x", "term"));
    entry.sources = {"a", "b"};
    const auto now = std::chrono::system_clock::now();
    const auto particle = ConnotationParticle::of(entry, now);
    EXPECT_EQ(particle.term, "term");
    EXPECT_EQ(particle.declarative, entry.meaning);
    EXPECT_EQ(particle.procedural, entry.procedure);
    EXPECT_EQ(particle.conditional, entry.condition);
    EXPECT_EQ(particle.purposeRationale, entry.purposeRationale);
    EXPECT_EQ(particle.cognitive, entry.cognitive);
    EXPECT_EQ(particle.sourceContext, "a; b");
    EXPECT_EQ(particle.dictionaryStatus, "accepted");
    EXPECT_EQ(particle.extractedAt, now);
    entry.sources.clear();
    const auto again = ConnotationParticle::of(entry, now);
    EXPECT_EQ(again.sourceContext, "");
    EXPECT_NE(again.id, particle.id);
    EXPECT_EQ(again.sha256Hash, particle.sha256Hash);
}

// The JSON form has the eleven keys (the status left out when absent), an upper-case id and
// seconds since 2001; a legacy file needs every key but the status.
TEST(ConnotationParticle, JSONAndLegacyFile) {
    test::TestSandbox sandbox;
    const auto when = fromSecondsSinceReferenceDate(800000000.5);
    const auto particle = ConnotationParticle::make(*Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), "t", "d", "p",
                                                    "c", "r", "g", when, "s", std::nullopt);
    const auto json = particle.toJSON();
    EXPECT_EQ(json.size(), 10u);
    EXPECT_EQ(json["id"], "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(json["extractedAt"].get<double>(), 800000000.5);
    EXPECT_EQ(ConnotationParticle::fromJSON(json), particle);

    auto withStatus = particle;
    withStatus.dictionaryStatus = "candidate";
    const auto file = sandbox.work() / "particles.json";
    test::writeJSON(file, nlohmann::json::array({json, withStatus.toJSON()}));
    EXPECT_EQ(ConnotationParticle::readLegacyParticles(file), (std::vector<ConnotationParticle>{particle, withStatus}));

    auto missing = json;
    missing.erase("purposeRationale");
    test::writeJSON(file, nlohmann::json::array({missing}));
    EXPECT_THROW((void)ConnotationParticle::readLegacyParticles(file), Error<JSONDecodingError>);
}

// The scan looks up the trimmed whole text first, then each piece between non-word characters,
// in order, repeats included.
TEST(ConnotationParticle, ScanCandidates) {
    using List = std::vector<std::string>;
    const std::vector<std::pair<std::string, List>> cases = {
        {"code-review_gate.step2", {"code-review_gate.step2", "code", "review", "gate", "step2"}},
        {" \n ", {""}},
        {"", {""}},
        {"Agént agent, agent!", {"Agént agent, agent!", "Agént", "agent", "agent"}},
        {"에이전트는 원장을", {"에이전트는 원장을", "에이전트는", "원장을"}},
        {"e\u0301clair x", {"e\u0301clair x", "e\u0301clair", "x"}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ConnotationScan::candidates(text), expected);
    }
}

} // namespace
} // namespace tavrix
