// Skill sources, the bounded scan without links, front matter, and validation of a selection.
#include "runtime/files/ChosenFolder.hpp"
#include "runtime/foundation/FileURL.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/skill/NativeSkillCatalog.hpp"
#include "support/TestSandbox.hpp"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tavrix::NativeSkillCatalogTests {
namespace {

namespace fs = std::filesystem;
namespace Catalog = NativeSkillCatalog;
using Catalog::Failure;
using Catalog::Kind;
using Catalog::Source;
using test::makeDirectory;
using test::setFileTimes;
using test::writeFile;

using IssueRow = std::pair<std::optional<std::string>, std::string>;

// `count` empty files f0, f1, ... in `folder` (created without a flush: thousands of them).
void emptyFiles(const fs::path& folder, int count) {
    // Each descriptor is closed at the end of its round by UniqueFd; holding thousands open at
    // once could run into the process limit. ASSERT_TRUE leaves this helper at the first failure,
    // which is why it returns void.
    for (int i = 0; i < count; ++i) {
        const UniqueFd file(::open((folder / ("f" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(file);
    }
}

// Sorted by name because the snapshot orders its entries by id, which is a digest: the order of
// the names there can't be foreseen when writing a test.
std::vector<std::string> entryNames(const Catalog::Snapshot& snapshot) {
    std::vector<std::string> names;
    for (const auto& entry : snapshot.entries)
        names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps the snapshot's own order, so comparing the rows checks the order of the issues too. The
// source is dropped; a test that cares about the root looks at the issue itself.
std::vector<IssueRow> issueRows(const Catalog::Snapshot& snapshot) {
    std::vector<IssueRow> rows;
    for (const auto& issue : snapshot.issues)
        rows.emplace_back(issue.relativePath, issue.code);
    return rows;
}

// Gives each test its own sandbox with two places for skills: work for freely chosen roots and
// owned for the folder that belongs to the data root. The helpers write real files, since the scan
// is tested against the file system.
class SkillCatalogTest : public test::SandboxTest {
  protected:
    fs::path work() const { return sandbox.work(); }
    // Must stay the same folder that Catalog::sources derives from the data root, or skills
    // written here would not be found through the owned source.
    fs::path owned() const { return sandbox.dataRoot() / "skills"; }

    // A skill folder `name` below `root` whose SKILL.md holds `markdown`.
    static void skill(const fs::path& root, const std::string& name, std::string_view markdown) {
        writeFile(root / name / "SKILL.md", markdown);
    }
    static Source at(Kind kind, const fs::path& root) { return Source::folder(kind, root); }
};

// sources: owned always, bundled first when resources are given, and one listing per standard root.
TEST_F(SkillCatalogTest, SourcesAreOrderedStandardisedAndUnique) {
    const fs::path data = sandbox.dataRoot();
    // Root URLs end with a slash, so a skill's folder URL is the root followed by the folder name
    // and a slash.
    const std::string ownedURL = FileURL::encode(data) + "/skills/";

    const auto alone = Catalog::sources(std::nullopt, data, std::nullopt);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0].kind, Kind::owned);
    EXPECT_EQ(alone[0].root, ownedURL);

    // The configured folder, data/x/../skills, reduces to data/skills, which is the owned root.
    // The two collapse into one listing, and the owned kind is the one that stays.
    const auto same = Catalog::sources(std::nullopt, data, data / "x" / ".." / "skills");
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(same[0], (Source{Kind::owned, ownedURL}));

    const fs::path resources = work() / "share" / "tavrix";
    // The doubled slash and the dot in mine//./ must vanish, leaving /mine/. With all three
    // folders given, the order is bundled, owned, configured.
    const auto all = Catalog::sources(resources, data, work() / "mine//./");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], (Source{Kind::bundled, FileURL::encode(resources) + "/tavrix-runtime/skills/"}));
    EXPECT_EQ(all[1].kind, Kind::owned);
    EXPECT_EQ(all[2], (Source{Kind::configured, FileURL::encode(work()) + "/mine/"}));

    // A folder name with a space is percent-encoded; a URL that is not a file URL is kept as given.
    EXPECT_EQ(Source(Kind::configured, "file:///a/b%20c/./d/..").root, "file:///a/b%20c/");
    EXPECT_EQ(Source(Kind::configured, "https://example.com/x").root, "https://example.com/x");
    EXPECT_EQ(Catalog::uniqueRoots({Source{Kind::configured, "file:///a/"}, Source{Kind::owned, "file:///a/b/.."}}),
              (std::vector<Source>{Source{Kind::configured, "file:///a/"}}));
}

// The application's resource folder is the folder that holds the runtime bundle.
TEST(SkillCatalogResources, ApplicationResourcesHoldTheBundle) {
    const auto resources = Catalog::applicationResources();
    ASSERT_TRUE(resources);
    EXPECT_TRUE(fs::is_directory(*resources / "Tavrix_TavrixNativeRuntime.bundle"));
}

// One table of trees: the budgets on names and document size, links, plain files, and bad roots.
TEST_F(SkillCatalogTest, ScanTable) {
    // 262144 is 256 times 1024 bytes, the largest document the default limits let through. The row
    // that adds one byte to it must be refused.
    const std::string big(262'144, 'x');
    // setup returns the root because it is not the base folder in each row: one row scans a folder
    // reached through a link, another a folder that doesn't exist.
    struct Row {
        const char* label;
        std::function<fs::path(const fs::path& base)> setup; // returns the root to scan
        std::vector<std::string> names;
        std::vector<IssueRow> issues;
    };
    const std::vector<Row> rows = {
        {"4096 names are scanned",
         [&](const fs::path& base) {
             // 4095 files and the folder alpha make 4096 names, exactly the budget. Plain files
             // count as names even though they lead to no entry and no issue.
             emptyFiles(base, 4095);
             skill(base, "alpha", "hello");
             return base;
         },
         {"alpha"},
         {}},
        {"4097 names exceed the budget",
         [&](const fs::path& base) {
             // One more file brings the root to 4097 names. The whole root is then given up: alpha
             // is a valid skill, yet it isn't listed, and the issue has no path because it
             // concerns the root.
             emptyFiles(base, 4096);
             skill(base, "alpha", "hello");
             return base;
         },
         {},
         {{std::nullopt, "enumeration_budget_exceeded"}}},
        {"a document of 262144 bytes is read",
         [&](const fs::path& base) {
             skill(base, "alpha", big);
             return base;
         },
         {"alpha"},
         {}},
        {"a document of 262145 bytes is oversized",
         [&](const fs::path& base) {
             skill(base, "alpha", big + "y");
             return base;
         },
         {},
         {{"alpha/SKILL.md", "skill_document_oversized"}}},
        {"a hard-linked document is unsafe",
         [&](const fs::path& base) {
             skill(base, "alpha", "hello");
             // The second name raises the file's link count to 2. It lies outside the skill's
             // folder, so the refusal depends on the count and not on where the other name is.
             EXPECT_EQ(::link((base / "alpha" / "SKILL.md").c_str(), (base / "other.md").c_str()), 0);
             return base;
         },
         {},
         {{"alpha/SKILL.md", "unsafe_skill_document"}}},
        {"a link to a skill folder is an unsafe entry",
         [&](const fs::path& base) {
             skill(base, "alpha", "hello");
             // The real folder is still read under its own name. The link is reported and not
             // followed, so alpha doesn't turn up twice.
             fs::create_directory_symlink(base / "alpha", base / "link");
             return base;
         },
         {"alpha"},
         {{"link", "unsafe_entry_type"}}},
        {"a plain file in the root is nothing",
         [&](const fs::path& base) {
             writeFile(base / "README.md", "readme");
             return base;
         },
         {},
         {}},
        {"a root under a link is unsafe",
         [&](const fs::path& base) {
             // The last part of the scanned path, skills, is a real folder; the link sits one
             // level above it. A check of the final part alone would miss this.
             skill(base / "real" / "skills", "alpha", "hello");
             fs::create_directory_symlink(base / "real", base / "linked");
             return base / "linked" / "skills";
         },
         {},
         {{std::nullopt, "unsafe_root"}}},
        {"a missing root", [&](const fs::path& base) { return base / "absent"; }, {}, {{std::nullopt, "missing_root"}}},
        {"a scripts file and a references folder",
         [&](const fs::path& base) {
             skill(base, "alpha", "hello");
             // A wrong kind of scripts entry is reported but doesn't cost the skill its place in
             // the list. The real references folder beside it causes no issue.
             writeFile(base / "alpha" / "scripts", "not a folder");
             makeDirectory(base / "alpha" / "references");
             return base;
         },
         {"alpha"},
         {{"alpha/scripts", "unsafe_metadata_directory"}}},
        {"a folder without SKILL.md and broken front matter",
         [&](const fs::path& base) {
             // Three separate faults, each in its own folder: no document, front matter without a
             // closing marker, and bytes that can't occur in UTF-8. Their issues come back in path
             // order, not in the order of creation.
             makeDirectory(base / "empty");
             skill(base, "open", "---\nname: x\n");
             skill(base, "bytes", "\xff\xfe");
             return base;
         },
         {},
         {{"bytes/SKILL.md", "invalid_utf8"},
          {"empty/SKILL.md", "skill_document_missing_or_unreadable"},
          {"open/SKILL.md", "invalid_metadata"}}},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // A numbered folder for each row keeps the trees apart; leftover files from one row would
        // otherwise change the name counts of the next.
        const fs::path base = makeDirectory(work() / ("case" + std::to_string(index++)));
        const fs::path root = row.setup(base);
        const auto snapshot = Catalog::scan({at(Kind::configured, root)});
        EXPECT_EQ(entryNames(snapshot), row.names);
        EXPECT_EQ(issueRows(snapshot), row.issues);
    }
}

// Entries carry the id formula, the digest and text as read, their folder URL and flags, ordered by id.
TEST_F(SkillCatalogTest, EntriesCarryTheirIdentifierDigestAndText) {
    // The CRLF line ends are there on purpose: they must not disturb the front matter, and they
    // must survive in the stored text and its digest.
    const std::string markdown = "---\r\nname: Alpha\r\ndescription: first\r\n---\r\nbody\r\n";
    skill(owned(), "alpha", markdown);
    makeDirectory(owned() / "alpha" / "scripts");
    skill(work() / "mine", "beta", "no front matter");
    makeDirectory(work() / "mine" / "beta" / "references");

    // Scanning through sources instead of hand-made roots shows that the owned and configured
    // listings lead to the folders filled above.
    const auto sources = Catalog::sources(std::nullopt, sandbox.dataRoot(), work() / "mine");
    const auto snapshot = Catalog::scan(sources);
    ASSERT_EQ(snapshot.entries.size(), 2u);
    EXPECT_TRUE(snapshot.issues.empty());
    EXPECT_LT(snapshot.entries[0].id, snapshot.entries[1].id);

    // Ids are digests, so either skill may come first. They are told apart by name before the
    // fields are checked.
    const auto& alpha = snapshot.entries[0].name == "Alpha" ? snapshot.entries[0] : snapshot.entries[1];
    const auto& beta = snapshot.entries[0].name == "Alpha" ? snapshot.entries[1] : snapshot.entries[0];
    const std::string ownedRoot = FileURL::encode(owned()) + "/";
    // The id hashes kind, root URL and folder name with a NUL between them. The separator keeps
    // the parts distinct: without it, "ab" and "c" would hash like "a" and "bc". It is added as a
    // char, since a string literal would end at the NUL.
    EXPECT_EQ(alpha.id, sha256Hex(std::string("owned") + '\0' + ownedRoot + '\0' + "alpha"));
    EXPECT_EQ(alpha.id, Catalog::skillID(Kind::owned, ownedRoot, "alpha"));
    EXPECT_EQ(alpha.description, "first");
    // The text still has its \r\n line ends, and the digest on the next line is that of these same
    // bytes.
    EXPECT_EQ(alpha.markdown, markdown);
    EXPECT_EQ(alpha.sha256, sha256Hex(markdown));
    EXPECT_EQ(alpha.directoryURL, ownedRoot + "alpha/");
    EXPECT_EQ(alpha.sourceKind, Kind::owned);
    EXPECT_TRUE(alpha.hasScripts);
    EXPECT_FALSE(alpha.hasReferences);

    // Without front matter the folder name serves as the name and the description stays empty.
    EXPECT_EQ(beta.name, "beta");
    EXPECT_EQ(beta.description, "");
    EXPECT_EQ(beta.sourceKind, Kind::configured);
    EXPECT_FALSE(beta.hasScripts);
    EXPECT_TRUE(beta.hasReferences);
}

// Issues are ordered by root URL, kind, relative path (absent first) and code.
TEST_F(SkillCatalogTest, IssuesAreOrderedByRootKindPathAndCode) {
    // Both documents are faulty for different reasons: zeta's name is a list and alpha's front
    // matter is never closed. They give the same code, so their order can come only from the path.
    skill(work() / "b", "zeta", "---\nname: [x]\n---\n");
    skill(work() / "b", "alpha", "---\n");
    fs::create_directory_symlink(work() / "b" / "alpha", work() / "b" / "link");
    // The roots are passed as b, then a, and a doesn't exist. Its issue must still come first,
    // because the URL ending in /a/ sorts before the one ending in /b/.
    const auto snapshot = Catalog::scan({at(Kind::configured, work() / "b"), at(Kind::owned, work() / "a")});
    ASSERT_EQ(snapshot.issues.size(), 4u);
    EXPECT_EQ(snapshot.issues[0].source.root, FileURL::encode(work()) + "/a/");
    EXPECT_EQ(issueRows(snapshot), (std::vector<IssueRow>{{std::nullopt, "missing_root"},
                                                          {"alpha/SKILL.md", "invalid_metadata"},
                                                          {"link", "unsafe_entry_type"},
                                                          {"zeta/SKILL.md", "invalid_metadata"}}));
}

// The total budget stops a root at the folder that does not fit, keeps what it read, and the next root
// is scanned with what is left.
TEST_F(SkillCatalogTest, TotalByteBudgetStopsOneRootOnly) {
    skill(work() / "one", "a", std::string(40, 'a'));
    skill(work() / "one", "b", std::string(40, 'b'));
    skill(work() / "one", "c", std::string(10, 'c'));
    skill(work() / "two", "d", std::string(15, 'd'));
    skill(work() / "two", "e", std::string(30, 'e'));
    Catalog::Limits limits;
    // With 60 bytes, a takes 40 and leaves 20. b needs 40 and stops root one, so c is not read
    // although its 10 bytes would fit. In root two, d takes 15 and leaves 5, which is too little
    // for e. The budget is shared by the roots and not refilled.
    limits.maximumTotalBytes = 60;
    const auto snapshot =
        Catalog::scan({at(Kind::configured, work() / "one"), at(Kind::owned, work() / "two")}, limits, {}, {});
    EXPECT_EQ(entryNames(snapshot), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(issueRows(snapshot), (std::vector<IssueRow>{{"b/SKILL.md", "total_byte_budget_exceeded"},
                                                          {"e/SKILL.md", "total_byte_budget_exceeded"}}));
}

// A SKILL.md that is not a plain single-link file is refused by its kind before it counts against
// any budget; a document that just fits what is left of the budget or the document limit is read.
TEST_F(SkillCatalogTest, DocumentKindsAndBudgetEdges) {
    // Both limits are set by each row, so the edges can be tested with a few bytes instead of the
    // large defaults.
    struct Row {
        const char* label;
        std::function<void(const fs::path& document)> setup; // makes <root>/alpha/SKILL.md
        std::int64_t totalBytes;
        std::int64_t documentBytes;
        std::vector<std::string> names;
        std::vector<IssueRow> issues;
    };
    // Returns a setup function that writes a document of the given size. The size is captured by
    // value because the function runs later, when the call that made it is over.
    const auto text = [](std::size_t size) {
        return [size](const fs::path& document) { writeFile(document, std::string(size, 'x')); };
    };
    // Kind comes first: opening a pipe for reading normally blocks until a writer appears, so the
    // scan has to refuse it without waiting. Next comes the document limit: 31 bytes against two
    // limits of 30 are reported as oversized, not as over budget. Both limits are inclusive, so 30
    // bytes against 30 are read, and an empty document passes even with 0 left.
    const std::vector<Row> rows = {
        {"a pipe",
         [](const fs::path& document) { ASSERT_EQ(::mkfifo(document.c_str(), 0600), 0); },
         100,
         100,
         {},
         {{"alpha/SKILL.md", "unsafe_skill_document"}}},
        {"a link to a file",
         [](const fs::path& document) {
             // The target is a plain file inside the same skill folder and would be readable
             // itself. The refusal is therefore due to the link, not to its target.
             writeFile(document.parent_path() / "real.md", "hello");
             fs::create_symlink(document.parent_path() / "real.md", document);
         },
         100,
         100,
         {},
         {{"alpha/SKILL.md", "unsafe_skill_document"}}},
        {"a folder",
         [](const fs::path& document) { makeDirectory(document); },
         100,
         100,
         {},
         {{"alpha/SKILL.md", "unsafe_skill_document"}}},
        {"a pipe is refused even without budget",
         [](const fs::path& document) { ASSERT_EQ(::mkfifo(document.c_str(), 0600), 0); },
         0,
         100,
         {},
         {{"alpha/SKILL.md", "unsafe_skill_document"}}},
        {"exactly the total budget", text(30), 30, 100, {"alpha"}, {}},
        {"one byte over the total budget", text(31), 30, 100, {}, {{"alpha/SKILL.md", "total_byte_budget_exceeded"}}},
        {"exactly the document limit", text(30), 100, 30, {"alpha"}, {}},
        {"over the document limit and the budget",
         text(31),
         30,
         30,
         {},
         {{"alpha/SKILL.md", "skill_document_oversized"}}},
        {"an empty document without budget", text(0), 0, 0, {"alpha"}, {}},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const fs::path root = makeDirectory(work() / ("kinds" + std::to_string(index++)));
        // The alpha folder is made first, so setup can put a pipe, a link or a folder at the
        // SKILL.md path inside it.
        row.setup(makeDirectory(root / "alpha") / "SKILL.md");
        Catalog::Limits limits;
        limits.maximumTotalBytes = row.totalBytes;
        limits.maximumDocumentBytes = row.documentBytes;
        const auto snapshot = Catalog::scan({at(Kind::configured, root)}, limits, {}, {});
        EXPECT_EQ(entryNames(snapshot), row.names);
        EXPECT_EQ(issueRows(snapshot), row.issues);
    }
}

// A name added to a root while it is scanned discards that root's entries (its issues stay); the
// next root is unaffected.
TEST_F(SkillCatalogTest, NameAddedDuringTheScanDiscardsTheRoot) {
    skill(work() / "one", "a", "a");
    skill(work() / "one", "b", "---\nname: [\n---\n");
    skill(work() / "two", "c", "c");
    // The hook can run after more than one read. The flag limits the change to the first call,
    // while root one is being scanned, so root two is left alone.
    bool added = false;
    const auto afterRead = [&] {
        if (added) return;
        added = true;
        // The file is added before the times are set, because adding a name updates the folder's
        // own times. Setting them explicitly makes the change visible even if the clock hasn't
        // moved on since the folder was made.
        writeFile(work() / "one" / "new", "");
        setFileTimes(work() / "one", 1'000'000);
    };
    const auto snapshot = Catalog::scan({at(Kind::configured, work() / "one"), at(Kind::owned, work() / "two")},
                                        Catalog::Limits{}, afterRead, {});
    EXPECT_EQ(entryNames(snapshot), (std::vector<std::string>{"c"}));
    // The root's issue has no path and so sorts before b/SKILL.md. The entry a is gone although it
    // was read without fault.
    EXPECT_EQ(issueRows(snapshot),
              (std::vector<IssueRow>{{std::nullopt, "source_changed"}, {"b/SKILL.md", "invalid_metadata"}}));
}

// A document replaced between its read and the re-check is reported and gives no entry.
TEST_F(SkillCatalogTest, DocumentChangedAfterItsReadIsRefused) {
    skill(work() / "one", "a", "a");
    // The content stays the same and only the file's times change. That is enough to refuse the
    // document; comparing digests alone would not notice it.
    const auto afterRead = [&] { setFileTimes(work() / "one" / "a" / "SKILL.md", 1'000'000); };
    const auto snapshot = Catalog::scan({at(Kind::configured, work() / "one")}, Catalog::Limits{}, afterRead, {});
    EXPECT_TRUE(snapshot.entries.empty());
    EXPECT_EQ(issueRows(snapshot), (std::vector<IssueRow>{{"a/SKILL.md", "skill_changed_during_read"}}));
}

// Cancelling mid-scan drops everything: no entries and the single issue "scan_cancelled".
TEST_F(SkillCatalogTest, CancelMidScanLeavesOnlyTheCancellation) {
    skill(work() / "one", "a", "a");
    skill(work() / "one", "b", "---\nname: [\n---\n");
    skill(work() / "two", "c", "c");
    // The values are the number of polls answered with no before the first yes: 0 cancels at the
    // first poll, 3 at the fourth. For the value 5 to cancel at all, the scan must poll at least
    // six times over these two roots.
    for (int after : {0, 1, 3, 5}) {
        SCOPED_TRACE(after);
        int polls = 0;
        const auto snapshot = Catalog::scan({at(Kind::configured, work() / "one"), at(Kind::owned, work() / "two")},
                                            Catalog::Limits{}, {}, [&] { return polls++ >= after; });
        EXPECT_TRUE(snapshot.entries.empty());
        // Issues found before the cancellation are dropped as well, so the invalid front matter in
        // b must not show up beside it.
        EXPECT_EQ(issueRows(snapshot), (std::vector<IssueRow>{{std::nullopt, "scan_cancelled"}}));
    }
    // The other overload takes a stop token. It is already stopped before the scan begins, so the
    // valid skill in two is not returned.
    CancellationSource source;
    source.request_stop();
    EXPECT_EQ(issueRows(Catalog::scan({at(Kind::owned, work() / "two")}, source.get_token())),
              (std::vector<IssueRow>{{std::nullopt, "scan_cancelled"}}));
}

// More unique sources than the budget: the first over it is reported and no later one is scanned.
TEST_F(SkillCatalogTest, SourceBudget) {
    skill(work() / "one", "a", "a");
    skill(work() / "two", "b", "b");
    Catalog::Limits limits;
    // With room for one source, one is scanned and two gives the budget issue. The third root
    // doesn't exist, so a missing_root issue would betray that the scan had looked at it.
    limits.maximumSources = 1;
    const auto snapshot = Catalog::scan(
        {at(Kind::owned, work() / "one"), at(Kind::configured, work() / "two"), at(Kind::bundled, work() / "3")},
        limits, {}, {});
    EXPECT_EQ(entryNames(snapshot), (std::vector<std::string>{"a"}));
    EXPECT_EQ(issueRows(snapshot), (std::vector<IssueRow>{{std::nullopt, "source_budget_exceeded"}}));
}

// Front matter: the fixed subset of YAML the catalog reads, and everything it refuses.
TEST(SkillCatalogMetadata, FrontMatterTable) {
    struct Row {
        const char* label;
        std::string text;
        std::optional<Catalog::Metadata> expected; // nothing: invalid_metadata
    };
    // The fallback name is "folder", so that name in a result means the document gave none. Keys
    // must match exactly: Name, "name " and an indented name are ignored, or the row holding them
    // would fail as a repeated name. Names end at 1024 bytes, with 1025 refused. The NUL row
    // passes its length, 18, because a string built from the pointer alone would stop at the NUL.
    const std::vector<Row> rows = {
        {"folded block", "---\nname: x\ndescription: >\n  a\n  b\n---\nbody", Catalog::Metadata{"x", "a b"}},
        {"literal block", "---\nname: x\ndescription: |-\n  a\n  b\n---\n", Catalog::Metadata{"x", "a\nb"}},
        {"no front matter", "# Title\n---\n", Catalog::Metadata{"folder", ""}},
        {"empty document", "", Catalog::Metadata{"folder", ""}},
        {"quoted name keeps its spaces", "---\nname: \"  x  \"\n---\n", Catalog::Metadata{"  x  ", ""}},
        {"single quotes", "---\nname: 'x'\ndescription: 'a \"b\"'\n---\n", Catalog::Metadata{"x", "a \"b\""}},
        {"other keys ignored", "---\nName: y\nname : z\nname: x\ntags: [a]\n  name: w\n---\n",
         Catalog::Metadata{"x", ""}},
        {"absent name falls back", "---\ndescription: d\n---\n", Catalog::Metadata{"folder", "d"}},
        {"CRLF lines", "---\r\nname: x\r\n---\r\n", Catalog::Metadata{"x", ""}},
        {"1024-byte name", "---\nname: " + std::string(1024, 'n') + "\n---\n",
         Catalog::Metadata{std::string(1024, 'n'), ""}},
        {"unclosed", "---\nname: x\n", std::nullopt},
        {"closing marker with a space", "---\nname: x\n--- \n", std::nullopt},
        {"repeated name", "---\nname: x\nname: y\n---\n", std::nullopt},
        {"blank name", "---\nname:   \n---\n", std::nullopt},
        {"blank quoted name", "---\nname: \" \"\n---\n", std::nullopt},
        {"1025-byte name", "---\nname: " + std::string(1025, 'n') + "\n---\n", std::nullopt},
        {"8193-byte description", "---\ndescription: " + std::string(8193, 'd') + "\n---\n", std::nullopt},
        {"flow list", "---\nname: [x]\n---\n", std::nullopt},
        {"anchor", "---\nname: &x\n---\n", std::nullopt},
        {"mixed quotes", "---\nname: 'abc\"\n---\n", std::nullopt},
        {"lone quote", "---\nname: \"\n---\n", std::nullopt},
        {"NUL in a value", std::string("---\nname: a\0b\n---\n", 18), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The same call is made either way. A row without an expected value must throw, so falling
        // back to the folder name would not pass for faulty front matter.
        if (row.expected) {
            EXPECT_EQ(Catalog::metadata(row.text, "folder"), *row.expected);
        } else {
            EXPECT_THROW_CASE((void)Catalog::metadata(row.text, "folder"), Failure::invalidMetadata);
        }
    }
}

// Adds a ready selection to the sandbox fixture, so its tests can change the files behind it and
// watch how validation answers.
class SkillSelectionTest : public SkillCatalogTest {
  protected:
    // Writes the skill and scans for it, so the selection comes from the real route and matches
    // the disk when it is returned. Later edits to the file don't change it. If the scan found
    // nothing, at(0) throws rather than reading past the end.
    Catalog::Selection chosen() {
        skill(owned(), "alpha", "---\nname: Alpha\n---\nbody\n");
        const auto snapshot = Catalog::scan(Catalog::sources(std::nullopt, sandbox.dataRoot(), std::nullopt));
        EXPECT_EQ(snapshot.entries.size(), 1u);
        return Catalog::Selection(snapshot.entries.at(0));
    }
};

// A selection validates while its folder is unchanged; each kind of change gives its own failure.
TEST_F(SkillSelectionTest, ValidateNoticesEveryChange) {
    const Catalog::Selection selection = chosen();
    EXPECT_NO_THROW(Catalog::validate(selection));

    // The name stays Alpha and only the body differs, so the digest is what gives the change away.
    writeFile(owned() / "alpha" / "SKILL.md", "---\nname: Alpha\n---\nedited\n");
    EXPECT_THROW_CASE(Catalog::validate(selection), Failure::changedRoot);

    // The right digest under another name: the parsed name must match too.
    Catalog::Selection renamed = selection;
    renamed.sha256 = sha256Hex(std::string_view("---\nname: Alpha\n---\nedited\n"));
    EXPECT_NO_THROW(Catalog::validate(renamed));
    // The digest now fits the edited file, as the line before has shown, so the wrong name alone
    // has to cause this failure.
    renamed.name = "Beta";
    EXPECT_THROW_CASE(Catalog::validate(renamed), Failure::changedRoot);

    Catalog::Selection otherID = selection;
    otherID.id = sha256Hex(std::string_view("x"));
    EXPECT_THROW_CASE(Catalog::validate(otherID), Failure::changedRoot);
    Catalog::Selection otherKind = renamed;
    otherKind.sourceKind = Kind::configured;
    EXPECT_THROW_CASE(Catalog::validate(otherKind), Failure::changedRoot);

    // The path leads back to the same folder, but the dots in the URL make it unsafe. The digest
    // in this copy is out of date since the edit, and unsafeRoot still wins over changedRoot: the
    // URL is judged before the content.
    Catalog::Selection dotted = selection;
    dotted.directoryURL = FileURL::encode(owned()) + "/../skills/alpha/";
    EXPECT_THROW_CASE(Catalog::validate(dotted), Failure::unsafeRoot);
    Catalog::Selection remote = selection;
    remote.directoryURL = "https://example.com/alpha/";
    EXPECT_THROW_CASE(Catalog::validate(remote), Failure::unsafeRoot);

    // The selection no longer matches the edited file, yet the stopped token must answer with the
    // cancellation and not with changedRoot.
    CancellationSource source;
    source.request_stop();
    EXPECT_THROW_CASE(Catalog::validate(selection, source.get_token()), CancellationError::cancelled);

    // Comes last because the checks before it need the folder on disk.
    fs::remove_all(owned() / "alpha");
    EXPECT_THROW_CASE(Catalog::validate(selection), Failure::missingRoot);
}

// isValid answers validate() as a yes or no, for the catalog's own failures, the reader's and a
// missing folder alike.
TEST_F(SkillSelectionTest, IsValidAnswersValidate) {
    const Catalog::Selection selection = chosen();
    EXPECT_TRUE(Catalog::isValid(selection));
    Catalog::Selection remote = selection;
    remote.directoryURL = "https://example.com/alpha/";
    EXPECT_FALSE(Catalog::isValid(remote));
    // ASSERT is needed here: if the link could not be made, the selection would rightly stay valid
    // and the next check would mislead.
    ASSERT_EQ(::link((owned() / "alpha" / "SKILL.md").c_str(), (owned() / "copy").c_str()), 0);
    EXPECT_FALSE(Catalog::isValid(selection));
    // Removing the second name brings the link count back to one, and the same selection is valid
    // again. Validation looks at the present state and keeps no memory of the earlier refusal.
    fs::remove(owned() / "copy");
    EXPECT_TRUE(Catalog::isValid(selection));
    writeFile(owned() / "alpha" / "SKILL.md", "---\nname: Alpha\n---\nedited\n");
    EXPECT_FALSE(Catalog::isValid(selection));
    fs::remove_all(owned() / "alpha");
    EXPECT_FALSE(Catalog::isValid(selection));
}

// A SKILL.md with a second link is refused by the reader, whose failure is passed on.
TEST_F(SkillSelectionTest, ValidatePassesReaderFailuresOn) {
    const Catalog::Selection selection = chosen();
    ASSERT_EQ(::link((owned() / "alpha" / "SKILL.md").c_str(), (owned() / "copy").c_str()), 0);
    // The error is of the folder reader's type, not the catalog's Failure, so code that calls
    // validate must be ready for both.
    EXPECT_THROW_CASE(Catalog::validate(selection), ChosenFolderError::secondLink);
}

// Selections are equal only when all five fields are; the JSON form has exactly five keys.
TEST_F(SkillSelectionTest, SelectionEqualityAndJSON) {
    const Catalog::Selection selection = chosen();
    Catalog::Selection other = selection;
    EXPECT_EQ(other, selection);
    // One field differs while the other four stay equal, which is enough to make the selections
    // unequal.
    other.sha256 = std::string(64, '0');
    EXPECT_NE(other, selection);

    const nlohmann::json json = selection.toJSON();
    // The count and the loop work together: five keys in all, and each of the five names present,
    // leave no room for another key.
    EXPECT_EQ(json.size(), 5u);
    for (const char* key : {"id", "name", "directoryURL", "sourceKind", "sha256"})
        EXPECT_TRUE(json.contains(key));
    EXPECT_EQ(json["sourceKind"], "owned");
    EXPECT_EQ(json["directoryURL"], FileURL::encode(owned()) + "/alpha/");
    // The document's URL is not a key of its own in the JSON; it is the folder URL with SKILL.md
    // added, which relies on the closing slash.
    EXPECT_EQ(selection.skillURL(), FileURL::encode(owned()) + "/alpha/SKILL.md");

    nlohmann::json extra = json;
    // An unknown key is ignored when reading, and the result still equals the original. An unknown
    // kind or an absent key is an error, each with its own code.
    extra["more"] = 1;
    EXPECT_EQ(Catalog::Selection::fromJSON(extra), selection);
    nlohmann::json badKind = json;
    badKind["sourceKind"] = "remote";
    EXPECT_THROW_CASE((void)Catalog::Selection::fromJSON(badKind), JSONDecodingError::dataCorrupted);
    nlohmann::json missing = json;
    missing.erase("sha256");
    EXPECT_THROW_CASE((void)Catalog::Selection::fromJSON(missing), JSONDecodingError::keyNotFound);
}

} // namespace
} // namespace tavrix::NativeSkillCatalogTests
