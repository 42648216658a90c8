// The knowledge archive: the paper and ledger stores (only the newest reload publishes, the
// first list selects its first item, a selection survives), their pages (counts, notices,
// citations in front of the draft, the JSON copy, measures) and the hub that keeps its tab and
// the Studio's sub-page in step.
#include "app/archive/ArchiveListModel.hpp"
#include "app/archive/SelfHealingLedgerStore.hpp"
#include "app/archive/StudioKnowledgeWhitepapersView.hpp"
#include "app/archive/StudioLedgerHubView.hpp"
#include "app/archive/StudioSelfHealingLedgerView.hpp"
#include "app/archive/StudioSkillVaultView.hpp"
#include "app/archive/WhitepaperStore.hpp"
#include "app/design/TavrixIcons.hpp"
#include "app/kit/StudioDetailHeaderView.hpp"
#include "app/kit/StudioPlaceNote.hpp"
#include "app/kit/StudioPlainButton.hpp"
#include "app/kit/StudioSearchFilterBar.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "app/support/StudioViewFixture.hpp"
#include "runtime/dictionary/ConnotationParticle.hpp"
#include "runtime/studio/NativeStudioTaskRecord.hpp"
#include "support/TestSandbox.hpp"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QSignalSpy>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>

namespace tavrix::KnowledgeArchiveViewsTests {
namespace {

namespace fs = std::filesystem;

// Gives a load up to 10 seconds to publish. False means it timed out, and callers assert on it
// before reading the store.
bool archiveSettle(const std::function<bool()>& done) { return test::settleUntil(done, std::chrono::seconds(10)); }

// A loader that waits until released: reloads finish in the order the test chooses.
template <class Result>
struct Gate {
    // Guards the release flags and the start count, which the loaders on worker threads share with
    // the test's thread.
    std::mutex mutex;
    // Serves both directions: a loader announces its start and the test announces a release. Both
    // sides therefore wait with a predicate and are woken with notify_all.
    std::condition_variable changed;
    // Looking up an unknown index inserts false, so even the check writes to the map and needs the
    // lock. A release that comes before its loader waits is kept and lets it pass at once.
    std::map<int, bool> released;
    int started = 0;
    // The returned loader copies the result but refers to the gate, so the gate must outlive it.
    // Its number is taken when it runs, not when it is made: the first to start is 0, whichever
    // was made first.
    std::function<Result()> make(Result result) {
        return [this, result] {
            std::unique_lock lock(mutex);
            const int index = started++;
            // Wakes waitStarted(), so the test knows this load is under way before it asks for the
            // next.
            changed.notify_all();
            // Waiting gives the lock back, so a second loader can enter and release() can set its
            // flag. There is no time limit: a loader that has started stays blocked until its own
            // index is released.
            changed.wait(lock, [&] { return released[index]; });
            return result;
        };
    }
    // Takes the index in order of start, so release(1) lets the second load finish while the first
    // is still held.
    void release(int index) {
        std::lock_guard lock(mutex);
        released[index] = true;
        changed.notify_all();
    }
    // The count is the total started so far, not the number still waiting. It gives false after 10
    // seconds, so a load that does not start fails the test instead of hanging it.
    bool waitStarted(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return started >= count; });
    }
};

// Title and text agree: "Glossary" gives the raw text "# Glossary\nS", which the copy test expects
// on the clipboard. The path is made up, and no file is written for it.
WhitepaperItem paperNamed(const std::string& name, const std::string& title = "T") {
    WhitepaperItem item;
    item.filename = name;
    item.title = title;
    item.fullPath = "/p/" + name;
    item.summary = "S";
    item.rawContent = "# " + title + "\nS";
    return item;
}

// Pattern and signature are derived from the ID, so events can be told apart in searches. Fields
// not set here keep their defaults.
SelfHealingEvent eventNamed(const std::string& id, const std::string& category = "GENERIC") {
    SelfHealingEvent event;
    event.eventId = id;
    event.faultCategory = category;
    event.rpdPatternId = "RPD-" + id;
    event.errorSignature = "signature " + id;
    return event;
}

// Finds the button by its exact visible title. It gives nullptr for a missing header or title, so
// callers that click the result rely on the action being there.
StudioPlainButton* headerAction(StudioDetailHeaderView* header, const char* title) {
    if (!header) return nullptr;
    for (auto* button : header->actionButtons()) {
        if (button->text() == QString::fromUtf8(title)) return button;
    }
    return nullptr;
}

// Names the places under the sandbox's data root that the stores read when no loader is given, so
// files written there reach them.
class KnowledgeArchiveTest : public test::StudioViewTest {
  protected:
    fs::path references() const { return sandbox.dataRoot() / "references"; }
    fs::path research() const { return sandbox.dataRoot() / "knowledge" / "research"; }
    fs::path ledger() const { return sandbox.dataRoot() / "self-healing-ledger.jsonl"; }
};

// Of two reloads, an older one finishing last publishes nothing, and loading lasts until the
// newer one has published.
TEST_F(KnowledgeArchiveTest, OnlyTheNewestReloadPublishes) {
    {
        // Declared before the store, because the loaders handed to it refer to this gate.
        Gate<std::vector<WhitepaperItem>> gate;
        auto older = gate.make({paperNamed("old.md")});
        auto newer = gate.make({paperNamed("new.md")});
        // Picks the loader by call order. It is touched on worker threads, but the test waits for
        // the first load to start before it asks for the second, so the two increments do not
        // overlap.
        int call = 0;
        // With false the store does not load on its own, so the two reloads below are the only
        // loads and match the gate's indexes 0 and 1.
        WhitepaperStore store([&]() { return call++ == 0 ? older() : newer(); }, false);
        store.reloadWhitepapers();
        // Without this wait the pool could start the two loads in either order, and index 0 might
        // belong to the newer one.
        ASSERT_TRUE(gate.waitStarted(1));
        store.reloadWhitepapers();
        ASSERT_TRUE(gate.waitStarted(2));
        // Lets the newer load finish first. Loading must end now, although the older load is still
        // blocked.
        gate.release(1);
        ASSERT_TRUE(archiveSettle([&] { return !store.isLoading(); }));
        gate.release(0);
        // Waits until the older load has really ended, then runs the event loop several times so
        // that a result it posted would arrive. Otherwise the checks could pass just because the
        // old result was still on its way.
        QThreadPool::globalInstance()->waitForDone();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        ASSERT_EQ(store.whitepapers().size(), 1u);
        EXPECT_EQ(store.whitepapers()[0].filename, "new.md");
        // The selection must come from the newer list as well, not merely the list itself.
        EXPECT_EQ(store.selectedPaper()->filename, "new.md");
    }
    {
        // The ledger store has to keep the same rule, so the steps are repeated with events.
        Gate<std::vector<SelfHealingEvent>> gate;
        auto older = gate.make({eventNamed("old")});
        auto newer = gate.make({eventNamed("new")});
        int call = 0;
        SelfHealingLedgerStore store([&]() { return call++ == 0 ? older() : newer(); }, false);
        store.reloadLedger();
        ASSERT_TRUE(gate.waitStarted(1));
        store.reloadLedger();
        ASSERT_TRUE(gate.waitStarted(2));
        gate.release(1);
        ASSERT_TRUE(archiveSettle([&] { return !store.isLoading(); }));
        gate.release(0);
        QThreadPool::globalInstance()->waitForDone();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        ASSERT_EQ(store.events().size(), 1u);
        EXPECT_EQ(store.events()[0].eventId, "new");
    }
}

// The paper store over the sandbox: order, status, count and the first selection.
TEST_F(KnowledgeArchiveTest, PaperStoreAndPage) {
    auto studio = makeStore();
    {
        // Runs before any file is written, because both stores in this test read the same sandbox.
        // A missing folder counts as no papers and the load still completes.
        WhitepaperStore empty;
        StudioKnowledgeWhitepapersView view(studio->conversations(), studio->navigation(), &empty);
        ASSERT_TRUE(archiveSettle([&] { return !empty.isLoading(); }));
        EXPECT_EQ(empty.statusMessage(), "0개 연구 백서·사전 로드 완료");
        EXPECT_EQ(find<QLabel>(view, StudioKnowledgeWhitepapersView::countIdentifier)->text(), "0/0");
        EXPECT_EQ(find<QLabel>(view, StudioKnowledgeWhitepapersView::emptyIdentifier)->text(),
                  "좌측 목록에서 백서를 선택하세요.");
    }
    // The files are written out of order, b before a and the older date before the newer, so the
    // expected list cannot come from the order of creation.
    test::writeFile(references() / "b.md", "# B\nmentions token");
    test::writeFile(references() / "a.md", "# A\nalpha");
    test::writeFile(research() / "20260509_a.md", "# Older\nold");
    test::writeFile(research() / "20260916_b.md", "# Newer\nnew");
    WhitepaperStore store;
    // The result arrives through the event loop, which has not run yet, so the status is still the
    // initial one.
    EXPECT_EQ(store.statusMessage(), "백서 준비됨");
    StudioKnowledgeWhitepapersView view(studio->conversations(), studio->navigation(), &store);
    ASSERT_TRUE(archiveSettle([&] { return !store.isLoading(); }));
    std::vector<std::string> names;
    for (const auto& paper : store.whitepapers())
        names.push_back(paper.filename);
    // References come first, by name; research papers follow with the newest date in the filename
    // first, so 20260916 stands before 20260509.
    EXPECT_EQ(names, (std::vector<std::string>{"a.md", "b.md", "20260916_b.md", "20260509_a.md"}));
    // A reference has no date in its name and gets a fixed label in place of one.
    EXPECT_EQ(store.whitepapers()[1].dateString, "정본");
    EXPECT_EQ(store.whitepapers()[1].category, WhitepaperCategory::reference);
    EXPECT_EQ(store.statusMessage(), "4개 연구 백서·사전 로드 완료");
    EXPECT_EQ(find<QLabel>(view, StudioKnowledgeWhitepapersView::countIdentifier)->text(), "4/4");
    // Nothing was chosen by hand, so the first paper of the list is selected. The assertion guards
    // the dereference that follows.
    ASSERT_TRUE(store.selectedPaper());
    EXPECT_EQ(store.selectedPaper()->filename, "a.md");
    ASSERT_NE(view.header(), nullptr);
    EXPECT_EQ(view.header()->titleLabel()->text(), "A");
    EXPECT_EQ(find<QListView>(view, StudioKnowledgeWhitepapersView::listIdentifier)->currentIndex().row(), 0);

    // Filtering hides rows, the selection stays shown; a row click selects.
    store.setSelectedCategory(WhitepaperCategory::reference);
    // The spaces around the query are dropped, otherwise "  B " would match nothing. Of the two
    // references b.md remains, and the count is set against all 4 papers, not the 2 of the
    // category.
    store.setSearchQuery(QStringLiteral("  B "));
    EXPECT_EQ(find<QLabel>(view, StudioKnowledgeWhitepapersView::countIdentifier)->text(), "1/4");
    EXPECT_EQ(store.selectedPaper()->filename, "a.md");
    auto* list = find<QListView>(view, StudioKnowledgeWhitepapersView::listIdentifier);
    // Row 0 of the filtered list is b.md, while row 0 of the full list is a.md. The row must be
    // resolved against what is shown.
    list->setCurrentIndex(list->model()->index(0, 0));
    EXPECT_EQ(store.selectedPaper()->filename, "b.md");

    // A reload keeps the selection even when its file is gone.
    fs::remove(references() / "b.md");
    find<StudioPlainButton>(view, StudioKnowledgeWhitepapersView::refreshIdentifier)->click();
    // Loading is reported as soon as the button is pressed, so the wait below cannot end before
    // the reload has begun.
    EXPECT_TRUE(store.isLoading());
    ASSERT_TRUE(archiveSettle([&] { return !store.isLoading(); }));
    // One of the four files is gone from the list, yet the selected paper can still be read.
    EXPECT_EQ(store.whitepapers().size(), 3u);
    EXPECT_EQ(store.selectedPaper()->filename, "b.md");
}

// Citing puts the citation in front of the draft and goes to the conversation; copying clears the
// clipboard, puts the whole text on it and shows the notice until "닫기".
TEST_F(KnowledgeArchiveTest, PaperCitationAndCopy) {
    auto studio = makeStore();
    // With true the store loads by itself, so the test just waits and calls no reload.
    WhitepaperStore store([] { return std::vector<WhitepaperItem>{paperNamed("glossary.md", "Glossary")}; }, true);
    StudioKnowledgeWhitepapersView view(studio->conversations(), studio->navigation(), &store);
    ASSERT_TRUE(archiveSettle([&] { return !store.isLoading(); }));
    // This paper is not in the store, which shows that citing works on the paper passed in and not
    // on the selected one.
    WhitepaperItem paper = paperNamed("x.md", "T");
    paper.fullPath = "P";
    // The citation ends with the separator and a newline, so the old draft can be appended without
    // adding anything between them.
    EXPECT_EQ(StudioKnowledgeWhitepapersView::citation(paper), "[정본 백서 인용: T]\n경로: P\n요약: S\n\n---\n");
    // Starts away from the conversation, so the later check shows that citing switched the mode.
    studio->navigation().setActiveViewMode(StudioViewMode::knowledge);
    studio->conversations().setPromptDraft("D");
    view.citePaperInChat(paper);
    EXPECT_EQ(studio->conversations().promptDraft(), "[정본 백서 인용: T]\n경로: P\n요약: S\n\n---\nD");
    EXPECT_EQ(studio->navigation().activeViewMode(), StudioViewMode::dispatch);
    // Through the header action: the later citation comes first.
    studio->conversations().setPromptDraft("D");
    // Both clicks cite the same paper and nothing is merged: the draft becomes citation, citation,
    // "D".
    headerAction(view.header(), StudioKnowledgeWhitepapersView::citeTitle)->click();
    headerAction(view.header(), StudioKnowledgeWhitepapersView::citeTitle)->click();
    const std::string one = StudioKnowledgeWhitepapersView::citation(store.whitepapers()[0]);
    EXPECT_EQ(studio->conversations().promptDraft(), one + one + "D");

    // Puts a known text on the clipboard first, so the next check cannot pass on something left
    // there earlier.
    QGuiApplication::clipboard()->setText(QStringLiteral("old"));
    headerAction(view.header(), StudioKnowledgeWhitepapersView::copyTitle)->click();
    // The raw text is copied with its heading line, not just the title or the summary.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "# Glossary\nS");
    ASSERT_TRUE(view.copiedNotice());
    EXPECT_EQ(*view.copiedNotice(), "glossary.md 백서 복사됨");
    ASSERT_NE(find(view, StudioKnowledgeWhitepapersView::noticeIdentifier), nullptr);
    // The close button's name is the notice's own name with ".close" added.
    find<StudioPlainButton>(view, QString::fromLatin1(StudioKnowledgeWhitepapersView::noticeIdentifier) + ".close")
        ->click();
    EXPECT_FALSE(view.copiedNotice());
}

// The ledger store over the sandbox: newest first, status, the first selection kept through
// a reload that removed its line, and the page's count, chips, measures and copies.
TEST_F(KnowledgeArchiveTest, LedgerStoreAndPage) {
    auto studio = makeStore();
    {
        // A ledger file that does not exist reads as no events, not as an error. This block has to
        // come before the file is written.
        SelfHealingLedgerStore missing;
        StudioSelfHealingLedgerView view(studio->conversations(), studio->navigation(), &missing);
        ASSERT_TRUE(archiveSettle([&] { return !missing.isLoading(); }));
        EXPECT_EQ(missing.statusMessage(), "0건의 자가 치유 이벤트 확인");
        EXPECT_EQ(find<QLabel>(view, StudioSelfHealingLedgerView::countIdentifier)->text(), "0/0");
        EXPECT_NE(find(view, StudioSelfHealingLedgerView::emptyIdentifier), nullptr);
    }
    // Covers what the reader must put up with: a Windows line ending, a blank line and a line that
    // is valid JSON but not an object. These yield no events, which leaves A, B and C. C has no
    // category, and its signature reads a"b\c once decoded.
    test::writeFile(ledger(), "{\"event_id\":\"A\",\"fault_category\":\"GENERIC\"}\r\n\r\n"
                              "{\"event_id\":\"B\",\"fault_category\":\"AUTH\",\"rpd_pattern_id\":\"RPD-X\"}\n"
                              "[1]\n{\"event_id\":\"C\",\"result\":\"failed\",\"reclaimed_space_bytes\":123456789,"
                              "\"error_signature\":\"a\\\"b\\\\c\",\"actions_taken\":[\"a\",\"b\"]}\n");
    SelfHealingLedgerStore store;
    // Still the initial status, as the load's result has not been delivered.
    EXPECT_EQ(store.statusMessage(), "원장 준비됨");
    EXPECT_EQ(store.filterCategory(), "전체");
    StudioSelfHealingLedgerView view(studio->conversations(), studio->navigation(), &store);
    ASSERT_TRUE(archiveSettle([&] { return !store.isLoading(); }));
    EXPECT_EQ(store.statusMessage(), "3건의 자가 치유 이벤트 확인");
    ASSERT_EQ(store.events().size(), 3u);
    // No event carries a time, so newest first means the last line of the file comes first.
    EXPECT_EQ(store.events()[0].eventId, "C");
    EXPECT_EQ(store.selectedEvent()->eventId, "C");
    EXPECT_EQ(find<QLabel>(view, StudioSelfHealingLedgerView::countIdentifier)->text(), "3/3");
    // C has no category and counts as GENERIC, which leaves two distinct ones. The entry for "all"
    // is sorted along with them and lands last, as Hangul sorts after Latin letters.
    EXPECT_EQ(store.uniqueCategories(), (QStringList{"AUTH", "GENERIC", "전체"}));
    ASSERT_EQ(view.filterBar()->chips().size(), 3u);
    // C gives no delay, so the measure reads 0 instead of being left out.
    EXPECT_EQ(
        find<QLabel>(view, QString::fromLatin1(StudioSelfHealingLedgerView::metricIdentifierPrefix) + "delay")->text(),
        "0ms");
    // The size is shown in plain bytes, without digit grouping or a larger unit.
    EXPECT_EQ(
        find<QLabel>(view, QString::fromLatin1(StudioSelfHealingLedgerView::metricIdentifierPrefix) + "space")->text(),
        "123456789 B");
    EXPECT_EQ(view.header()->badge()->text(), "failed");

    // Trimmed and compared without regard to case, the query finds RPD-X in event B. The other two
    // have no pattern of their own and do not match.
    store.setSearchQuery(QStringLiteral(" rpd-x "));
    EXPECT_EQ(find<QLabel>(view, StudioSelfHealingLedgerView::countIdentifier)->text(), "1/3");
    store.setSearchQuery(QStringLiteral("AUTH")); // only a fault category: finds nothing
    EXPECT_EQ(find<QLabel>(view, StudioSelfHealingLedgerView::countIdentifier)->text(), "0/3");
    EXPECT_EQ(store.selectedEvent()->eventId, "C"); // hidden, still shown
    ASSERT_NE(view.header(), nullptr);
    // Clears the search first, so the next count comes from the category chip alone.
    store.setSearchQuery({});
    // The chips follow the order of uniqueCategories(), which puts AUTH at index 0.
    view.filterBar()->chips()[0]->click(); // AUTH
    EXPECT_EQ(store.filterCategory(), "AUTH");
    EXPECT_EQ(find<QLabel>(view, StudioSelfHealingLedgerView::countIdentifier)->text(), "1/3");
    store.setFilterCategory(QString::fromUtf8("전체"));

    // JSON copy of C.
    headerAction(view.header(), StudioSelfHealingLedgerView::copyTitle)->click();
    // The copy has a fixed set of keys in a fixed order. Values missing from the line appear with
    // their defaults, such as the empty timestamp and RPD-UNKNOWN, while the reclaimed space and
    // the actions are not part of it.
    EXPECT_EQ(
        QGuiApplication::clipboard()->text().toStdString(),
        "{\n  \"event_id\": \"C\",\n  \"timestamp\": \"\",\n  \"fault_category\": \"GENERIC\",\n"
        "  \"rpd_pattern_id\": \"RPD-UNKNOWN\",\n  \"error_signature\": \"a\\\"b\\\\c\",\n  \"result\": \"failed\"\n}");
    EXPECT_EQ(*view.copiedNotice(), "C 이벤트 JSON 복사됨");
    // Parsing the copy gives back the quote and the backslash, so the escaping is correct JSON and
    // not just the expected text.
    EXPECT_EQ(nlohmann::json::parse(QGuiApplication::clipboard()->text().toStdString())["error_signature"], "a\"b\\c");

    // The selected line removed: a reload keeps it selected.
    test::writeFile(ledger(), "{\"event_id\":\"A\"}\n");
    find<StudioPlainButton>(view, StudioSelfHealingLedgerView::refreshIdentifier)->click();
    ASSERT_TRUE(archiveSettle([&] { return !store.isLoading(); }));
    EXPECT_EQ(store.events().size(), 1u);
    // C is no longer in the file or the list, yet it stays selected because a reload does not
    // replace an existing selection.
    EXPECT_EQ(store.selectedEvent()->eventId, "C");
    EXPECT_EQ(view.filterBar()->chips().size(), 2u); // GENERIC, 전체
}

// Checks the citation's exact wording through the header action, then the static text for an event
// without actions.
TEST_F(KnowledgeArchiveTest, LedgerCitation) {
    auto studio = makeStore();
    SelfHealingEvent event = eventNamed("E", "C");
    event.rpdPatternId = "R";
    event.errorSignature = "X";
    event.actionsTaken = {"a", "b"};
    // The loader holds its own copy of the event, so clearing the actions further down does not
    // change what the store shows.
    SelfHealingLedgerStore store([event] { return std::vector<SelfHealingEvent>{event}; }, true);
    StudioSelfHealingLedgerView view(studio->conversations(), studio->navigation(), &store);
    ASSERT_TRUE(archiveSettle([&] { return !store.isLoading(); }));
    studio->navigation().setActiveViewMode(StudioViewMode::knowledge);
    studio->conversations().setPromptDraft("D");
    headerAction(view.header(), StudioSelfHealingLedgerView::citeTitle)->click();
    // The actions are joined with a comma and a space, and the old draft follows the separator.
    EXPECT_EQ(studio->conversations().promptDraft(),
              "[자가치유 원장 인용: E]\n카테고리: C | RPD: R\n에러: X\n조치: a, b\n\n---\nD");
    EXPECT_EQ(studio->navigation().activeViewMode(), StudioViewMode::dispatch);
    // With no actions the label stays, followed by nothing, so the citation keeps the same number
    // of lines.
    event.actionsTaken.clear();
    EXPECT_EQ(StudioSelfHealingLedgerView::citation(event),
              "[자가치유 원장 인용: E]\n카테고리: C | RPD: R\n에러: X\n조치: \n\n---\n");
}

// The hub: the tab follows the store's sub-page and sets it when pressed.
TEST_F(KnowledgeArchiveTest, HubFollowsAndSetsTheSubPage) {
    using Tab = KnowledgePrimaryTab;
    auto studio = makeStore();
    SelfHealingLedgerStore ledgerStore([] { return std::vector<SelfHealingEvent>{}; }, false);
    // Set before the hub exists, so the hub has to take its first tab from the page already open.
    studio->navigation().setActiveSubScene(StudioSubScene::knowledgeLog);
    {
        // Lives in its own block, so this hub is gone before the page changes and the next one is
        // built.
        StudioLedgerHubView hub(*studio);
        EXPECT_EQ(hub.selectedTab(), Tab::selfHealing);
        EXPECT_NE(qobject_cast<StudioSelfHealingLedgerView*>(hub.tabView()), nullptr);
        // The log page is shown on the self-healing tab but is not that tab's own page. Building
        // the hub must not replace it.
        EXPECT_EQ(studio->navigation().activeSubScene(), StudioSubScene::knowledgeLog);
        EXPECT_EQ(hub.descriptionLabel()->text(), "AI 자율 복구 원장 및 세션 실행 로그");
    }
    studio->navigation().setActiveSubScene(StudioSubScene::orientFacts);
    StudioLedgerHubView hub(*studio);
    EXPECT_EQ(hub.selectedTab(), Tab::skills);
    EXPECT_NE(qobject_cast<StudioSkillVaultView*>(hub.tabView()), nullptr);
    EXPECT_EQ(studio->navigation().activeSubScene(), StudioSubScene::orientFacts);

    // Unlike following a page, pressing a tab does set the page, here to the dictionary's own one.
    find<StudioPlainButton>(hub, "tavrix.knowledge.tab.dictionary")->click();
    EXPECT_EQ(hub.selectedTab(), Tab::dictionary);
    EXPECT_EQ(studio->navigation().activeSubScene(), StudioSubScene::knowledgeSearch);
    // The matrix is another page of the dictionary tab, so the tab stays as it is.
    studio->navigation().setActiveSubScene(StudioSubScene::knowledgeMatrix);
    EXPECT_EQ(hub.selectedTab(), Tab::dictionary);
    studio->navigation().setActiveSubScene(StudioSubScene::knowledgeCodify);
    // A QPointer becomes null when its widget is deleted. If the press rebuilt the view, the
    // comparison below would fail even if the new widget had the old address.
    QPointer<QWidget> shown = hub.tabView();
    // The tab is already selected, but the press still leads from the codify page back to the
    // tab's own page.
    find<StudioPlainButton>(hub, "tavrix.knowledge.tab.dictionary")->click();
    EXPECT_EQ(studio->navigation().activeSubScene(), StudioSubScene::knowledgeSearch);
    EXPECT_EQ(hub.tabView(), shown.data()); // the same tab again: the same view

    // An outside change moves the tab and the description with it.
    studio->navigation().setActiveSubScene(StudioSubScene::knowledgeWhitepapers);
    EXPECT_EQ(hub.selectedTab(), Tab::whitepapers);
    EXPECT_NE(qobject_cast<StudioKnowledgeWhitepapersView*>(hub.tabView()), nullptr);
    EXPECT_EQ(hub.descriptionLabel()->text(), "SoT 연구 백서, 용어사전, 시맨틱 질의");
    // The pipeline canvas belongs to none of the tabs, so the hub keeps showing the last one
    // instead of falling back to a default.
    studio->navigation().setActiveSubScene(StudioSubScene::pipelineCanvas);
    EXPECT_EQ(hub.selectedTab(), Tab::whitepapers);
    find<StudioPlainButton>(hub, "tavrix.knowledge.tab.selfHealing")->click();
    EXPECT_EQ(studio->navigation().activeSubScene(), StudioSubScene::knowledgeSelfHealing);
    EXPECT_EQ(hub.selectedTab(), Tab::selfHealing);

    // The initial tab of the pipeline canvas.
    studio->navigation().setActiveSubScene(StudioSubScene::pipelinePayload);
    // The current page belongs to none of the tabs, so the tab given to the constructor decides.
    StudioLedgerHubView canvasHub(*studio, nullptr, Tab::selfHealing);
    EXPECT_EQ(canvasHub.selectedTab(), Tab::selfHealing);

    // The tab's raw value is its label and its identity.
    for (const auto tab : StudioLedgerHubView::allTabs) {
        // Both mappings have to be reversible: label to tab, and page to tab. Two tabs sharing a
        // label or a page would fail here.
        EXPECT_EQ(StudioLedgerHubView::fromRaw(StudioLedgerHubView::rawValue(tab)), tab);
        EXPECT_EQ(StudioLedgerHubView::tab(StudioLedgerHubView::subScene(tab)), tab);
    }
    // The enumerator's name is not its raw value, so it names no tab and the result is empty.
    EXPECT_FALSE(StudioLedgerHubView::fromRaw("skills"));
    EXPECT_EQ((VosselParticle{"i", "c", "t", "s", 0.5}), (VosselParticle{"i", "c", "t", "s", 0.5}));
}

// The knowledge places without a tab of their own show their tab under a note that names the
// place and says what it holds, counted from the dictionary and the saved tasks.
TEST_F(KnowledgeArchiveTest, PlacesWithoutATabSayWhatTheyHold) {
    // Sets just the term and the status, which is what the counts need. An empty optional stands
    // for a term without a status.
    const auto particle = [](std::optional<std::string> status) {
        ConnotationParticle out;
        out.term = "t";
        out.dictionaryStatus = std::move(status);
        return out;
    };
    // Six terms, of which five have a status. The matrix text therefore says 6 in total while its
    // groups add up to 2 + 1 + 1 + 1 + 0 = 5. The unsaved candidate has its own group and does not
    // count as waiting for review on the codify page.
    const std::vector<ConnotationParticle> dictionary{particle("accepted"),  particle("accepted"),
                                                      particle("candidate"), particle("candidate-unsaved"),
                                                      particle("rejected"),  particle(std::nullopt)};
    NativeStudioTaskRecord newest;
    newest.id = "a";
    // Outer spaces, the line break and the run of spaces must all shrink, so the note shows the
    // prompt on one line with single spaces.
    newest.prompt = "  빌드\n오류를   고쳐 줘  ";
    NativeStudioTaskRecord older;
    older.id = "b";
    older.prompt = "older";
    NativeStudioTaskRecord wordy;
    // Long enough to be cut, so the quoted prompt must end in an ellipsis.
    wordy.prompt = std::string(45, 'x');
    struct Row {
        const char* name;
        StudioSubScene page;
        std::vector<ConnotationParticle> particles;
        std::vector<NativeStudioTaskRecord> tasks;
        const char* detail;
    };
    // The task lists are given newest first, and the log text quotes the first entry. An empty
    // expected text means that the page has no note.
    const Row rows[] = {
        {"codify with a candidate",
         StudioSubScene::knowledgeCodify,
         dictionary,
         {},
         "대화에서 찾은 사전 밖 용어를 검토해 정본으로 올리는 곳입니다. 검토를 기다리는 후보 1개가 아래 사전에 "
         "있습니다."},
        {"codify with none",
         StudioSubScene::knowledgeCodify,
         {particle("accepted")},
         {},
         "대화에서 찾은 사전 밖 용어를 검토해 정본으로 올리는 곳입니다. 검토를 기다리는 후보가 아직 없습니다: "
         "대화에 사전에 없는 용어가 나오면 후보로 모입니다."},
        {"matrix counts each state",
         StudioSubScene::knowledgeMatrix,
         dictionary,
         {},
         "사전 용어 6개의 정리 상태: 정본 2 · 후보 1 · 저장 안 됨 1 · 반려 1 · 폐기 0"},
        {"matrix of an empty dictionary",
         StudioSubScene::knowledgeMatrix,
         {},
         {},
         "사전 용어의 정리 상태를 세는 곳입니다. 읽은 사전 용어가 없어 아직 비어 있습니다."},
        {"log names the newest task",
         StudioSubScene::knowledgeLog,
         {},
         {newest, older},
         "저장된 작업 2개, 가장 최근: “빌드 오류를 고쳐 줘”. 아래는 자율 복구 원장입니다."},
        {"log cuts a long prompt",
         StudioSubScene::knowledgeLog,
         {},
         {wordy},
         "저장된 작업 1개, 가장 최근: “xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx…”. 아래는 자율 복구 원장입니다."},
        {"log with no tasks",
         StudioSubScene::knowledgeLog,
         {},
         {},
         "저장된 작업이 아직 없습니다: 대화에서 작업을 보내면 그 기록이 여기에 남습니다. 아래는 자율 복구 "
         "원장입니다."},
        {"a tab's own page has no note", StudioSubScene::knowledgeSearch, dictionary, {newest}, ""},
        {"the ledger's own page has no note", StudioSubScene::knowledgeSelfHealing, {}, {newest}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The text is computed from the arguments alone, so the cases need no hub and no saved
        // data.
        EXPECT_EQ(StudioLedgerHubView::placeDetail(row.page, row.particles, row.tasks).toStdString(), row.detail);
    }

    // The note follows the sub-page: shown under its place's name, gone on a tab's own page.
    auto studio = makeStore();
    // Set before the hub is built, so the note must be right from the start and not just after a
    // change.
    studio->navigation().setActiveSubScene(StudioSubScene::knowledgeMatrix);
    StudioLedgerHubView hub(*studio);
    ASSERT_NE(hub.placeNote(), nullptr);
    EXPECT_FALSE(hub.placeNote()->isHidden());
    // The name ends in the page's own identifier, so it changes when the page does, although the
    // note is the same kind of widget.
    EXPECT_EQ(hub.placeNote()->objectName(), "tavrix.knowledge.place.knowledge.matrix");
    EXPECT_EQ(hub.placeNote()->title(), "정리 상태");
    studio->navigation().setActiveSubScene(StudioSubScene::knowledgeLog);
    EXPECT_EQ(hub.selectedTab(), KnowledgePrimaryTab::selfHealing);
    EXPECT_EQ(hub.placeNote()->objectName(), "tavrix.knowledge.place.knowledge.log");
    EXPECT_EQ(hub.placeNote()->title(), "작업 기록");
    // The expected text is built from the tasks the store really holds, so the check does not
    // depend on how many there are. The log text does not use the dictionary, so an empty one will
    // do.
    EXPECT_EQ(hub.placeNote()->detail(),
              StudioLedgerHubView::placeDetail(StudioSubScene::knowledgeLog, {}, studio->history().savedTasks()));
    studio->navigation().setActiveSubScene(StudioSubScene::knowledgeSelfHealing);
    // The note is hidden, not removed, and its name is cleared so that a lookup by name cannot
    // find a place that is no longer shown.
    EXPECT_TRUE(hub.placeNote()->isHidden());
    EXPECT_TRUE(hub.placeNote()->objectName().isEmpty());
}

// Every symbol the archive pages draw is in the icon table.
TEST(KnowledgeArchiveSymbolsTest, SymbolsAreInTheTable) {
    const auto names = TavrixIcons::symbolNames();
    // Symbols written directly into the pages are listed by hand, so a new one has to be added
    // here. Those of the categories and tabs are collected from their own tables below.
    QStringList used{QStringLiteral("books.vertical.fill"),
                     QStringLiteral("quote.bubble.fill"),
                     QStringLiteral("doc.on.doc"),
                     QStringLiteral("cross.case.fill"),
                     QStringLiteral("cross.case"),
                     QStringLiteral("lightbulb.fill"),
                     QStringLiteral("clock.arrow.circlepath"),
                     QStringLiteral("internaldrive"),
                     QStringLiteral("checkmark.shield.fill"),
                     QStringLiteral("xmark.circle.fill")};
    for (const auto category : WhitepaperCategories::allCases)
        used << QString::fromUtf8(WhitepaperCategories::icon(category));
    for (const auto tab : StudioLedgerHubView::allTabs)
        used << QString::fromUtf8(StudioLedgerHubView::icon(tab));
    for (const auto& symbol : used)
        EXPECT_TRUE(names.contains(symbol)) << symbol.toStdString();
}

// A ledger of thousands of events is one model row each and no widget per event: the count
// reads "N/N", a search is one reset of the model to the rows it keeps, the selection follows.
TEST_F(KnowledgeArchiveTest, LongLedgerIsAModelNotWidgets) {
    auto studio = makeStore();
    // As a compile-time constant it can be used inside the loader without being captured.
    constexpr int events = 2000;
    SelfHealingLedgerStore store(
        [] {
            std::vector<SelfHealingEvent> made;
            for (int index = 0; index < events; ++index) {
                SelfHealingEvent event;
                // The loader's order is kept as it is: heal-0 is row 0 and heal-1999 is the last
                // row. Newest first comes from reading the file, not from the store.
                event.eventId = "heal-" + std::to_string(index);
                event.faultCategory = index % 2 == 0 ? "AUTH" : "DISK";
                event.errorSignature = "signature " + std::to_string(index);
                made.push_back(event);
            }
            return made;
        },
        false);
    StudioSelfHealingLedgerView view(studio->conversations(), studio->navigation(), &store);
    // Given a size and shown, so that the list lays out real rows for the image taken below.
    view.resize(1100, 700);
    view.show();
    auto* model = view.listModel();
    // Checks the model's contract at every change and aborts on a breach.
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Attached before the load, so the single reset counted below is the one that brings in the
    // 2000 rows.
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    store.reloadLedger();
    ASSERT_TRUE(archiveSettle([&] { return !store.isLoading(); }));
    EXPECT_EQ(view.countText(), QStringLiteral("2000/2000"));
    EXPECT_EQ(model->rowCount(), events);
    EXPECT_EQ(resets.count(), 1);
    // A row's identifier is the list's name, a dot and the event ID. Widgets made per event would
    // carry this prefix, so counting them shows whether the list still draws from the model.
    const QString rowPrefix = QString::fromLatin1(StudioSelfHealingLedgerView::listIdentifier) + QLatin1Char('.');
    int rowWidgets = 0;
    for (auto* widget : view.findChildren<QWidget*>())
        if (widget->objectName().startsWith(rowPrefix)) ++rowWidgets;
    EXPECT_EQ(rowWidgets, 0);
    EXPECT_EQ(view.list()->currentIndex().row(), 0);
    // Runs pending layout and paint work before the window is captured.
    QCoreApplication::processEvents();
    const QImage image = view.grab().toImage();
    ASSERT_FALSE(image.isNull());
    const QDir screens(QStringLiteral(TAVRIX_TEST_BINARY_DIR "/screens"));
    // Creates the folder itself with any missing parents, and also succeeds when it already
    // exists.
    ASSERT_TRUE(screens.mkpath(QStringLiteral(".")));
    EXPECT_TRUE(image.save(screens.filePath(QStringLiteral("self-healing-ledger-long.png"))));

    // Starts the count over, so it covers the search alone.
    resets.clear();
    // The search matches part of a text, but the highest number is 1999, so no longer number can
    // contain it and one row remains.
    store.setSearchQuery(QStringLiteral("signature 1999"));
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(view.countText(), QStringLiteral("1/2000"));
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->rows().front().identifier, rowPrefix + QStringLiteral("heal-1999"));
    EXPECT_FALSE(view.list()->selectionModel()->hasSelection()); // heal-0 stays selected, not shown
    // Choosing the row in the filtered list selects the event behind it, although its row number
    // differs from the one in the full list.
    view.list()->setCurrentIndex(model->index(0, 0));
    EXPECT_EQ(store.selectedEvent()->eventId, "heal-1999");
    resets.clear();
    // The trailing space is trimmed, which gives the same rows. The model must then stay
    // untouched, as a reset would drop the view's position and selection.
    store.setSearchQuery(QStringLiteral("signature 1999 ")); // the same rows again
    EXPECT_EQ(resets.count(), 0);
    store.setSearchQuery(QString());
    EXPECT_EQ(model->rowCount(), events);
    // The event chosen in the filtered list is found again at its place in the full one, row 1999.
    EXPECT_EQ(view.list()->currentIndex().row(), events - 1);
}

} // namespace
} // namespace tavrix::KnowledgeArchiveViewsTests
