// The research papers: parsing of title, date and summary, the keyword categories, the folder
// order with the bundle fallback, refusals (links, non-regular files, oversized papers, names
// that are not UTF-8) and the filter.
#include "runtime/archive/WhitepaperItem.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tavrix::WhitepaperItemTests {
namespace {

namespace fs = std::filesystem;
using Category = WhitepaperCategory;

// Used by both tables below. Eight leading digits followed by underscored words let a row without
// a level-one heading show the date split off and each remaining word capitalised.
const std::string longName = "20260916_llm_session_memory_stream_capacity_engineering_root_cause.md";

TEST(WhitepaperParsingTest, TitleDateAndSummary) {
    struct Case {
        std::string filename;
        std::string content;
        // The rows fill this in the order title, date, summary.
        Whitepapers::Parsed expected;
    };
    // The date is the first eight characters of the stem when they read as a number, and the
    // character after them is dropped whatever it is: "20260509report" gives "20260509" and
    // "Eport". Seven digits are too few, "2025-01-" is no number, and "+1234567" passes because of
    // its sign. The "q.md" row expects the inner "# " to leave the title along with the leading
    // one.
    const std::vector<Case> cases = {
        {longName, "# Session Memory Capacity\nBody", {"Session Memory Capacity", "20260916", "Body"}},
        {longName,
         "plain first line\n## second",
         {"Llm Session Memory Stream Capacity Engineering Root Cause", "20260916", "plain first line"}},
        {"20260509report.md", "text", {"Eport", "20260509", "text"}},
        {"20260509.md", "text", {"", "20260509", "text"}},
        {"1234567.md", "text", {"1234567", "", "text"}},
        {"2025-01-15_x.md", "text", {"2025-01-15 X", "", "text"}},
        {"+1234567_x.md", "text", {"X", "+1234567", "text"}},
        {"only.md", "# Only\n## Two\n# Three", {"Only", "", "morlenn 연구 정본 문서 (only.md)"}},
        // A front-matter fence is skipped, the lines inside it are text; a heading that is not
        // the first level-one heading is no summary.
        {"f.md", "---\ntitle: x\n---\n# Heading", {"Heading", "", "title: x"}},
        {"q.md", "  \t# Spaced # Title \t\r\n\r\n> quoted", {"Spaced Title", "", "> quoted"}},
        {"mIxed_CASE wOrds.md", "", {"Mixed Case Words", "", "morlenn 연구 정본 문서 (mIxed_CASE wOrds.md)"}},
        {"20260509_한국어_문서.md", "x", {"한국어 문서", "20260509", "x"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Whitepapers::parseWhitepaper(c.filename, c.content), c.expected) << c.filename;
    }
}

TEST(WhitepaperParsingTest, KeywordCategories) {
    struct Case {
        std::string filename;
        std::string content;
        Category expected;
    };
    // Keywords match in any letter case and in the file name as well as the text: "token.md" is
    // llmCapacity although its content says nothing. A paper that matches no keyword ends in
    // dpeProblemSolving.
    const std::vector<Case> cases = {
        {longName, "# Session Memory Capacity\nBody", Category::llmCapacity},
        {"a.md", "a social network", Category::cognitiveIA},
        {"a.md", "the DICTIONARY and memory", Category::reference},
        {"a.md", "번역투 점검", Category::koreanNaturalness},
        {"a.md", "Visual cliche", Category::visualAuthoring},
        {"a.md", "one rule", Category::governance},
        {"token.md", "nothing", Category::llmCapacity},
        {"a.md", "nothing else", Category::dpeProblemSolving},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Whitepapers::categorize(c.filename, c.content), c.expected) << c.content;
    }
    // A leading dot does not disqualify a name, but the ".md" ending is matched exactly, including
    // its case.
    EXPECT_TRUE(Whitepapers::isPaperName(".hidden.md"));
    EXPECT_FALSE(Whitepapers::isPaperName("x.MD"));
    EXPECT_FALSE(Whitepapers::isPaperName("x.markdown"));
}

// Lays out the folders that load() reads: two below the data root, and a bundle root that is
// handed over as a separate argument and holds its papers under knowledge/research.
class WhitepaperLoadTest : public test::SandboxTest {
  protected:
    fs::path references() const { return sandbox.dataRoot() / "references"; }
    fs::path research() const { return sandbox.dataRoot() / "knowledge" / "research"; }
    fs::path bundle() const { return sandbox.work() / "bundle"; }
    // Keeps the order of the papers, so one comparison checks both which papers were loaded and
    // how they were sorted.
    static std::vector<std::string> names(const std::vector<WhitepaperItem>& papers) {
        std::vector<std::string> out;
        for (const auto& paper : papers)
            out.push_back(paper.filename);
        return out;
    }
};

TEST_F(WhitepaperLoadTest, ReferencesFirstThenNewestResearch) {
    test::writeFile(references() / "b.md", "# B\nmentions token");
    test::writeFile(references() / "a.md", "# A\nalpha");
    test::writeFile(references() / "x.MD", "# not a paper");
    test::writeFile(research() / "20260509_a.md", "# Older\nsocial");
    test::writeFile(research() / "20260916_b.md", "# Newer\nbody");
    // Must not appear in the result, because the data root has papers of its own.
    test::writeFile(bundle() / "knowledge" / "research" / "bundled.md", "# Bundled");

    const auto papers = Whitepapers::load(sandbox.dataRoot(), bundle());
    // References ascend by name while research descends, which puts 20260916 before 20260509.
    // "x.MD" is dropped for its ending.
    EXPECT_EQ(names(papers), (std::vector<std::string>{"a.md", "b.md", "20260916_b.md", "20260509_a.md"}));
    // Stops the test here on a wrong count, since the lines below index up to papers[3].
    ASSERT_EQ(papers.size(), 4u);
    EXPECT_EQ(papers[1].dateString, "정본");
    // The folder decides, not the keywords: "token" in a name means llmCapacity in the table
    // above, yet this paper that mentions it stays a reference. Its date is likewise a fixed label
    // instead of one taken from the name.
    EXPECT_EQ(papers[1].category, Category::reference);
    EXPECT_EQ(papers[1].fullPath, (references() / "b.md").string());
    EXPECT_EQ(papers[1].rawContent, "# B\nmentions token");
    EXPECT_EQ(papers[2].dateString, "20260916");
    EXPECT_EQ(papers[3].category, Category::cognitiveIA);
}

TEST_F(WhitepaperLoadTest, BundleOnlyWhenBothFoldersAreEmpty) {
    // Folders that exist but hold no papers count as empty, and without a bundle the result is
    // simply empty.
    test::makeDirectory(references());
    test::makeDirectory(research());
    EXPECT_TRUE(Whitepapers::load(sandbox.dataRoot(), std::nullopt).empty());
    // The bundle is searched into its subfolders, but only below knowledge/research, so
    // "outside.md" is never listed.
    test::writeFile(bundle() / "knowledge" / "research" / "deep" / "nested.md", "# Nested");
    test::writeFile(bundle() / "other" / "outside.md", "# Outside");
    EXPECT_EQ(names(Whitepapers::load(sandbox.dataRoot(), bundle())), std::vector<std::string>{"nested.md"});
    // One paper in either folder is enough to turn the bundle off; references is still empty here.
    test::writeFile(research() / "one.md", "# One");
    EXPECT_EQ(names(Whitepapers::load(sandbox.dataRoot(), bundle())), std::vector<std::string>{"one.md"});
}

TEST_F(WhitepaperLoadTest, SkipsWhatIsNotAReadablePaper) {
    test::writeFile(research() / ".dot.md", "# Dot");
    // The space after \xfe ends the hex escape; without it the letters of "bad" would be read as
    // more hex digits. The length 6 counts two invalid bytes, the space and three letters.
    test::writeFile(research() / "broken.md", std::string("\xff\xfe bad", 6));
    // The limit is inclusive: one byte over is skipped, while "edge.md" with exactly
    // maximumPaperBytes is loaded.
    test::writeFile(research() / "big.md", std::string(Whitepapers::maximumPaperBytes + 1, 'a'));
    test::writeFile(research() / "edge.md", std::string(Whitepapers::maximumPaperBytes, 'a'));
    test::writeFile(sandbox.work() / "target.md", "# Target");
    // The target is itself a valid paper, so only the link can be the reason for leaving it out.
    fs::create_symlink(sandbox.work() / "target.md", research() / "link.md");
    // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here, so
    // a loader that opened it that way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((research() / "fifo.md").c_str(), 0600), 0);
    fs::create_directory(research() / "folder.md");
    test::writeFile(research() / std::string("bad\xff.md"), "# Bad name");
    // Research order is descending, and "." sorts below "e", so the hidden paper comes last.
    EXPECT_EQ(names(Whitepapers::load(sandbox.dataRoot(), std::nullopt)),
              (std::vector<std::string>{"edge.md", ".dot.md"}));
}

TEST_F(WhitepaperLoadTest, LinkedFolderIsNotRead) {
    test::writeFile(sandbox.work() / "elsewhere" / "a.md", "# A");
    // The data root must exist before the link can be created inside it.
    fs::create_directories(sandbox.dataRoot());
    fs::create_directory_symlink(sandbox.work() / "elsewhere", references());
    EXPECT_TRUE(Whitepapers::load(sandbox.dataRoot(), std::nullopt).empty());
}

TEST_F(WhitepaperLoadTest, NamesSortByNormalisedCodePoints) {
    // "é" decomposed sorts as the composed one: after "z".
    test::writeFile(references() / "z.md", "z");
    test::writeFile(references() / "e\xcc\x81.md", "e");
    test::writeFile(references() / "2025.md", "d");
    test::writeFile(references() / "B.md", "b");
    // Compared byte by byte, the decomposed name starts with "e" and would precede "z"; composed
    // it is U+00E9, which lies after "z" (U+007A). "B" before "z" fits plain code point order. The
    // returned name keeps its decomposed bytes.
    EXPECT_EQ(names(Whitepapers::load(sandbox.dataRoot(), std::nullopt)),
              (std::vector<std::string>{"2025.md", "B.md", "z.md", "e\xcc\x81.md"}));
}

TEST(WhitepaperFilterTest, CategoryAndQuery) {
    const auto make = [](std::string filename, std::string title, std::string summary, Category category) {
        WhitepaperItem item;
        item.filename = std::move(filename);
        item.title = std::move(title);
        item.summary = std::move(summary);
        // Every item shares this body, so the query "words" below can only match if the filter
        // searches raw content.
        item.rawContent = "body only words";
        item.category = category;
        return item;
    };
    const std::vector<WhitepaperItem> papers = {make("a.md", "Token budget", "s", Category::llmCapacity),
                                                make("b.md", "Other", "summary", Category::governance),
                                                make("c.md", "Third", "token here", Category::governance)};
    const auto ids = [](const std::vector<WhitepaperItem>& items) {
        std::vector<std::string> out;
        for (const auto& item : items)
            out.push_back(item.filename);
        return out;
    };
    // The query is trimmed and compared without regard to case. "a.md" matches by its title and
    // "c.md" by its summary.
    EXPECT_EQ(ids(Whitepapers::filter(papers, Category::all, " \tTOKEN ")), (std::vector<std::string>{"a.md", "c.md"}));
    // Category and query must both hold: "a.md" also contains "token" but belongs to another
    // category.
    EXPECT_EQ(ids(Whitepapers::filter(papers, Category::governance, "token")), std::vector<std::string>{"c.md"});
    // An empty query leaves the category as the only condition.
    EXPECT_EQ(ids(Whitepapers::filter(papers, Category::governance, "")), (std::vector<std::string>{"b.md", "c.md"}));
    EXPECT_TRUE(Whitepapers::filter(papers, Category::all, "words").empty());
    // The file name is searched too, again in any case.
    EXPECT_EQ(ids(Whitepapers::filter(papers, Category::all, "B.MD")), std::vector<std::string>{"b.md"});
}

} // namespace
} // namespace tavrix::WhitepaperItemTests
