// The skill vault page: rows, status, read issues and the empty state by identifier; attach mode
// with its SHA-256 subtitle, copy and notice; role mode with its source block and a hand-over
// that runs once and is dropped when the conversation changes.
#include "app/archive/ArchiveListModel.hpp"
#include "app/archive/StudioSkillVaultView.hpp"
#include "app/kit/StudioDetailHeaderView.hpp"
#include "app/kit/StudioPlainButton.hpp"
#include "app/support/StudioViewFixture.hpp"
#include "support/TestSandbox.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTest>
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
using VaultViewKind = Catalog::Kind;

// Waits with the default limit of settleUntil; a false result means the condition never held in
// that time, so callers wrap it in an assertion.
bool vaultViewSettle(const std::function<bool()>& done) { return test::settleUntil(done); }

// The digest is built from the id, not computed from the markdown: id "s" gives "digest-s", the
// exact text the subtitle test looks for.
Catalog::Entry vaultViewEntry(const std::string& id, const std::string& name, const std::string& description) {
    Catalog::Entry entry;
    entry.id = id;
    entry.name = name;
    entry.description = description;
    entry.markdown = "---\nname: " + name + "\n---\n# " + name + "\n";
    entry.sha256 = "digest-" + id;
    entry.directoryURL = "file:///vault-view/" + name + "/";
    entry.sourceKind = VaultViewKind::bundled;
    return entry;
}

// Holds a gate (mutex_, opened_, open_) that keeps the loader of heldStore() waiting, so a test
// can look at the loading state for as long as it needs and then call open() to let the snapshot
// through.
class StudioSkillVaultViewTest : public test::StudioViewTest {
  protected:
    // Opens the gate first, so a loader still waiting after a test that ended early is released
    // before the mutex and condition variable are destroyed.
    void TearDown() override {
        open();
        test::StudioViewTest::TearDown();
    }
    // The gate stays open once opened: later loads pass straight through, and a second call, such
    // as the one from TearDown, changes nothing.
    void open() {
        {
            // The flag changes under the mutex the loader waits with; otherwise the wake-up could
            // fall between the loader's check of open_ and its sleep, and be lost.
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    // A store over the given snapshot, held until open().
    std::unique_ptr<SkillVaultStore> heldStore(Catalog::Snapshot snapshot) {
        // The loader ignores both the sources and the stop token, so only open() ends its wait. It
        // captures the fixture by pointer, so the store must not outlive the fixture; the snapshot
        // is captured by value and is the same for every load.
        return std::make_unique<SkillVaultStore>(
            [] { return SkillVaultStore::Sources{}; },
            [this, snapshot](const SkillVaultStore::Sources&, const std::stop_token&) {
                std::unique_lock lock(mutex_);
                // The predicate covers spurious wake-ups and also the case where open() ran before
                // the load started: the wait then returns at once.
                opened_.wait(lock, [this] { return open_; });
                return snapshot;
            },
            [](const fs::path&) {
                // The version given here is what the plug-in box later shows as "v1.2".
                return SkillVaultStore::PluginBinding{"1.2", "digest-v", true};
            });
    }
    // Three bundled skills (one with scripts, one the plug-in) and two read issues.
    static Catalog::Snapshot sample() {
        // The order matters: the tests expect the first skill to be selected after loading, and
        // reach "plain-tool" as skills()[1] and "visual-authoring" as skills()[2].
        auto strategy = vaultViewEntry("s", "lean-ir-mcii-strategy", "MCII strategy");
        strategy.hasScripts = true;
        return {{strategy, vaultViewEntry("t", "plain-tool", "a tool"),
                 vaultViewEntry("v", "visual-authoring", "drawings")},
                {{Catalog::Source(VaultViewKind::owned, "file:///vault-view/"), "broken", "invalid_metadata"},
                 {Catalog::Source(VaultViewKind::configured, "file:///gone/"), std::nullopt, "missing_root"}}};
    }
    // Searches the whole widget tree and gives null when no child of type T has the name. Tests
    // use that null to tell a widget that is gone from one that is only hidden.
    template <typename T = QWidget>
    static T* named(const QWidget& view, const std::string& name) {
        return view.findChild<T*>(QString::fromStdString(name));
    }
    static QString labelText(const QWidget& view, const char* name) {
        auto* label = named<QLabel>(view, name);
        return label ? label->text() : QStringLiteral("<none>");
    }

    std::unique_ptr<TavrixStudioStore> studioStore = makeStore();

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    // Read and written only with mutex_ held.
    bool open_ = false;
};

// Loading shows its status and empty state over a disabled list; then rows, count, issues and the
// first skill's detail appear; the search changes the count at once.
TEST_F(StudioSkillVaultViewTest, ListStatusIssuesAndEmptyState) {
    // The gate is still closed here, so the loading checks below do not depend on timing.
    auto store = heldStore(sample());
    StudioSkillVaultView view(store.get(), *studioStore);
    view.resize(1200, 800);
    view.show();
    EXPECT_EQ(labelText(view, StudioSkillVaultView::statusIdentifier), "제품·Tavrix·설정 경로의 스킬을 읽는 중");
    EXPECT_EQ(labelText(view, StudioSkillVaultView::emptyStateIdentifier), "스킬을 읽고 있습니다.");
    EXPECT_FALSE(named<QListView>(view, StudioSkillVaultView::listIdentifier)->isEnabled());
    // The issues widget exists while hidden, so its visibility is tested; the empty state, by
    // contrast, is expected to be absent once a skill is shown.
    EXPECT_FALSE(named(view, StudioSkillVaultView::readIssuesIdentifier)->isVisibleTo(&view));

    open();
    ASSERT_TRUE(vaultViewSettle([&] { return !store->isLoading(); }));
    EXPECT_EQ(labelText(view, StudioSkillVaultView::statusIdentifier),
              "3개 스킬 · 읽기 문제 2개 · 실행/설치 판정 아님");
    auto* list = named<QListView>(view, StudioSkillVaultView::listIdentifier);
    EXPECT_TRUE(list->isEnabled());
    auto* rows = dynamic_cast<ArchiveListModel*>(list->model());
    ASSERT_NE(rows, nullptr);
    // The pointer leads into the model's own row storage, so it is used at once and fetched again
    // for each check rather than kept across a model change.
    const auto row = [&](const char* id) -> const ArchiveListRow* {
        const auto found =
            rows->rowOf(QString::fromLatin1(StudioSkillVaultView::rowIdentifierPrefix) + QString::fromLatin1(id));
        return found ? &rows->rows()[static_cast<std::size_t>(*found)] : nullptr;
    };
    for (const char* id : {"s", "t", "v"})
        EXPECT_NE(row(id), nullptr) << id;
    auto* issues = named(view, StudioSkillVaultView::readIssuesIdentifier);
    ASSERT_TRUE(issues->isVisibleTo(&view));
    EXPECT_EQ(issues->accessibleName(), "읽기 문제 2개");
    EXPECT_EQ(labelText(view, StudioSkillVaultView::countIdentifier), "3/3");
    EXPECT_EQ(named(view, StudioSkillVaultView::emptyStateIdentifier), nullptr);
    ASSERT_NE(view.header(), nullptr);
    EXPECT_EQ(view.header()->titleLabel()->text(), "lean-ir-mcii-strategy");
    EXPECT_EQ(view.header()->badge()->text(), "인지/DPE");

    // The plug-in row and detail.
    const auto rowTexts = [](QWidget* holder) {
        QStringList texts;
        for (auto* label : holder->findChildren<QLabel*>())
            texts << label->text();
        return texts;
    };
    EXPECT_EQ(row("v")->tag, "plugin");
    EXPECT_NE(row("t")->tag, "plugin");
    EXPECT_EQ(row("s")->badge, "scripts");
    // The plug-in box is looked up without running events, so the detail must be rebuilt within
    // the selection call itself.
    store->setSelectedSkill(store->skills()[2]);
    auto* plugin = named(view, StudioSkillVaultView::pluginIdentifier);
    ASSERT_NE(plugin, nullptr);
    EXPECT_TRUE(rowTexts(plugin).contains("로컬 원본 v1.2 확인 · 호스트 호출 미확인"));
    store->setSelectedSkill(store->skills()[1]);
    EXPECT_EQ(named(view, StudioSkillVaultView::pluginIdentifier), nullptr);

    // Typing must reach the store. Of the three sample skills only "plain-tool" contains "tool",
    // hence 1/3: matches over total.
    QTest::keyClicks(view.findChild<QLineEdit*>(), QStringLiteral("tool"));
    EXPECT_EQ(store->searchQuery(), "tool");
    EXPECT_EQ(labelText(view, StudioSkillVaultView::countIdentifier), "1/3");
    // The other direction: a query set on the store must appear in the field.
    store->setSearchQuery(QStringLiteral("nothing matches"));
    EXPECT_EQ(view.findChild<QLineEdit*>()->text(), "nothing matches");
    // With the selection cleared and no match left, the empty state must give the search text, not
    // the loading text seen earlier.
    store->setSelectedSkill(std::nullopt);
    EXPECT_EQ(labelText(view, StudioSkillVaultView::emptyStateIdentifier), "검색·범주 조건에 맞는 스킬이 없습니다.");
}

// Attach mode: the subtitle carries the SHA-256, "원문 복사" puts exactly SKILL.md on the
// clipboard and the notice stays, across selections, until "닫기".
TEST_F(StudioSkillVaultViewTest, AttachModeCopiesMarkdown) {
    auto store = heldStore(sample());
    open();
    StudioSkillVaultView view(store.get(), *studioStore);
    view.show();
    // Waits for the header rather than for the end of loading, because the lines below dereference
    // it and the selected skill.
    ASSERT_TRUE(vaultViewSettle([&] { return view.header() != nullptr; }));
    const auto item = *store->selectedSkill();
    ASSERT_NE(view.header()->subtitleLabel(), nullptr);
    // The whole line is the tool tip; the line shown is cut to the pane (its path first).
    EXPECT_TRUE(view.header()->subtitleLabel()->toolTip().endsWith(QStringLiteral(" · SHA-256 digest-s")));
    // Widens the pane so that the end of the line, with the digest, fits; the events must run
    // before the label text reflects the new size.
    view.resize(1400, 800);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.header()->subtitleLabel()->text().endsWith(QStringLiteral(" · SHA-256 digest-s")))
        << view.header()->subtitleLabel()->text().toStdString();
    const auto& buttons = view.header()->actionButtons();
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0]->objectName(), StudioSkillVaultView::attachIdentifier);
    EXPECT_EQ(named(view, StudioSkillVaultView::roleSourceIdentifier), nullptr);

    // Known text goes in first, so the check after the click cannot pass on something already on
    // the clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    buttons[1]->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(item.rawMarkdown));
    EXPECT_EQ(view.copiedNotice(), "lean-ir-mcii-strategy 스킬 마크다운 복사됨");
    ASSERT_NE(named(view, StudioSkillVaultView::noticeIdentifier), nullptr);
    store->setSelectedSkill(store->skills()[1]);
    ASSERT_NE(named(view, StudioSkillVaultView::noticeIdentifier), nullptr);
    named<StudioPlainButton>(view, StudioSkillVaultView::noticeCloseIdentifier)->click();
    EXPECT_FALSE(view.copiedNotice());
    // The notice value is cleared by the click itself, while the widget is checked only after
    // pending events have run.
    QCoreApplication::processEvents();
    EXPECT_EQ(named(view, StudioSkillVaultView::noticeIdentifier), nullptr);
}

// Unlike heldStore(), the store here gets only its sources and reads a real SKILL.md from the
// sandbox, so the gate plays no part.
class StudioSkillVaultRoleTest : public StudioSkillVaultViewTest {
  protected:
    // A real store over one owned folder holding the strategy skill, selected.
    std::unique_ptr<SkillVaultStore> folderStore() {
        const auto folder = sandbox.work() / "role-vault" / "lean-ir-mcii-strategy";
        fs::create_directories(folder);
        test::writeFile(folder / "SKILL.md", "---\nname: lean-ir-mcii-strategy\ndescription: strategy\n---\n");
        // The source is the parent folder; the skill sits one level below it, in a folder of its
        // own name.
        const auto source = Catalog::Source::folder(VaultViewKind::owned, sandbox.work() / "role-vault");
        auto store = std::make_unique<SkillVaultStore>([source] { return SkillVaultStore::Sources{source}; });
        // Waits because both tests dereference selectedSkill(). EXPECT is used since ASSERT cannot
        // stand in a function that returns a value.
        EXPECT_TRUE(vaultViewSettle([&] { return store->selectedSkill().has_value(); }));
        return store;
    }
};

// Role mode: no subtitle, one button, the source block; two quick presses hand over once.
TEST_F(StudioSkillVaultRoleTest, TwoPressesHandOverOnce) {
    auto store = folderStore();
    // Declared before the view, so it outlives the callback that refers to it. Passing that
    // callback is what puts the page in role mode.
    std::vector<Catalog::Selection> handed;
    StudioSkillVaultView view(store.get(), *studioStore,
                              [&handed](const Catalog::Selection& selection) { handed.push_back(selection); });
    view.show();
    ASSERT_NE(view.header(), nullptr);
    EXPECT_EQ(view.header()->subtitleLabel(), nullptr);
    ASSERT_EQ(view.header()->actionButtons().size(), 1u);
    EXPECT_NE(named(view, StudioSkillVaultView::roleSourceIdentifier), nullptr);

    auto* button = named<StudioPlainButton>(view, StudioSkillVaultView::selectForRoleIdentifier);
    button->click();
    EXPECT_TRUE(view.handOverPending());
    EXPECT_FALSE(view.header()->isEnabled());
    // The second press calls the method directly: the disabled header would swallow a click on its
    // button, and the guard inside selectForRole would go untested.
    view.selectForRole(*store->selectedSkill());
    ASSERT_TRUE(vaultViewSettle([&] { return !view.handOverPending(); }));
    // Lets any second hand-over finish its pool work, then delivers its queued result, so a
    // duplicate would show up in the count below.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
    QCoreApplication::processEvents();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].name, "lean-ir-mcii-strategy");
    EXPECT_EQ(handed[0].sha256, store->selectedSkill()->skillSHA256);
    EXPECT_TRUE(view.header()->isEnabled());
}

// A conversation switch before the later half drops the hand-over with its text; leaving the
// page drops it silently.
TEST_F(StudioSkillVaultRoleTest, ConversationSwitchOrHideDropsHandOver) {
    auto store = folderStore();
    int handed = 0;
    StudioSkillVaultView view(store.get(), *studioStore, [&handed](const Catalog::Selection&) { ++handed; });
    view.show();
    view.selectForRole(*store->selectedSkill());
    // The switch comes before the event loop runs again, while the hand-over is still pending.
    studioStore->conversations().setActiveChatSessionId(std::string("switched"));
    ASSERT_TRUE(vaultViewSettle([&] { return !view.handOverPending(); }));
    EXPECT_EQ(handed, 0);
    EXPECT_EQ(store->statusMessage(), "대화가 바뀌어 원문을 전달하지 않았습니다. 현재 역할 초안에서 다시 선택하세요.");

    // Keeps the text left by the first drop, so that the drop caused by hiding can be shown to
    // leave it unchanged.
    const auto status = store->statusMessage();
    view.selectForRole(*store->selectedSkill());
    view.hide();
    // No settling in between: hiding must end the pending state at once.
    EXPECT_FALSE(view.handOverPending());
    // Background work and queued events are run to the end first, so a count of zero means
    // dropped, not merely late.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(handed, 0);
    EXPECT_EQ(store->statusMessage(), status);
    view.selectForRole(*store->selectedSkill());
    EXPECT_FALSE(view.handOverPending()) << "a hidden page starts no hand-over";
}

} // namespace
} // namespace tavrix
