#include "app/background/StudioBackgroundProcessView.hpp"
#include "app/background/TavrixBackgroundProcessManager.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/support/CutRows.hpp"
#include "app/support/GuiThreadCalls.hpp"
#include "app/support/ReturnKeyProbe.hpp"
#include "support/TestSandbox.hpp"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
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
        // The fake process table: every pid is this user's, started at 1000 + pid, a child of
        // pid 40 (the page's own process, as the listing's parent column has it) unless `table`
        // says otherwise.
        o.setup.processFacts = [table = table](std::int32_t pid) -> std::optional<BackgroundProcessFacts> {
            if (const auto found = table->find(pid); found != table->end()) return found->second;
            return BackgroundProcessFacts{static_cast<std::uint32_t>(::getuid()),
                                          1000 + static_cast<std::uint64_t>(pid), false, false, 40};
        };
        o.setup.ownProcessID = 40;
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
    using Button = BackgroundProcessDelegate::Button;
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
    // The shown process record of `pid`, or nothing.
    std::optional<BackgroundProcessRecord> shown(std::int32_t pid) {
        for (const auto& record : page->processModel().rows())
            if (record.pid == pid) return record;
        return std::nullopt;
    }
    // A left click on `button` of the row of `pid` (a process) or `label` (a unit), where the
    // delegate draws it.
    template <class Model, class Match>
    void click(QListView* list, const Model& model, Match match, Button button) {
        const auto& rows = model.rows();
        const auto found = std::find_if(rows.begin(), rows.end(), match);
        ASSERT_NE(found, rows.end());
        const QModelIndex index = model.index(static_cast<int>(found - rows.begin()));
        list->scrollTo(index);
        const QRect where = BackgroundProcessDelegate::buttonRect(list->visualRect(index), button);
        ASSERT_FALSE(where.isEmpty());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, where.center());
    }
    void clickProcess(std::int32_t pid, Button button) {
        click(
            page->processList(), page->processModel(), [pid](const auto& r) { return r.pid == pid; }, button);
    }
    void clickDaemon(const std::string& label, Button button) {
        click(
            page->daemonList(), page->daemonModel(), [&](const auto& r) { return r.label == label; }, button);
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
    // Each figure in its accent's text tone.
    EXPECT_EQ(color("metric.2.value"), TavrixDesign::readableText(Named::green()));
    EXPECT_EQ(find<QLabel>("metric.1.value")->text(), QStringLiteral("0 MB"));
    EXPECT_TRUE(find("empty")->isVisible());

    writePs("echo header\necho '300 1 0 0 10240 S node a'\necho '301 1 0 0 10240 S node b'\n"
            "echo '302 1 0 0 10240 S claude'\necho '303 9 0 0 8396800 S python3 x'\n");
    find<QPushButton>("refresh")->click();
    settle(*manager);
    EXPECT_EQ(find<QLabel>("metric.0.value")->text(), QStringLiteral("4개"));
    EXPECT_EQ(find<QLabel>("metric.2.value")->text(), QStringLiteral("3개"));
    EXPECT_EQ(find<QLabel>("metric.2.sub")->text(), QStringLiteral("청소 권장"));
    EXPECT_EQ(color("metric.2.value"), TavrixDesign::readableText(Named::red()));
    EXPECT_EQ(find<QLabel>("metric.1.value")->text(), QStringLiteral("8.0 GB"));
    EXPECT_EQ(color("metric.1.value"), TavrixDesign::readableText(Named::orange()));
    EXPECT_EQ(find<QLabel>("metric.4.value")->text(), QStringLiteral("2개"));
    EXPECT_FALSE(find("empty")->isVisible());
    EXPECT_TRUE(find("processes")->isVisible());
}

TEST_F(BackgroundPageTest, ProcessCards) {
    open();
    ASSERT_TRUE(shown(123));
    EXPECT_EQ(View::cpuText(shown(123)->cpuPercent), QStringLiteral("123.5%"));
    QColor red = Named::red();
    red.setAlphaF(0.4F);
    EXPECT_EQ(BackgroundProcessDelegate::outlineColor(*shown(3124)), red) << "high memory";
    EXPECT_EQ(shown(202)->ppid, 1) << "parent 1, not an orphan";
    EXPECT_EQ(BackgroundProcessDelegate::outlineColor(*shown(202)), TavrixDesign::Palette::borderSubtle());
    EXPECT_EQ(shown(203)->port, 11434);
    // The model gives the whole command of the page's own child on demand; the card shows two
    // lines of it.
    const auto& rows = page->processModel().rows();
    const auto own = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.pid == 123; });
    ASSERT_NE(own, rows.end());
    ASSERT_TRUE(own->isOwnChild);
    const QModelIndex first = page->processModel().index(static_cast<int>(own - rows.begin()));
    EXPECT_EQ(first.data(Qt::AccessibleDescriptionRole).toString(), QString::fromStdString(own->command));
    EXPECT_EQ(first.data(Qt::ToolTipRole).toString(), QString::fromStdString(own->command));

    auto* search = find<QLineEdit>("search");
    search->setFocus();
    search->insert(QStringLiteral("  NODE "));
    Q_EMIT search->textEdited(search->text());
    EXPECT_EQ(manager->searchQuery(), QStringLiteral("  NODE "));
    EXPECT_TRUE(shown(123));
    EXPECT_FALSE(shown(3124));
}

TEST_F(BackgroundPageTest, ForcedStopAsksFirst) {
    open();
    clickProcess(123, Button::kill);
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

    clickProcess(123, Button::kill);
    find<QPushButton>("confirm.kill")->click();
    feedback(*manager);
    EXPECT_EQ(*sent, (std::vector<std::pair<std::int32_t, int>>{{123, SIGKILL}}));
    EXPECT_EQ(manager->actionFeedback(), QStringLiteral("PID 123 프로세스가 강제 종료되었습니다."));
    EXPECT_TRUE(find("feedback")->isVisible());
    EXPECT_EQ(find<QLabel>("feedback.text")->text(), QStringLiteral("PID 123 프로세스가 강제 종료되었습니다."));
    settle(*manager);

    clickProcess(3124, Button::terminate);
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
    clickProcess(123, Button::kill);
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

// Only what this app started can be stopped from the page, and another program's row shows
// its program alone: its arguments (here an environment in JSON holding a key) are not painted,
// nor in the tool tip, the accessible text or the command dialog, and a search for them finds
// nothing; a press where the stop buttons would be asks and sends nothing; the header says which
// rows may be stopped.
TEST_F(BackgroundPageTest, OnlyItsOwnChildrenCanBeStopped) {
    writePs("echo header\n"
            "echo '500 40 0 0 10240 S /usr/bin/codex exec --json fix-the-bug'\n"
            "echo '501 41 0 0 10240 S /usr/bin/node mcp.js --env {\"OPENAI_API_KEY\":\"sk-secret\"}'\n");
    (*table)[501] = BackgroundProcessFacts{static_cast<std::uint32_t>(::getuid()), 1501, false, false, 41};
    open();
    ASSERT_TRUE(shown(500) && shown(501));
    EXPECT_TRUE(shown(500)->isOwnChild);
    EXPECT_FALSE(shown(501)->isOwnChild);
    const auto rowOf = [&](std::int32_t pid) {
        const auto& rows = page->processModel().rows();
        return static_cast<int>(std::find_if(rows.begin(), rows.end(), [pid](const auto& r) { return r.pid == pid; }) -
                                rows.begin());
    };
    const auto painted = [&](std::int32_t pid) {
        const QModelIndex index = page->processModel().index(rowOf(pid));
        QStringList shownTexts;
        for (const auto& text :
             BackgroundProcessDelegate::processTexts(page->processList()->visualRect(index), *shown(pid)))
            shownTexts << text.shown;
        return shownTexts;
    };
    EXPECT_TRUE(painted(500).contains(QStringLiteral("종료")));
    EXPECT_TRUE(painted(500).contains(QStringLiteral("강제 종료")));
    EXPECT_TRUE(painted(500).join(' ').contains(QStringLiteral("fix-the-bug")));
    const QStringList other = painted(501);
    EXPECT_TRUE(other.contains(QStringLiteral("다른 프로그램"))) << other.join('|').toStdString();
    EXPECT_FALSE(other.contains(QStringLiteral("종료")));
    EXPECT_FALSE(other.contains(QStringLiteral("강제 종료")));
    EXPECT_TRUE(other.join(' ').contains(QStringLiteral("/usr/bin/node")));
    const QModelIndex otherIndex = page->processModel().index(rowOf(501));
    for (const QString& seen :
         {other.join(' '), otherIndex.data(Qt::ToolTipRole).toString(),
          otherIndex.data(Qt::AccessibleDescriptionRole).toString(),
          BackgroundProcessDelegate::toolTip(page->processList()->visualRect(otherIndex), otherIndex)}) {
        EXPECT_FALSE(seen.contains(QStringLiteral("sk-secret"))) << seen.toStdString();
        EXPECT_FALSE(seen.contains(QStringLiteral("mcp.js"))) << seen.toStdString();
    }
    EXPECT_TRUE(otherIndex.data(Qt::ToolTipRole)
                    .toString()
                    .contains(QString::fromUtf8(BackgroundProcessListModel::stopPolicyText)));
    ASSERT_NE(find<QLabel>("stop-policy"), nullptr);
    EXPECT_TRUE(
        find<QLabel>("stop-policy")->text().contains(QString::fromUtf8(BackgroundProcessListModel::stopPolicyText)));

    clickProcess(501, Button::kill);
    clickProcess(501, Button::terminate);
    page->press(rowOf(501), Button::kill);
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(find<QMessageBox>("confirm"), nullptr);
    EXPECT_FALSE(manager->actionFeedback().has_value());
    EXPECT_TRUE(sent->empty());

    page->showCommand(rowOf(501));
    auto* command = find<QPlainTextEdit>("command.text");
    ASSERT_NE(command, nullptr);
    EXPECT_FALSE(command->toPlainText().contains(QStringLiteral("sk-secret")));
    command->window()->close();

    manager->setSearchQuery(QStringLiteral("sk-secret"));
    EXPECT_TRUE(manager->filteredProcesses().empty());
    manager->setSearchQuery(QStringLiteral("NODE"));
    EXPECT_EQ(pids(manager->filteredProcesses()), (std::vector<std::int32_t>{501}));
    manager->setSearchQuery(QString());

    clickProcess(500, Button::terminate);
    feedback(*manager);
    EXPECT_EQ(*sent, (std::vector<std::pair<std::int32_t, int>>{{500, SIGTERM}}));
}

// A switch of theme while the page is open recolours it at once, without reopening: the
// counters' cards, the search box and the list's ground take the new theme's colours, the
// header and the filter bar the window's new palette, and the process count stays readable on
// its card.
TEST_F(BackgroundPageTest, FollowsAThemeSwitchWhileOpen) {
    auto& themes = TavrixThemeManager::shared();
    const TavrixTheme before = themes.currentTheme();
    const QPalette light = QApplication::palette();
    themes.setCurrentTheme(TavrixTheme::editorial);
    open();
    QCoreApplication::processEvents();
    for (const TavrixTheme shade : {TavrixTheme::dark, TavrixTheme::editorial}) {
        SCOPED_TRACE(TavrixThemes::rawValue(shade));
        themes.setCurrentTheme(shade);
        // The window's palette follows the theme, as the Studio sets it for the application.
        QPalette palette = light;
        if (shade == TavrixTheme::dark) {
            palette.setColor(QPalette::Window, QColor(0x11, 0x18, 0x27));
            palette.setColor(QPalette::Base, QColor(0x1f, 0x29, 0x37));
        }
        QApplication::setPalette(palette);
        QCoreApplication::processEvents();
        const QImage image = page->grab().toImage();
        // The ground of `widget` at `at` (a point of its own).
        const auto ground = [&](QWidget* widget, QPoint at) {
            return image.pixelColor(widget->mapTo(page.get(), at)).rgb();
        };
        for (int card = 0; card < 5; ++card) {
            SCOPED_TRACE(card);
            auto* frame = find(QStringLiteral("metric.%1").arg(card));
            ASSERT_NE(frame, nullptr);
            EXPECT_EQ(ground(frame, {frame->width() - 4, frame->height() / 2}), TavrixDesign::Palette::paper().rgb());
        }
        // The count in the theme's text colour, on the card of the same theme.
        EXPECT_GE(TavrixDesign::contrastRatio(color("metric.0.value"), TavrixDesign::Palette::paper()), 4.5);
        auto* search = find("search")->parentWidget();
        EXPECT_EQ(ground(search, {search->width() - 3, search->height() / 2}), TavrixDesign::Palette::paper().rgb());
        auto* viewport = page->processList()->viewport();
        EXPECT_EQ(ground(viewport, {4, 2}), TavrixDesign::Palette::rootBackground().rgb());
        auto* header = find("refresh")->parentWidget()->parentWidget();
        EXPECT_EQ(ground(header, {2, 2}), palette.color(QPalette::Window).rgb());
        auto* bar = find("search")->parentWidget()->parentWidget();
        EXPECT_EQ(ground(bar, {2, 2}), palette.color(QPalette::Base).rgb());
    }
    themes.setCurrentTheme(before);
    QApplication::setPalette(light);
}

TEST_F(BackgroundPageTest, DaemonChipListsUnits) {
    open();
    find<QPushButton>("filter.daemonService")->click();
    EXPECT_EQ(manager->selectedFilter(), Category::daemonService);
    EXPECT_TRUE(page->daemonList()->isVisible());
    EXPECT_FALSE(page->processList()->isVisible()) << "units, not the processes of that category";
    std::vector<std::string> labels;
    for (const auto& daemon : page->daemonModel().rows())
        labels.push_back(daemon.label + (daemon.isTavrixOwned ? " (owned)" : ""));
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"tavrix-sync (owned)", "x"}));
    manager->setSearchQuery(QStringLiteral("nothing"));
    EXPECT_EQ(page->daemonModel().rowCount(), 2);
    EXPECT_TRUE(page->daemonList()->isVisible());
    clickDaemon("x", Button::restart);
    feedback(*manager);
    EXPECT_EQ(manager->actionFeedback(), QStringLiteral("데몬 'x'이(가) 성공적으로 재시작되었습니다."));
    settle(*manager);
    clickDaemon("x", Button::stop);
    feedback(*manager);
    EXPECT_EQ(manager->actionFeedback(), QStringLiteral("데몬 'x' 언로드 실패"));
    settle(*manager);
    manager->setSearchQuery(QString());
    find<QPushButton>("filter.orphanProcess")->click();
    EXPECT_TRUE(shown(200));
    EXPECT_TRUE(shown(3124));
    EXPECT_TRUE(page->processList()->isVisible());
}

// A scan of a thousand processes, repeated, is a list model changed in place: no widget per row,
// no reset, and only the rows whose record changed are announced.
TEST_F(BackgroundPageTest, ThousandProcessesChangeRowsInPlace) {
    open();
    const auto widgets = page->findChildren<QWidget*>().size();
    const auto thousand = [](std::int32_t changedPid, std::int32_t missingPid, std::int32_t addedPid) {
        std::string body = "echo '  PID  PPID %CPU %MEM   RSS STAT COMMAND'\n";
        for (std::int32_t pid = 1000; pid < 2000; ++pid) {
            if (pid == missingPid) continue;
            body += "echo '" + std::to_string(pid) + " 40 " + (pid == changedPid ? "7.5" : "0.0") + " 0.1 " +
                    std::to_string(10240 + (2000 - pid) * 8) + " S node worker-" + std::to_string(pid) + "'\n";
        }
        if (addedPid != 0) body += "echo '" + std::to_string(addedPid) + " 40 0.0 0.1 100 S node late'\n";
        return body;
    };
    writePs(thousand(0, 0, 0));
    find<QPushButton>("refresh")->click();
    settle(*manager);
    auto& model = page->processModel();
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(model.rowCount(), 1000);
    EXPECT_EQ(page->findChildren<QWidget*>().size(), widgets) << "no widget per row";

    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    for (int i = 0; i < 10; ++i) {
        find<QPushButton>("refresh")->click();
        settle(*manager);
    }
    EXPECT_EQ(model.rowCount(), 1000);
    for (auto* spy : {&resets, &layouts, &inserted, &removed, &moved, &changed})
        EXPECT_EQ(spy->count(), 0) << "ten scans of the same thousand";

    // One process's CPU changed, one ended, one started.
    writePs(thousand(1500, 1200, 2500));
    find<QPushButton>("refresh")->click();
    settle(*manager);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(layouts.count(), 0);
    EXPECT_EQ(moved.count(), 0);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(1).toInt(), removed.at(0).at(2).toInt()) << "one row";
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 999) << "the smallest last";
    EXPECT_EQ(inserted.at(0).at(2).toInt(), 999);
    ASSERT_EQ(changed.count(), 1);
    const int row = changed.at(0).at(0).toModelIndex().row();
    EXPECT_EQ(row, changed.at(0).at(1).toModelIndex().row());
    EXPECT_EQ(model.rows()[static_cast<std::size_t>(row)].pid, 1500);
    EXPECT_DOUBLE_EQ(model.rows()[static_cast<std::size_t>(row)].cpuPercent, 7.5);
    EXPECT_EQ(model.rowCount(), 1000);
    EXPECT_EQ(page->findChildren<QWidget*>().size(), widgets);

    // A filter narrows the rows in place too.
    resets.clear();
    removed.clear();
    manager->setSearchQuery(QStringLiteral("worker-10"));
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(model.rowCount(), 100) << "worker-1000 to worker-1099";
    EXPECT_GE(removed.count(), 1);
}

// The page follows the manager only while it is on screen: hidden, the loop is stopped and a
// scan published meanwhile leaves the rows as they were until the page is shown again.
TEST_F(BackgroundPageTest, HiddenPageIsNotRefreshed) {
    open();
    EXPECT_TRUE(manager->isAutoRefreshRunning());
    EXPECT_EQ(manager->shownPages(), 1);
    const auto before = page->processModel().rows();
    page->hide();
    EXPECT_FALSE(manager->isAutoRefreshRunning());
    EXPECT_EQ(manager->shownPages(), 0);

    QSignalSpy inserted(&page->processModel(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&page->processModel(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&page->processModel(), &QAbstractItemModel::dataChanged);
    writePs("echo header\necho '900 40 0 0 10240 S node only'\n");
    manager->refresh(); // another caller's scan
    settle(*manager);
    EXPECT_EQ(manager->processes().size(), 1U);
    EXPECT_EQ(page->processModel().rows(), before);
    EXPECT_EQ(inserted.count() + removed.count() + changed.count(), 0);

    QSignalSpy scans(manager.get(), &Manager::refreshed);
    page->show();
    EXPECT_TRUE(manager->isAutoRefreshRunning());
    EXPECT_EQ(page->processModel().rowCount(), 1) << "the last scan, at once";
    ASSERT_TRUE(scans.wait(10000)) << "and a new one";
    page.reset();
    EXPECT_EQ(manager->shownPages(), 0) << "a page destroyed while shown lets go";
    EXPECT_FALSE(manager->isAutoRefreshRunning());
}

// The whole command line, however long, on demand: the context menu's "명령 전체 보기" and a
// double click open it in a read-only dialog; the card shows two lines of it.
TEST_F(BackgroundPageTest, WholeCommandOnDemand) {
    const std::string longCommand = "node server.js --env " + std::string(3000, 'e');
    writePs("echo header\necho '400 40 0 0 10240 S " + longCommand + "'\n");
    open();
    ASSERT_EQ(page->processModel().rowCount(), 1);
    page->showCommand(0);
    auto* text = find<QPlainTextEdit>("command.text");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(text->toPlainText().toStdString(), longCommand);
    const QString tip = page->processModel().index(0).data(Qt::ToolTipRole).toString();
    for (const auto& line : tip.split(QLatin1Char('\n')))
        EXPECT_LE(line.size(), BackgroundProcessListModel::toolTipColumns);
    EXPECT_EQ(tip.split(QLatin1Char('\n')).join(QString()).toStdString(), longCommand);
    // A tool tip keeps to a screen: past 40 lines it ends with an ellipsis (the dialog has it all).
    const QStringList capped = BackgroundProcessListModel::wrappedCommand(std::string(10000, 'x')).split('\n');
    EXPECT_EQ(capped.size(), 41);
    EXPECT_EQ(capped.back(), QStringLiteral("…"));
}

// At the width the settings sheet gives the page in the least window, narrower still and wide,
// in the light and the dark theme, no painted process or unit row cuts a text: each fits its
// box in the delegate's layout with its own font, across and in height (a command line with
// Korean words too), no box runs past its row or under another,
// the rows are as tall as their lines, and a name cut short is whole in the tool tip and the
// accessible text.
TEST_F(BackgroundPageTest, PaintedRowsCutNoTextAtAnyWidthInBothThemes) {
    writePs(listing + "echo '4194300 1 99.9 0.1 9999999 S /usr/local/bin/"
                      "a-very-long-process-name-for-the-card-that-never-ends --port 8080'\n");
    open();
    ASSERT_TRUE(shown(4194300));
    auto& themes = TavrixThemeManager::shared();
    const TavrixTheme before = themes.currentTheme();
    const auto name = QString::fromStdString(shown(4194300)->name);
    for (const TavrixTheme shade : {TavrixTheme::editorial, TavrixTheme::dark}) {
        SCOPED_TRACE(TavrixThemes::rawValue(shade));
        themes.setCurrentTheme(shade);
        for (const int width : {1400, 588, 420}) {
            SCOPED_TRACE(width);
            page->resize(width, 900);
            for (const char* chip : {"all", "daemonService"}) {
                SCOPED_TRACE(chip);
                find<QPushButton>(QStringLiteral("filter.") + QString::fromLatin1(chip))->click();
                QCoreApplication::processEvents();
                const auto cut = test::cutPaintedRows(*page);
                EXPECT_TRUE(cut.empty()) << ::testing::PrintToString(cut);
            }
            find<QPushButton>(QStringLiteral("filter.all"))->click();
            QCoreApplication::processEvents();
            const int row =
                static_cast<int>(std::find_if(page->processModel().rows().begin(), page->processModel().rows().end(),
                                              [](const auto& record) { return record.pid == 4194300; }) -
                                 page->processModel().rows().begin());
            const QModelIndex index = page->processModel().index(row);
            const QRect rect = page->processList()->visualRect(index);
            const auto texts = BackgroundProcessDelegate::processTexts(rect, page->processModel().rows()[row]);
            ASSERT_FALSE(texts.empty());
            const bool nameCut = std::any_of(texts.begin(), texts.end(),
                                             [&](const auto& t) { return t.whole == name && t.shown != name; });
            EXPECT_EQ(nameCut, width < 1400) << "the long name is cut only where the row is narrow";
            EXPECT_EQ(BackgroundProcessDelegate::toolTip(rect, index).startsWith(name + QLatin1Char('\n')), nameCut);
            // Narrow, the badges and figures take lines of their own below the name.
            EXPECT_EQ(rect.height() > BackgroundProcessDelegate::processRowHeight(), width < 1400);
        }
    }
    themes.setCurrentTheme(before);
}

// Each process row is as tall as what it shows: its line (or, narrow, lines) of name, badges and
// figures, then its command in one line, or two for a long one, with the card's margins: no
// empty band between the lines above and the command, nor below the command.
TEST_F(BackgroundPageTest, EachProcessRowIsAsTallAsItsLines) {
    writePs(listing +
            "echo '4194300 1 99.9 0.1 9999999 S /usr/local/bin/"
            "a-very-long-process-name-for-the-card-that-never-ends --port 8080'\n"
            "echo '401 40 0 0 10240 S node server.js --env " +
            std::string(400, 'e') + "'\n");
    open();
    ASSERT_TRUE(shown(4194300));
    ASSERT_TRUE(shown(401));
    // Between the lines above and the command's first line: the spacing (6 px), the command
    // background's inner margin (4 px) and, where the last line above holds only badges, a
    // badge's inset in its line (4 px). Below the command's last line: that margin, the card's
    // own (10 px) and half the gap to the next card (4 px).
    constexpr int mostAbove = 6 + 4 + 4;
    constexpr int mostBelow = 4 + 10 + 4;
    for (const int width : {1400, 588}) {
        SCOPED_TRACE(width);
        page->resize(width, 900);
        QCoreApplication::processEvents();
        QListView* list = page->processList();
        const auto& rows = page->processModel().rows();
        ASSERT_GE(rows.size(), 8U);
        for (std::size_t at = 0; at < rows.size(); ++at) {
            const auto& record = rows[at];
            SCOPED_TRACE(record.pid);
            const QRect rect = list->visualRect(page->processModel().index(static_cast<int>(at)));
            EXPECT_EQ(rect.height(), BackgroundProcessDelegate::processRowHeight(list->viewport()->width(), record));
            const QString command = BackgroundProcessListModel::commandText(record);
            int aboveBottom = rect.top();
            int commandTop = rect.bottom();
            int commandBottom = rect.top();
            int commandLines = 0;
            for (const auto& text : BackgroundProcessDelegate::processTexts(rect, record)) {
                if (text.whole == command) {
                    ++commandLines;
                    commandTop = std::min(commandTop, text.box.top());
                    commandBottom = std::max(commandBottom, text.box.bottom());
                } else {
                    aboveBottom = std::max(aboveBottom, text.box.bottom());
                }
            }
            if (record.pid == 401)
                EXPECT_EQ(commandLines, 2);
            else
                EXPECT_GE(commandLines, 1);
            EXPECT_LE(commandLines, 2);
            EXPECT_GT(commandTop, aboveBottom);
            EXPECT_LE(commandTop - aboveBottom - 1, mostAbove)
                << "the lines above end at " << aboveBottom << ", the command starts at " << commandTop;
            EXPECT_LE(rect.bottom() - commandBottom, mostBelow)
                << "the command ends at " << commandBottom << ", the row at " << rect.bottom();
        }
        // The long name's row takes more lines where the page is narrow, the others keep one.
        const auto row = [&](std::int32_t pid) {
            const auto found =
                std::find_if(rows.begin(), rows.end(), [pid](const auto& record) { return record.pid == pid; });
            return list->visualRect(page->processModel().index(static_cast<int>(found - rows.begin())));
        };
        EXPECT_EQ(row(123).height(), BackgroundProcessDelegate::processRowHeight());
        EXPECT_EQ(row(4194300).height() > BackgroundProcessDelegate::processRowHeight(), width < 1400);
    }
}

// A row's height is kept between scans only while its record stays the same: a scan that gives a
// process a longer command makes that row taller (one dataChanged for it, no reset), and a scan
// that gives it back its short one makes it as low as before; the other rows keep theirs.
TEST_F(BackgroundPageTest, ARowTakesItsNewHeightWhenItsCommandChanges) {
    const auto withCommand = [](const std::string& command) {
        return listing + "echo '401 40 0 0 10240 S node server.js" + command + "'\n";
    };
    writePs(withCommand(""));
    open();
    page->resize(1400, 900);
    QCoreApplication::processEvents();
    ASSERT_TRUE(shown(401));
    QListView* list = page->processList();
    auto& model = page->processModel();
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto rowOf = [&](std::int32_t pid) {
        const auto& rows = model.rows();
        return static_cast<int>(
            std::find_if(rows.begin(), rows.end(), [pid](const auto& record) { return record.pid == pid; }) -
            rows.begin());
    };
    const auto height = [&](std::int32_t pid) { return list->visualRect(model.index(rowOf(pid))).height(); };
    const int low = height(401);
    const int other = height(123);
    EXPECT_EQ(low, BackgroundProcessDelegate::processRowHeight());
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    struct Step {
        const char* label;
        std::string command;
        bool taller;
    };
    const Step steps[] = {{"a command of two lines", " --env " + std::string(400, 'e'), true},
                          {"its short command again", "", false}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        changed.clear();
        writePs(withCommand(step.command));
        find<QPushButton>("refresh")->click();
        settle(*manager);
        QCoreApplication::processEvents();
        ASSERT_EQ(changed.count(), 1);
        EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), rowOf(401));
        EXPECT_EQ(height(401),
                  BackgroundProcessDelegate::processRowHeight(list->viewport()->width(), model.rows()[rowOf(401)]));
        EXPECT_EQ(height(401) > low, step.taller);
        EXPECT_EQ(height(123), other) << "another row keeps its height";
        const auto cut = test::cutPaintedRows(*page);
        EXPECT_TRUE(cut.empty()) << ::testing::PrintToString(cut);
    }
    EXPECT_EQ(resets.count(), 0);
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
