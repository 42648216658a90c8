/*
 * Runs the template half of the pattern catalog against real files in a sandbox folder: seeding,
 * authoring, revising, decoding, and refusing files planted in the store's place. The fixture's
 * catalog() builds a new runtime on the same folder at each call, so one step hands its result to
 * the next through the disk. Tests that need a store to damage or compare call listCards() first,
 * because that call writes the seeds. They then edit the JSON directly, call the catalog again,
 * and check both the failure it reports and whether the stored bytes stayed the same.
 */
#include "PatternCatalogTestSupport.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/pattern/NativePatternCatalogRuntime.hpp"
#include "support/PlantedFiles.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix {
namespace {

using Case = NativePatternCatalogError;

// A fresh folder: the first listing makes the folder and the seeded store and lists three cards.
TEST_F(PatternCatalogTest, FirstListingSeedsTheStoreAndListsThreeCards) {
    // The checks below depend on this call having run, since the folder does not exist before it.
    // The packet is kept so that the last line can compare a second listing with it.
    const NativePatternCatalogProductPacket packet = catalog().listCards();
    // The modes are compared for equality, so a wider mode fails as well as a narrower one: the
    // folder is open to its owner alone, and the file can be read and written by its owner alone.
    EXPECT_EQ(test::fileMode(catalogFolder()), 0700u);
    EXPECT_EQ(test::fileMode(templatesFile()), 0600u);
    // Listing templates touches the template file only; the lifecycle file must not appear as a
    // side effect.
    EXPECT_FALSE(std::filesystem::exists(lifecycleFile()));
    const std::string text = test::readFile(templatesFile());
    // The search runs on the raw text because parsing would lose what it looks for: slashes are
    // stored escaped, as a backslash and a slash, and a JSON parser turns that pair back into a
    // plain slash.
    EXPECT_NE(text.find("<LOCAL_FIELD_ROOT>\\/runs\\/<RUN_ID>"), std::string::npos);
    const nlohmann::json stored = nlohmann::json::parse(text);
    EXPECT_EQ(stored["schema"], "tavrix.pattern_catalog_templates.v1");
    ASSERT_EQ(stored["entries"].size(), 3u);
    // An absent card is a key left out of the entry, not a key holding null.
    EXPECT_FALSE(stored["entries"][0].contains("procedure_card_json"));

    EXPECT_EQ(packet.status, "local_catalog_available");
    EXPECT_EQ(packet.excluded_claims.size(), 10u);
    ASSERT_EQ(packet.cards.size(), 3u);
    // The order matters here: index i is used for the packet's cards and for the stored entries
    // alike, so the loop also pins the seeds' order in both places.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"continue_signal_safe_unit", "TYPE_CONTINUE_ONLY or TYPE_CONTINUE_UNCERTAIN"},
        {"rpd_safest_unit_execution", "recurring_cue_or_pattern_candidate_visible"},
        {"pattern_template_import_export", "reusable_template_candidate_identified"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(packet.cards[i].template_id, expected[i].first);
        EXPECT_EQ(packet.cards[i].recognized_cue, expected[i].second);
        EXPECT_EQ(packet.cards[i].origin, "seeded");
        EXPECT_EQ(packet.cards[i].local_status, "available");
        // A seed carries a readable label where an authored entry has a SHA-256, for example
        // "seeded_rpd_safest_unit_execution" for the second one.
        EXPECT_EQ(stored["entries"][i]["revision_digest"], "seeded_" + expected[i].first);
    }
    // The steps are held as one string with a line break between them and none after the last, so
    // an entry with a single step is just that step.
    EXPECT_EQ(NativePatternCatalogRuntime::seedTemplates()[0].action_script,
              "restore_latest_context\nfreeze_applicable_evidence_layer\nexecute_next_safe_unit\n"
              "verify_changed_surface\nreport_goal_rubric_iteration_score_next");
    // A literal, not a recomputed value, so a change that moves the seed digest shows up here and
    // has to be made on purpose.
    EXPECT_EQ(NativePatternCatalogRuntime::seedDigest(),
              "9750180a5c999af9dca6424ffd3ccd817e24d7a1e9d29694c8f663ee18362315");
    // The packet's JSON has the keys of the record; a second listing reads what the first wrote.
    EXPECT_EQ(packet.encode().size(), 16u);
    // Equality of the whole packet means that a listing holds nothing that differs from call to
    // call, and that the second call did not add the seeds again.
    EXPECT_EQ(catalog().listCards(), packet);
}

// An authored template is appended at revision 1 with its digest; the same id again is refused
// and leaves the bytes as they were.
TEST_F(PatternCatalogTest, AuthoringAppendsOnceAndRefusesTheSameID) {
    // No listing comes before this, so the call has to seed the empty store itself; the count of
    // four entries below is three seeds plus this one.
    const NativePatternTemplateEntry entry = catalog().authorTemplate(patternAbcInput());
    EXPECT_EQ(entry.revision, 1);
    EXPECT_EQ(entry.origin, NativePatternTemplateOrigin::authored);
    // This literal belongs to the input exactly as patternAbcInput fills it at revision 1;
    // changing that shared helper can move it.
    EXPECT_EQ(entry.revision_digest, "7a099b4a790e47fb32bcf48e04f1764b66f625cd7fa34cfe21ea9eb22be723a0");
    EXPECT_EQ(entry.action_script, "a1");
    EXPECT_FALSE(entry.procedure_card_json);
    const std::string before = test::readFile(templatesFile());
    // The file is decoded again rather than trusting the returned entry, so that what was written
    // is compared with what was reported. Index 3 is the first place after the seeds.
    const NativePatternTemplateStore stored = NativePatternTemplateStore::decode(nlohmann::json::parse(before));
    ASSERT_EQ(stored.entries.size(), 4u);
    EXPECT_EQ(stored.entries[3], entry);

    // The input is identical to the first one, so authoring the same content again is a refusal
    // and not a silent success. The failure carries the id as its payload.
    expectPatternFailure(patternFailure(Case::duplicateTemplate, "abc"),
                         [&] { return catalog().authorTemplate(patternAbcInput()); });
    EXPECT_EQ(test::readFile(templatesFile()), before);
    EXPECT_EQ(catalog().listCards().cards.size(), 4u);
}

// Every check that fails adds its message, in order; a refused input reads and writes nothing.
TEST_F(PatternCatalogTest, ValidationReportsEveryMessageInOrder) {
    // Five fields are broken at once while the id stays valid, so the expected list has five
    // messages and none about the id. A check that stopped at the first problem would return the
    // intent message alone.
    NativePatternTemplateAuthoringInput input = patternAbcInput();
    input.intent.clear();
    input.cue_schema.clear();
    // One more than the 64 allowed. This list has an upper limit only, as the "no action step" row
    // below shows, while cues and stop rules need at least one item.
    input.action_script_template.assign(65, "step");
    input.stop_rules.clear();
    input.verifier_template.clear();
    expectPatternFailure(
        NativePatternCatalogFailure(std::vector<std::string>{
            "intent must be between 1 and 600 characters", "cue_schema must contain between 1 and 32 items",
            "action_script_template must not exceed 64 items", "stop_rules must contain between 1 and 32 items",
            "verifier_template must be between 1 and 300 characters"}),
        [&] { return catalog().authorTemplate(input); });
    // Validation comes before seeding: a refused input does not even create the folder, which a
    // first successful call would do.
    EXPECT_FALSE(std::filesystem::exists(catalogFolder()));

    // The pattern allows 3 to 128 characters: one lower-case letter, then 2 to 127 more. So "ab"
    // is one short and "abc" is the shortest id that passes.
    const std::vector<std::string> idMessage = {"template_id must match ^[a-z][a-z0-9._-]{2,127}$"};
    // The message is the same whichever field holds the text, so the rows below vary the field and
    // expect one wording.
    const std::vector<std::string> unsafeMessage = {"unsafe content detected in template field"};
    struct Row {
        const char* label;
        // A plain function pointer is enough because the lambdas in the rows capture nothing; one
        // that captured a local would not convert.
        void (*change)(NativePatternTemplateAuthoringInput&);
        std::vector<std::string> messages; // empty: accepted
    };
    // Rows come in pairs around a limit where there is one, such as 600 characters accepted and
    // 601 refused. The BEARER and SK- rows show that upper-case spellings are caught too. "abcd"
    // with a line break is refused because the whole string has to match, although in some regex
    // dialects a final "$" would let that break through.
    const Row rows[] = {
        {"two letters", [](auto& in) { in.template_id = "ab"; }, idMessage},
        {"upper case", [](auto& in) { in.template_id = "Abc"; }, idMessage},
        {"leading digit", [](auto& in) { in.template_id = "1abc"; }, idMessage},
        {"inner space", [](auto& in) { in.template_id = "ab c"; }, idMessage},
        {"trailing line break", [](auto& in) { in.template_id = "abcd\n"; }, idMessage},
        {"home path in example", [](auto& in) { in.sanitized_example = "see /Users/me/x"; }, unsafeMessage},
        {"bearer in a stop rule", [](auto& in) { in.stop_rules = {"Send BEARER token"}; }, unsafeMessage},
        {"volume in a cue", [](auto& in) { in.cue_schema = {"/Volumes/disk"}; }, unsafeMessage},
        {"key prefix in an action", [](auto& in) { in.action_script_template = {"use SK-123"}; }, unsafeMessage},
        {"home path in the type is not scanned", [](auto& in) { in.template_type = "/users/x"; }, {}},
        {"intent of 600 characters", [](auto& in) { in.intent = std::string(600, 'x'); }, {}},
        {"intent of 601 characters",
         [](auto& in) { in.intent = std::string(601, 'x'); },
         {"intent must be between 1 and 600 characters"}},
        {"intent of 600 Korean characters",
         [](auto& in) {
             // The limit counts characters, not bytes: this syllable takes three bytes in UTF-8,
             // so the intent is 1800 bytes long and still exactly 600 characters.
             in.intent.clear();
             for (int i = 0; i < 600; ++i)
                 in.intent += "가";
         },
         {}},
        {"example of 601 characters",
         [](auto& in) { in.sanitized_example = std::string(601, 'x'); },
         {"sanitized_example must not exceed 600 characters"}},
        {"promotion rule of 301 characters",
         [](auto& in) { in.promotion_rule = std::string(301, 'x'); },
         {"promotion_rule must not exceed 300 characters"}},
        {"no action step", [](auto& in) { in.action_script_template.clear(); }, {}},
        {"spaces-only intent", [](auto& in) { in.intent = "   "; }, {}},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].label);
        // Rows share one store and the accepted ones stay in it, so each needs its own id ("row0",
        // "row1" and so on); a repeated id would be refused as a duplicate. The change runs
        // afterwards, so the id rows can overwrite it.
        NativePatternTemplateAuthoringInput row = patternAbcInput("row" + std::to_string(i));
        rows[i].change(row);
        if (rows[i].messages.empty()) {
            EXPECT_NO_THROW((void)catalog().authorTemplate(row));
        } else {
            expectPatternFailure(NativePatternCatalogFailure(rows[i].messages),
                                 [&] { return catalog().authorTemplate(row); });
        }
    }
}

// A leading space passes the check and is stored as supplied.
TEST_F(PatternCatalogTest, LeadingSpaceInAnIDIsStoredAsGiven) {
    // Only the leading position is tolerated: the "inner space" row above is refused. The returned
    // entry and the file are both checked, since trimming could happen in either.
    const NativePatternTemplateEntry entry = catalog().authorTemplate(patternAbcInput(" abc2"));
    EXPECT_EQ(entry.template_id, " abc2");
    const nlohmann::json stored = nlohmann::json::parse(test::readFile(templatesFile()));
    EXPECT_EQ(stored["entries"][3]["template_id"], " abc2");
}

// Revisions of a seeded template keep its origin and place and replace the label by a digest.
TEST_F(PatternCatalogTest, UpdatingASeededTemplateRaisesItsRevision) {
    // The input repeats the id of the template it revises, because an input with another id counts
    // as a rename and is refused.
    NativePatternTemplateAuthoringInput input = patternAbcInput("rpd_safest_unit_execution");
    const NativePatternTemplateEntry second = catalog().updateTemplate("rpd_safest_unit_execution", input);
    EXPECT_EQ(second.revision, 2);
    EXPECT_EQ(second.origin, NativePatternTemplateOrigin::seeded);
    EXPECT_TRUE(isSha256Hex(second.revision_digest));
    // The revision number is an argument of the digest along with the input, so the value must be
    // computed with 2, the new revision, not with the one being replaced. The seed itself counts
    // as revision 1.
    EXPECT_EQ(second.revision_digest, NativePatternCatalogRuntime::computeTemplateDigest(input, 2));
    // The same input is sent again on purpose: an update without a change is still a new revision,
    // so the number goes from 2 to 3.
    const NativePatternTemplateEntry third = catalog().updateTemplate("rpd_safest_unit_execution", input);
    EXPECT_EQ(third.revision, 3);
    const NativePatternCatalogProductPacket packet = catalog().listCards();
    ASSERT_EQ(packet.cards.size(), 3u);
    // Still at index 1, its seeded place. An update that removed the entry and appended it would
    // leave it at index 2.
    EXPECT_EQ(packet.cards[1].template_id, "rpd_safest_unit_execution");
    EXPECT_EQ(packet.cards[1].intent, "do x");
    EXPECT_EQ(packet.cards[1].origin, "seeded");
}

// Unknown ids, renaming revisions and procedure cards' templates are refused; nothing changes.
TEST_F(PatternCatalogTest, UpdateRefusals) {
    (void)catalog().listCards();
    nlohmann::json stored = nlohmann::json::parse(test::readFile(templatesFile()));
    // The card is planted by editing the file; its presence is what the last refusal and the
    // status check at the end depend on.
    stored["entries"][0]["procedure_card_json"] = "{}";
    test::writeFile(templatesFile(), stored.dump());
    // Taken after the edit above, so the baseline for "nothing changes" is the store with the card
    // in it.
    const std::string before = test::readFile(templatesFile());

    // Both ids agree here, so a mismatch cannot be the reason for the refusal. In the next call
    // the target exists and only the input's id differs, and in the last the ids agree again,
    // which leaves the card as the cause.
    expectPatternFailure(patternFailure(Case::templateNotFound, "missing_one"),
                         [&] { return catalog().updateTemplate("missing_one", patternAbcInput("missing_one")); });
    expectPatternFailure(patternFailure(Case::invalidRequest, "template_id_mismatch"), [&] {
        return catalog().updateTemplate("rpd_safest_unit_execution", patternAbcInput("renamed"));
    });
    expectPatternFailure(patternFailure(Case::invalidRequest, "procedure_revision_requires_new_card"), [&] {
        return catalog().updateTemplate("continue_signal_safe_unit", patternAbcInput("continue_signal_safe_unit"));
    });
    EXPECT_EQ(test::readFile(templatesFile()), before);
    // The same entry listed as "available" before it had a card, so the status follows from the
    // card's presence.
    EXPECT_EQ(catalog().listCards().cards[0].local_status, "candidate_unadopted");
}

// Another stored schema survives a write; an unknown origin fails every load and is never rewritten.
TEST_F(PatternCatalogTest, StoredSchemaIsKeptAndAnUnknownOriginFailsEveryLoad) {
    (void)catalog().listCards();
    nlohmann::json stored = nlohmann::json::parse(test::readFile(templatesFile()));
    stored["schema"] = "someone.else.v9";
    // The unknown key only has to be tolerated on load; after the write, the test looks at the
    // schema alone.
    stored["extra"] = {{"ignored", true}};
    test::writeFile(templatesFile(), stored.dump());
    (void)catalog().authorTemplate(patternAbcInput());
    EXPECT_EQ(nlohmann::json::parse(test::readFile(templatesFile()))["schema"], "someone.else.v9");

    // The file is read again because authoring has added a fourth entry since the last parse;
    // writing back the older copy would lose "abc", which the calls below name.
    stored = nlohmann::json::parse(test::readFile(templatesFile()));
    // One bad entry is enough to fail the whole load: this is the second of four, yet calls that
    // concern only "abc" fail as well.
    stored["entries"][1]["origin"] = "imported";
    test::writeFile(templatesFile(), stored.dump());
    const std::string broken = test::readFile(templatesFile());
    EXPECT_THROW_CASE((void)catalog().listCards(), JSONDecodingError::dataCorrupted);
    // "abd" is not in the store, so this failure cannot come from the duplicate check.
    EXPECT_THROW_CASE((void)catalog().authorTemplate(patternAbcInput("abd")), JSONDecodingError::dataCorrupted);
    EXPECT_THROW_CASE((void)catalog().updateTemplate("abc", patternAbcInput()), JSONDecodingError::dataCorrupted);
    EXPECT_THROW_CASE((void)catalog().simulate("abc", "x", "y"), JSONDecodingError::dataCorrupted);
    EXPECT_THROW_CASE((void)catalog().installCandidate("abc", "x", "y"), JSONDecodingError::dataCorrupted);
    EXPECT_EQ(test::readFile(templatesFile()), broken);
}

// Files that are not plain JSON of ours are refused, never followed, repaired or replaced.
TEST_F(PatternCatalogTest, UnsafeOrMalformedStoreFilesAreRefused) {
    (void)catalog().listCards();
    // The copy outside is a valid store, so following the link would list cards normally. The
    // refusal therefore has to come from the kind of file, not from its content.
    const std::string good = test::readFile(templatesFile());
    const std::filesystem::path outside = sandbox.work() / "outside.json";
    test::writeFile(outside, good);

    std::filesystem::remove(templatesFile());
    std::filesystem::create_symlink(outside, templatesFile());
    expectPatternFailure(patternFailure(Case::unsafeFile, "pattern-catalog-templates.json"),
                         [&] { return catalog().listCards(); });
    EXPECT_TRUE(std::filesystem::is_symlink(templatesFile()));

    std::filesystem::remove(templatesFile());
    // Forty nested arrays are well-formed JSON but no store, and give dataCorrupted. The object
    // written next is of the right kind but lacks its entries, which is a different case,
    // keyNotFound.
    test::writeFile(templatesFile(), std::string(40, '[') + std::string(40, ']'));
    EXPECT_THROW_CASE((void)catalog().listCards(), JSONDecodingError::dataCorrupted);
    test::writeFile(templatesFile(), "{\"schema\": \"x\"}");
    EXPECT_THROW_CASE((void)catalog().listCards(), JSONDecodingError::keyNotFound);

    std::filesystem::remove(templatesFile());
    // A hard link looks like an ordinary file and is not a symbolic link, so a check of the file
    // type does not reveal it; what differs is its link count, here two.
    std::filesystem::create_hard_link(outside, templatesFile());
    expectPatternFailure(patternFailure(Case::unsafeFile, "pattern-catalog-templates.json"),
                         [&] { return catalog().listCards(); });
}

// Each planted folder or file that is not the catalog's own plain one is refused with the case
// that says so and the name it refused, and nothing planted, nor the outside file, is changed.
TEST_F(PatternCatalogTest, UnsafeFilesAreRefusedWithTheirCase) {
    namespace fs = std::filesystem;
    const fs::path outside = sandbox.work() / "outside.json";
    // The two files are reached by different operations: listing cards reads the template file,
    // listing candidates the lifecycle file. A row must pair its target with the matching one, or
    // the planted file would not be read.
    const auto templatesRead = [&] { (void)catalog().listCards(); };
    const auto lifecycleRead = [&] { (void)catalog().listCandidates(); };
    const auto templates = [&] { return templatesFile(); };
    const auto lifecycle = [&] { return lifecycleFile(); };
    const auto folder = [&] { return catalogFolder(); };
    // These members are std::function, not pointers, because several plants capture the outside
    // path or the sandbox.
    const struct Row {
        const char* label;
        std::function<fs::path()> target;
        std::function<void(const fs::path&)> plant;
        std::function<void()> operation;
        Case expected;
        std::string name;
    } rows[] = {
        {"templates as a link", templates, [&](const fs::path& at) { fs::create_symlink(outside, at); }, templatesRead,
         Case::unsafeFile, "pattern-catalog-templates.json"},
        {"templates as a pipe", templates, [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         templatesRead, Case::unsafeFile, "pattern-catalog-templates.json"},
        {"templates as a folder", templates, [](const fs::path& at) { fs::create_directory(at); }, templatesRead,
         Case::unsafeFile, "pattern-catalog-templates.json"},
        {"templates as a hard link", templates, [&](const fs::path& at) { fs::create_hard_link(outside, at); },
         templatesRead, Case::unsafeFile, "pattern-catalog-templates.json"},
        {"templates of another owner", templates,
         [](const fs::path& at) {
             test::writeFile(at, "{}");
             // Giving a file to another owner takes root rights, which is why the loop leaves this
             // row out for other users.
             ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
         },
         templatesRead, Case::unsafeFile, "pattern-catalog-templates.json"},
        {"templates past the bound", templates,
         [](const fs::path& at) {
             test::writeFile(at, "{}");
             // The file is grown to one byte past the bound without writing that much text.
             fs::resize_file(at, NativePatternCatalogRuntime::maximumFileBytes + 1);
         },
         templatesRead, Case::fileTooLarge, "pattern-catalog-templates.json"},
        {"lifecycle as a link", lifecycle, [&](const fs::path& at) { fs::create_symlink(outside, at); }, lifecycleRead,
         Case::unsafeFile, "pattern-catalog-lifecycle.json"},
        {"lifecycle as a hard link", lifecycle, [&](const fs::path& at) { fs::create_hard_link(outside, at); },
         lifecycleRead, Case::unsafeFile, "pattern-catalog-lifecycle.json"},
        {"lifecycle as a pipe", lifecycle, [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         lifecycleRead, Case::unsafeFile, "pattern-catalog-lifecycle.json"},
        {"the folder as a link", folder,
         [&](const fs::path& at) {
             test::removeTree(at);
             // The link leads to a real folder, so following it would work; the link itself has to
             // be what is refused, under the folder's own name.
             fs::create_symlink(sandbox.work(), at);
         },
         templatesRead, Case::unsafeFile, "pattern-catalog"},
        {"the folder as a file", folder,
         [&](const fs::path& at) {
             test::removeTree(at);
             test::writeFile(at, "{}");
         },
         templatesRead, Case::unsafeFile, "pattern-catalog"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        if (std::string_view(row.label) == "templates of another owner" && test::leftOutUnlessRoot(row.label)) continue;
        // Rows start from a newly seeded folder, so nothing planted by one can decide the outcome
        // of the next.
        test::removeTree(catalogFolder());
        (void)catalog().listCards();
        test::writeFile(outside, "{\"outside\": true}");
        const fs::path target = row.target();
        // The seeded file has to make way, since creating a link, pipe or folder fails where a
        // name is taken. For lifecycle rows nothing is there yet, and remove_all accepts that.
        fs::remove_all(target);
        row.plant(target);
        // symlink_status looks at the link itself, not at what it leads to, so a link replaced by
        // a plain file would show as a changed type below.
        const auto planted = fs::symlink_status(target).type();
        expectPatternFailure(patternFailure(row.expected, row.name), [&] {
            row.operation();
            return 0;
        });
        EXPECT_EQ(fs::symlink_status(target).type(), planted);
        EXPECT_EQ(test::readFile(outside), "{\"outside\": true}");
        fs::remove_all(target);
    }
}

// Text that is not UTF-8 is never written: the store stays decodable.
TEST_F(PatternCatalogTest, InvalidUTF8IsNotWritten) {
    (void)catalog().listCards();
    const std::string before = test::readFile(templatesFile());
    NativePatternTemplateAuthoringInput input = patternAbcInput();
    // The byte 0xff cannot occur in UTF-8. The space after it matters in the source too: a hex
    // escape takes in as many hex digits as follow, and the "b" of "byte" is one.
    input.sanitized_example = "bad \xff byte";
    // A std::system_error and not a catalog failure: this refusal is of another type than the
    // field messages, and it must still leave no temporary file behind.
    EXPECT_THROW((void)catalog().authorTemplate(input), std::system_error);
    EXPECT_EQ(test::readFile(templatesFile()), before);
    EXPECT_TRUE(strayCatalogNames().empty());
}

// Without a folder the catalog lives in the data root's "pattern-catalog".
TEST_F(PatternCatalogTest, DefaultFolderIsInTheDataRoot) {
    const NativePatternCatalogRuntime defaulted;
    EXPECT_EQ(defaulted.dataRoot(), sandbox.dataRoot() / "pattern-catalog");
    // Building the runtime and asking for its folder create nothing; the listing on the next line
    // does.
    EXPECT_FALSE(std::filesystem::exists(defaulted.dataRoot()));
    EXPECT_EQ(defaulted.listCards().cards.size(), 3u);
    EXPECT_TRUE(std::filesystem::exists(sandbox.dataRoot() / "pattern-catalog" / "pattern-catalog-templates.json"));
}

// Entries and inputs survive their own JSON form.
TEST_F(PatternCatalogTest, RecordsRoundTripTheirJSON) {
    NativePatternTemplateEntry entry = NativePatternCatalogRuntime::seedTemplates()[2];
    EXPECT_EQ(NativePatternTemplateEntry::decode(entry.encode()), entry);
    // The second round trip has the optional card set, so both forms are covered: the key left out
    // and the key written.
    entry.procedure_card_json = "";
    EXPECT_EQ(NativePatternTemplateEntry::decode(entry.encode()), entry);
    nlohmann::json withNull = NativePatternCatalogRuntime::seedTemplates()[0].encode();
    // Entries are written without the key when there is no card, but a null from elsewhere must
    // load as "no card" as well.
    withNull["procedure_card_json"] = nullptr;
    EXPECT_FALSE(NativePatternTemplateEntry::decode(withNull).procedure_card_json);
    const NativePatternTemplateAuthoringInput input = patternAbcInput();
    EXPECT_EQ(NativePatternTemplateAuthoringInput::decode(input.encode()), input);
}

} // namespace
} // namespace tavrix
