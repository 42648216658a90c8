#include "app/base/TavrixUserDefaults.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/frame/StudioPanelMemory.hpp"
#include "app/support/GuiThreadCalls.hpp"
#include "app/support/LogCapture.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "app/support/StudioViewFixture.hpp"
#include "runtime/files/LockFile.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "support/LockHeldElsewhere.hpp"
#include "support/PlantedFiles.hpp"
#include "support/TestSandbox.hpp"

#include <QSignalSpy>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace tavrix::TavrixUserDefaultsTests {
namespace {

class TavrixUserDefaultsTest : public test::SandboxTest {
  protected:
    std::filesystem::path folder() const { return sandbox.work() / "config" / "Tavrix"; }
    std::filesystem::path file() const { return folder() / "defaults.json"; }
    // The folder's names, sorted.
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder()))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    const std::vector<std::string> storeNames{".defaults.lock", "defaults.json"};
};

// The folder follows XDG_CONFIG_HOME, else ~/.config.
TEST_F(TavrixUserDefaultsTest, DefaultFolder) {
    EXPECT_EQ(TavrixUserDefaults::defaultFolder({{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}}), "/c/Tavrix");
    EXPECT_EQ(TavrixUserDefaults::defaultFolder({{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}}), "/h/.config/Tavrix");
    EXPECT_EQ(TavrixUserDefaults::defaultFolder({{"HOME", "/h"}}), "/h/.config/Tavrix");
}

// Values are written behind as a 0600 file in a 0700 folder, and read back by a new instance.
TEST_F(TavrixUserDefaultsTest, WritesAndReloads) {
    TavrixUserDefaults defaults(folder());
    EXPECT_EQ(defaults.string("tavrix_theme_mode"), std::nullopt);
    defaults.setString("tavrix_theme_mode", "Modern Slate");
    defaults.setString("other", "a/b");
    defaults.flush();
    EXPECT_EQ(test::fileMode(folder()), 0700u);
    EXPECT_EQ(test::fileMode(file()), 0600u);
    EXPECT_EQ(test::readFile(file()), "{\n  \"other\" : \"a\\/b\",\n  \"tavrix_theme_mode\" : \"Modern Slate\"\n}\n");

    TavrixUserDefaults reloaded(folder());
    EXPECT_EQ(reloaded.string("tavrix_theme_mode"), "Modern Slate");
    reloaded.remove("tavrix_theme_mode");
    reloaded.flush();
    EXPECT_EQ(TavrixUserDefaults(folder()).string("tavrix_theme_mode"), std::nullopt);
    EXPECT_EQ(TavrixUserDefaults(folder()).string("other"), "a/b");
    EXPECT_EQ(folderEntries(), storeNames);
}

// A file that is not a JSON object is never overwritten: reads find nothing, writes are refused.
TEST_F(TavrixUserDefaultsTest, UnreadableFileIsKept) {
    for (const char* contents : {"not json", "[1,2]", "\"text\""}) {
        SCOPED_TRACE(contents);
        test::writeFile(file(), contents);
        TavrixUserDefaults defaults(folder());
        EXPECT_FALSE(defaults.readable());
        EXPECT_EQ(defaults.string("tavrix_theme_mode"), std::nullopt);
        EXPECT_THROW_CASE(defaults.setString("tavrix_theme_mode", "IBM Carbon"),
                          TavrixUserDefaultsError::unreadableStore);
        EXPECT_EQ(test::readFile(file()), contents);
    }
}

// Nesting is bounded where the writer's is: a file nested as deep as the writer writes reads and
// takes a change; one level deeper, or far deeper, reads as nothing (never a stack overflow) and
// is kept as it is.
TEST_F(TavrixUserDefaultsTest, NestingDeeperThanTheWriterWritesIsUnreadable) {
    const auto nested = [](std::size_t depth) {
        return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    for (const auto& [label, depth, readable] :
         {std::tuple{"as deep as the writer writes", 512, true}, std::tuple{"one level deeper", 513, false},
          std::tuple{"100,000 deep", 100'000, false}}) {
        SCOPED_TRACE(label);
        const std::string contents = nested(static_cast<std::size_t>(depth));
        test::writeFile(file(), contents);
        {
            TavrixUserDefaults defaults(folder());
            EXPECT_EQ(defaults.readable(), readable);
            EXPECT_EQ(defaults.contains("a"), readable);
            if (!readable) {
                EXPECT_THROW_CASE(defaults.setString("tavrix_theme_mode", "IBM Carbon"),
                                  TavrixUserDefaultsError::unreadableStore);
                EXPECT_EQ(test::readFile(file()), contents);
                continue;
            }
            defaults.setString("tavrix_theme_mode", "IBM Carbon");
            EXPECT_NO_THROW(defaults.flush());
        }
        const TavrixUserDefaults reloaded(folder());
        EXPECT_EQ(reloaded.string("tavrix_theme_mode"), "IBM Carbon");
        EXPECT_TRUE(reloaded.contains("a"));
    }
}

// Only a regular file of the user's with one link is the store: a hard link to a file elsewhere
// or a file of another owner reads as nothing and every write is refused (unreadableStore); the
// outside file keeps its bytes, mode and modification time.
TEST_F(TavrixUserDefaultsTest, OnlyASoleOwnedFileIsTheStore) {
    const std::filesystem::path outside = sandbox.work() / "outside.json";
    struct Row {
        const char* label;
        std::function<std::filesystem::path()> plant; // returns the file that must stay as it was
    };
    const std::vector<Row> rows{
        {"a hard link to a file elsewhere",
         [&] {
             test::writeFile(outside, "{\"tavrix_theme_mode\":\"Outside\"}", 0644);
             std::filesystem::create_hard_link(outside, file());
             return outside;
         }},
        {"another owner's file",
         [&] {
             test::writeFile(file(), "{\"tavrix_theme_mode\":\"Theirs\"}", 0644);
             EXPECT_EQ(::chown(file().c_str(), 65534, 65534), 0);
             return file();
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        if (std::string_view(row.label) == "another owner's file" && test::leftOutUnlessRoot(row.label)) continue;
        test::removeTree(sandbox.work() / "config");
        test::makeDirectory(folder(), 0700);
        std::filesystem::remove(outside);
        const std::filesystem::path kept = row.plant();
        const auto before = test::snapshotOf(kept);
        TavrixUserDefaults defaults(folder());
        EXPECT_FALSE(defaults.readable());
        EXPECT_EQ(defaults.string("tavrix_theme_mode"), std::nullopt);
        EXPECT_THROW_CASE(defaults.setString("tavrix_theme_mode", "IBM Carbon"),
                          TavrixUserDefaultsError::unreadableStore);
        EXPECT_EQ(test::snapshotOf(kept), before);
    }
}

// The temporaries a killed writer left (".defaults.json.<UUID>.tmp") go with the next write,
// taken under the folder's lock; another name stays.
TEST_F(TavrixUserDefaultsTest, LeftoverTemporariesGoWithTheNextWrite) {
    TavrixUserDefaults defaults(folder());
    defaults.setString("tavrix_theme_mode", "Modern Slate");
    defaults.flush();
    const std::string leftover = ".defaults.json." + Uuid::random().uppercaseString() + ".tmp";
    test::writeFile(folder() / leftover, "{\"half", 0600);
    test::writeFile(folder() / ".defaults.json.kept.tmp", "x", 0600);
    defaults.setString("tavrix_theme_mode", "IBM Carbon");
    defaults.flush();
    EXPECT_FALSE(std::filesystem::exists(folder() / leftover));
    EXPECT_TRUE(std::filesystem::exists(folder() / ".defaults.json.kept.tmp"));
    EXPECT_EQ(TavrixUserDefaults(folder()).string("tavrix_theme_mode"), "IBM Carbon");
}

// A linked folder is refused at once; a foreign-writable one when its write is made (the change
// stays in memory).
TEST_F(TavrixUserDefaultsTest, UnsafeFolderRefused) {
    test::makeDirectory(sandbox.work() / "config" / "elsewhere");
    std::filesystem::create_directory_symlink(sandbox.work() / "config" / "elsewhere", folder());
    TavrixUserDefaults linked(folder());
    EXPECT_THROW_CASE(linked.setString("k", "v"), TavrixUserDefaultsError::unreadableStore);
    std::filesystem::remove(folder());
    test::makeDirectory(folder(), 0777);
    TavrixUserDefaults open(folder());
    open.setString("k", "v");
    EXPECT_THROW_CASE(open.flush(), TavrixUserDefaultsError::unsafeFolder);
    EXPECT_EQ(open.string("k"), "v");
    EXPECT_EQ(open.writeFailure(), TavrixUserDefaultsError::unsafeFolder);
    EXPECT_TRUE(std::filesystem::is_empty(folder()));
}

// Any failing system call of the writer is reported but the release of the folder's lock after a
// complete write. Before the rename it leaves the old file as it was; a failed folder flush is
// reported with the new file in place. Either way the value stays in memory and the next change
// writes it. No temp file is ever left.
TEST_F(TavrixUserDefaultsTest, FaultsAreReportedAndLeaveOldOrNew) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not compiled in";
    TavrixUserDefaults defaults(folder());
    defaults.setString("tavrix_theme_mode", "Modern Slate");
    defaults.flush();
    const std::string before = test::readFile(file());
    int failures = 0;
    int flushFailures = 0;
    int releaseFailures = 0;
    for (int nth = 1; nth < 64; ++nth) {
        SCOPED_TRACE(nth);
        std::optional<TavrixUserDefaultsError> reported;
        {
            // The writer's calls count toward this thread's, which made the change.
            fault::Scope scope(nth, EIO);
            defaults.setString("tavrix_theme_mode", "IBM Carbon");
            try {
                defaults.flush();
            } catch (const Error<TavrixUserDefaultsError>& error) {
                reported = error.code();
            }
            if (!fault::fired()) {
                EXPECT_FALSE(reported.has_value());
                break;
            }
        }
        EXPECT_EQ(defaults.string("tavrix_theme_mode"), "IBM Carbon");
        EXPECT_EQ(defaults.writeFailure(), reported);
        if (!reported) {
            // Only the release of the folder's lock comes after the write is complete; its
            // failure changes nothing (closing the descriptor releases the lock).
            ++releaseFailures;
            EXPECT_EQ(TavrixUserDefaults(folder()).string("tavrix_theme_mode"), "IBM Carbon");
        } else {
            ++failures;
            if (*reported == TavrixUserDefaultsError::folderFlushFailed) {
                ++flushFailures;
                EXPECT_EQ(TavrixUserDefaults(folder()).string("tavrix_theme_mode"), "IBM Carbon");
            } else {
                EXPECT_EQ(test::readFile(file()), before);
            }
        }
        EXPECT_EQ(folderEntries(), storeNames);
        defaults.setString("tavrix_theme_mode", "Modern Slate");
        defaults.flush();
        EXPECT_EQ(defaults.writeFailure(), std::nullopt);
        EXPECT_EQ(test::readFile(file()), before);
    }
    EXPECT_GT(failures, 3);
    EXPECT_EQ(flushFailures, 1);
    EXPECT_LE(releaseFailures, 1);
}

// Counts the writer's tries and holds it at the start of try `holdAt` (of every try, by default)
// until the test opens it.
class WriterGate {
  public:
    static constexpr int holdNone = 0; // counts the tries, holds none
    explicit WriterGate(std::optional<int> holdAt = std::nullopt) : holdAt_(holdAt) {}
    TavrixUserDefaults::WriteStart hook() {
        return [this] {
            std::unique_lock lock(mutex_);
            ++entered_;
            changed_.notify_all();
            if (!holdAt_ || entered_ == *holdAt_) changed_.wait(lock, [this] { return open_; });
        };
    }
    // True once the writer has come to the gate `count` times (bounded far beyond any writer's pace).
    [[nodiscard]] bool awaitEntered(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return entered_ >= count; });
    }
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    [[nodiscard]] int entered() {
        const std::lock_guard lock(mutex_);
        return entered_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    const std::optional<int> holdAt_;
    int entered_ = 0;
    bool open_ = false;
};

// Defaults whose writer waits at a gate; the gate opens before they go, whatever the test did.
struct GatedDefaults {
    explicit GatedDefaults(const std::filesystem::path& folder) : defaults(folder, gate.hook()) {}
    WriterGate gate;
    TavrixUserDefaults defaults;
    struct Opener {
        WriterGate& gate;
        ~Opener() { gate.open(); }
    } opener{gate};
};

class TavrixUserDefaultsWriterTest : public test::StudioViewTest {
  protected:
    std::filesystem::path folder() const { return sandbox.work() / "config" / "Tavrix"; }
    // What a new instance reads from the file.
    TavrixUserDefaults reloaded() const { return TavrixUserDefaults(folder()); }
};

// A change made on a worker thread that has ended before the writer writes is written all the
// same, by the writer's own count: a fault armed on that worker's own count (gone with it) does
// not reach the write.
TEST_F(TavrixUserDefaultsWriterTest, ChangeFromAnEndedWorkerIsWritten) {
    GatedDefaults gated(folder());
    std::thread([&] {
        fault::arm(1, EIO);
        gated.defaults.setString("probe", "from a worker");
    }).join();
    gated.gate.open();
    EXPECT_NO_THROW(gated.defaults.flush());
    EXPECT_EQ(reloaded().string("probe"), std::optional<std::string>("from a worker"));
}

// A theme change, a panel-memory change and a route preference save make no system call on the
// GUI thread: the value is there at once while the writer is still held before its write, and
// the file has it once the writer goes on.
TEST_F(TavrixUserDefaultsWriterTest, GuiThreadMakesNoSystemCallForAChange) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not compiled in";
    struct Row {
        const char* label;
        std::function<void(TavrixUserDefaults&, TavrixStudioStore&)> prepare;
        std::function<void(TavrixUserDefaults&, TavrixStudioStore&)> change;
        std::function<bool(const TavrixUserDefaults&)> holds;
    };
    const std::vector<Row> rows{
        {"theme change", [](TavrixUserDefaults&, TavrixStudioStore&) {},
         [](TavrixUserDefaults& settings, TavrixStudioStore&) {
             TavrixThemeManager(settings).setCurrentTheme(TavrixTheme::carbon);
         },
         [](const TavrixUserDefaults& settings) {
             return settings.string(TavrixThemeManager::defaultsKey) ==
                    std::string(TavrixThemes::rawValue(TavrixTheme::carbon));
         }},
        {"panel memory change",
         [](TavrixUserDefaults& settings, TavrixStudioStore& store) {
             StudioPanelMemory::attach(store.navigation(), settings);
         },
         [](TavrixUserDefaults&, TavrixStudioStore& store) { store.navigation().toggleRail(); },
         [](const TavrixUserDefaults& settings) { return settings.boolean(StudioPanelMemory::railKey) == true; }},
        {"route preference save", [](TavrixUserDefaults&, TavrixStudioStore&) {},
         [](TavrixUserDefaults&, TavrixStudioStore& store) { store.setCommittedRoute(StudioModelRoute::localQwen); },
         [](const TavrixUserDefaults& settings) {
             return settings.string(TavrixStudioStore::routePreferenceKey) ==
                    std::string(Studio::rawValue(StudioModelRoute::localQwen));
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        test::removeTree(sandbox.work() / "config");
        GatedDefaults gated(folder());
        auto store = std::make_unique<TavrixStudioStore>(std::make_shared<NativeStudioSessionStore>(studio()),
                                                         gated.defaults, false);
        row.prepare(gated.defaults, *store);
        EXPECT_FALSE(row.holds(gated.defaults));
        EXPECT_EQ(test::systemCallsDuring([&] { row.change(gated.defaults, *store); }), 0);
        EXPECT_TRUE(row.holds(gated.defaults));
        EXPECT_FALSE(row.holds(reloaded()));
        gated.gate.open();
        gated.defaults.flush();
        EXPECT_TRUE(row.holds(reloaded()));
        EXPECT_EQ(test::fileMode(folder()), 0700u);
        EXPECT_EQ(test::fileMode(folder() / TavrixUserDefaults::fileName), 0600u);
    }
}

// A burst of changes while a write waits makes one write, of the newest values.
TEST_F(TavrixUserDefaultsWriterTest, BurstWritesTheNewestValuesOnce) {
    GatedDefaults gated(folder());
    gated.defaults.setString("query", "");
    ASSERT_TRUE(gated.gate.awaitEntered(1));
    std::string typed;
    for (const char letter : std::string("modern slate")) {
        typed += letter;
        gated.defaults.setString("query", typed);
    }
    gated.defaults.setBool("flag", true);
    gated.defaults.remove("flag");
    gated.gate.open();
    gated.defaults.flush();
    EXPECT_EQ(gated.gate.entered(), 1);
    EXPECT_EQ(reloaded().string("query"), "modern slate");
    EXPECT_FALSE(reloaded().contains("flag"));
    EXPECT_EQ(gated.defaults.writeFailure(), std::nullopt);
}

// What was set is in the file once the object is gone, or once the quit path has finished the
// writes, however far the writer had come.
TEST_F(TavrixUserDefaultsWriterTest, QuitAndDestructionFlush) {
    struct Row {
        const char* label;
        std::function<void(std::unique_ptr<TavrixUserDefaults>&)> end;
    };
    const std::vector<Row> rows{
        {"destruction", [](std::unique_ptr<TavrixUserDefaults>& store) { store.reset(); }},
        {"quit path", [](std::unique_ptr<TavrixUserDefaults>& store) { store->finishWrites(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        test::removeTree(sandbox.work() / "config");
        auto store = std::make_unique<TavrixUserDefaults>(folder());
        store->setString("tavrix_theme_mode", "IBM Carbon");
        store->setBool(StudioPanelMemory::railKey, false);
        row.end(store);
        EXPECT_EQ(reloaded().string("tavrix_theme_mode"), "IBM Carbon");
        EXPECT_EQ(reloaded().boolean(StudioPanelMemory::railKey), false);
    }
}

// A failed write keeps the value in memory, is logged and told to the listener; the next change
// writes every value, and the listener hears that the failure is over. Nothing set since a failed
// write is written once more at quit.
TEST_F(TavrixUserDefaultsWriterTest, FailedWriteIsReportedAndRetried) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not compiled in";
    TavrixUserDefaults store(folder());
    std::mutex mutex;
    std::vector<std::optional<TavrixUserDefaultsError>> told;
    const int listener = store.addWriteListener([&](const TavrixUserDefaults::WriteOutcome& outcome) {
        const std::lock_guard lock(mutex);
        told.push_back(outcome.failure);
    });
    const auto toldSoFar = [&] {
        const std::lock_guard lock(mutex);
        return told;
    };
    {
        const test::LogCapture log;
        // The writer's first call (opening the folder) fails.
        fault::Scope scope(1, EACCES);
        store.setString("tavrix_theme_mode", "IBM Carbon");
        EXPECT_THROW((void)store.flush(), Error<TavrixUserDefaultsError>);
        EXPECT_TRUE(fault::fired());
        EXPECT_EQ(log.matching("warning", "user defaults save failed: TavrixUserDefaultsError.").size(), 1u);
    }
    const auto failure = store.writeFailure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(toldSoFar(), (std::vector<std::optional<TavrixUserDefaultsError>>{failure}));
    EXPECT_EQ(store.string("tavrix_theme_mode"), "IBM Carbon");
    EXPECT_EQ(reloaded().string("tavrix_theme_mode"), std::nullopt);

    store.setBool(StudioPanelMemory::inspectorKey, true);
    store.flush();
    EXPECT_EQ(store.writeFailure(), std::nullopt);
    EXPECT_EQ(toldSoFar(), (std::vector<std::optional<TavrixUserDefaultsError>>{failure, std::nullopt}));
    EXPECT_EQ(reloaded().string("tavrix_theme_mode"), "IBM Carbon");
    EXPECT_EQ(reloaded().boolean(StudioPanelMemory::inspectorKey), true);

    {
        fault::Scope scope(1, EACCES);
        store.setString("tavrix_theme_mode", "Modern Slate");
        EXPECT_THROW((void)store.flush(), Error<TavrixUserDefaultsError>);
    }
    EXPECT_EQ(reloaded().string("tavrix_theme_mode"), "IBM Carbon");
    store.removeWriteListener(listener);
    store.finishWrites();
    EXPECT_EQ(store.writeFailure(), std::nullopt);
    EXPECT_EQ(reloaded().string("tavrix_theme_mode"), "Modern Slate");
}

// The theme manager says on the GUI thread that the write carrying the newest theme failed; a
// write of other values that came before the theme, or one that has it, says nothing.
TEST_F(TavrixUserDefaultsWriterTest, FailedThemeWriteIsToldOnTheGuiThread) {
    if (!fault::available()) GTEST_SKIP() << "fault hook not compiled in";
    TavrixUserDefaults store(folder());
    TavrixThemeManager themes(store);
    QSignalSpy failed(&themes, &TavrixThemeManager::themeSaveFailed);
    store.setString("other", "before");
    store.flush();
    {
        fault::Scope scope(1, EACCES);
        themes.setCurrentTheme(TavrixTheme::dark);
        EXPECT_THROW((void)store.flush(), Error<TavrixUserDefaultsError>);
    }
    // The outcome was posted before flush returned: a call queued now runs after it.
    ASSERT_TRUE(test::eventLoopTurns());
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(themes.currentTheme(), TavrixTheme::dark);
    store.setString("other", "after");
    store.flush();
    ASSERT_TRUE(test::eventLoopTurns());
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(reloaded().string(TavrixThemeManager::defaultsKey),
              std::string(TavrixThemes::rawValue(TavrixTheme::dark)));
    {
        fault::Scope scope(1, EACCES);
        store.setString("other", "failing");
        EXPECT_THROW((void)store.flush(), Error<TavrixUserDefaultsError>);
    }
    ASSERT_TRUE(test::eventLoopTurns());
    EXPECT_EQ(failed.count(), 1);
}

// What the write listener was told, in order.
class ToldOutcomes {
  public:
    explicit ToldOutcomes(TavrixUserDefaults& store) : defaults_(store) {
        id_ = store.addWriteListener([this](const TavrixUserDefaults::WriteOutcome& outcome) {
            const std::lock_guard lock(mutex_);
            told_.push_back(outcome.failure);
        });
    }
    ~ToldOutcomes() { defaults_.removeWriteListener(id_); }
    [[nodiscard]] std::vector<std::optional<TavrixUserDefaultsError>> sofar() {
        const std::lock_guard lock(mutex_);
        return told_;
    }

  private:
    TavrixUserDefaults& defaults_;
    int id_ = 0;
    std::mutex mutex_;
    std::vector<std::optional<TavrixUserDefaultsError>> told_;
};

// The folder's lock held by this process through its own open of the lock file.
FileLock holdLockHere(const std::filesystem::path& folder) {
    const UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return LockFile::acquire(directory.get(), ".defaults.lock", FileLock::Mode::exclusive, LockFile::Wait::none(),
                             TavrixUserDefaultsError::writeFailed);
}

// A change made while another writer holds the folder's lock reaches the file once the lock is
// let go, with no further change and no quit; meanwhile nothing is told as failed.
TEST_F(TavrixUserDefaultsWriterTest, BusyLockIsWaitedOutWithoutAnotherChange) {
    struct Row {
        const char* label;
        std::function<std::function<void()>(const std::filesystem::path&)> hold; // returns the release
    };
    const std::vector<Row> rows{
        {"another process",
         [](const std::filesystem::path& folder) -> std::function<void()> {
             auto holder = std::make_shared<test::LockHeldElsewhere>(folder / ".defaults.lock");
             EXPECT_TRUE(holder->held());
             return [holder] { holder->release(); };
         }},
        {"another open of the lock file",
         [](const std::filesystem::path& folder) -> std::function<void()> {
             auto held = std::make_shared<std::optional<FileLock>>(holdLockHere(folder));
             return [held] { held->reset(); };
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        test::removeTree(sandbox.work() / "config");
        test::makeDirectory(folder(), 0700);
        const auto release = row.hold(folder());
        // The second try waits at the gate: the first found the lock busy.
        WriterGate gate(2);
        TavrixUserDefaults store(folder(), gate.hook());
        // The gate opens before the defaults go, whatever the test did.
        const struct Opener {
            WriterGate& gate;
            ~Opener() { gate.open(); }
        } opener{gate};
        ToldOutcomes told(store);
        store.setBool("zendry_federation", true);
        ASSERT_TRUE(gate.awaitEntered(2));
        EXPECT_EQ(reloaded().boolean("zendry_federation"), std::nullopt);
        EXPECT_EQ(store.writeFailure(), std::nullopt);
        EXPECT_TRUE(told.sofar().empty());
        release();
        gate.open();
        EXPECT_TRUE(test::settleUntil([&] { return reloaded().boolean("zendry_federation") == true; }));
        EXPECT_NO_THROW(store.flush());
        EXPECT_EQ(store.changes(), 1u);
        EXPECT_EQ(told.sofar(), (std::vector<std::optional<TavrixUserDefaultsError>>{std::nullopt}));
        EXPECT_EQ(test::fileMode(folder() / TavrixUserDefaults::fileName), 0600u);
    }
}

// A lock that stays busy try after try is told once as a failed write (the page's error), the
// value stays in memory, and the writer keeps trying: once the lock is let go the value is in the
// file and the failure is over, with no further change.
TEST_F(TavrixUserDefaultsWriterTest, LockBusyForLongIsToldOnceAndWrittenLater) {
    test::makeDirectory(folder(), 0700);
    std::optional<FileLock> held = holdLockHere(folder());
    WriterGate gate(WriterGate::holdNone);
    const TavrixUserDefaults::Patience quick{std::chrono::milliseconds(1), std::chrono::milliseconds(1),
                                             std::chrono::milliseconds(1), std::chrono::milliseconds(2), 3};
    TavrixUserDefaults store(folder(), gate.hook(), quick);
    ToldOutcomes told(store);
    store.setString("tavrix_theme_mode", "IBM Carbon");
    EXPECT_THROW_CASE(store.flush(), TavrixUserDefaultsError::writeFailed);
    EXPECT_GE(gate.entered(), 3);
    EXPECT_EQ(store.writeFailure(), TavrixUserDefaultsError::writeFailed);
    EXPECT_EQ(store.string("tavrix_theme_mode"), "IBM Carbon");
    EXPECT_EQ(reloaded().string("tavrix_theme_mode"), std::nullopt);
    // Tries after the failure was told tell nothing more.
    const int tried = gate.entered();
    ASSERT_TRUE(gate.awaitEntered(tried + 3));
    EXPECT_EQ(told.sofar(),
              (std::vector<std::optional<TavrixUserDefaultsError>>{TavrixUserDefaultsError::writeFailed}));
    held.reset();
    EXPECT_TRUE(test::settleUntil(
        [&] { return reloaded().string("tavrix_theme_mode") == "IBM Carbon" && told.sofar().size() == 2; }));
    EXPECT_EQ(told.sofar(), (std::vector<std::optional<TavrixUserDefaultsError>>{TavrixUserDefaultsError::writeFailed,
                                                                                 std::nullopt}));
    EXPECT_EQ(store.writeFailure(), std::nullopt);
    EXPECT_EQ(store.changes(), 1u);
}

// A quit while another writer keeps the lock makes at most two more tries, not the many a running
// app makes before it tells a failure, and ends with the failure logged and the value unwritten.
TEST_F(TavrixUserDefaultsWriterTest, QuitDoesNotWaitOutABusyLock) {
    test::makeDirectory(folder(), 0700);
    const auto held = holdLockHere(folder());
    WriterGate gate(WriterGate::holdNone);
    TavrixUserDefaults store(folder(), gate.hook());
    store.setBool("zendry_federation", true);
    ASSERT_TRUE(gate.awaitEntered(2));
    const int before = gate.entered();
    {
        const test::LogCapture log;
        store.finishWrites();
        EXPECT_EQ(log.matching("warning", "user defaults save (lock busy) failed").size(), 1u);
    }
    EXPECT_LE(gate.entered() - before, 2);
    EXPECT_EQ(store.writeFailure(), TavrixUserDefaultsError::writeFailed);
    EXPECT_EQ(reloaded().boolean("zendry_federation"), std::nullopt);
}

} // namespace
} // namespace tavrix::TavrixUserDefaultsTests
