/*
 * Checks how the model settings sections travel between a JSON file and a
 * TavrixModelSettingsSections value, and which notice an ejection stage gets. Load writes into the
 * value it is handed, so the tests first move a field off its default to tell a leaf that was
 * taken from one that was left alone. Save edits the existing text, reads the result back into the
 * same value and reports through a feedback sentence. With the baseline from an earlier load, save
 * also detects a leaf that changed on disk in between.
 */
#include "runtime/settings/ModelSettings.hpp"
#include "runtime/settings/TavrixModelSettingsSections.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
namespace Sections = TavrixModelSettingsSectionsFile;

class TavrixModelSettingsSectionsTest : public test::SandboxTest {
  protected:
    // Creates the folder but not the file, so a test decides whether the file exists and what it
    // holds.
    fs::path sectionsFile() const { return test::makeDirectory(sandbox.work() / "state") / "model-settings.json"; }
};

// A leaf of the wrong type is skipped without failing the load: the mode 5 is not a string, so
// governanceMode keeps its default while red_team_intensity beside it is taken. A section that is
// not an object, here system, is passed over in the same way.
TEST_F(TavrixModelSettingsSectionsTest, LoadTakesLeavesOfTheirTypeOnly) {
    const fs::path file = sectionsFile();
    test::writeFile(file, R"({"governance":{"mode":5,"red_team_intensity":"low","speculative_execution":false},
                        "knowledge_store":{"driver":"local","sync":{}},"system":"fast"})");
    TavrixModelSettingsSections values;
    values.syncPatternCatalog = false;
    const auto loaded = Sections::load(file, values);
    EXPECT_TRUE(loaded.read);
    EXPECT_EQ(loaded.feedback, "Tavrix 모델 설정을 읽었습니다.");
    TavrixModelSettingsSections expected;
    expected.redTeamIntensity = "low";
    expected.speculativeExecutionEnabled = false;
    expected.knowledgeStoreDriver = "local";
    EXPECT_EQ(values, expected); // an empty sync object makes all four flags true
}

// The four sync flags are taken as one group. In the first file pattern_catalog is the string "x",
// so the whole group is dropped: concept_glossary stays true although the file says false, and
// syncExperienceSignals keeps the caller's false. In the second file the one flag present is
// valid, so the group is taken and the absent flags count as true.
TEST_F(TavrixModelSettingsSectionsTest, SyncFlagsMoveOnlyTogether) {
    const fs::path file = sectionsFile();
    test::writeFile(file, R"({"knowledge_store":{"sync":{"pattern_catalog":"x","concept_glossary":false}}})");
    TavrixModelSettingsSections values;
    values.syncExperienceSignals = false;
    ASSERT_TRUE(Sections::load(file, values).read);
    EXPECT_FALSE(values.syncExperienceSignals);
    EXPECT_TRUE(values.syncConceptGlossary);
    test::writeFile(file, R"({"knowledge_store":{"sync":{"concept_glossary":false}}})");
    ASSERT_TRUE(Sections::load(file, values).read);
    EXPECT_TRUE(values.syncExperienceSignals);
    EXPECT_FALSE(values.syncConceptGlossary);
}

TEST_F(TavrixModelSettingsSectionsTest, LoadFailuresChangeNothing) {
    const fs::path file = sectionsFile();
    struct Case {
        const char* label;
        std::optional<std::string> text;
        std::string feedbackPrefix;
    };
    // A bare 5 is reported with the same prefix as broken text, while an array gets the message
    // about the top-level value.
    const Case cases[] = {
        {"missing", std::nullopt, std::string(ModelSettingsText::notFound)},
        {"array", "[1]", "❌ Tavrix 모델 설정의 최상위 값이 object가 아닙니다."},
        {"bare value", "5", "❌ Tavrix 모델 설정을 읽지 못했습니다: "},
        {"broken", R"({"governance":)", "❌ Tavrix 모델 설정을 읽지 못했습니다: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears the previous row's file; without this the missing case would depend on its place
        // in the table.
        fs::remove(file);
        if (c.text) test::writeFile(file, *c.text);
        TavrixModelSettingsSections values;
        values.governanceMode = "mine";
        const auto loaded = Sections::load(file, values);
        EXPECT_FALSE(loaded.read);
        // rfind with position 0 tests for a prefix, since the rest of the message may carry the
        // parser's own detail.
        EXPECT_EQ(loaded.feedback.rfind(c.feedbackPrefix, 0), 0u) << loaded.feedback;
        EXPECT_EQ(values.governanceMode, "mine");
    }
}

TEST_F(TavrixModelSettingsSectionsTest, SaveInsertsTheLeavesAndKeepsTheRest) {
    const fs::path file = sectionsFile();
    const std::string before = "{\n  \"schema\" : 1,\n  \"governance\" : {\"extra\" : true}\n}\n";
    test::writeFile(file, before);
    TavrixModelSettingsSections values;
    values.stayAwakeMode = "always";
    values.cpuNice10Active = false;
    const auto saved = Sections::save(file, values);
    EXPECT_TRUE(saved.read);
    EXPECT_EQ(saved.feedback, "Tavrix 모델 설정을 보존 저장하고 다시 확인했습니다.");
    const std::string after = test::readFile(file);
    // The unusual spaces before the colons would be lost if the file were parsed and written out
    // anew, so this prefix shows that the old text is kept and the new leaves follow "extra".
    EXPECT_EQ(after.rfind("{\n  \"schema\" : 1,\n  \"governance\" : {\"extra\" : true", 0), 0u) << after;
    const auto json = nlohmann::json::parse(after);
    EXPECT_EQ(json["system"]["stay_awake_mode"], "always");
    EXPECT_EQ(json["system"]["cpu_nice10"], false);
    EXPECT_EQ(json["knowledge_store"]["sync"].size(), 4u);
    // The existing "extra" plus the four governance leaves that were added.
    EXPECT_EQ(json["governance"].size(), 5u);
    TavrixModelSettingsSections reloaded;
    // Differs from both the default and the saved "always", so equality below needs the load to
    // set this field.
    reloaded.stayAwakeMode = "x";
    ASSERT_TRUE(Sections::load(file, reloaded).read);
    EXPECT_EQ(reloaded, values);
}

// Load tolerates a system that is a string, but save has to put leaves inside it and refuses
// rather than replace the user's value.
TEST_F(TavrixModelSettingsSectionsTest, SaveRefusalsLeaveTheFile) {
    const fs::path file = sectionsFile();
    const std::string before = R"({"system":"fast"})";
    test::writeFile(file, before);
    TavrixModelSettingsSections values;
    EXPECT_EQ(Sections::save(file, values).feedback,
              "❌ Tavrix 모델 설정 저장 실패: 설정의 상위 값이 object가 아닙니다.");
    EXPECT_EQ(test::readFile(file), before);
}

// A fresh install: the first save creates the file with the fifteen leaves, and a load reads
// them back.
TEST_F(TavrixModelSettingsSectionsTest, FirstSaveCreatesTheFile) {
    const fs::path file = sectionsFile();
    fs::remove(file);
    TavrixModelSettingsSections values;
    values.governanceMode = "relaxed";
    values.thermalThrottlingGuard = false;
    const auto saved = Sections::save(file, values);
    EXPECT_TRUE(saved.read) << saved.feedback;
    EXPECT_EQ(saved.feedback, "Tavrix 모델 설정을 보존 저장하고 다시 확인했습니다.");
    ASSERT_TRUE(fs::is_regular_file(file));
    TavrixModelSettingsSections reloaded;
    ASSERT_TRUE(Sections::load(file, reloaded).read);
    EXPECT_EQ(reloaded, values);
}

// A save given the baseline of its load starts from the file as it is now: a leaf another writer
// changed since stays beside the page's own change, and when the other writer changed the same
// leaf nothing is written and the sections are read again.
TEST_F(TavrixModelSettingsSectionsTest, SaveKeepsWhatAnotherWriterChangedSinceTheLoad) {
    const fs::path file = sectionsFile();
    const std::string loaded = R"({"governance":{"mode":"strict"},"system":{"cpu_nice10":true}})";
    struct Row {
        const char* label;
        void (*edit)(TavrixModelSettingsSections&);
        bool refused;
    };
    const Row rows[] = {
        {"another leaf", [](TavrixModelSettingsSections& v) { v.cpuNice10Active = false; }, false},
        {"the same leaf", [](TavrixModelSettingsSections& v) { v.governanceMode = "page"; }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        test::writeFile(file, loaded);
        TavrixModelSettingsSections values;
        const auto read = Sections::load(file, values);
        ASSERT_TRUE(read.read);
        // The conflict check rests on this baseline, so the row stops here if the load did not
        // record one.
        ASSERT_TRUE(read.baseline.known);
        row.edit(values);
        // The other writer changes mode from "strict" to "outside" and leaves cpu_nice10 alone.
        // The first row's edit to cpu_nice10 therefore merges, while the second row's mode "page"
        // collides.
        const std::string outside = R"({"governance":{"mode":"outside"},"system":{"cpu_nice10":true}})";
        test::writeFile(file, outside);
        const auto saved = Sections::save(file, values, read.baseline);
        if (row.refused) {
            EXPECT_EQ(saved.feedback,
                      "❌ Tavrix 모델 설정 저장 실패: 다른 작업이 설정을 바꿨습니다. 다시 읽은 뒤 저장해 주세요.");
            EXPECT_EQ(test::readFile(file), outside);
        } else {
            EXPECT_EQ(saved.feedback, "Tavrix 모델 설정을 보존 저장하고 다시 확인했습니다.");
            EXPECT_FALSE(values.cpuNice10Active);
        }
        // True in both rows because the sections were read again, so read does not tell a refused
        // save from a successful one; the feedback does. After the refusal the page's "page" has
        // been replaced by "outside" in values.
        EXPECT_TRUE(saved.read);
        EXPECT_EQ(values.governanceMode, "outside");
    }
}

// Stage names are case-sensitive: "purge" has a notice and "Purge" yields an empty result.
TEST(TavrixModelSettingsSectionsNoticeTest, EjectionStagesMatchExactly) {
    EXPECT_EQ(Sections::ejectionNotice("purge"),
              "ℹ️ 3단계 [완전 삭제]: 삭제·롤백은 연결되지 않았습니다. 파일은 "
              "변경하지 않았습니다.");
    EXPECT_TRUE(Sections::ejectionNotice("disable"));
    EXPECT_TRUE(Sections::ejectionNotice("export"));
    EXPECT_FALSE(Sections::ejectionNotice("Purge"));
}

} // namespace
} // namespace tavrix
