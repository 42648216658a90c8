// The capability match port: rows, eligibility and the digest of the comparison document, its
// independence of input order, and each refusal code with its bounds.
#include "runtime/capability/NativeCapabilityMatchPortRuntime.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tavrix::NativeCapabilityMatchPortTests {
namespace {

using nlohmann::json;
namespace Port = NativeCapabilityMatchPortRuntime;
using Tags = std::vector<std::string>;

// Builds a catalog entry with exactly the three keys the port accepts. The refusal cases start
// from this valid shape and spoil one thing, because a fourth key or a missing status is enough to
// be refused.
json entry(const std::string& id, const Tags& capabilities, const std::string& status = "registered") {
    return {{"candidate_id", id}, {"status", status}, {"capabilities", capabilities}};
}

// Turns the outcome of a comparison into a string, so that accepted and refused inputs fit in one
// table. Only the port's own error type is caught; any other exception leaves the helper and fails
// the test.
std::string refusal(const std::vector<json>& catalog, const Tags& required) {
    try {
        (void)Port::compare(catalog, required);
    } catch (const Error<NativeCapabilityMatchPortError>& error) {
        return Port::code(error);
    }
    // This word is the helper's own marker for a comparison that returned normally.
    return "accepted";
}

// Gives prefix0 up to prefix(count-1), so numbered("r", 64) runs from r0 to r63. The names are all
// distinct, which means a refusal can come from the count and not from a repeat.
Tags numbered(const std::string& prefix, int count) {
    Tags out;
    for (int i = 0; i < count; ++i)
        out.push_back(prefix + std::to_string(i));
    return out;
}

// With beta and gamma registered and alpha and beta required, beta matches and alpha is missing.
// One missing capability is enough to make the candidate insufficient.
TEST(NativeCapabilityMatchPort, CandidateLackingARequiredCapabilityIsInsufficient) {
    const auto document = Port::compare({entry("c1", {"beta", "gamma"})}, {"beta", "alpha"});
    EXPECT_EQ(document.at("schema"), "tavrix.capability_match_port.v1");
    // Passed as beta, alpha but reported sorted.
    EXPECT_EQ(document.at("required_capabilities"), json({"alpha", "beta"}));
    // An assertion that stops the test here, since at(0) below would throw on an empty array.
    ASSERT_EQ(document.at("candidates").size(), 1U);
    const auto& row = document.at("candidates").at(0);
    // Whole-object equality, so an extra key in the row fails too. The outer braces become a JSON
    // object because each element is a pair starting with a string, while {"beta", "gamma"} stays
    // an array.
    EXPECT_EQ(row, json({{"candidate_id", "c1"},
                         {"registered_capabilities", {"beta", "gamma"}},
                         {"matched_capabilities", {"beta"}},
                         {"missing_capabilities", {"alpha"}},
                         {"match_state", "insufficient"}}));
    // An insufficient candidate keeps its row but is left out of this list.
    EXPECT_EQ(document.at("eligible_candidate_ids"), json::array());
    EXPECT_TRUE(document.at("selection").is_null());
    EXPECT_EQ(document.at("authority"), "none");
    for (const char* flag :
         {"executor_called", "files_written", "network_called", "host_or_provider_effect_verified"}) {
        EXPECT_EQ(document.at(flag), false) << flag;
    }
    // The schema, required capabilities, candidates, eligible ids, selection, authority, four
    // flags and digest make eleven, so a new top-level key fails here.
    EXPECT_EQ(document.size(), 11U);
    // A literal digest catches a change in content or serialisation that the recomputed digest
    // below would simply follow.
    EXPECT_EQ(document.at("comparison_sha256"), "2edab5e9736dc4b0e75312e36fb5d4574f20c85e93279c349ae3a942e8536f3f");

    // The digest is that of the document without it, "/" left as is.
    auto without = document;
    // The digest cannot cover itself, so it is removed from a copy before hashing.
    without.erase("comparison_sha256");
    EXPECT_EQ(document.at("comparison_sha256"), sha256Hex(std::string_view(PlatformJSON::compactSorted(without))));
}

TEST(NativeCapabilityMatchPort, EligibleCandidatesInIdOrderWhateverTheInputOrder) {
    const std::vector<json> catalog{entry("zeta", {"build", "test", "deploy"}), entry("alpha", {"test"}),
                                    entry("mid-1", {"test", "build"})};
    const auto document = Port::compare(catalog, {"test", "build"});
    // alpha lacks build, so it appears among the rows below but not here.
    EXPECT_EQ(document.at("eligible_candidate_ids"), json({"mid-1", "zeta"}));
    std::vector<std::string> rows;
    for (const auto& row : document.at("candidates"))
        rows.push_back(row.at("candidate_id"));
    EXPECT_EQ(rows, (Tags{"alpha", "mid-1", "zeta"}));
    EXPECT_EQ(document.at("candidates").at(2).at("match_state"), "candidate"); // more than required is fine

    const std::vector<json> reversed{catalog.rbegin(), catalog.rend()};
    // Both the order of entries and the order of capabilities inside them differ from the catalog,
    // while the sets are the same.
    const std::vector<json> shuffledTags{entry("mid-1", {"build", "test"}), entry("zeta", {"deploy", "test", "build"}),
                                         entry("alpha", {"test"})};
    // The serialised text includes the digest, so equal text also proves an equal digest.
    const auto expected = PlatformJSON::compactSorted(document);
    EXPECT_EQ(PlatformJSON::compactSorted(Port::compare(reversed, {"build", "test"})), expected);
    EXPECT_EQ(PlatformJSON::compactSorted(Port::compare(shuffledTags, {"test", "build"})), expected);
    // The same input again, to show that a second call gives the same result.
    EXPECT_EQ(PlatformJSON::compactSorted(Port::compare(catalog, {"test", "build"})), expected);
}

// An empty catalog is accepted as long as something is required. The lists are then present as
// empty arrays, not null or absent.
TEST(NativeCapabilityMatchPort, EmptyCatalogGivesEmptyLists) {
    const auto document = Port::compare({}, {"alpha"});
    EXPECT_EQ(document.at("candidates"), json::array());
    EXPECT_EQ(document.at("eligible_candidate_ids"), json::array());
}

TEST(NativeCapabilityMatchPort, RefusalCodesAndBounds) {
    std::vector<json> full;
    for (int i = 0; i < 128; ++i)
        full.push_back(entry("c" + std::to_string(i), {"alpha"}));
    auto over = full;
    // The id is new, so the 129th entry breaks the size limit and nothing else.
    over.push_back(entry("c128", {"alpha"}));
    auto extraKey = entry("c1", {"alpha"});
    extraKey["note"] = "x";
    auto missingStatus = entry("c1", {"alpha"});
    missingStatus.erase("status");
    auto numberCapability = entry("c1", {"alpha"});
    // The wrong type sits after a valid string, so checking the first element alone would not find
    // it.
    numberCapability["capabilities"] = json::array({"alpha", 7});
    auto stringCapabilities = entry("c1", {"alpha"});
    stringCapabilities["capabilities"] = "alpha";
    auto numberID = entry("c1", {"alpha"});
    numberID["candidate_id"] = 1;
    // Wrong types and shapes inside an entry give invalid_candidate, whereas a proper string array
    // that is empty, too long, repeated or malformed gives invalid_capabilities. Where two faults
    // are present the row fixes the precedence: required capabilities come before catalog size,
    // and the repeated capability in c1 is reported before the retired status of c2.
    const struct {
        const char* label;
        std::vector<json> catalog;
        Tags required;
        std::string code;
    } cases[] = {
        {"128 entries", full, {"alpha"}, "accepted"},
        {"129 entries", over, {"alpha"}, "invalid_catalog"},
        {"required checked before the catalog's size", over, {}, "invalid_required_capabilities"},
        {"required empty", {}, {}, "invalid_required_capabilities"},
        {"64 required", {}, numbered("r", 64), "accepted"},
        {"65 required", {}, numbered("r", 65), "invalid_required_capabilities"},
        {"required repeated", {}, {"alpha", "alpha"}, "invalid_required_capabilities"},
        {"required upper case", {}, {"Alpha"}, "invalid_required_capabilities"},
        {"required with a final line feed", {}, {"alpha\n"}, "invalid_required_capabilities"},
        {"required 65 characters", {}, {std::string(65, 'a')}, "invalid_required_capabilities"},
        {"required 64 characters", {}, {std::string(64, 'a')}, "accepted"},
        {"retired", {entry("c1", {"alpha"}, "retired")}, {"alpha"}, "invalid_candidate"},
        {"repeated id", {entry("c1", {"alpha"}), entry("c1", {"beta"})}, {"alpha"}, "invalid_candidate"},
        {"id with a final line feed", {entry("c1\n", {"alpha"})}, {"alpha"}, "invalid_candidate"},
        {"id starting with a digit", {entry("1c", {"alpha"})}, {"alpha"}, "invalid_candidate"},
        {"numeric id", {numberID}, {"alpha"}, "invalid_candidate"},
        {"fourth key", {extraKey}, {"alpha"}, "invalid_candidate"},
        {"no status", {missingStatus}, {"alpha"}, "invalid_candidate"},
        {"non-string capability", {numberCapability}, {"alpha"}, "invalid_candidate"},
        {"capabilities not an array", {stringCapabilities}, {"alpha"}, "invalid_candidate"},
        {"entry not an object", {json::array()}, {"alpha"}, "invalid_candidate"},
        {"repeated capability", {entry("c1", {"alpha", "beta", "alpha"})}, {"alpha"}, "invalid_capabilities"},
        {"no capabilities", {entry("c1", {})}, {"alpha"}, "invalid_capabilities"},
        {"65 capabilities", {entry("c1", numbered("k", 65))}, {"alpha"}, "invalid_capabilities"},
        {"malformed capability", {entry("c1", {"has space"})}, {"alpha"}, "invalid_capabilities"},
        {"first bad entry decides",
         {entry("c1", {"alpha", "alpha"}), entry("c2", {"alpha"}, "retired")},
         {"alpha"},
         "invalid_capabilities"},
    };
    // The label is printed on failure, and the remaining cases still run.
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.catalog, c.required), c.code) << c.label;
}

} // namespace
} // namespace tavrix::NativeCapabilityMatchPortTests
