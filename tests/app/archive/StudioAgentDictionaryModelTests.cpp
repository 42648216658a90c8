// The dictionary page's state over the shipped dictionary and a ledger in the sandbox's data
// root: filtering and selection, the entry a save approves, loads, registration through the
// connotation engine, the three review actions with their banners and selections, their
// failures, a ledger lock held elsewhere, and the concept map's read.
#include "app/archive/StudioAgentDictionaryModel.hpp"
#include "app/store/TavrixConnotationEngine.hpp"
#include "app/support/GuiThreadCalls.hpp"
#include "app/support/LogCapture.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "runtime/dictionary/AgentDictionaryStore.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "support/TestSandbox.hpp"
#include "support/dictionary/DictionaryFixtures.hpp"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tavrix {
namespace {

namespace fs = std::filesystem;

QString dictionaryModelText(const char* text) { return QString::fromUtf8(text); }

// Turns the event loop until the model has no operation out.
bool dictionaryModelSettle(const StudioAgentDictionaryModel& model) {
    if (!test::settleUntil([&] { return !(model.isBusy()); }, std::chrono::seconds(20))) return false;
    QCoreApplication::processEvents();
    return true;
}

std::vector<std::string> dictionaryModelIds(const std::vector<const AgentDictionaryEntry*>& entries) {
    std::vector<std::string> ids;
    for (const auto* entry : entries)
        ids.push_back(entry->id);
    return ids;
}

nlohmann::json dictionaryModelCandidate(const std::string& id, const std::string& term,
                                        std::vector<std::string> aliases = {}) {
    auto entry = test::dictionaryEntry(id, term, std::move(aliases));
    entry["status"] = "candidate";
    entry["scope"] = "unassigned";
    entry["meaning"] = "";
    entry["cognitive"] = "";
    entry["state_transition"] = "unreviewed -> candidate";
    return entry;
}

class StudioAgentDictionaryModelTest : public test::SandboxTest {
  protected:
    void TearDown() override { EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(30000)); }

    static fs::path ledgerFile() { return AgentDictionaryStore::defaultLedgerLocation(); }
    static fs::path lockFile() { return fs::path(ledgerFile().string() + ".lock"); }
    static std::string shippedVersion() { return AgentDictionaryStore(std::nullopt, std::nullopt).canonical().version; }

    // Two candidates: "zeta term" (alias "alias", nothing else holding "ali") and "omega term".
    void writeStandardLedger() {
        auto zeta = dictionaryModelCandidate("candidate.zeta", "zeta term", {"alias"});
        zeta["procedure"] = "procedure-only-word";
        zeta["condition"] = "condition-only-word";
        zeta["intent_route"] = "자신감";
        auto omega = dictionaryModelCandidate("candidate.omega", "omega term");
        omega["meaning"] = "omega meaning";
        writeLedger({zeta, omega});
    }
    void writeLedger(nlohmann::json candidates) {
        test::makeDirectory(ledgerFile().parent_path());
        test::writeJSON(ledgerFile(), test::ledgerDocument(std::move(candidates), shippedVersion()));
    }
    std::unique_ptr<StudioAgentDictionaryModel> loadedModel() {
        auto model = std::make_unique<StudioAgentDictionaryModel>(engine());
        model->loadDictionary();
        EXPECT_TRUE(dictionaryModelSettle(*model));
        return model;
    }
    TavrixConnotationEngine& engine() {
        if (!engine_) engine_ = std::make_unique<TavrixConnotationEngine>();
        return *engine_;
    }
    static const AgentDictionaryEntry& entryWithId(const StudioAgentDictionaryModel& model, const std::string& id) {
        const auto& entries = model.dictionaryEntries();
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&id](const AgentDictionaryEntry& entry) { return entry.id == id; });
        EXPECT_NE(found, entries.end()) << id;
        return *found;
    }
    static AgentDictionaryEntry storedEntry(const std::string& id) {
        AgentDictionaryStore store(std::nullopt, std::nullopt);
        for (const auto& entry : store.entries()) {
            if (entry.id == id) return entry;
        }
        ADD_FAILURE() << "no stored entry " << id;
        return {};
    }

    std::unique_ptr<TavrixConnotationEngine> engine_;
};

// Blank searches list the whole category; a query matches term, meaning, verb or an alias as
// typed (trailing space included), never procedure, condition or route; a status that is not
// exactly "accepted" is a candidate; the concept map lists nothing.
TEST_F(StudioAgentDictionaryModelTest, FilterByCategoryAndSearch) {
    writeStandardLedger();
    auto entries = AgentDictionaryStore(std::nullopt, std::nullopt).entries();
    auto capital = AgentDictionaryEntry::fromJSON(test::dictionaryEntry("capital.accepted", "capital"));
    capital.status = "Accepted";
    entries.push_back(capital);
    std::vector<std::string> all;
    std::vector<std::string> candidates;
    std::vector<std::string> accepted;
    for (const auto& entry : entries) {
        all.push_back(entry.id);
        (entry.status == "accepted" ? accepted : candidates).push_back(entry.id);
    }
    ASSERT_GE(accepted.size(), 4u);
    EXPECT_EQ(candidates, (std::vector<std::string>{"candidate.omega", "candidate.zeta", "capital.accepted"}));

    using C = DictionaryCategory;
    struct Case {
        const char* label;
        C category;
        const char* search;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"spaces list all", C::all, "   ", all},
        {"spaces list the candidates", C::candidate, " \n ", candidates},
        {"empty lists the accepted", C::accepted, "", accepted},
        {"alias only, in capitals", C::all, "ALI", {"candidate.zeta"}},
        {"meaning", C::all, "OMEGA MEANING", {"candidate.omega"}},
        {"trailing space inside the term", C::candidate, "zeta ", {"candidate.zeta"}},
        {"trailing space nowhere", C::candidate, "term ", {}},
        {"procedure never", C::all, "procedure-only", {}},
        {"condition never", C::all, "condition-only", {}},
        {"case-different status is a candidate", C::candidate, "capital", {"capital.accepted"}},
        {"case-different status is not accepted", C::accepted, "capital", {}},
        {"concept map lists nothing", C::conceptMap, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(dictionaryModelIds(filterDictionaryEntries(entries, c.category, c.search)), c.expected);
    }
    // The route "자신감" is never searched: the entry holding it only there is not found.
    const auto byRoute = dictionaryModelIds(filterDictionaryEntries(entries, C::all, "자신감"));
    EXPECT_EQ(std::count(byRoute.begin(), byRoute.end(), "candidate.zeta"), 0);
}

// An id wins over the filter and finds nothing once gone; without one the first filtered entry.
TEST_F(StudioAgentDictionaryModelTest, SelectionIsByIdOverTheWholeList) {
    writeStandardLedger();
    const auto entries = AgentDictionaryStore(std::nullopt, std::nullopt).entries();
    const auto candidates = filterDictionaryEntries(entries, DictionaryCategory::candidate, "");
    ASSERT_EQ(candidates.size(), 2u);
    const auto* hidden = selectDictionaryEntry(entries, candidates, std::string("tavrix.agent"));
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->id, "tavrix.agent");
    EXPECT_EQ(selectDictionaryEntry(entries, candidates, std::string("vanished")), nullptr);
    EXPECT_EQ(selectDictionaryEntry(entries, candidates, std::nullopt), candidates.front());
    EXPECT_EQ(selectDictionaryEntry(entries, {}, std::nullopt), nullptr);
}

// A save approves the form's filled values as typed and the fixed defaults for blank ones.
TEST_F(StudioAgentDictionaryModelTest, ApprovedEntryFromForm) {
    auto entry = AgentDictionaryEntry::fromJSON(dictionaryModelCandidate("candidate.x", "용어"));
    entry.sources.clear();
    DictionaryEditValues blank;
    blank.boundVerb = QString();
    blank.intentRoute = QStringLiteral("근거");
    const auto defaults = approvedDictionaryEntry(entry, blank);
    EXPECT_EQ(defaults.id, "candidate.x");
    EXPECT_EQ(defaults.term, "용어");
    EXPECT_EQ(defaults.status, "accepted");
    EXPECT_EQ(defaults.scope, "tavrix.custom");
    EXPECT_EQ(defaults.meaning, "용어에 대한 공식 정의");
    EXPECT_EQ(defaults.procedure, "관찰 및 정의에 따라 해당 맥락에서 적용한다.");
    EXPECT_EQ(defaults.condition, "Tavrix 관련 작업 및 맥락에서 적용한다.");
    EXPECT_EQ(defaults.purposeRationale, "작업 맥락의 일관성과 명시성을 확보한다.");
    EXPECT_EQ(defaults.cognitive, "인지 마찰 저감 및 RPD 멘탈 모델 강화");
    EXPECT_EQ(defaults.boundVerb, "");
    EXPECT_EQ(defaults.intentRoute, "근거");
    EXPECT_EQ(defaults.sources, (std::vector<std::string>{"studio:user-approval"}));

    entry.scope = "tavrix.test";
    entry.sources = {"kept:source"};
    DictionaryEditValues typed;
    typed.meaning = QStringLiteral("  ");
    typed.procedure = QStringLiteral(" x ");
    typed.condition = QStringLiteral("\n");
    const auto filled = approvedDictionaryEntry(entry, typed);
    EXPECT_EQ(filled.scope, "tavrix.test");
    EXPECT_EQ(filled.meaning, "용어에 대한 공식 정의");
    EXPECT_EQ(filled.procedure, " x ");
    EXPECT_EQ(filled.condition, "Tavrix 관련 작업 및 맥락에서 적용한다.");
    EXPECT_EQ(filled.boundVerb, "관찰하다");
    EXPECT_EQ(filled.sources, (std::vector<std::string>{"kept:source"}));
}

// A load lists the merged dictionary and selects its first entry; a store that cannot be
// opened leaves everything as it was, without a banner.
TEST_F(StudioAgentDictionaryModelTest, LoadSelectsFirstAndKeepsListOnFailure) {
    writeStandardLedger();
    auto model = loadedModel();
    EXPECT_EQ(model->dictionaryEntries(), AgentDictionaryStore(std::nullopt, std::nullopt).entries());
    ASSERT_TRUE(model->selectedEntryId());
    EXPECT_EQ(*model->selectedEntryId(), model->dictionaryEntries().front().id);

    test::writeFile(ledgerFile(), "{ not json");
    model->setSelectedEntryId(std::nullopt);
    const auto before = model->dictionaryEntries();
    model->loadDictionary();
    ASSERT_TRUE(dictionaryModelSettle(*model));
    EXPECT_EQ(model->dictionaryEntries(), before);
    EXPECT_FALSE(model->selectedEntryId());
    EXPECT_FALSE(model->bannerFeedback());
}

// Approving under the candidates moves to the next one; under everything it keeps the entry,
// now accepted; the form closes either way.
TEST_F(StudioAgentDictionaryModelTest, ApproveMovesSelectionByCategory) {
    writeStandardLedger();
    auto model = loadedModel();
    model->setSelectedCategory(DictionaryCategory::candidate);
    model->setSelectedEntryId(std::nullopt);
    ASSERT_EQ(model->selectedEntry()->id, "candidate.omega");
    model->toggleEditing(*model->selectedEntry());
    model->approveCandidate(*model->selectedEntry());
    ASSERT_TRUE(dictionaryModelSettle(*model));
    EXPECT_EQ(model->bannerFeedback(),
              dictionaryModelText("용어 'omega term'이(가) 정본 단어사전에 공식 승인 및 채택되었습니다. (전체 및 채택 "
                                  "탭에서 조회 가능)"));
    EXPECT_EQ(model->selectedEntryId(), std::optional<std::string>("candidate.zeta"));
    EXPECT_FALSE(model->isEditing());
    EXPECT_EQ(storedEntry("candidate.omega").status, "accepted");

    model->setSelectedCategory(DictionaryCategory::all);
    model->approveCandidate(entryWithId(*model, "candidate.zeta"));
    ASSERT_TRUE(dictionaryModelSettle(*model));
    EXPECT_EQ(model->selectedEntryId(), std::optional<std::string>("candidate.zeta"));
    EXPECT_EQ(model->selectedEntry()->status, "accepted");
    EXPECT_EQ(model->selectedEntry()->meaning, "zeta term에 대한 공식 정의");

    // With no candidate left, nothing is selected.
    writeStandardLedger();
    model->setSelectedCategory(DictionaryCategory::candidate);
    model->loadDictionary();
    ASSERT_TRUE(dictionaryModelSettle(*model));
    model->approveCandidate(entryWithId(*model, "candidate.omega"));
    ASSERT_TRUE(dictionaryModelSettle(*model));
    model->approveCandidate(entryWithId(*model, "candidate.zeta"));
    ASSERT_TRUE(dictionaryModelSettle(*model));
    EXPECT_FALSE(model->selectedEntryId());
    EXPECT_EQ(model->selectedEntry(), nullptr);
}

// Rejecting removes the candidate and selects the first entry of the current list.
TEST_F(StudioAgentDictionaryModelTest, RejectSelectsFirstFiltered) {
    writeStandardLedger();
    auto model = loadedModel();
    model->setSearchText(QStringLiteral("term"));
    model->rejectCandidate(entryWithId(*model, "candidate.omega"));
    ASSERT_TRUE(dictionaryModelSettle(*model));
    EXPECT_EQ(model->bannerFeedback(),
              dictionaryModelText("검토 후보 'omega term'이(가) 원장에서 반려/삭제되었습니다."));
    EXPECT_EQ(model->selectedEntryId(), std::optional<std::string>("candidate.zeta"));
    EXPECT_EQ(std::count_if(model->dictionaryEntries().begin(), model->dictionaryEntries().end(),
                            [](const AgentDictionaryEntry& entry) { return entry.id == "candidate.omega"; }),
              0);
}

// A save writes the form's values (defaults for blanks) and the banner says so.
TEST_F(StudioAgentDictionaryModelTest, SaveWritesFormValues) {
    writeStandardLedger();
    auto model = loadedModel();
    const auto zeta = entryWithId(*model, "candidate.zeta");
    model->selectEntry(zeta);
    model->toggleEditing(zeta);
    auto values = model->editValues();
    values.procedure = QStringLiteral(" 직접 쓴 절차 ");
    model->setEditValues(values);
    model->saveAndApproveCandidate(zeta);
    ASSERT_TRUE(dictionaryModelSettle(*model));
    EXPECT_EQ(model->bannerFeedback(), dictionaryModelText("용어 'zeta term'의 5-Lens 메타데이터가 저장되고 공식 "
                                                           "채택되었습니다. (전체 및 채택 탭에서 조회 가능)"));
    EXPECT_FALSE(model->isEditing());
    const auto stored = storedEntry("candidate.zeta");
    EXPECT_EQ(stored.status, "accepted");
    EXPECT_EQ(stored.scope, "tavrix.custom");
    EXPECT_EQ(stored.meaning, "zeta term에 대한 공식 정의");
    EXPECT_EQ(stored.procedure, " 직접 쓴 절차 ");
    EXPECT_EQ(stored.intentRoute, "자신감");
}

// A lock file with a second link fails the save with the store's words; the form stays open
// with the typed values and nothing is written.
TEST_F(StudioAgentDictionaryModelTest, SaveFailureKeepsForm) {
    writeStandardLedger();
    auto model = loadedModel();
    test::writeFile(lockFile(), "");
    ASSERT_EQ(::link(lockFile().c_str(), (ledgerFile().parent_path() / "second-link").c_str()), 0);
    const std::string before = test::readFile(ledgerFile());
    const auto zeta = entryWithId(*model, "candidate.zeta");
    model->selectEntry(zeta);
    model->toggleEditing(zeta);
    auto values = model->editValues();
    values.meaning = QStringLiteral("typed meaning");
    model->setEditValues(values);
    model->saveAndApproveCandidate(zeta);
    ASSERT_TRUE(dictionaryModelSettle(*model));
    EXPECT_EQ(
        model->bannerFeedback(),
        dictionaryModelText("❌ 저장 및 승인 실패: 사전 원장 잠금을 얻지 못했습니다: lock file ownership or regular "
                            "file mismatch"));
    EXPECT_TRUE(model->isEditing());
    EXPECT_EQ(model->editValues().meaning, QStringLiteral("typed meaning"));
    EXPECT_EQ(model->selectedEntryId(), std::optional<std::string>("candidate.zeta"));
    EXPECT_EQ(test::readFile(ledgerFile()), before);

    model->approveCandidate(zeta);
    ASSERT_TRUE(dictionaryModelSettle(*model));
    EXPECT_TRUE(model->bannerFeedback()->startsWith(QStringLiteral("❌ 승인 실패: ")));
    model->rejectCandidate(zeta);
    ASSERT_TRUE(dictionaryModelSettle(*model));
    EXPECT_TRUE(model->bannerFeedback()->startsWith(QStringLiteral("❌ 반려 실패: ")));
}

// A store that cannot be opened: every action, approving included, says so and changes nothing.
TEST_F(StudioAgentDictionaryModelTest, StoreUnavailable) {
    writeStandardLedger();
    auto model = loadedModel();
    const auto zeta = entryWithId(*model, "candidate.zeta");
    model->selectEntry(zeta);
    model->toggleEditing(zeta);
    test::writeFile(ledgerFile(), "{ not json");
    for (int action = 0; action < 3; ++action) {
        SCOPED_TRACE(action);
        model->dismissBanner();
        if (action == 0) model->approveCandidate(zeta);
        if (action == 1) model->saveAndApproveCandidate(zeta);
        if (action == 2) model->rejectCandidate(zeta);
        ASSERT_TRUE(dictionaryModelSettle(*model));
        EXPECT_EQ(model->bannerFeedback(), dictionaryModelText("❌ 사전 저장소 접근 실패"));
        EXPECT_TRUE(model->isEditing());
        EXPECT_EQ(model->selectedEntryId(), std::optional<std::string>("candidate.zeta"));
    }
    EXPECT_EQ(test::readFile(ledgerFile()), "{ not json");
}

// While another holder keeps the ledger's lock the approval waits on the worker: the GUI thread
// makes no system call for it (the approval and the turning loop meanwhile); the banner comes once
// the lock is released.
TEST_F(StudioAgentDictionaryModelTest, HeldLockNeverBlocksTheGuiThread) {
    writeStandardLedger();
    auto model = loadedModel();
    test::writeFile(lockFile(), "");
    const int fd = ::open(lockFile().c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const auto& entry = entryWithId(*model, "candidate.zeta");
    const long calls = test::systemCallsDuring([&] {
        model->approveCandidate(entry);
        test::turnEventLoop();
    });
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(model->bannerFeedback());
    EXPECT_TRUE(model->isBusy());
    ::flock(fd, LOCK_UN);
    ASSERT_TRUE(dictionaryModelSettle(*model));
    ::close(fd);
    EXPECT_EQ(model->bannerFeedback(),
              dictionaryModelText("용어 'zeta term'이(가) 정본 단어사전에 공식 승인 및 채택되었습니다. (전체 및 채택 "
                                  "탭에서 조회 가능)"));
}

// Registration: blank input does nothing; a padded term reaches the engine trimmed and is
// selected; a known alias typed in capitals writes nothing and selects its entry.
TEST_F(StudioAgentDictionaryModelTest, ExtractTerm) {
    auto model = loadedModel();
    model->setNewTermInput(QStringLiteral("  "));
    EXPECT_FALSE(model->canExtract());
    model->extractTerm();
    EXPECT_FALSE(model->isBusy());
    EXPECT_EQ(model->newTermInput(), QStringLiteral("  "));

    model->setNewTermInput(QStringLiteral("CODING AGENT"));
    EXPECT_TRUE(model->canExtract());
    model->extractTerm();
    EXPECT_EQ(model->newTermInput(), QString());
    ASSERT_TRUE(dictionaryModelSettle(*model));
    EXPECT_EQ(model->selectedEntryId(), std::optional<std::string>("tavrix.agent"));
    EXPECT_FALSE(fs::exists(ledgerFile()));

    model->setNewTermInput(QStringLiteral(" Foo "));
    model->extractTerm();
    EXPECT_EQ(model->newTermInput(), QString());
    ASSERT_TRUE(dictionaryModelSettle(*model));
    ASSERT_TRUE(model->selectedEntryId());
    const auto& foo = entryWithId(*model, *model->selectedEntryId());
    EXPECT_EQ(foo.term, "Foo");
    EXPECT_EQ(foo.status, "candidate");
    EXPECT_EQ(foo.sources, (std::vector<std::string>{"Studio Dictionary User Entry"}));
}

// The concept map: text when readable; a missing, oversized, non-UTF-8 file or a pipe in its
// place reads as nothing, without blocking, and an earlier text stays.
TEST_F(StudioAgentDictionaryModelTest, ConceptMapRead) {
    const fs::path root = NativeRuntimeDataRoot::tavrixRoot();
    const fs::path file = root / "references" / "concept-map.md";
    EXPECT_EQ(StudioAgentDictionaryModel::readConceptMap(root), std::nullopt);
    test::writeFile(file, "# 개념\n- a -> b\n");
    EXPECT_EQ(StudioAgentDictionaryModel::readConceptMap(root), std::optional<std::string>("# 개념\n- a -> b\n"));

    StudioAgentDictionaryModel model(engine());
    model.loadConceptMap();
    ASSERT_TRUE(dictionaryModelSettle(model));
    EXPECT_EQ(model.conceptMapContent(), QString::fromUtf8("# 개념\n- a -> b\n"));

    test::writeFile(file, std::string(StudioAgentDictionaryModel::maximumConceptMapBytes + 1, 'x'));
    EXPECT_EQ(StudioAgentDictionaryModel::readConceptMap(root), std::nullopt);
    test::writeFile(file, std::string("bad \xff bytes"));
    EXPECT_EQ(StudioAgentDictionaryModel::readConceptMap(root), std::nullopt);
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(StudioAgentDictionaryModel::readConceptMap(root), std::nullopt);
    model.loadConceptMap();
    ASSERT_TRUE(dictionaryModelSettle(model));
    EXPECT_EQ(model.conceptMapContent(), QString::fromUtf8("# 개념\n- a -> b\n"));
}

// A concept map not written yet is no failure: only a debug note. Anything else in its place is
// a warning with the read's error; the answer is nothing either way.
TEST_F(StudioAgentDictionaryModelTest, ConceptMapFailuresAreLoggedAndAbsenceIsNoted) {
    const fs::path root = NativeRuntimeDataRoot::tavrixRoot();
    const fs::path file = root / "references" / "concept-map.md";
    test::makeDirectory(file.parent_path());
    const struct {
        const char* label;
        std::function<void()> plant;
        const char* warning; // nullptr: none
    } rows[] = {
        {"not written yet", [] {}, nullptr},
        {"a folder in its place", [&] { test::makeDirectory(file); },
         "concept map read failed: concept map unreadable"},
        {"a pipe in its place", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         "concept map read failed: concept map unreadable"},
        {"too large",
         [&] { test::writeFile(file, std::string(StudioAgentDictionaryModel::maximumConceptMapBytes + 1, 'x')); },
         "concept map read failed: concept map unreadable"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        fs::remove_all(file);
        row.plant();
        test::LogCapture log;
        EXPECT_EQ(StudioAgentDictionaryModel::readConceptMap(root), std::nullopt);
        if (row.warning) {
            EXPECT_EQ(log.matching("warning", ""), std::vector<std::string>{std::string("warning: ") + row.warning});
        } else {
            EXPECT_TRUE(log.matching("warning", "").empty());
            EXPECT_EQ(log.matching("debug", "").size(), 1u);
            EXPECT_EQ(log.matching("debug", "concept map read dropped SecureDirectoryError.missingLeaf").size(), 1u);
        }
    }
}

} // namespace
} // namespace tavrix
