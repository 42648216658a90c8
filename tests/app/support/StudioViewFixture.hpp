#pragma once
// A Studio store over the sandbox for view tests, with the states the views react to.

#include "app/background/TavrixBackgroundProcessManager.hpp"
#include "app/base/TavrixUserDefaults.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "support/TestSandbox.hpp"
#include "support/studio/StudioRecordSamples.hpp"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QSignalSpy>
#include <QThreadPool>
#include <QWidget>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace tavrix::test {

// The buttons shown under `window` that some container cuts: a button must lie whole inside
// every ancestor up to the window, except that a scrolling viewport may hide part of what it
// scrolls. Each entry names the button (object name, else text) and the container that cuts it.
inline std::vector<std::string> clippedButtons(const QWidget& window) {
    std::vector<std::string> clipped;
    for (const auto* button : window.findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&window) || button->size().isEmpty()) continue;
        for (const QWidget* holder = button->parentWidget(); holder != nullptr; holder = holder->parentWidget()) {
            if (qobject_cast<const QAbstractScrollArea*>(holder->parentWidget()) != nullptr &&
                static_cast<const QAbstractScrollArea*>(holder->parentWidget())->viewport() == holder)
                break;
            const QRect at(button->mapTo(holder, QPoint(0, 0)), button->size());
            if (!holder->rect().contains(at)) {
                const QString name = button->objectName().isEmpty() ? button->text() : button->objectName();
                clipped.push_back(name.toStdString() + " cut by " +
                                  (holder->objectName().isEmpty() ? std::string(holder->metaObject()->className())
                                                                  : holder->objectName().toStdString()));
                break;
            }
            if (holder == &window) break;
        }
    }
    return clipped;
}

// A background-process manager's setup that finds nothing and signals nobody.
inline TavrixBackgroundProcessManager::Options quietBackgroundProcesses() {
    TavrixBackgroundProcessManager::Options options;
    options.setup.psExecutable = "/bin/true";
    options.setup.systemctlExecutable = "/bin/true";
    options.setup.sendSignal = [](std::int32_t, int) { return -1; };
    return options;
}

// A background-process manager's setup that lists what the script at `ps` prints, every pid this
// user's, and signals nobody: a page over it shows the same rows on every machine.
inline TavrixBackgroundProcessManager::Options listedBackgroundProcesses(const std::filesystem::path& ps) {
    TavrixBackgroundProcessManager::Options options = quietBackgroundProcesses();
    options.setup.psExecutable = ps;
    options.setup.processFacts = [](std::int32_t pid) -> std::optional<BackgroundProcessFacts> {
        return BackgroundProcessFacts{static_cast<std::uint32_t>(::getuid()), 1000 + static_cast<std::uint64_t>(pid),
                                      false};
    };
    return options;
}

class StudioViewTest : public SandboxTest {
  protected:
    // Work a view started on the shared pool ends before the sandbox it reads is removed.
    void TearDown() override { EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(30000)); }

    std::filesystem::path studio() const { return sandbox.work() / "studio"; }
    std::unique_ptr<TavrixStudioStore> makeStore(bool deferred = false, TavrixStudioStore::Collaborators extra = {}) {
        return std::make_unique<TavrixStudioStore>(std::make_shared<NativeStudioSessionStore>(studio()), defaults,
                                                   deferred, std::move(extra));
    }
    NativeStudioSessionSnapshot seed(const std::vector<NativeStudioTaskRecord>& records,
                                     const std::optional<NativeStudioConversationState>& conversations) {
        NativeStudioSessionStore writer(studio());
        return writer.save(records, writer.load().revision, conversations);
    }
    // Lets a deferred restoration deliver its one queued result.
    static void finishRestoring(TavrixStudioStore& store) {
        QSignalSpy done(&store.history(), &StudioSessionHistory::isRestoringSessionChanged);
        while (store.history().isRestoringSession())
            ASSERT_TRUE(done.wait(5000));
    }
    // A store whose last save was refused: sessionIssue holds the save problem.
    std::unique_ptr<TavrixStudioStore> storeWithSessionIssue() {
        const auto record = finishedRecord("task-a");
        seed({record}, oneConversation({record}));
        auto store = makeStore();
        seed({record}, std::nullopt); // another writer moves the file on
        auto changed = record;
        changed.response = "changed";
        std::optional<bool> saved;
        store->history().persistTasks({changed}, std::nullopt, false, [&saved](bool ok) { saved = ok; });
        EXPECT_TRUE(settle(*store));
        EXPECT_EQ(saved, false);
        EXPECT_TRUE(store->history().sessionIssue().has_value());
        return store;
    }
    // A store with an interrupted task waiting for acknowledgement.
    std::unique_ptr<TavrixStudioStore> storeAwaitingRecovery() {
        auto running = finishedRecord("task-a", "partial");
        running.state = "running";
        seed({running}, oneConversation({running}));
        auto store = makeStore();
        EXPECT_TRUE(store->history().requiresRecoveryAcknowledgement());
        return store;
    }
    template <typename T = QWidget>
    static T* find(const QObject& root, const QString& name) {
        return root.findChild<T*>(name);
    }

    TavrixUserDefaults defaults{sandbox.work() / "config"};
};

} // namespace tavrix::test
