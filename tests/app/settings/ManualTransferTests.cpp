// Manual copy and bundle import of the model settings manager, driven through a scripted panel
// layer: the scope checks and their status texts, the consent and review alerts, approval by
// plan digest, the busy flag, and a copy that is inspected and imported again.
#include "app/settings/ManualTransferPanels.hpp"
#include "app/settings/TavrixModelSettingsManager.hpp"
#include "app/support/ReturnKeyProbe.hpp"
#include "support/TestSandbox.hpp"

#include <QCoreApplication>
#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <deque>
#include <gtest/gtest.h>
#include <memory>

namespace tavrix {
namespace {

// Answers panels and alerts from queues and records what was asked. An empty queue cancels.
class ManualTransferScriptPanels final : public ManualTransferPanels {
  public:
    std::optional<std::filesystem::path> chooseFolder(const QString& message) override {
        panelMessages << message;
        if (folders.empty()) return std::nullopt;
        auto folder = folders.front();
        folders.pop_front();
        return folder;
    }
    std::optional<std::vector<std::filesystem::path>> chooseFiles(const QString& message,
                                                                  const std::filesystem::path& start) override {
        panelMessages << message;
        fileStarts.push_back(start);
        if (files.empty()) return std::nullopt;
        auto chosen = files.front();
        files.pop_front();
        return chosen;
    }
    int runAlert(const ManualTransferAlert& alert) override {
        alerts.push_back(alert);
        if (answers.empty()) return -1;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::deque<std::optional<std::filesystem::path>> folders;
    std::deque<std::optional<std::vector<std::filesystem::path>>> files;
    std::deque<int> answers;
    QStringList panelMessages;
    std::vector<std::filesystem::path> fileStarts;
    std::vector<ManualTransferAlert> alerts;
};

const QString manualTransferIdle = QStringLiteral("로컬 수동 복사 대기 중");

class ManualTransferTest : public test::SandboxTest {
  protected:
    ManualTransferTest() {
        test::writeFile(settingsFile(), "{}");
        manager = std::make_unique<TavrixModelSettingsManager>(settingsFile());
        manager->waitForPendingSaves(); // the file is read on the saver
        QCoreApplication::processEvents();
        panels = std::make_shared<ManualTransferScriptPanels>();
        manager->setManualTransferPanels(panels);
        test::makeDirectory(source());
        test::makeDirectory(destination());
    }
    std::filesystem::path settingsFile() const { return sandbox.work() / "model-settings.json"; }
    std::filesystem::path source() const { return sandbox.work() / "source"; }
    std::filesystem::path destination() const { return sandbox.work() / "destination"; }
    // Waits until no flow waits on its worker and nothing runs.
    void settle() const {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !manager->isManualTransferFlowWaiting() && !manager->isSyncing(); },
                                    20000));
    }
    // The copy flow up to the plan: source, the chosen files, destination.
    void scriptCopy(const std::vector<std::filesystem::path>& chosen) {
        panels->folders = {source(), destination()};
        panels->files = {chosen};
    }
    std::vector<std::filesystem::path> entriesOf(const std::filesystem::path& folder) const {
        std::vector<std::filesystem::path> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path());
        return names;
    }

    std::unique_ptr<TavrixModelSettingsManager> manager;
    std::shared_ptr<ManualTransferScriptPanels> panels;
};

// The scope over one table: mode and category refusals, files outside the source, the session
// consent, and silent stops that leave the status as it was.
TEST_F(ManualTransferTest, ScopeTable) {
    struct Row {
        const char* name;
        const char* mode;
        bool syncSessions;
        const char* file; // under the source; an absolute path names a file elsewhere
        std::deque<int> answers;
        bool cancelFirstPanel;
        QString status;
        QStringList alertMessages;
    };
    const QString consent = QStringLiteral("세션 파일 내용을 읽어도 될까요?");
    const QString review = QStringLiteral("선택한 파일의 로컬 복사를 승인할까요?");
    const QString disabled = QStringLiteral("로컬 복사 준비 실패: 선택한 파일의 범주가 현재 설정에서 꺼져 있습니다.");
    const std::filesystem::path outside = sandbox.work() / "elsewhere" / "o.txt";
    test::writeFile(outside, "x");
    const std::vector<Row> rows = {
        {"unsupported mode",
         "bogus",
         true,
         "a.txt",
         {},
         false,
         QStringLiteral("로컬 복사 준비 실패: 지원하지 않는 저장 범위입니다."),
         {}},
        {"sessions switched off", "full_workspace", false, "sessions/s.jsonl", {0}, false, disabled, {consent}},
        {"outside the source",
         "full_workspace",
         true,
         outside.c_str(),
         {},
         false,
         QStringLiteral("선택한 파일이 원본 폴더 밖에 있습니다."),
         {}},
        {"vault_only refuses workspace", "vault_only", true, "notes/w.txt", {}, false, disabled, {}},
        {"full_workspace takes workspace",
         "full_workspace",
         true,
         "notes/w.txt",
         {1},
         false,
         manualTransferIdle,
         {review}},
        {"refused consent", "full_workspace", true, "sessions/s.jsonl", {1}, false, manualTransferIdle, {consent}},
        {"cancelled panel", "full_workspace", true, "a.txt", {}, true, manualTransferIdle, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        manager->setSyncStatusMessage(manualTransferIdle);
        manager->setSyncMode(QString::fromLatin1(row.mode));
        manager->setSyncSessions(row.syncSessions);
        const std::filesystem::path file =
            std::filesystem::path(row.file).is_absolute() ? std::filesystem::path(row.file) : source() / row.file;
        if (!std::filesystem::exists(file)) test::writeFile(file, "content");
        scriptCopy({file});
        if (row.cancelFirstPanel) panels->folders = {std::nullopt};
        panels->answers = row.answers;
        panels->alerts.clear();
        manager->triggerManualSync();
        settle();
        EXPECT_EQ(manager->syncStatusMessage(), row.status);
        QStringList messages;
        for (const auto& alert : panels->alerts)
            messages << alert.message;
        EXPECT_EQ(messages, row.alertMessages);
        EXPECT_TRUE(entriesOf(destination()).empty());
    }
    EXPECT_EQ(panels->alerts.size(), 0u); // the last row stopped before any alert
}

// A copy of one clean file under review, then its inspection and its import into a new folder.
TEST_F(ManualTransferTest, CopyInspectAndImport) {
    manager->setSyncMode(QStringLiteral("full_workspace"));
    test::writeFile(source() / "a.txt", "hello");
    scriptCopy({source() / "a.txt"});
    panels->answers = {0};
    manager->triggerManualSync();
    settle();
    EXPECT_EQ(panels->panelMessages,
              (QStringList{QStringLiteral("복사할 파일이 있는 원본 폴더를 선택하세요."),
                           QStringLiteral("원본 폴더 아래에서 복사할 일반 파일을 직접 선택하세요."),
                           QStringLiteral("새 복사 묶음을 만들 대상 폴더를 선택하세요.")}));
    ASSERT_EQ(panels->fileStarts, std::vector<std::filesystem::path>{source()});
    ASSERT_EQ(panels->alerts.size(), 1u);
    const auto& review = panels->alerts.front();
    EXPECT_EQ(review.message, QStringLiteral("선택한 파일의 로컬 복사를 승인할까요?"));
    EXPECT_EQ(review.buttons, (QStringList{QStringLiteral("이 계획으로 로컬 복사"), QStringLiteral("취소")}));
    EXPECT_EQ(
        review.reviewList,
        QStringLiteral("a.txt · 5 bytes · SHA-256 2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824\n"
                       "제한된 검사에서 표식 없음 — 안전 보장 아님 · 정책 tavrix.export_sensitivity.v2"));
    EXPECT_EQ(manager->syncStatusMessage(),
              QStringLiteral("로컬 복사 검증됨: 1개 파일, 5바이트. Tavrix는 원격 전송을 요청하지 않았습니다."));
    ASSERT_TRUE(manager->lastSyncTime());
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[0-9]{2}:[0-9]{2}:[0-9]{2}$")).match(*manager->lastSyncTime()).hasMatch());
    const auto bundles = entriesOf(destination());
    ASSERT_EQ(bundles.size(), 1u);
    const QString bundleName = QString::fromStdString(bundles.front().filename().string());
    ASSERT_TRUE(bundleName.startsWith(QStringLiteral("tavrix-transfer-")));
    const QString digest = bundleName.mid(16);
    EXPECT_TRUE(review.informativeText.startsWith(
        QStringLiteral("원본: ") + QString::fromStdString(source().string()) + QStringLiteral("\n대상: ") +
        QString::fromStdString(destination().string()) + QLatin1Char('/') + bundleName +
        QStringLiteral("\n파일 1개 · 총 5바이트\n계획 SHA-256: ") + digest +
        QStringLiteral("\nTavrix는 원격·자동 동기화를 요청하지 않습니다.")));

    // Inspection: the observation status and the closing alert.
    panels->alerts.clear();
    panels->folders = {bundles.front()};
    manager->triggerBundleInspection();
    settle();
    ASSERT_EQ(panels->alerts.size(), 1u);
    EXPECT_EQ(panels->alerts.front().message, QStringLiteral("로컬 묶음 바이트 검사 완료"));
    EXPECT_EQ(panels->alerts.front().buttons, QStringList{QStringLiteral("닫기")});
    EXPECT_TRUE(panels->alerts.front().informativeText.contains(QStringLiteral("\n원래 계획 SHA-256: ") + digest));
    EXPECT_TRUE(
        manager->syncStatusMessage().startsWith(QStringLiteral("로컬 묶음 관찰 완료: 1개 파일 · 매니페스트 SHA-256 ")));

    // Import into a new folder after its review.
    const std::filesystem::path imports = test::makeDirectory(sandbox.work() / "imports");
    panels->alerts.clear();
    panels->folders = {bundles.front(), imports};
    panels->answers = {0};
    manager->triggerManualImport();
    settle();
    ASSERT_EQ(panels->alerts.size(), 1u);
    EXPECT_EQ(panels->alerts.front().message, QStringLiteral("선택한 묶음을 새 로컬 폴더로 가져올까요?"));
    EXPECT_EQ(
        panels->alerts.front().reviewList,
        QStringLiteral("a.txt · 5 bytes · SHA-256 2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"));
    EXPECT_EQ(manager->syncStatusMessage(),
              QStringLiteral("로컬 가져오기 검증됨: 1개 파일, 5바이트. 앱 상태에는 적용하지 않았습니다."));
    const auto imported = entriesOf(imports);
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_TRUE(imported.front().filename().string().starts_with("tavrix-import-"));
    EXPECT_TRUE(panels->alerts.front().informativeText.contains(QString::fromStdString(imported.front().string()) +
                                                                QStringLiteral("/files\n파일 1개 · 총 5바이트")));
    EXPECT_EQ(test::readFile(imported.front() / "files" / "a.txt"), "hello");
}

// One blocked entry beside a clean one: a single review button, nothing copied.
TEST_F(ManualTransferTest, BlockedEntryCopiesNothing) {
    manager->setSyncMode(QStringLiteral("full_workspace"));
    test::writeFile(source() / "a.txt", "hello");
    test::writeFile(source() / "key.txt", "-----BEGIN PRIVATE KEY-----\n");
    scriptCopy({source() / "a.txt", source() / "key.txt"});
    panels->answers = {0};
    manager->triggerManualSync();
    settle();
    ASSERT_EQ(panels->alerts.size(), 1u);
    EXPECT_EQ(panels->alerts.front().message, QStringLiteral("내보낼 수 없는 항목이 1개 있습니다"));
    EXPECT_EQ(panels->alerts.front().buttons, QStringList{QStringLiteral("닫고 선택 다시 검토")});
    EXPECT_TRUE(panels->alerts.front().informativeText.endsWith(QStringLiteral(
        "\n아무 파일도 복사하지 않습니다. 차단 항목을 제외하려면 창을 닫고 파일을 다시 선택해 새 계획을 확인하세요.")));
    EXPECT_EQ(manager->syncStatusMessage(),
              QStringLiteral("민감·검사 불가 항목으로 내보내기를 중단했습니다. 복사한 파일은 없습니다."));
    EXPECT_TRUE(entriesOf(destination()).empty());
    EXPECT_FALSE(manager->lastSyncTime());
}

NativeManualTransfer::Plan manualTransferPlan(TavrixModelSettingsManager& manager, const std::filesystem::path& source,
                                              const std::vector<std::string>& paths,
                                              const std::filesystem::path& destination) {
    std::optional<Outcome<NativeManualTransfer::Plan>> result;
    manager.prepareManualSync(source, paths, destination, false,
                              [&](Outcome<NativeManualTransfer::Plan> outcome) { result = std::move(outcome); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 20000));
    if (!result || !result->value)
        throw std::runtime_error(manualTransferErrorText(result ? result->error : nullptr).toStdString());
    return *result->value;
}

// Execution checks the scope again, refuses overlap with code 1, and always ends not busy.
TEST_F(ManualTransferTest, ExecutionScopeAndOverlap) {
    manager->setSyncMode(QStringLiteral("full_workspace"));
    test::writeFile(source() / "skills" / "x.md", "skill");
    const auto plan = manualTransferPlan(*manager, source(), {"skills/x.md"}, destination());

    manager->setSyncSkills(false);
    std::optional<Outcome<NativeManualTransfer::Receipt>> refused;
    manager->executeManualSync(plan, plan.digest, [&](auto outcome) { refused = std::move(outcome); });
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->value);
    try {
        std::rethrow_exception(refused->error);
    } catch (const Error<NativeManualTransfer::Failure>& error) {
        EXPECT_EQ(error.code(), NativeManualTransfer::Failure::disabledCategory);
        EXPECT_STREQ(error.what(), "선택한 파일의 범주가 현재 설정에서 꺼져 있습니다.");
    }
    EXPECT_FALSE(manager->isSyncing());
    EXPECT_TRUE(entriesOf(destination()).empty());

    manager->setSyncSkills(true);
    std::optional<Outcome<NativeManualTransfer::Receipt>> first;
    std::optional<Outcome<NativeManualTransfer::Receipt>> second;
    manager->executeManualSync(plan, plan.digest, [&](auto outcome) { first = std::move(outcome); });
    EXPECT_TRUE(manager->isSyncing());
    manager->executeManualSync(plan, plan.digest, [&](auto outcome) { second = std::move(outcome); });
    ASSERT_TRUE(second);
    try {
        std::rethrow_exception(second->error);
    } catch (const Error<TavrixManualTransferError>& error) {
        EXPECT_EQ(manualTransferErrorCode(error.code()), 1);
        EXPECT_STREQ(error.what(), "로컬 복사가 이미 진행 중입니다.");
    }
    // While the execution runs the three actions ask nothing.
    const auto asked = panels->panelMessages.size();
    manager->triggerManualSync();
    manager->triggerBundleInspection();
    manager->triggerManualImport();
    EXPECT_EQ(panels->panelMessages.size(), asked);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.has_value(); }, 20000));
    ASSERT_TRUE(first->value);
    EXPECT_EQ(first->value->status, "verified_local_copy");
    EXPECT_FALSE(manager->isSyncing());
    EXPECT_EQ(manualTransferErrorCode(TavrixManualTransferError::receiptNotVerified), 2);
}

// While a triggered flow waits on its plan worker the three actions do nothing.
TEST_F(ManualTransferTest, TriggersWaitForTheirWorker) {
    manager->setSyncMode(QStringLiteral("full_workspace"));
    test::writeFile(source() / "a.txt", "hello");
    scriptCopy({source() / "a.txt"});
    manager->triggerManualSync();
    ASSERT_TRUE(manager->isManualTransferFlowWaiting());
    const auto asked = panels->panelMessages.size();
    manager->triggerBundleInspection();
    manager->triggerManualImport();
    manager->triggerManualSync();
    EXPECT_EQ(panels->panelMessages.size(), asked);
    settle();
    EXPECT_EQ(panels->alerts.size(), 1u); // the review, cancelled
    EXPECT_EQ(manager->syncStatusMessage(), manualTransferIdle);
}

// A bundle holding session files asks for consent before inspecting; refusing stops silently.
// A folder that is no bundle fails inspection and import with their fixed texts.
TEST_F(ManualTransferTest, InspectionConsentAndRefusals) {
    manager->setSyncMode(QStringLiteral("full_workspace"));
    test::writeFile(source() / "sessions" / "s.jsonl", "{}\n");
    scriptCopy({source() / "sessions" / "s.jsonl"});
    panels->answers = {0, 0}; // read consent, then the copy review
    manager->triggerManualSync();
    settle();
    const auto bundles = entriesOf(destination());
    ASSERT_EQ(bundles.size(), 1u);
    const QString copied = manager->syncStatusMessage();
    ASSERT_TRUE(copied.startsWith(QStringLiteral("로컬 복사 검증됨: 1개 파일")));

    const QString consent = QStringLiteral("세션 파일 내용을 읽어도 될까요?");
    const std::filesystem::path notABundle = test::makeDirectory(sandbox.work() / "not-a-bundle");
    struct Row {
        const char* name;
        bool import;
        std::filesystem::path bundle;
        std::deque<int> answers;
        QStringList alertMessages;
        QString status;
    };
    const std::vector<Row> rows = {
        {"refused consent", false, bundles.front(), {1}, {consent}, copied},
        {"consent given", false, bundles.front(), {0, 0}, {consent, QStringLiteral("로컬 묶음 바이트 검사 완료")}, {}},
        {"inspection of no bundle",
         false,
         notABundle,
         {},
         {},
         QStringLiteral("로컬 묶음 검사 실패: 형식·내용·권한을 확인하세요.")},
        {"import of no bundle",
         true,
         notABundle,
         {},
         {},
         QStringLiteral("로컬 가져오기 준비 실패: 묶음과 현재 설정을 확인하세요.")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        manager->setSyncStatusMessage(copied);
        panels->alerts.clear();
        panels->folders = {row.bundle};
        panels->answers = row.answers;
        if (row.import) {
            manager->triggerManualImport();
        } else {
            manager->triggerBundleInspection();
        }
        settle();
        QStringList messages;
        for (const auto& alert : panels->alerts)
            messages << alert.message;
        EXPECT_EQ(messages, row.alertMessages);
        if (row.status.isEmpty()) {
            EXPECT_TRUE(manager->syncStatusMessage().startsWith(QStringLiteral("로컬 묶음 관찰 완료: 1개 파일")));
        } else {
            EXPECT_EQ(manager->syncStatusMessage(), row.status);
        }
    }
}

// The Qt alert: its review list is a read-only 620 × 180 box scrolling vertically; a button
// answers its position and Escape answers -1.
TEST_F(ManualTransferTest, AlertDialogForm) {
    const ManualTransferAlert alert{QStringLiteral("m"),
                                    QStringLiteral("i"),
                                    {QStringLiteral("이 계획으로 로컬 복사"), QStringLiteral("취소")},
                                    QStringLiteral("line")};
    std::unique_ptr<QWidget> widget(makeManualTransferAlertDialog(alert, nullptr));
    auto* dialog = qobject_cast<QDialog*>(widget.get());
    ASSERT_NE(dialog, nullptr);
    auto* list = dialog->findChild<QPlainTextEdit*>(QStringLiteral("manualTransfer.alert.reviewList"));
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isReadOnly());
    EXPECT_EQ(list->size(), QSize(620, 180));
    EXPECT_EQ(list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(list->toPlainText(), QStringLiteral("line"));
    auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("manualTransfer.alert.button.1"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("취소"));
    dialog->show();
    // With a choice to make, Return answers nothing: the approving first button is pressed only.
    auto* approve = dialog->findChild<QPushButton*>(QStringLiteral("manualTransfer.alert.button.0"));
    ASSERT_NE(approve, nullptr);
    EXPECT_FALSE(approve->isDefault());
    EXPECT_FALSE(approve->autoDefault());
    dialog->setResult(-2);
    EXPECT_EQ(test::returnProbePressed(*dialog), QStringList());
    QTest::keyClick(dialog, Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), -2);
    cancel->click();
    EXPECT_EQ(dialog->result(), 1);
    dialog->show();
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog->result(), -1);
}

} // namespace
} // namespace tavrix
