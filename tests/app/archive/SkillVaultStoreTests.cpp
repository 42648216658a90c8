// The skill vault store: categories and titles, the load cycle with its generation guard, the
// selection kept across loads, filters and empty-state texts, read issues, the default sources,
// the checked selection on real folders, the attachment's two checks, and the plug-in annotation.
#include "app/archive/SkillVaultStore.hpp"
#include "app/support/StudioViewFixture.hpp"
#include "runtime/foundation/FileURL.hpp"
#include "support/TestSandbox.hpp"

#include <QCoreApplication>
#include <QSignalSpy>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
namespace Catalog = NativeSkillCatalog;
using VaultStoreKind = Catalog::Kind;

// Holds every load of the fake loader until released.
struct VaultLoadGate {
    // Guards `open` alone; `calls` is atomic so a test can poll it without taking the lock.
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    // Counts loads that have started, not finished: the loader raises it before it waits, so a
    // test can tell that a load is being held.
    std::atomic<int> calls{0};

    // The flag is set under the lock, so a waiter can't miss it between its check and its sleep;
    // the notification comes after the inner scope so woken threads find the mutex free. The gate
    // then stays open, and later loads pass straight through until close().
    void release() {
        {
            const std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
    // Holds back loads that reach wait() from now on; one already past it is not affected. Nobody
    // waits for the gate to close, so there is no notification.
    void close() {
        const std::lock_guard lock(mutex);
        open = false;
    }
    void wait() {
        std::unique_lock lock(mutex);
        // The predicate covers both a release that came before the wait and a spurious wake-up.
        opened.wait(lock, [this] { return open; });
    }
};

Catalog::Entry vaultEntry(const std::string& id, const std::string& name, const std::string& description = "",
                          const std::string& sha = "aa", VaultStoreKind kind = VaultStoreKind::owned) {
    Catalog::Entry entry;
    entry.id = id;
    entry.name = name;
    entry.description = description;
    entry.markdown = "# " + name + "\n";
    entry.sha256 = sha;
    entry.directoryURL = "file:///skills/" + name + "/";
    entry.sourceKind = kind;
    return entry;
}

// Without a relative path the issue concerns the source root itself, here /skills.
Catalog::Issue vaultIssue(const std::string& code, std::optional<std::string> relative = std::nullopt) {
    return {Catalog::Source(VaultStoreKind::owned, "file:///skills/"), std::move(relative), code};
}

// Processes queued calls until `done` holds (or ten seconds pass).
bool vaultSettle(const std::function<bool()>& done) { return test::settleUntil(done); }

// A store whose loader hands out the given snapshots in turn (the last one again when they run
// out), each held by the gate.
class VaultFakeLoad {
  public:
    // Needs at least one snapshot, because the loader clamps its index to size() - 1.
    explicit VaultFakeLoad(std::vector<Catalog::Snapshot> snapshots) : snapshots_(std::move(snapshots)) {}

    // The loader keeps a pointer to this fake, so the fake must outlive the loads. It ignores the
    // stop token on purpose: a superseded load still runs to its end and hands over a result the
    // store has to discard.
    SkillVaultStore::Loader loader() {
        return [this](const SkillVaultStore::Sources&, const std::stop_token&) {
            // The number is taken before the wait, so the order in which loads start decides their
            // answers, not the order in which they leave the gate. With three snapshots, calls 0,
            // 1, 2 and 3 get snapshots 0, 1, 2 and 2.
            const int call = gate.calls.fetch_add(1);
            gate.wait();
            // Taken after the gate, so a held load doesn't block others here. The snapshot is
            // copied into the return value before the lock is dropped.
            const std::lock_guard lock(mutex_);
            return snapshots_[std::min<std::size_t>(static_cast<std::size_t>(call), snapshots_.size() - 1)];
        };
    }
    std::unique_ptr<SkillVaultStore> store(SkillVaultStore::PluginInspector inspector = nullptr) {
        // The source list can stay empty, since the fake loader never looks at it.
        return std::make_unique<SkillVaultStore>([] { return SkillVaultStore::Sources{}; }, loader(),
                                                 std::move(inspector), true);
    }

    // Starts closed, so the first load of a new store is held until the test releases it.
    VaultLoadGate gate;

  private:
    std::mutex mutex_;
    std::vector<Catalog::Snapshot> snapshots_;
};

class SkillVaultStoreTest : public test::StudioViewTest {
  protected:
    // Releases a gate a failed assertion left closed, so the pool can drain.
    void TearDown() override {
        // The fakes are members and are not freed here, so a worker woken by the release still
        // finds its gate and snapshots while the base class tears down.
        for (auto* load : loads_)
            load->gate.release();
        test::StudioViewTest::TearDown();
    }
    VaultFakeLoad& fakeLoad(std::vector<Catalog::Snapshot> snapshots) {
        // Held by pointer because loaders and tests keep the fake's address: a second fakeLoad()
        // may grow the vector, which moves the pointers but not the fakes.
        owned_.push_back(std::make_unique<VaultFakeLoad>(std::move(snapshots)));
        loads_.push_back(owned_.back().get());
        return *owned_.back();
    }
    static void finishLoad(SkillVaultStore& store) {
        // A failed ASSERT leaves this helper only, not the test that called it; the caller carries
        // on with a store that is still loading.
        ASSERT_TRUE(vaultSettle([&] { return !store.isLoading(); }));
    }

    // A skill folder <parent>/<name> with a SKILL.md naming it.
    static fs::path writeSkill(const fs::path& parent, const std::string& name, const std::string& description) {
        const auto folder = parent / name;
        fs::create_directories(folder);
        // The digest the store compares follows from this text, so tests change a skill by
        // rewriting the file. The description goes in as it is and must fit on one line.
        test::writeFile(folder / "SKILL.md", "---\nname: " + name + "\ndescription: " + description + "\n---\nbody\n");
        return folder;
    }
    fs::path skillsRoot() const { return sandbox.work() / "vault"; }
    // A store over one owned source at skillsRoot(), with the real scan.
    std::unique_ptr<SkillVaultStore> realStore(std::shared_ptr<SkillVaultStore::Sources> sources,
                                               SkillVaultStore::PluginInspector inspector = nullptr) {
        // The provider reads through the shared pointer on every call, so a test can change the
        // source list after the store was built and the store will see it. The null loader selects
        // the real scan.
        auto store = std::make_unique<SkillVaultStore>([sources] { return *sources; }, nullptr, std::move(inspector));
        finishLoad(*store);
        return store;
    }
    // Builds a new list on each call, so a test that emptied its own list can copy this one back
    // in.
    std::shared_ptr<SkillVaultStore::Sources> ownedSource() const {
        return std::make_shared<SkillVaultStore::Sources>(
            SkillVaultStore::Sources{Catalog::Source::folder(VaultStoreKind::owned, skillsRoot())});
    }
    // True when the request was answered with none.
    static bool refused(SkillVaultStore& store, const SkillVaultItem& item) {
        const auto answer = request(store, item);
        // The outer optional says whether an answer came, the inner one what it was. A request
        // that timed out therefore counts as not refused and makes the test fail.
        return answer && !*answer;
    }
    static SkillVaultItem named(const SkillVaultStore& store, const std::string& name) {
        for (const auto& item : store.skills())
            if (item.name == name) return item;
        // Records the failure without stopping the test, which goes on with a default item.
        ADD_FAILURE() << "no skill " << name;
        return {};
    }
    static std::optional<std::optional<Catalog::Selection>> request(SkillVaultStore& store,
                                                                    const SkillVaultItem& item) {
        std::optional<std::optional<Catalog::Selection>> answer;
        store.requestSelection(item, [&answer](std::optional<Catalog::Selection> selection) { answer = selection; });
        // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a
        // value. On a timeout the outer optional is returned empty.
        EXPECT_TRUE(vaultSettle([&] { return answer.has_value(); }));
        return answer;
    }

  private:
    std::vector<std::unique_ptr<VaultFakeLoad>> owned_;
    // Borrowed pointers to the fakes in owned_, used by TearDown to open their gates.
    std::vector<VaultFakeLoad*> loads_;
};

// Categories by the first keyword found (names and descriptions), titles and source labels.
TEST(SkillVaultCategoryTest, CategoriesTitlesAndLabels) {
    struct Row {
        const char* label;
        std::string name;
        std::string description;
        SkillCategory category;
    };
    // Keywords match inside words, so "storage" counts through its "rag" and "navigate" through
    // its "gate". When several match, their order in the store's table decides: "decision-tool"
    // with "draws a diagram" is visual although "decision" comes first in the text. "ra" and "g
    // tool" must not join into "rag", and "rrag" needs a search that starts again at the second r.
    const std::vector<Row> rows{
        {"decision keyword", "decision-board", "", SkillCategory::cognition},
        {"rag inside storage", "storage-kit", "", SkillCategory::data},
        {"gate inside navigate", "navigate-kit", "", SkillCategory::governance},
        {"no keyword", "plain-tool", "", SkillCategory::engineering},
        {"visual before rag", "visual-rag", "a rag of visual things", SkillCategory::visual},
        {"description counts, any case", "tool", "Korean WRITER", SkillCategory::writing},
        {"hangul keyword", "tool", "펼침 문서", SkillCategory::writing},
        {"imagery", "tool", "imagery", SkillCategory::visual},
        {"table order, not text order", "decision-tool", "draws a diagram", SkillCategory::visual},
        {"later keyword in the name", "clean-writer", "", SkillCategory::writing},
        {"keyword at the very end", "tool", "ends with gate", SkillCategory::governance},
        {"no keyword across the join", "ra", "g tool", SkillCategory::engineering},
        {"overlapping candidates", "rrag", "", SkillCategory::data},
        {"upper case beside accents", "ÉTUDE", "Une étude VISUELLE", SkillCategory::engineering},
        {"accents before a keyword", "Étude-Diagram", "", SkillCategory::visual},
        {"upper-case Greek and a keyword", "ΣΧΕΔΙΟ", "a GATE", SkillCategory::governance},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(SkillVaultStore::categorizeSkill(row.name, row.description), row.category);
    }
    EXPECT_STREQ(SkillCategories::rawValue(SkillCategory::cognition), "인지/DPE");
    EXPECT_STREQ(SkillCategories::rawValue(SkillCategory::engineering), "엔지니어링/코드");
    // The round trip also shows that no two categories share a raw value.
    for (const auto category : SkillCategories::allCases)
        EXPECT_EQ(SkillCategories::fromRaw(SkillCategories::rawValue(category)), category);
    // A part of a raw value is not enough: this is the beginning of "인지/DPE", and the whole text
    // must match.
    EXPECT_EQ(SkillCategories::fromRaw("인지"), std::nullopt);

    const auto item =
        SkillVaultStore::item(vaultEntry("id-1", "lean-ir-mcii-strategy", "strategy", "ff", VaultStoreKind::bundled));
    EXPECT_EQ(item.title, "Lean Ir Mcii Strategy");
    EXPECT_EQ(item.directoryPath, "/skills/lean-ir-mcii-strategy");
    EXPECT_EQ(item.category, SkillCategory::cognition);
    EXPECT_STREQ(item.sourceLabel(), "제품 포함");
    // The label is worked out from sourceKind when asked for, so changing the kind on a copy is
    // enough to get another label.
    auto owned = item;
    owned.sourceKind = VaultStoreKind::owned;
    EXPECT_STREQ(owned.sourceLabel(), "Tavrix 저장소");
    owned.sourceKind = VaultStoreKind::configured;
    EXPECT_STREQ(owned.sourceLabel(), "설정한 경로");
}

// Directory URLs and the folder paths their items take.
constexpr std::pair<const char*, const char*> vaultFolderRows[] = {
    {"file:///skills/a/", "/skills/a"},          {"file:///skills/a", "/skills/a"},
    {"file:///skills/./a/", "/skills/a"},        {"file:///skills//a/", "/skills/a"},
    {"file:///skills/b/../a/", "/skills/a"},     {"file:///skills/a/.", "/skills/a"},
    {"file:///skills/a%20b/", "/skills/a b"},    {"file:///", "/"},
    {"file:///skills/.a/", "/skills/.a"},        {"file:///skills/a../", "/skills/a.."},
    {"file://localhost/skills/a/", "/skills/a"},
};

// An item's folder is the URL's path in normal form, without the separator at the end.
TEST(SkillVaultCategoryTest, FolderPathsAreNormal) {
    // Dot segments and doubled slashes collapse, %20 is decoded and the localhost host is dropped.
    // The root keeps its slash, as nothing would be left without it. ".a" and "a.." are ordinary
    // names that merely contain dots and must survive.
    for (const auto& [url, path] : vaultFolderRows) {
        SCOPED_TRACE(url);
        auto entry = vaultEntry("id-1", "a");
        // Replaces the URL that vaultEntry derived from the name.
        entry.directoryURL = url;
        EXPECT_EQ(SkillVaultStore::item(entry).directoryPath, path);
    }
}

// A load shows its loading state until it publishes: then the count text and the first skill.
TEST_F(SkillVaultStoreTest, LoadPublishesCountsAndSelectsFirst) {
    auto& load = fakeLoad({{{vaultEntry("a", "alpha"), vaultEntry("b", "beta"), vaultEntry("c", "gamma")},
                            {vaultIssue("invalid_metadata", "x"), vaultIssue("missing_root")}}});
    auto store = load.store();
    // The constructor starts the first load. The closed gate keeps it from finishing, so the
    // loading texts can be checked without a race.
    EXPECT_TRUE(store->isLoading());
    EXPECT_EQ(store->statusMessage(), "제품·Tavrix·설정 경로의 스킬을 읽는 중");
    EXPECT_EQ(store->emptyStateMessage(), "스킬을 읽고 있습니다.");
    EXPECT_FALSE(store->selectedSkill());

    load.gate.release();
    finishLoad(*store);
    // The counts are those of the snapshot above: three entries and two issues.
    EXPECT_EQ(store->statusMessage(), "3개 스킬 · 읽기 문제 2개 · 실행/설치 판정 아님");
    ASSERT_EQ(store->skills().size(), 3u);
    EXPECT_EQ(store->issues().size(), 2u);
    ASSERT_TRUE(store->selectedSkill());
    EXPECT_EQ(store->selectedSkill()->id, "a");
    EXPECT_EQ(store->emptyStateMessage(), "좌측 목록에서 출처를 확인하고 스킬을 선택하세요.");

    // A later load with nothing selected selects nothing.
    store->setSelectedSkill(std::nullopt);
    // The fake has one snapshot and hands it out again, so the list is the same as before. The
    // selection stays empty because picking the first skill belongs to the initial load.
    store->reloadSkills();
    finishLoad(*store);
    EXPECT_FALSE(store->selectedSkill());
}

// A reload keeps the selection only while id and digest match; a selection made during the load
// wins over the earlier one.
TEST_F(SkillVaultStoreTest, ReloadKeepsMatchingSelection) {
    // One snapshot per load: the initial one and the three reloads below. Beta keeps its id
    // throughout, but in the third its digest is "changed" instead of "aa".
    auto& load = fakeLoad({{{vaultEntry("a", "alpha"), vaultEntry("b", "beta")}, {}},
                           {{vaultEntry("a", "alpha"), vaultEntry("b", "beta")}, {}},
                           {{vaultEntry("a", "alpha"), vaultEntry("b", "beta", "", "changed")}, {}},
                           {{vaultEntry("a", "alpha"), vaultEntry("b", "beta")}, {}}});
    // Opened before the store exists, so none of the loads in this test is held.
    load.gate.release();
    auto store = load.store();
    finishLoad(*store);
    store->setSelectedSkill(store->skills()[1]);

    // Starting a reload clears the visible selection at once; beta comes back only when the new
    // list is published and still holds the same id and digest.
    store->reloadSkills();
    EXPECT_FALSE(store->selectedSkill());
    finishLoad(*store);
    ASSERT_TRUE(store->selectedSkill());
    EXPECT_EQ(store->selectedSkill()->id, "b");

    // The id "b" is still there, so the digest alone must be what drops the selection.
    store->reloadSkills();
    finishLoad(*store);
    EXPECT_FALSE(store->selectedSkill()) << "beta's SKILL.md changed";

    store->reloadSkills();
    // The previous list stays readable during the load, which is how alpha can be picked here.
    // Nothing was selected when this load began, so alpha can't be a restored selection.
    store->setSelectedSkill(store->skills()[0]);
    finishLoad(*store);
    ASSERT_TRUE(store->selectedSkill());
    EXPECT_EQ(store->selectedSkill()->id, "a");
}

// Of two reloads back to back only the second publishes.
TEST_F(SkillVaultStoreTest, OnlyTheLatestLoadPublishes) {
    auto& load = fakeLoad({{{vaultEntry("a", "alpha")}, {}},
                           {{vaultEntry("first", "first")}, {}},
                           {{vaultEntry("second", "second")}, {vaultIssue("missing_root")}}});
    load.gate.release();
    auto store = load.store();
    finishLoad(*store);
    // The initial load has passed; closing the gate now holds both reloads until they have
    // started.
    load.gate.close();
    // Created after the initial load, so that publication is not counted.
    QSignalSpy published(store.get(), &SkillVaultStore::skillsChanged);
    // The loads' workers take the fake's answers in the order they start: let the first start
    // before the second is asked for, so the later answer is the later load's.
    store->reloadSkills();
    // The initial load was call 1, so 2 means that the first reload's worker has taken its answer.
    ASSERT_TRUE(vaultSettle([&] { return load.gate.calls.load() == 2; }));
    store->reloadSkills();
    ASSERT_TRUE(vaultSettle([&] { return load.gate.calls.load() == 3; }));
    // Frees both workers at once; which of them finishes first is left open, and the result must
    // not depend on it.
    load.gate.release();
    finishLoad(*store);
    // The superseded worker may still be running when the store is done. Waiting for the pool and
    // then delivering queued calls gives a stale result its chance to arrive; without both steps
    // the count of 1 could pass too early.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(published.count(), 1);
    ASSERT_EQ(store->skills().size(), 1u);
    EXPECT_EQ(store->skills()[0].id, "second");
    EXPECT_EQ(store->statusMessage(), "1개 스킬 · 읽기 문제 1개 · 실행/설치 판정 아님");
}

// Filters: category, then a trimmed, case-blind query over name and description only; the
// empty-state text follows what is left.
TEST_F(SkillVaultStoreTest, FiltersAndEmptyStates) {
    // The three skills separate the searched fields: "a" has the word in its description, "c" in
    // its name, and "b" in its markdown alone, which must not match.
    auto withDiagram = vaultEntry("a", "flow", "Draws a DIAGRAM");
    auto titled = vaultEntry("b", "decision-board", "boards");
    titled.markdown = "diagram in the markdown only";
    auto& load = fakeLoad({{{withDiagram, titled, vaultEntry("c", "Diagram-Kit")}, {}}});
    load.gate.release();
    auto store = load.store();
    finishLoad(*store);
    // Reads the filtered list anew on each call, so it reflects the query and category set just
    // before.
    const auto ids = [&] {
        std::vector<std::string> out;
        for (const auto& item : store->filteredSkills())
            out.push_back(item.id);
        return out;
    };
    store->setSearchQuery(QStringLiteral(" \tdiagram  "));
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "c"}));
    // "Decision Board" is the title of "b", while its name has a hyphen, so a match here would
    // mean that titles are searched.
    store->setSearchQuery(QStringLiteral("Decision Board"));
    EXPECT_TRUE(ids().empty()) << "the title is not searched";
    store->setSearchQuery(QStringLiteral("diagram\n"));
    EXPECT_TRUE(ids().empty()) << "a line break stays in the query";
    EXPECT_EQ(store->emptyStateMessage(), "검색·범주 조건에 맞는 스킬이 없습니다.");
    // The query is cleared first so that the category filter is tested by itself.
    store->setSearchQuery({});
    store->setSelectedCategory(SkillCategory::cognition);
    EXPECT_EQ(ids(), (std::vector<std::string>{"b"}));
    store->setSelectedCategory(SkillCategory::data);
    EXPECT_EQ(store->emptyStateMessage(), "검색·범주 조건에 맞는 스킬이 없습니다.");

    // No entries but some issues means the reading failed; no entries and no issues, further down,
    // means there was nothing to read. The two get different texts.
    auto& failed = fakeLoad({{{}, {vaultIssue("missing_root"), vaultIssue("unsafe_root")}}});
    failed.gate.release();
    auto unread = failed.store();
    finishLoad(*unread);
    EXPECT_EQ(unread->emptyStateMessage(), "스킬을 읽지 못했습니다. 읽기 문제의 경로와 원인을 확인하세요.");
    // The inner braces make one empty snapshot, which satisfies the fake's need for at least one.
    auto& nothing = fakeLoad({{}});
    nothing.gate.release();
    auto empty = nothing.store();
    finishLoad(*empty);
    EXPECT_EQ(empty->emptyStateMessage(), "등록된 경로에 스킬이 없습니다.");
}

// A load takes each entry's URL over and gives its items the same folder paths.
TEST_F(SkillVaultStoreTest, LoadedFolderPathsAreNormal) {
    Catalog::Snapshot snapshot;
    for (const auto& [url, path] : vaultFolderRows) {
        // The entries share the name "a", so the URL goes into the id to keep the ids distinct.
        auto entry = vaultEntry(std::string("id-") + url, "a");
        entry.directoryURL = url;
        snapshot.entries.push_back(entry);
    }
    auto& load = fakeLoad({snapshot});
    load.gate.release();
    auto store = load.store();
    finishLoad(*store);
    // Several rows end in the same folder, /skills/a, yet each keeps its own item. The check also
    // protects the indexing below, which relies on the items keeping the snapshot's order.
    ASSERT_EQ(store->skills().size(), std::size(vaultFolderRows));
    for (std::size_t index = 0; index < std::size(vaultFolderRows); ++index) {
        SCOPED_TRACE(vaultFolderRows[index].first);
        EXPECT_EQ(store->skills()[index].directoryPath, vaultFolderRows[index].second);
    }
}

// Titles: "-" a space, each word's first letter upper case and the rest lower case, in any script.
TEST(SkillVaultCategoryTest, TitlesBeyondASCII) {
    // Each hyphen becomes its own space, so "--double" keeps two in front. A tab also starts a new
    // word and stays a tab. Hangul has no case and passes through unchanged.
    const std::pair<const char*, const char*> rows[] = {
        {"lean-ir-mcii-strategy", "Lean Ir Mcii Strategy"},
        {"LOUD-NAME", "Loud Name"},
        {"élan-vital", "Élan Vital"},
        {"ÉCOLE-du-soir", "École Du Soir"},
        {"σχέδιο-ΚΑΛΟ", "Σχέδιο Καλο"},
        {"한글-skill", "한글 Skill"},
        {"--double", "  Double"},
        {"a\tb", "A\tB"},
    };
    for (const auto& [name, title] : rows) {
        SCOPED_TRACE(name);
        EXPECT_EQ(SkillVaultStore::item(vaultEntry("id-1", name)).title, title);
    }
}

// The search lowers texts and query in any script, and looks in the name and the description
// apart: a query never matches across the two.
TEST_F(SkillVaultStoreTest, SearchBeyondASCII) {
    auto& load = fakeLoad({{{vaultEntry("a", "ÉCOLE-kit", "Leçons"), vaultEntry("b", "doc", "한글 문서 정리"),
                             vaultEntry("c", "ab", "cd"), vaultEntry("d", "ΣΧΕΔΙΟ", "")},
                            {}}});
    load.gate.release();
    auto store = load.store();
    finishLoad(*store);
    const auto ids = [&](const char* query) {
        store->setSearchQuery(QString::fromUtf8(query));
        std::vector<std::string> out;
        for (const auto& item : store->filteredSkills())
            out.push_back(item.id);
        return out;
    };
    EXPECT_EQ(ids("école"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(ids("LEÇ"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(ids(" 문서 "), (std::vector<std::string>{"b"}));
    EXPECT_EQ(ids("σχεδιο"), (std::vector<std::string>{"d"}));
    EXPECT_EQ(ids("b"), (std::vector<std::string>{"c"}));
    // Joined with a space, "ab" and "cd" would contain "b c"; the empty result shows that they are
    // not joined.
    EXPECT_TRUE(ids("b c").empty()) << "name and description are searched apart";
    EXPECT_TRUE(ids("kit leçons").empty());
    // Half of a surrogate pair is compared as UTF-16.
    auto& emoji = fakeLoad({{{vaultEntry("e", "tool", "a \xF0\x9F\x98\x80 face")}, {}}});
    emoji.gate.release();
    auto faces = emoji.store();
    finishLoad(*faces);
    // The emoji U+1F600 is the pair D83D DE00 in UTF-16, so its first half alone is found. DC00,
    // used next, is a valid second half but not this one's, and must not match.
    faces->setSearchQuery(QString(QChar(0xD83D)));
    ASSERT_EQ(faces->filteredSkills().size(), 1u);
    faces->setSearchQuery(QString(QChar(0xDC00)));
    EXPECT_TRUE(faces->filteredSkills().empty());
}

// One line per issue: kind, root path, the relative path when there is one, the code.
TEST_F(SkillVaultStoreTest, IssueMessages) {
    // The escaped space in the root URL must appear decoded in the message, as "/my skills".
    Catalog::Issue spaced{Catalog::Source(VaultStoreKind::configured, "file:///my%20skills/"), std::nullopt,
                          "missing_root"};
    auto& load = fakeLoad({{{}, {vaultIssue("invalid_metadata", "broken"), vaultIssue("invalid_metadata"), spaced}}});
    load.gate.release();
    auto store = load.store();
    finishLoad(*store);
    // Messages follow the snapshot's order, and a relative path is appended to the root with a
    // slash: /skills and "broken" give /skills/broken.
    EXPECT_EQ(store->issueMessages(), (QStringList{QString::fromUtf8("owned: /skills/broken — invalid_metadata"),
                                                   QString::fromUtf8("owned: /skills — invalid_metadata"),
                                                   QString::fromUtf8("configured: /my skills — missing_root")}));
}

// The selection check on real folders: refused while loading or for another item (status
// kept), a removed source keeps the selection, an edited SKILL.md clears it.
TEST_F(SkillVaultStoreTest, SelectionChecksTheDisk) {
    const auto alpha = writeSkill(skillsRoot(), "alpha", "first");
    writeSkill(skillsRoot(), "beta", "second");
    auto sources = ownedSource();
    auto store = realStore(sources);
    ASSERT_EQ(store->skills().size(), 2u);
    const auto item = named(*store, "alpha");
    store->setSelectedSkill(item);
    // Kept to show that refusing an item that isn't selected leaves the text alone.
    const auto status = store->statusMessage();

    const auto selection = request(*store, item);
    ASSERT_TRUE(selection && *selection);
    // The selection is made of the item's own id, name and digest together with the folder's URL,
    // so it names the exact SKILL.md that was listed.
    EXPECT_EQ(**selection, Catalog::Selection(item.id, item.name, Catalog::directoryURL(alpha), VaultStoreKind::owned,
                                              item.skillSHA256));
    EXPECT_NO_THROW(Catalog::validate(**selection));

    EXPECT_TRUE(refused(*store, named(*store, "beta")));
    EXPECT_EQ(store->statusMessage(), status);
    store->reloadSkills();
    // Taken after the reload began, so it is the loading text that the refused request must leave
    // in place.
    const auto loading = store->statusMessage();
    std::optional<std::optional<Catalog::Selection>> whileLoading;
    store->requestSelection(item, [&](std::optional<Catalog::Selection> answer) { whileLoading = answer; });
    EXPECT_EQ(store->statusMessage(), loading);
    ASSERT_TRUE(vaultSettle([&] { return whileLoading.has_value(); }));
    EXPECT_FALSE(*whileLoading);
    finishLoad(*store);
    // Set again explicitly, so the checks below don't depend on what the reload restored.
    store->setSelectedSkill(item);

    // Empties the list the store's provider reads. The folder itself is untouched, so this refusal
    // comes from the settings, and the selection survives it.
    sources->clear();
    EXPECT_TRUE(refused(*store, item));
    EXPECT_EQ(store->statusMessage(), "선택한 출처 설정이 바뀌었습니다. 다시 읽으세요.");
    EXPECT_EQ(store->selectedSkill(), item);

    *sources = *ownedSource();
    // The source is back in the list at this point, so the check gets as far as the file. The name
    // is unchanged; the new description is enough to alter the digest.
    test::writeFile(alpha / "SKILL.md", "---\nname: alpha\ndescription: edited\n---\n");
    EXPECT_TRUE(refused(*store, item));
    EXPECT_EQ(store->statusMessage(), "원문이 바뀌거나 안전하게 읽히지 않습니다. 다시 읽고 선택하세요.");
    EXPECT_FALSE(store->selectedSkill());
}

// The attachment: a conversation switch drops it; a refusal shows the Studio's notice or the
// fallback; the strategy skill attaches.
TEST_F(SkillVaultStoreTest, AttachmentChecksConversationAndRefusal) {
    writeSkill(skillsRoot(), "lean-ir-mcii-strategy", "strategy");
    writeSkill(skillsRoot(), "plain-tool", "tool");
    auto store = realStore(ownedSource());
    const auto strategy = named(*store, "lean-ir-mcii-strategy");
    const auto plain = named(*store, "plain-tool");
    auto studio = makeStore();
    ASSERT_TRUE(test::settle(*studio));
    const auto sessionBefore = studio->conversations().activeChatSessionId();

    store->setSelectedSkill(strategy);
    // The attachment completes later, through queued calls, so the switch on the next line happens
    // before it is decided.
    store->enqueueAttachment(strategy, *studio);
    studio->conversations().setActiveChatSessionId(std::string("another-conversation"));
    ASSERT_TRUE(vaultSettle([&] {
        return store->statusMessage() == "대화가 바뀌어 스킬을 첨부하지 않았습니다. 현재 대화에서 다시 선택하세요.";
    }));
    // Lets the Studio finish its pending work, so that a binding attached late would be seen by
    // the next check.
    ASSERT_TRUE(test::settle(*studio));
    EXPECT_FALSE(studio->conversations().selectedSkillBinding());
    // Back to the first conversation, so the next attachments aren't refused for the switch.
    studio->conversations().setActiveChatSessionId(sessionBefore);

    store->setSelectedSkill(plain);
    store->enqueueAttachment(plain, *studio);
    ASSERT_TRUE(vaultSettle([&] {
        return store->statusMessage() == "이 스킬의 실행 어댑터가 아직 없습니다. 일반 요청으로 우회하지 않았습니다.";
    }));

    // Selected again because the previous step chose the other skill, and a request for an item
    // that isn't selected is refused.
    store->setSelectedSkill(strategy);
    store->enqueueAttachment(strategy, *studio);
    ASSERT_TRUE(vaultSettle([&] { return studio->conversations().selectedSkillBinding().has_value(); }));
    EXPECT_EQ(studio->conversations().selectedSkillBinding()->name, "lean-ir-mcii-strategy");
    // The binding carries the digest of the listed skill, tying the conversation to that exact
    // text.
    EXPECT_EQ(studio->conversations().selectedSkillBinding()->sha256, strategy.skillSHA256);
}

// A Studio store that refuses without a notice (its restoration failed) gets the fallback text.
TEST_F(SkillVaultStoreTest, RefusalWithoutNoticeShowsFallback) {
    writeSkill(skillsRoot(), "lean-ir-mcii-strategy", "strategy");
    auto store = realStore(ownedSource());
    const auto record = test::finishedRecord("task-a");
    seed({record}, test::oneConversation({record}));
    // A copy of the finished record with another prompt and a later time. Stored beside the seeded
    // session, it contradicts the record for the same task, and restoration fails on that.
    auto journal = record;
    journal.prompt = "another prompt";
    journal.updatedAt = test::sampleTime(9);
    NativeStudioSessionStore(studio()).preserveCompletion(journal);
    auto studio = makeStore(true);
    finishRestoring(*studio);
    // These two checks establish the case under test: the Studio will refuse, and it has no notice
    // of its own to show.
    ASSERT_TRUE(studio->history().sessionRestorationFailed());
    ASSERT_FALSE(studio->executionNotice());

    // The initial load selected the only skill in the folder, so there is a selection to
    // dereference.
    store->enqueueAttachment(*store->selectedSkill(), *studio);
    ASSERT_TRUE(vaultSettle([&] { return store->statusMessage() == "현재 요청을 마치거나 취소한 뒤 첨부하세요."; }));
    EXPECT_FALSE(studio->conversations().selectedSkillBinding());
}

// The visual-authoring skill carries the version of a verified binding whose digest matches;
// a plug-in file reached through a link keeps the inspector from being asked.
TEST_F(SkillVaultStoreTest, PluginAnnotation) {
    const auto folder = writeSkill(skillsRoot(), "visual-authoring", "plug-in");
    fs::create_directories(folder / "plugin");
    fs::create_directories(folder / "scripts");
    test::writeFile(folder / "plugin" / "plugin.json", "{}");
    test::writeFile(folder / "scripts" / "ffd_visual_engine.py", "print()\n");
    // Scanned separately from the store, so the expected digest doesn't come from the object under
    // test. The folder holds one skill, hence at(0).
    const auto digest =
        Catalog::scan({Catalog::Source::folder(VaultStoreKind::owned, skillsRoot())}).entries.at(0).sha256;

    std::atomic<int> asked{0};
    // Captured by reference, so changing it changes what the inspector reports on the next load.
    // It is changed only between loads, while the inspector isn't running.
    std::string boundDigest = digest;
    const auto inspector = [&](const fs::path& path) {
        ++asked;
        EXPECT_EQ(path, folder);
        return SkillVaultStore::PluginBinding{"1.2", boundDigest, true};
    };
    auto store = realStore(ownedSource(), inspector);
    ASSERT_EQ(store->skills().size(), 1u);
    EXPECT_EQ(store->skills()[0].pluginVersion, "1.2");
    EXPECT_EQ(store->skills()[0].pluginSkillSha256, digest);
    EXPECT_EQ(asked, 1);

    // The binding still says it is verified, so the mismatch with the skill's digest is the one
    // reason left to drop the version.
    boundDigest = "other";
    store->reloadSkills();
    finishLoad(*store);
    EXPECT_FALSE(store->skills()[0].pluginVersion) << "another SKILL.md digest";

    // The matching digest is restored first, so that the link is all that can withhold the
    // annotation.
    boundDigest = digest;
    const auto engine = folder / "scripts" / "ffd_visual_engine.py";
    // The real file moves out of the skill folder and a link takes its place: the path still opens
    // the same content, but no longer as a plain file.
    fs::rename(engine, sandbox.work() / "engine.py");
    fs::create_symlink(sandbox.work() / "engine.py", engine);
    // Reset because the two earlier loads have already raised it.
    asked = 0;
    store->reloadSkills();
    finishLoad(*store);
    ASSERT_EQ(store->skills().size(), 1u);
    EXPECT_FALSE(store->skills()[0].pluginVersion);
    EXPECT_EQ(asked, 0);
}

} // namespace
} // namespace tavrix
