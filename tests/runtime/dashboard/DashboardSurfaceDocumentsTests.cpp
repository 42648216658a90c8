// Decoding of the three surface documents: the key rule, required and optional fields, lists of
// anything, and the locale enumeration.
#include "runtime/dashboard/DashboardSurfaceDocuments.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>

namespace tavrix::DashboardSurfaceDocumentsTests {
namespace {

using namespace DashboardSurfaceDocuments;
using nlohmann::json;

// Holds no optional field, so a page built from it shows what absence looks like. It is bare
// object text with no comma around it, and callers join several with their own commas.
const std::string goodPage = R"({"id":"p","label_ko":"가","label_en":"A","path":"site/a.html"})";

// Splices text into a document that always has a pages list, because decoding without one fails
// with keyNotFound. A non-empty extra must bring its own leading comma: an empty pageList with
// extra ,"managed_operations":[] gives {"pages":[],"managed_operations":[]}.
OperationsSummary summaryWith(const std::string& pageList, const std::string& extra = "") {
    return decodeOperationsSummary(parse(R"({"pages":[)" + pageList + "]" + extra + "}"));
}

TEST(DashboardFieldName, ConvertsSnakeCaseKeys) {
    // Only underscores between words are breaks; leading and trailing ones stay. A run of them
    // counts as one break, so a__b becomes aB. With a break, the first word is lowered and later
    // ones capitalised (LABEL_KO gives labelKo). Without one the key returns unchanged, which is
    // why Pages keeps its capital and labelKo its inner one.
    const std::pair<const char*, const char*> cases[] = {
        {"snapshot_size_kb", "snapshotSizeKb"},
        {"label_ko", "labelKo"},
        {"labelKo", "labelKo"},
        {"LABEL_KO", "labelKo"},
        {"_label_ko_", "_labelKo_"},
        {"__id", "__id"},
        {"id", "id"},
        {"a__b", "aB"},
        {"", ""},
        {"___", "___"},
        {"Pages", "Pages"},
    };
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(dashboardFieldName(key), expected) << key;
}

TEST(DashboardSurfaceDocuments, PagesDecodeFromSnakeAndCamelKeys) {
    // The second page mixes both spellings inside one object, so the choice of spelling holds per
    // key and not per document.
    const auto summary =
        summaryWith(goodPage + R"(,{"id":"q","labelKo":"나","labelEn":"B","path":"/x","nav_level":"2","note_en":"n"})");
    // Stops the test here on a wrong count, since indexing pages[1] in a shorter vector is
    // undefined.
    ASSERT_EQ(summary.pages.size(), 2u);
    EXPECT_EQ(summary.pages[0].labelKo, "가");
    EXPECT_EQ(summary.pages[1].labelKo, "나");
    EXPECT_EQ(summary.pages[1].navLevel, "2");
    EXPECT_EQ(summary.pages[1].noteEn, "n");
    EXPECT_FALSE(summary.pages[0].group);
}

// Separates four failures: a required key that is absent (keyNotFound), one that is present but
// null (valueNotFound), a value of the wrong JSON kind (typeMismatch), and text that cannot be
// read or nests too deeply (dataCorrupted).
TEST(DashboardSurfaceDocuments, UnreadableDocuments) {
    struct Case {
        const char* name;
        std::string text;
        DashboardDocumentError expected;
    };
    // The deep rows with closing brackets are well-formed JSON, refused for depth alone even
    // though the nesting sits under x and not in a tested field. At 100,000 levels a reader that
    // recursed without a limit could exhaust the call stack instead of throwing.
    const Case cases[] = {
        {"page without label_en", R"({"pages":[{"id":"p","label_ko":"가","path":"a"}]})",
         DashboardDocumentError::keyNotFound},
        {"page with null path", R"({"pages":[{"id":"p","label_ko":"가","label_en":"A","path":null}]})",
         DashboardDocumentError::valueNotFound},
        {"no pages", R"({"managed_operations":[]})", DashboardDocumentError::keyNotFound},
        {"enabled as text", R"({"pages":[],"managed_operations":[{"id":"o","enabled":"yes"}]})",
         DashboardDocumentError::typeMismatch},
        {"issues not a list", R"({"pages":[],"current_issues":{}})", DashboardDocumentError::typeMismatch},
        {"snapshot size as text", R"({"pages":[],"session_burden":{"snapshot_size_kb":"1"}})",
         DashboardDocumentError::typeMismatch},
        {"not an object", R"([1,2])", DashboardDocumentError::typeMismatch},
        {"not JSON", "{", DashboardDocumentError::dataCorrupted},
        {"too deep", R"({"pages":[],"x":)" + std::string(100, '[') + std::string(100, ']') + "}",
         DashboardDocumentError::dataCorrupted},
        {"100,000 deep", R"({"pages":[],"x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
         DashboardDocumentError::dataCorrupted},
        {"100,000 deep, unclosed", std::string(100'000, '['), DashboardDocumentError::dataCorrupted},
    };
    for (const Case& c : cases) {
        // Parsing and decoding share one try block, because bad text and bad fields must both
        // surface as the same error type with a code. An exception of another type is not caught
        // here and fails the test.
        try {
            (void)decodeOperationsSummary(parse(c.text));
            ADD_FAILURE() << c.name << ": decoded";
        } catch (const Error<DashboardDocumentError>& error) {
            EXPECT_EQ(error.code(), c.expected) << c.name;
        }
    }
}

// Absent and null both read as no value, while an empty list is a value with no items. Code using
// the summary can therefore tell "not reported" from "none".
TEST(DashboardSurfaceDocuments, OptionalFieldsNullAbsentAndEmpty) {
    const auto absent = summaryWith("");
    EXPECT_FALSE(absent.managedOperations);
    EXPECT_FALSE(summaryWith("", R"(,"managed_operations":null)").managedOperations);
    const auto empty = summaryWith("", R"(,"managed_operations":[])");
    ASSERT_TRUE(empty.managedOperations);
    EXPECT_TRUE(empty.managedOperations->empty());

    // The unknown key carries a whole object and must not disturb the fields around it.
    const auto ops = summaryWith("", R"(,"managed_operations":[{"id":"o","enabled":null,"native_supported":true,
        "rerender_after":false,"blocked_reason_en":"why","unknown_key":{"a":1}}])");
    ASSERT_EQ(ops.managedOperations->size(), 1u);
    const ManagedOperation& op = ops.managedOperations->front();
    // A null flag is checked for absence. The false flag below is compared with false instead,
    // because an optional that holds false still converts to true.
    EXPECT_FALSE(op.enabled);
    EXPECT_EQ(op.nativeSupported, true);
    EXPECT_EQ(op.rerenderAfter, false);
    EXPECT_EQ(op.blockedReasonEn, "why");
}

TEST(DashboardSurfaceDocuments, SummaryItemsAreAnyValueAndCounted) {
    // The issues list mixes an object, a number and a null, and the null counts as an item, giving
    // a size of 3.
    const auto summary = summaryWith(
        "",
        R"(,"current_issues":[{"a":{"b":[1]}},3,null],"problem_patterns":[],"session_burden":{"exact_session_size_available":true,"snapshot_size_kb":12.5})");
    ASSERT_TRUE(summary.currentIssues);
    EXPECT_EQ(summary.currentIssues->size(), 3u);
    EXPECT_EQ(summary.problemPatterns->size(), 0u);
    EXPECT_FALSE(summary.learningLoop);
    EXPECT_EQ(summary.sessionBurden->exactSessionSizeAvailable, true);
    EXPECT_DOUBLE_EQ(*summary.sessionBurden->snapshotSizeKb, 12.5);
}

TEST(DashboardSurfaceDocuments, ApplyReadyRequiresItsActionList) {
    // A status alone is refused, but an empty action list is enough: the key must be there, not an
    // action.
    EXPECT_THROW((void)decodeApplyReadySummary(parse(R"({"status":"ready"})")), Error<DashboardDocumentError>);
    const auto none = decodeApplyReadySummary(parse(R"({"status":"ready","applyable_actions":[]})"));
    EXPECT_TRUE(none.applyableActions.empty());

    // The locales fr and de lie outside the DashboardLocale texts, and the default is not in the
    // supported list. Both decode as plain text without a cross-check.
    const auto ready = decodeApplyReadySummary(parse(R"({"status":"ready","supported_locales":["fr"],
        "default_locale":"de","changed_preview_actions_count":4,"apply_rights_owned_by":"owner",
        "applyable_actions":[{"id":"a","label":"L","command":"c","target_path":"t","scope_ko":"범위"}]})"));
    EXPECT_EQ(ready.supportedLocales, std::vector<std::string>{"fr"});
    EXPECT_EQ(ready.defaultLocale, "de");
    EXPECT_EQ(ready.changedPreviewActionsCount, 4);
    EXPECT_EQ(ready.applyRightsOwnedBy, "owner");
    ASSERT_EQ(ready.applyableActions.size(), 1u);
    EXPECT_EQ(ready.applyableActions[0].targetPath, "t");
    EXPECT_EQ(ready.applyableActions[0].scopeKo, "범위");

    // In order: text where a list belongs, an action with only id, label and command, a null
    // action, and a numeric status. Unlike current_issues, this list has typed items, so a null
    // entry fails the whole document.
    for (const char* text :
         {R"({"status":"ready","applyable_actions":[],"supported_locales":"ko"})",
          R"({"status":"ready","applyable_actions":[{"id":"a","label":"L","command":"c"}]})",
          R"({"status":"ready","applyable_actions":[null]})", R"({"status":1,"applyable_actions":[]})"})
        EXPECT_THROW((void)decodeApplyReadySummary(parse(text)), Error<DashboardDocumentError>) << text;
}

TEST(DashboardSurfaceDocuments, CompletionNeedsOnlyItsJudgment) {
    // Another completion field does not make up for a missing judgment.
    EXPECT_THROW((void)decodeCompletionState(parse(R"({"blocker_state":"none"})")), Error<DashboardDocumentError>);
    const auto bare = decodeCompletionState(parse(R"({"judgment":"pass"})"));
    EXPECT_EQ(bare.judgment, "pass");
    EXPECT_FALSE(bare.localAppRelease);

    // The total is written 4.0 and must read as the integer 4, since a float with no fraction
    // counts as whole.
    const auto full = decodeCompletionState(parse(R"({"judgment":"fail","all_must_passed":false,
        "failed_must_queue":["a","b"],"local_app_release":{"must":{"passed":3,"total":4.0,"all_passed":false},
        "checks":[{"id":"c","status":"pass","evidence_paths":["e"]}]},
        "live_external_promotion":{"status":"blocked","blockers":["x"]}})"));
    EXPECT_EQ(full.localAppRelease->must->passed, 3);
    EXPECT_EQ(full.localAppRelease->must->total, 4);
    EXPECT_FALSE(full.localAppRelease->should);
    EXPECT_EQ(full.localAppRelease->checks->at(0).evidencePaths, std::vector<std::string>{"e"});
    EXPECT_EQ(full.liveExternalPromotion->blockers->size(), 1u);

    // Optional objects are still strict once present: a must without its total, a fractional
    // count, a check with only an id, and a number in a list of texts each fail the document.
    for (const char* text : {R"({"judgment":"x","local_app_release":{"must":{"passed":1}}})",
                             R"({"judgment":"x","local_app_release":{"must":{"passed":1.5,"total":2}}})",
                             R"({"judgment":"x","local_app_release":{"checks":[{"id":"c"}]}})",
                             R"({"judgment":"x","failed_must_queue":[1]})"})
        EXPECT_THROW((void)decodeCompletionState(parse(text)), Error<DashboardDocumentError>) << text;
}

// An integer field reads every whole number of the signed 64-bit range, from an unsigned or a
// float form too, and refuses one above it (2^64-1 never reads as -1) with typeMismatch.
TEST(DashboardSurfaceDocuments, IntegersStayInTheSignedRange) {
    // The number is kept as text so that its written form reaches the parser; 7.0 or a value above
    // the signed maximum could not be passed through a signed integer. An empty read means the row
    // must be refused.
    const struct {
        const char* label;
        const char* passed;
        std::optional<std::int64_t> read;
    } rows[] = {
        {"zero", "0", 0},
        {"negative", "-5", -5},
        {"signed maximum", "9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"signed minimum", "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"whole float", "7.0", 7},
        {"one above the signed maximum", "9223372036854775808", std::nullopt},
        {"unsigned maximum", "18446744073709551615", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The total is supplied because a must without it fails anyway, which would hide the
        // result for passed.
        const auto text =
            std::string(R"({"judgment":"x","local_app_release":{"must":{"passed":)") + row.passed + R"(,"total":1}}})";
        if (row.read) {
            EXPECT_EQ(decodeCompletionState(parse(text)).localAppRelease->must->passed, *row.read);
        } else {
            try {
                (void)decodeCompletionState(parse(text));
                ADD_FAILURE() << "decoded";
            } catch (const Error<DashboardDocumentError>& error) {
                EXPECT_EQ(error.code(), DashboardDocumentError::typeMismatch);
            }
        }
    }
}

TEST(DashboardSurfaceDocuments, IdentifiedRecordsCompareAndHashOverEveryField) {
    // The third page shares its id and all other goodPage values and differs only in group, so
    // equality by id alone would be caught.
    const auto pages = summaryWith(goodPage + "," + goodPage +
                                   R"(,{"id":"p","label_ko":"가","label_en":"A","path":"site/a.html","group":"g"})")
                           .pages;
    EXPECT_EQ(pages[0], pages[1]);
    EXPECT_NE(pages[0], pages[2]);
    // Three pages collapse to two entries: the equal pair and the one with a group.
    const std::unordered_set<DashboardPage> unique(pages.begin(), pages.end());
    EXPECT_EQ(unique.size(), 2u);
    // Equal pages must hash alike or the set could keep both. Unequal hashes are not demanded,
    // because collisions are allowed.
    EXPECT_EQ(std::hash<DashboardPage>{}(pages[0]), std::hash<DashboardPage>{}(pages[1]));
}

TEST(DashboardLocale, ReadsExactlyItsTwoTexts) {
    EXPECT_EQ(dashboardLocale("ko"), DashboardLocale::ko);
    EXPECT_EQ(dashboardLocale("en"), DashboardLocale::en);
    // Matching is exact: no case folding, no trimming of the trailing blank, and no fallback for
    // unknown or empty text.
    for (const char* other : {"KO", "fr", "", "en "})
        EXPECT_FALSE(dashboardLocale(other)) << other;
    // Fixes the order of the list as well as the spelling, so reordering the locales fails here.
    EXPECT_EQ(text(allDashboardLocales[0]), "ko");
    EXPECT_EQ(text(allDashboardLocales[1]), "en");
}

} // namespace
} // namespace tavrix::DashboardSurfaceDocumentsTests
