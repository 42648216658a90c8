#include "app/background/StudioBackgroundProcessView.hpp"
#include "app/background/TavrixBackgroundProcessManager.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/support/GuiThreadCalls.hpp"
#include "app/support/ReturnKeyProbe.hpp"
#include "support/TestSandbox.hpp"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <unistd.h>

namespace tavrix::BackgroundProcessTests {
namespace {

namespace fs = std::filesystem;
using namespace tavrix::test;
using Category = BackgroundProcessCategory;
using Manager = TavrixBackgroundProcessManager;
using View = StudioBackgroundProcessView;
namespace Named = TavrixDesign::Named;

const std::string listing = "echo '  PID  PPID %CPU %MEM   RSS STAT COMMAND'\n"
                            "echo '123 40 123.46 0.1 102400 S /usr/bin/node server.js'\n"
                            "echo '3124 40 50.1 0.1 3072000 Rl+ /usr/bin/python3 train.py'\n"
                            "echo '200 1 0.0 0.1 10240 S npx some-mcp-server'\n"
                            "echo '201 40 0.0 0.1 10240 S npx other-mcp-server'\n"
                            "echo '202 1 50.0 0.1 20480 S /opt/tavrix-helper --watch'\n"
                            "echo '203 40 0.0 0.1 10240 S ollama serve --port 11434'\n";

class BackgroundProcessTest : public SandboxTest {
  protected:
    void SetUp() override {
        fs::create_directories(sandbox.work() / "bin");
        writePs(listing);
        writeFile(sandbox.work() / "bin" / "systemctl",
                  "#!/bin/sh\ncase \"$2\" in disable) exit 1;; enable) exit 0;; esac\nexit 5\n", 0700);
        const fs::path units = makeDirectory(sandbox.work() / "units");
        writeFile(units / "tavrix-sync.service", "");
        writeFile(units / "x.service", "");
    }
    void TearDown() override { EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(30000)); }
    void writePs(const std::string& body) { writeFile(sandbox.work() / "bin" / "ps", "#!/bin/sh\n" + body, 0700); }
    Manager::Options options() {
        Manager::Options o;
        o.setup.psExecutable = sandbox.work() / "bin" / "ps";
        o.setup.systemctlExecutable = sandbox.work() / "bin" / "systemctl";
        o.setup.unitFolder = sandbox.work() / "units";
        o.setup.restartPause = std::chrono::milliseconds(1);
        o.setup.sendSignal = [refused = refused, sent = sent](std::int32_t pid, int signal) {
            sent->emplace_back(pid, signal);
            return refused->contains(pid) ? -1 : 0;
        };
        // The fake process table: every pid is this user's, started at 1000 + pid, unless
        // `table` says otherwise.
        o.setup.processFacts = [table = table](std::int32_t pid) -> std::optional<BackgroundProcessFacts> {
            if (const auto found = table->find(pid); found != table->end()) return found->second;
            return BackgroundProcessFacts{static_cast<std::uint32_t>(::getuid()),
                                          1000 + static_cast<std::uint64_t>(pid), false};
        };
        return o;
    }
    // A record as the scan lists `pid`, with the start time the fake table gives it.
    BackgroundProcessRecord listed(std::int32_t pid) const {
        BackgroundProcessRecord record(pid, 40, "node", "node", 0, 0, Category::other, "S", false, false, true,
                                       std::nullopt);
        record.startTime = 1000 + static_cast<std::uint64_t>(pid);
        return record;
    }
    static void settle(Manager& manager) {
        QSignalSpy done(&manager, &Manager::refreshed);
        ASSERT_TRUE(done.wait(10000));
    }
    static void feedback(Manager& manager) {
        QSignalSpy done(&manager, &Manager::actionFeedbackChanged);
        ASSERT_TRUE(done.wait(10000));
    }
    std::shared_ptr<std::set<std::int32_t>> refused = std::make_shared<std::set<std::int32_t>>();
    std::shared_ptr<std::map<std::int32_t, BackgroundProcessFacts>> table =
        std::make_shared<std::map<std::int32_t, BackgroundProcessFacts>>();
    std::shared_ptr<std::vector<std::pair<std::int32_t, int>>> sent =
        std::make_shared<std::vector<std::pair<std::int32_t, int>>>();
};

std::vector<std::int32_t> pids(const std::vector<BackgroundProcessRecord>& records) {
    std::vector<std::int32_t> out;
    for (const auto& record : records)
        out.push_back(record.pid);
    return out;
}

TEST_F(BackgroundProcessTest, RefreshPublishesListsAndCounts) {
    Manager manager(options());
    manager.refresh();
    EXPECT_TRUE(manager.isScanning());
    settle(manager);
    EXPECT_FALSE(manager.isScanning());
    EXPECT_EQ(manager.processes().size(), 6U);
    EXPECT_EQ(manager.daemons().size(), 2U);
    const auto& summary = manager.summary();
    EXPECT_EQ(summary.totalProcesses, 6);
    EXPECT_EQ(summary.orphanCount, 1) << "the orphaned MCP server";
    EXPECT_EQ(summary.mcpCount, 1) << "not the orphaned one";
    EXPECT_EQ(summary.highMemoryCount, 1);
    EXPECT_TRUE(summary.localLLMActive);
    EXPECT_EQ(summary.daemonCount, 2);
    EXPECT_DOUBLE_EQ(summary.totalMemoryMB, 100 + 3000 + 10 + 10 + 20 + 10);
}

TEST_F(BackgroundProcessTest, FiltersByCategoryAndSearch) {
    Manager manager(options());
    manager.refresh();
    settle(manager);
    struct Case {
        Category filter;
        QString query;
        std::vector<std::int32_t> expected;
    };
    const std::vector<Case> cases{
        {Category::orphanProcess, {}, {200, 3124}}, // high memory, not an orphan, is shown
        {Category::all, QStringLiteral("  NODE "), {123}},
        {Category::all, QStringLiteral("   "), {200, 3124, 123, 202, 201, 203}},
        {Category::all, QStringLiteral("12"), {3124, 123}},
        {Category::all, QStringLiteral("l+"), {}},       // the state is never searched
        {Category::all, QStringLiteral("mcp 서버"), {}}, // nor the category title
        {Category::mcpServer, {}, {201}},
        {Category::localLLM, QStringLiteral("\n11434\t"), {203}},
    };
    for (const auto& c : cases) {
        manager.setSelectedFilter(c.filter);
        manager.setSearchQuery(c.query);
        EXPECT_EQ(pids(manager.filteredProcesses()), c.expected) << c.query.toStdString();
    }
}

TEST_F(BackgroundProcessTest, ActionsWordTheirOutcome) {
    Manager manager(options());
    manager.refresh();
    settle(manager);

    QSignalSpy rescans(&manager, &Manager::refreshed);
    manager.terminate(listed(123), true);
    feedback(manager);
    EXPECT_EQ(manager.actionFeedback(), QStringLiteral("PID 123 프로세스가 강제 종료되었습니다."));
    ASSERT_TRUE(rescans.wait(10000));
    manager.terminate(listed(124), false);
    feedback(manager);
    EXPECT_EQ(manager.actionFeedback(), QStringLiteral("PID 124 프로세스가 정상 종료되었습니다."));
    settle(manager);
    EXPECT_EQ(*sent, (std::vector<std::pair<std::int32_t, int>>{{123, SIGKILL}, {124, SIGTERM}}));

    refused->insert(123);
    writePs("echo header\n"); // a rescan would empty the lists
    const auto before = manager.processes();
    const auto summary = manager.summary();
    rescans.clear();
    manager.terminate(listed(123), true);
    feedback(manager);
    EXPECT_EQ(manager.actionFeedback(),
              QStringLiteral("PID 123 종료 실패: 권한 부족 또는 이미 종료된 프로세스입니다."));
    EXPECT_FALSE(rescans.wait(300));
    EXPECT_EQ(manager.processes(), before);
    EXPECT_EQ(manager.summary(), summary);

    manager.cleanAllOrphans();
    feedback(manager);
    EXPECT_EQ(manager.actionFeedback(),
              QStringLiteral("현재 실행 중인 고아 프로세스가 없습니다. 시스템이 안전합니다."));
    settle(manager);
    EXPECT_TRUE(manager.processes().empty()) << "still rescans";

    writePs("echo header\necho '300 1 0 0 10 S node a'\necho '301 1 0 0 10 S node b'\necho '302 1 0 0 10 S node c'\n");
    refused->insert(302);
    manager.cleanAllOrphans();
    feedback(manager);
    EXPECT_EQ(manager.actionFeedback(),
              QStringLiteral("고아 프로세스 2개를 일괄 정리하여 시스템 리소스를 회수했습니다."));
    settle(manager);
    refused->insert({300, 301});
    manager.cleanAllOrphans();
    feedback(manager);
    EXPECT_EQ(manager.actionFeedback(), QStringLiteral("고아 프로세스 정리 중 일부 PID에 실패했습니다 (3건)."));
    settle(manager);

    const QString path = QString::fromStdString((sandbox.work() / "units" / "x.service").string());
    struct Daemon {
        void (Manager::*action)(const QString&, const QString&);
        QString expected;
    };
    for (const auto& d :
         std::vector<Daemon>{{&Manager::restartDaemon, QStringLiteral("데몬 'x'이(가) 성공적으로 재시작되었습니다.")},
                             {&Manager::unloadDaemon, QStringLiteral("데몬 'x' 언로드 실패")},
                             {&Manager::loadDaemon, QStringLiteral("데몬 'x'이(가) 로드 및 실행되었습니다.")}}) {
        (manager.*d.action)(path, QStringLiteral("x"));
        feedback(manager);
        EXPECT_EQ(manager.actionFeedback(), d.expected);
        settle(manager);
    }
}

TEST_F(BackgroundProcessTest, OneScanAtATime) {
    writePs("sleep 0.3\n" + listing);
    Manager manager(options());
    QSignalSpy done(&manager, &Manager::refreshed);
    manager.refresh();
    manager.refresh();
    manager.refresh();
    ASSERT_TRUE(done.wait(10000));
    ASSERT_TRUE(done.wait(10000)) << "the asked refresh runs after";
    EXPECT_FALSE(done.wait(800)) << "once";
    EXPECT_EQ(done.count(), 2);
}

TEST_F(BackgroundProcessTest, AutoRefreshLoop) {
    auto o = options();
    o.refreshInterval = std::chrono::milliseconds(30);
    Manager manager(o);
    manager.startAutoRefresh();
    manager.startAutoRefresh();
    EXPECT_EQ(manager.findChildren<QTimer*>().size(), 1);
    EXPECT_TRUE(manager.isAutoRefreshRunning());
    settle(manager);
    manager.stopAutoRefresh();
    EXPECT_FALSE(manager.isAutoRefreshRunning());
    manager.startAutoRefresh();
    EXPECT_TRUE(manager.isAutoRefreshRunning());
    settle(manager);
    manager.setAutoRefreshEnabled(false);
    QSignalSpy done(&manager, &Manager::refreshed);
    while (manager.isScanning()) // a scan already under way (and one asked for meanwhile) still lands
        ASSERT_TRUE(done.wait(30'000));
    done.clear();
    EXPECT_FALSE(done.wait(300));
    manager.setAutoRefreshEnabled(true);
    EXPECT_TRUE(done.wait(10000));
    manager.stopAutoRefresh();
}

// A scan whose ps has not answered yet runs off the GUI thread: that thread makes no system call
// for it (the refresh and the turning loop meanwhile) and nothing is published until ps answers.
TEST_F(BackgroundProcessTest, SlowScanLeavesTheGuiThreadFree) {
    const auto gate = sandbox.work() / "ps-may-answer";
    writePs("while [ ! -e '" + gate.string() + "' ]; do sleep 0.01; done\n" + listing);
    Manager manager(options());
    QSignalSpy done(&manager, &Manager::refreshed);
    const long calls = test::systemCallsDuring([&] {
        manager.refresh();
        test::turnEventLoop();
    });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(done.count(), 0);
    writeFile(gate, "", 0600);
    ASSERT_TRUE(done.wait(30'000));
    EXPECT_EQ(manager.processes().size(), 6U);
}

class BackgroundPageTest : public BackgroundProcessTest {
  protected:
    template <class T = QWidget>
    T* find(const QString& name) {
        return page->findChild<T*>(QStringLiteral("background-processes.") + name);
    }
    QColor color(const QString& name) {
        auto* label = find<QLabel>(name);
        EXPECT_NE(label, nullptr) << name.toStdString();
        if (!label) return {};
        label->ensurePolished();
        return label->palette().color(QPalette::WindowText);
    }
    void open() {
        manager = std::make_unique<Manager>(options());
        page = std::make_unique<View>(*manager, nullptr);
        page->resize(1400, 900);
        page->show();
        settle(*manager);
    }
    std::unique_ptr<Manager> manager;
    std::unique_ptr<View> page;
};

TEST(BackgroundPageFormats, MemoryAndCPU) {
    EXPECT_EQ(View::memoryText(1023.6), QStringLiteral("1024 MB"));
    EXPECT_EQ(View::memoryText(1024), QStringLiteral("1.0 GB"));
    EXPECT_EQ(View::memoryText(0), QStringLiteral("0 MB"));
    EXPECT_EQ(View::memoryColor(8000), Named::indigo());
    EXPECT_EQ(View::memoryColor(8000.5), Named::orange());
    EXPECT_EQ(View::cpuText(123.46), QStringLiteral("123.5%"));
    EXPECT_EQ(View::cpuColor(50.1), Named::red());
    EXPECT_NE(View::cpuColor(50.0), Named::red());
}

TEST_F(BackgroundPageTest, CountersFollowTheScan) {
    writePs("echo header\n");
    open();
    EXPECT_EQ(find<QLabel>("metric.2.value")->text(), QStringLiteral("0개"));
    EXPECT_EQ(find<QLabel>("metric.2.sub")->text(), QStringLiteral("안전 (정상)"));
    EXPECT_EQ(color("metric.2.value"), Named::green());
    EXPECT_EQ(find<QLabel>("metric.1.value")->text(), QStringLiteral("0 MB"));
    EXPECT_NE(find("empty"), nullptr);

    writePs("echo header\necho '300 1 0 0 10240 S node a'\necho '301 1 0 0 10240 S node b'\n"
            "echo '302 1 0 0 10240 S claude'\necho '303 9 0 0 8396800 S python3 x'\n");
    find<QPushButton>("refresh")->click();
    settle(*manager);
    EXPECT_EQ(find<QLabel>("metric.0.value")->text(), QStringLiteral("4개"));
    EXPECT_EQ(find<QLabel>("metric.2.value")->text(), QStringLiteral("3개"));
    EXPECT_EQ(find<QLabel>("metric.2.sub")->text(), QStringLiteral("청소 권장"));
    EXPECT_EQ(color("metric.2.value"), Named::red());
    EXPECT_EQ(find<QLabel>("metric.1.value")->text(), QStringLiteral("8.0 GB"));
    EXPECT_EQ(color("metric.1.value"), Named::orange());
    EXPECT_EQ(find<QLabel>("metric.4.value")->text(), QStringLiteral("2개"));
    EXPECT_EQ(find("empty"), nullptr);
}

TEST_F(BackgroundPageTest, ProcessCards) {
    open();
    ASSERT_NE(find("process.123"), nullptr);
    EXPECT_EQ(find<QLabel>("process.123.cpu")->text(), QStringLiteral("123.5%"));
    EXPECT_EQ(color("process.3124.cpu"), Named::red());
    EXPECT_EQ(color("process.3124.ram"), Named::red());
    EXPECT_NE(find("process.202.ppid"), nullptr) << "parent 1, not an orphan";
    EXPECT_EQ(find("process.202")->property("outline").toString(),
              QStringLiteral("rgba(%1,%2,%3,1)")
                  .arg(TavrixDesign::Palette::borderSubtle().red())
                  .arg(TavrixDesign::Palette::borderSubtle().green())
                  .arg(TavrixDesign::Palette::borderSubtle().blue()));
    EXPECT_EQ(find("process.123.ppid"), nullptr);
    EXPECT_EQ(find<QLabel>("process.203.port")->text(), QStringLiteral("Port: 11434"));

    auto* search = find<QLineEdit>("search");
    search->setFocus();
    search->insert(QStringLiteral("  NODE "));
    emit search->textEdited(search->text());
    EXPECT_EQ(manager->searchQuery(), QStringLiteral("  NODE "));
    EXPECT_NE(find("process.123"), nullptr);
    EXPECT_EQ(find("process.3124"), nullptr);
}

TEST_F(BackgroundPageTest, ForcedStopAsksFirst) {
    open();
    find<QPushButton>("process.123.kill")->click();
    auto* dialog = find<QMessageBox>("confirm");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(page->showingEmergencyAlert());
    EXPECT_EQ(page->selectedPidToKill(), 123);
    EXPECT_EQ(dialog->text(), QStringLiteral("프로세스를 강제 종료(SIGKILL)할까요?"));
    EXPECT_EQ(dialog->informativeText(),
              QStringLiteral("저장되지 않은 작업이 유실될 수 있습니다. 정말 진행하시겠습니까?"));
    auto* kill = find<QPushButton>("confirm.kill");
    ASSERT_NE(kill, nullptr);
    EXPECT_EQ(kill->text(), QStringLiteral("강제 종료"));
    EXPECT_EQ(dialog->buttonRole(kill), QMessageBox::DestructiveRole);
    // Return answers "취소", from the dialog or any of its fields.
    EXPECT_FALSE(kill->isDefault());
    EXPECT_FALSE(kill->autoDefault());
    EXPECT_EQ(test::returnProbePressed(*dialog), QStringList());
    QTest::keyClick(dialog, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_FALSE(page->showingEmergencyAlert());
    EXPECT_FALSE(page->selectedPidToKill().has_value());
    EXPECT_TRUE(sent->empty());
    EXPECT_FALSE(manager->actionFeedback().has_value());

    find<QPushButton>("process.123.kill")->click();
    find<QPushButton>("confirm.kill")->click();
    feedback(*manager);
    EXPECT_EQ(*sent, (std::vector<std::pair<std::int32_t, int>>{{123, SIGKILL}}));
    EXPECT_EQ(manager->actionFeedback(), QStringLiteral("PID 123 프로세스가 강제 종료되었습니다."));
    EXPECT_TRUE(find("feedback")->isVisible());
    EXPECT_EQ(find<QLabel>("feedback.text")->text(), QStringLiteral("PID 123 프로세스가 강제 종료되었습니다."));
    settle(*manager);

    find<QPushButton>("process.3124.terminate")->click();
    feedback(*manager);
    EXPECT_EQ(sent->back(), (std::pair<std::int32_t, int>{3124, SIGTERM})) << "no dialog for a plain stop";
    settle(*manager);
    find<QToolButton>("feedback.close")->click();
    EXPECT_FALSE(manager->actionFeedback().has_value());
    EXPECT_FALSE(find("feedback")->isVisible());
}

// The confirmation binds to the process shown: when its pid names another process by the time
// "강제 종료" is pressed, nothing is sent and the failure is shown.
TEST_F(BackgroundPageTest, ForcedStopSendsNothingToAReusedPid) {
    open();
    find<QPushButton>("process.123.kill")->click();
    ASSERT_NE(find<QMessageBox>("confirm"), nullptr);
    (*table)[123] = BackgroundProcessFacts{static_cast<std::uint32_t>(::getuid()), 99999, false};
    find<QPushButton>("confirm.kill")->click();
    feedback(*manager);
    EXPECT_TRUE(sent->empty());
    EXPECT_EQ(manager->actionFeedback(),
              QStringLiteral("PID 123 종료 실패: 권한 부족 또는 이미 종료된 프로세스입니다."));
    EXPECT_TRUE(find("feedback")->isVisible());
    EXPECT_EQ(find<QLabel>("feedback.text")->text(),
              QStringLiteral("PID 123 종료 실패: 권한 부족 또는 이미 종료된 프로세스입니다."));
}

TEST_F(BackgroundPageTest, DaemonChipListsUnits) {
    open();
    find<QPushButton>("filter.daemonService")->click();
    EXPECT_EQ(manager->selectedFilter(), Category::daemonService);
    EXPECT_NE(find("daemon.x"), nullptr);
    EXPECT_NE(find("daemon.tavrix-sync.owned"), nullptr);
    EXPECT_EQ(find("daemon.x.owned"), nullptr);
    EXPECT_EQ(find("process.202"), nullptr) << "units, not the processes of that category";
    manager->setSearchQuery(QStringLiteral("nothing"));
    EXPECT_NE(find("daemon.x"), nullptr);
    find<QPushButton>("daemon.x.restart")->click();
    feedback(*manager);
    EXPECT_EQ(manager->actionFeedback(), QStringLiteral("데몬 'x'이(가) 성공적으로 재시작되었습니다."));
    settle(*manager);
    find<QPushButton>("daemon.x.stop")->click();
    feedback(*manager);
    EXPECT_EQ(manager->actionFeedback(), QStringLiteral("데몬 'x' 언로드 실패"));
    settle(*manager);
    manager->setSearchQuery(QString());
    find<QPushButton>("filter.orphanProcess")->click();
    EXPECT_NE(find("process.200"), nullptr);
    EXPECT_NE(find("process.3124"), nullptr);
}

// The page over fakes, drawn for a person to look at: <build>/screens/background-processes.png.
TEST_F(BackgroundPageTest, RendersPage) {
    open();
    manager->setActionFeedback(QStringLiteral("PID 200 프로세스가 강제 종료되었습니다."));
    QCoreApplication::processEvents();
    const QDir folder(QStringLiteral(TAVRIX_TEST_BINARY_DIR "/screens"));
    ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
    const QImage image = page->grab().toImage();
    EXPECT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(folder.filePath(QStringLiteral("background-processes.png"))));
}

} // namespace
} // namespace tavrix::BackgroundProcessTests
