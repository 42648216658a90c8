/*
 * Checks how the text of a procedure card becomes a template entry: a preview validates and
 * converts it without making the catalog folder, an import stores the same entry, and listing and
 * revision work on what was stored. Most cases take one valid sample card, change one thing and
 * pass the result on as text. Changes to the content are made in the JSON and signed again, so
 * that the digest fits and the changed rule is what decides; changes to the spelling are made in
 * the text itself. The import tests also compare the store's bytes to see whether a call changed
 * it.
 */
#include "PatternCatalogTestSupport.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/StrictJSONReader.hpp"
#include "runtime/pattern/NativePatternCatalogRuntime.hpp"
#include "support/ProcedureCardSample.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace tavrix::NativePatternProcedureCardTests {
namespace {

using Catalog = NativePatternCatalogRuntime;
using nlohmann::json;

// Broken card rules share this one failure, so a failing row in the table below can be told from
// the others only by its trace label.
const NativePatternCatalogFailure kInvalidCard =
    patternFailure(NativePatternCatalogError::invalidRequest, "invalid_procedure_card");

// Changes the first match only. A missing `from` fails the test, because the unchanged card would
// make a row test nothing. It uses EXPECT since a fatal ASSERT needs a function that returns void.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The sample card changed by `edit`, signed again and written canonically.
std::string editedCard(const std::function<void(json&)>& edit) {
    json card = test::procedureCardDocument();
    edit(card);
    // Signing has to follow the edit: a change made after it would be refused for its digest and
    // hide the rule under test.
    return test::canonicalProcedureCard(test::signedProcedureCard(card));
}

// The reference points into the card passed in, so assigning through it edits that card. Adding a
// step may move the array's elements, so fetch it again after a push_back.
json& firstStep(json& card) { return card["specification"]["steps"][0]; }

// Equal bytes cannot tell a rewrite from no write. A new inode number can, if the store is
// replaced by another file; writing in place would keep the number.
ino_t inodeOf(const std::filesystem::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    return info.st_ino;
}

class ProcedureCardTest : public PatternCatalogTest {};

// The sample card is 876 canonical bytes with its known digest, and previews to the entry an
// import would store.
TEST_F(ProcedureCardTest, SampleCardPreviewsToItsTemplateEntry) {
    const std::string text = test::procedureCardText();
    ASSERT_EQ(text.size(), 876u);
    const std::string digest = "8de96365a00c868fd84180dcef4100a05f60454c0d6de7500fb443e68ae20c41";
    EXPECT_NE(text.find("\"card_sha256\":\"" + digest + "\""), std::string::npos);

    const NativePatternTemplateEntry entry = Catalog::previewProcedureCard(text);
    // The id comes from the card's own digest, so the same card leads to the same id and a changed
    // card to another. The repeated import and the conflict test rely on this.
    EXPECT_EQ(entry.template_id, "procedure_" + digest);
    EXPECT_EQ(entry.template_type, "procedure_card_draft");
    EXPECT_EQ(entry.intent, "when x");
    EXPECT_EQ(entry.cue_schema, std::vector<std::string>{"when x"});
    EXPECT_EQ(entry.action_script_template, std::vector<std::string>{"do a"});
    EXPECT_EQ(entry.action_script, "do a");
    EXPECT_EQ(entry.stop_rules, std::vector<std::string>{"stop if missing"});
    // The verifier text points to the kept card instead of copying its checks, so
    // procedure_card_json has to hold the card byte for byte.
    EXPECT_EQ(entry.verifier_template, "Review checks in preserved procedure_card_json");
    EXPECT_EQ(entry.sanitized_example, "");
    EXPECT_TRUE(entry.local_adaptation_required);
    EXPECT_EQ(entry.promotion_rule, "Explicit source, sensitivity, execution and owner review required");
    EXPECT_EQ(entry.origin, NativePatternTemplateOrigin::forked);
    EXPECT_EQ(entry.revision, 1);
    EXPECT_EQ(entry.revision_digest, digest);
    EXPECT_EQ(entry.procedure_card_json, text);
    // Pure: nothing is made.
    EXPECT_FALSE(std::filesystem::exists(catalogFolder()));
}

// Two steps chain their items; actions and stops come out in step order.
TEST_F(ProcedureCardTest, StepsChainAndKeepTheirOrder) {
    const std::string text = editedCard([](json& card) {
        // The new step consumes in.a, an input of the card, and out.b, which the first step
        // produces. It is valid only because the products of earlier steps count as available.
        card["specification"]["steps"].push_back({{"id", "s2"},
                                                  {"action", "then b"},
                                                  {"consumes", {"in.a", "out.b"}},
                                                  {"produces", {"out.c"}},
                                                  {"check", "c exists"},
                                                  {"stop", "stop if c missing"}});
    });
    const NativePatternTemplateEntry entry = Catalog::previewProcedureCard(text);
    EXPECT_EQ(entry.action_script_template, (std::vector<std::string>{"do a", "then b"}));
    EXPECT_EQ(entry.action_script, "do a\nthen b");
    EXPECT_EQ(entry.stop_rules, (std::vector<std::string>{"stop if missing", "stop if c missing"}));
}

// Cards at the edges of the rules pass.
TEST_F(ProcedureCardTest, CardsAtTheBoundsPass) {
    // Several rows hold the last accepted value, and the table in BrokenRulesAreRefused goes one
    // further: 2048 and 2049 bytes of text, 16 and 17 not_applicable entries, ids of 128 and 129
    // characters, cards of 65,536 and 65,537 bytes.
    const struct {
        const char* label;
        std::string text;
    } rows[] = {
        {"plain slash", editedCard([](json& card) { firstStep(card)["action"] = "build a/b"; })},
        {"2048-byte text", editedCard([](json& card) { firstStep(card)["check"] = std::string(2048, 'k'); })},
        {"text with surrounding blanks", editedCard([](json& card) { firstStep(card)["stop"] = "  stop \n"; })},
        {"64 reports", editedCard([](json& card) {
             // Hashing 0 to 63 gives 64 different lower-case digests; equal or upper-case ones
             // would be refused for another reason.
             json reports = json::array();
             for (int i = 0; i < 64; ++i)
                 reports.push_back(sha256Hex(std::to_string(i)));
             card["source_report_sha256s"] = reports;
         })},
        {"16 not applicable", editedCard([](json& card) {
             json list = json::array();
             for (int i = 0; i < 16; ++i)
                 list.push_back("case " + std::to_string(i));
             card["specification"]["not_applicable"] = list;
         })},
        {"128-character id",
         editedCard([](json& card) { card["specification"]["card_id"] = "c" + std::string(127, '.'); })},
        {"exactly 65,536 bytes", test::procedureCardOfSize(65536)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_NO_THROW((void)Catalog::previewProcedureCard(row.text));
    }
    // Checks the helper itself: a smaller card would pass its row without ever reaching the limit.
    EXPECT_EQ(test::procedureCardOfSize(65536).size(), 65536u);
}

// Every broken rule of the card format is the one refusal "invalid_procedure_card".
TEST_F(ProcedureCardTest, BrokenRulesAreRefused) {
    const std::string card = test::procedureCardText();
    // This card is valid as it stands, since a plain slash is accepted. The row that writes it as
    // \/ keeps the same JSON value, so only the spelling can be refused.
    const std::string slashCard = editedCard([](json& c) { firstStep(c)["action"] = "build a/b"; });
    // The first four rows keep the card's value and change just its bytes: key order, a space, an
    // escape, indentation. Comparing parsed values would accept them, so the text has to be
    // checked too. Later rows mostly break one rule of the content in a card signed again.
    const struct {
        const char* label;
        std::string text;
    } rows[] = {
        {"unsorted keys", "{\"version\":1," + replaced(card.substr(1), ",\"version\":1", "")},
        {"space after a colon", replaced(card, "\"authority\":\"none\"", "\"authority\": \"none\"")},
        {"escaped slash", replaced(slashCard, "a/b", "a\\/b")},
        {"pretty printed", PlatformJSON::prettySorted(json::parse(card), PlatformJSON::Slash::unescaped)},
        {"version true", editedCard([](json& c) { c["version"] = true; })},
        {"version 1.0", replaced(card, "\"version\":1}", "\"version\":1.0}")},
        {"version 2", editedCard([](json& c) { c["version"] = 2; })},
        {"files_written 0", editedCard([](json& c) { c["files_written"] = 0; })},
        {"execution_started true", editedCard([](json& c) { c["execution_started"] = true; })},
        {"authority None", editedCard([](json& c) { c["authority"] = "None"; })},
        {"review done", editedCard([](json& c) { c["review_status"] = "done"; })},
        {"unknown key", editedCard([](json& c) { c["extra"] = 1; })},
        {"missing key", editedCard([](json& c) { c.erase("sensitivity_review"); })},
        {"one report", editedCard([](json& c) { c["source_report_sha256s"] = {std::string(64, 'd')}; })},
        {"two equal reports", editedCard([](json& c) {
             c["source_report_sha256s"] = {std::string(64, 'd'), std::string(64, 'd')};
         })},
        {"upper-case digest", editedCard([](json& c) { c["source_candidate_sha256"] = std::string(64, 'C'); })},
        {"short digest", editedCard([](json& c) { c["source_candidate_sha256"] = std::string(63, 'c'); })},
        {"no not_applicable", editedCard([](json& c) { c["specification"]["not_applicable"] = json::array(); })},
        {"17 not_applicable", editedCard([](json& c) {
             json list = json::array();
             for (int i = 0; i < 17; ++i)
                 list.push_back("case " + std::to_string(i));
             c["specification"]["not_applicable"] = list;
         })},
        {"2049-byte text", editedCard([](json& c) { firstStep(c)["check"] = std::string(2049, 'k'); })},
        {"blank text", editedCard([](json& c) { c["specification"]["not_applicable"] = {"   "}; })},
        {"blank trigger", editedCard([](json& c) { c["specification"]["trigger"] = " \n\t"; })},
        {"id with a space", editedCard([](json& c) { c["specification"]["card_id"] = "card one"; })},
        {"id of 129 characters", editedCard([](json& c) { c["specification"]["card_id"] = std::string(129, 'c'); })},
        {"id with a line feed", editedCard([](json& c) { c["specification"]["card_id"] = "card\n"; })},
        {"no steps", editedCard([](json& c) { c["specification"]["steps"] = json::array(); })},
        {"consumes what a later step produces", editedCard([](json& c) {
             // out.c does exist in this card, but s2 makes it, and s2 comes second. Nothing has
             // produced it when the first step needs it, so the order alone is at fault.
             firstStep(c)["consumes"] = {"out.c"};
             c["specification"]["steps"].push_back({{"id", "s2"},
                                                    {"action", "b"},
                                                    {"consumes", {"in.a"}},
                                                    {"produces", {"out.c"}},
                                                    {"check", "c"},
                                                    {"stop", "s"}});
         })},
        {"produces an input", editedCard([](json& c) { firstStep(c)["produces"] = {"in.a"}; })},
        {"repeated step id", editedCard([](json& c) {
             // A copy of the step that keeps its id. It gets items of its own, consuming out.b and
             // producing out.c, because producing out.b twice could be another cause for the
             // refusal.
             json again = firstStep(c);
             again["consumes"] = {"out.b"};
             again["produces"] = {"out.c"};
             c["specification"]["steps"].push_back(again);
         })},
        {"repeated item in a list", editedCard([](json& c) {
             // in.a stays in the list, so the step still finds its input and the repetition is the
             // only thing wrong.
             c["specification"]["inputs"] = {"in.a", "in.a"};
         })},
        {"repeated key", replaced(card, "\"authority\":\"none\"", "\"authority\":\"none\",\"authority\":\"none\"")},
        {"step with an extra key", editedCard([](json& c) { firstStep(c)["note"] = "x"; })},
        {"array at the top", "[" + card + "]"},
        {"65,537 bytes", test::procedureCardOfSize(65537)},
        {"not UTF-8", replaced(card, "model-x", "model-\xff")},
        {"wrong card_sha256",
         [&] {
             // The reverse of editedCard: signed first, then overwritten. Sixty-four times 'f' has
             // the right length and case, so only a comparison with the computed digest can refuse
             // it.
             json c = test::signedProcedureCard(test::procedureCardDocument());
             c["card_sha256"] = std::string(64, 'f');
             return test::canonicalProcedureCard(c);
         }()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The exact failure is compared, so an error from the JSON reader would not pass. Even the
        // row with a byte that is not UTF-8 has to be reported as an invalid card.
        expectPatternFailure(kInvalidCard, [&] { return Catalog::previewProcedureCard(row.text); });
    }
    EXPECT_EQ(test::procedureCardOfSize(65537).size(), 65537u);
}

// Bytes that are not JSON, or a scalar at the top, are the reader's own error.
TEST_F(ProcedureCardTest, TextThatIsNotJSONIsTheReadersError) {
    // The last two texts do contain an object, but one has characters after it and the other a
    // UTF-8 byte order mark before it. An array is different: it is proper JSON and is refused as
    // a card, not by the reader.
    for (const std::string text : {"", "{", "\"card\"", "1", "true", "{\"a\":1} x", "\xef\xbb\xbf{}"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW_CASE((void)Catalog::previewProcedureCard(text), StrictJSONReaderError::malformed);
    }
}

// Importing into an empty catalog writes the three seeded entries and the card's; the same bytes
// again return the equal entry and write nothing.
TEST_F(ProcedureCardTest, ImportStoresOnceAfterTheSeededEntries) {
    const std::string text = test::procedureCardText();
    const NativePatternTemplateEntry first = catalog().importProcedureCard(text);
    EXPECT_EQ(first, Catalog::previewProcedureCard(text));
    const NativePatternCatalogProductPacket cards = catalog().listCards();
    ASSERT_EQ(cards.cards.size(), 4u);
    EXPECT_EQ(cards.cards[3].template_id, first.template_id);
    EXPECT_EQ(cards.cards[3].local_status, "candidate_unadopted");
    EXPECT_EQ(cards.cards[3].origin, "forked");

    const std::string bytes = test::readFile(templatesFile());
    const ino_t inode = inodeOf(templatesFile());
    EXPECT_EQ(catalog().importProcedureCard(text), first);
    EXPECT_EQ(test::readFile(templatesFile()), bytes);
    EXPECT_EQ(inodeOf(templatesFile()), inode);
    EXPECT_TRUE(strayCatalogNames().empty());
}

// A refused card changes nothing and makes no folder.
TEST_F(ProcedureCardTest, RefusedImportTouchesNothing) {
    // "[]" gets past the reader and fails as a card. That has to happen before the store is
    // seeded, or the folder would exist afterwards.
    expectPatternFailure(kInvalidCard, [&] { return catalog().importProcedureCard("[]"); });
    EXPECT_FALSE(std::filesystem::exists(catalogFolder()));
}

// An authored template holding the card's id first makes the import a conflict.
TEST_F(ProcedureCardTest, AnIDTakenByAnotherTemplateIsAConflict) {
    const std::string text = test::procedureCardText();
    const std::string id = Catalog::previewProcedureCard(text).template_id;
    (void)catalog().authorTemplate(patternAbcInput(id));
    const std::string bytes = test::readFile(templatesFile());
    // Sharing the id is not enough for the quiet return that a repeated import gets; the stored
    // entry has to be equal as well, and a different one is never overwritten here.
    expectPatternFailure(patternFailure(NativePatternCatalogError::invalidRequest, "procedure_import_conflict"),
                         [&] { return catalog().importProcedureCard(text); });
    EXPECT_EQ(test::readFile(templatesFile()), bytes);
}

// Listing without a store is empty and makes nothing; afterwards it holds the imported cards in
// import order, and a card's template is never revised.
TEST_F(ProcedureCardTest, ListingAndRevisionOfImportedCards) {
    // Listing cards does not seed a missing store, unlike an import or the lookup of a template
    // for promotion.
    EXPECT_TRUE(catalog().listProcedureCards().empty());
    EXPECT_FALSE(std::filesystem::exists(catalogFolder()));
    (void)catalog().listCandidates();
    (void)catalog().authorTemplate(patternAbcInput());
    EXPECT_TRUE(catalog().listProcedureCards().empty());

    const NativePatternTemplateEntry first = catalog().importProcedureCard(test::procedureCardText());
    // The other trigger changes the digest and with it the id, so this import adds a second entry
    // instead of meeting a conflict.
    const NativePatternTemplateEntry second =
        catalog().importProcedureCard(editedCard([](json& c) { c["specification"]["trigger"] = "when y"; }));
    EXPECT_EQ(catalog().listProcedureCards(), (std::vector<NativePatternTemplateEntry>{first, second}));

    const std::string bytes = test::readFile(templatesFile());
    // The input is otherwise acceptable and carries the card's own id, so being a card is what
    // refuses it. A change in place would leave the id and digest out of step with the content.
    expectPatternFailure(
        patternFailure(NativePatternCatalogError::invalidRequest, "procedure_revision_requires_new_card"),
        [&] { return catalog().updateTemplate(first.template_id, patternAbcInput(first.template_id)); });
    EXPECT_EQ(test::readFile(templatesFile()), bytes);
}

} // namespace
} // namespace tavrix::NativePatternProcedureCardTests
