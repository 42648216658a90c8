// The file recovery model over its service and a stand-in checkout: plan, one approval, re-observation,
// the generation token, and one fixed message per outcome.
#include "app/support/StudioStoreSettle.hpp"
#include "app/workspace/StudioFileRecoveryModel.hpp"
#include "support/RecoveryCheckout.hpp"
#include "support/TestSandbox.hpp"

#include <QCoreApplication>
#include <QSignalSpy>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace tavrix::StudioFileRecoveryModelTests {
namespace {

namespace fs = std::filesystem;
using RecoveryModel = StudioFileRecoveryModel;

QString recoveryText(const char* message) { return QString::fromUtf8(message); }

// Turns the event loop until the model has no call out.
bool settleRecoveryModel(const RecoveryModel& model) {
    if (!test::settleUntil([&] { return !(model.busy()); }, std::chrono::seconds(60))) return false;
    QCoreApplication::processEvents();
    return true;
}

class RecoveryModelTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        base = fs::canonical(sandbox.work());
        checkout.emplace(base);
        workspace = base / "ws";
        target = workspace / "src" / "a.py";
        replacement = base / "replacement.py";
        test::writeFile(target, "old = 1\n");
        test::writeFile(replacement, "new = 2\n");
    }
    std::unique_ptr<RecoveryModel> makeModel() {
        return std::make_unique<RecoveryModel>(std::make_shared<StudioFileRecoveryService>(checkout->root()));
    }
    void fill(RecoveryModel& model) {
        model.setWorkspace(QString::fromStdString(workspace.native()));
        model.setTarget(QStringLiteral("src/a.py"));
        model.setReplacement(QString::fromStdString(replacement.native()));
    }
    void plan(RecoveryModel& model) {
        fill(model);
        model.prepare();
        ASSERT_TRUE(settleRecoveryModel(model));
        ASSERT_TRUE(model.proposal());
    }

    fs::path base;
    std::optional<test::RecoveryCheckout> checkout;
    fs::path workspace;
    fs::path target;
    fs::path replacement;
};

// A plan is made only of absolute paths; the previous plan is gone either way.
TEST_F(RecoveryModelTest, PrepareNeedsAbsolutePaths) {
    auto model = makeModel();
    EXPECT_EQ(model->message(), recoveryText(RecoveryModel::initialMessage));
    plan(*model);
    EXPECT_EQ(model->message(), recoveryText(RecoveryModel::plannedMessage));
    EXPECT_EQ(model->proposal()->relativeTarget, "src/a.py");
    EXPECT_EQ(test::readFile(target), "old = 1\n");

    model->setWritersStopped(true);
    QSignalSpy proposals(model.get(), &RecoveryModel::proposalChanged);
    model->setWorkspace(QStringLiteral("rel/x"));
    model->prepare();
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(model->message(), recoveryText(RecoveryModel::absolutePathMessage));
    EXPECT_FALSE(model->proposal());
    EXPECT_FALSE(model->writersStopped());
    EXPECT_EQ(proposals.count(), 1);

    model->setWorkspace(QString::fromStdString(workspace.native()));
    model->setReplacement(QStringLiteral("replacement.py"));
    model->prepare();
    EXPECT_EQ(model->message(), recoveryText(RecoveryModel::absolutePathMessage));
    EXPECT_EQ(checkout->calls(), 1);
}

// The statement is needed for each approval; the plan moves to `attempted` before anything runs
// and is committed once; re-observing repeats and changes nothing else.
TEST_F(RecoveryModelTest, ApproveOnceThenInspect) {
    auto model = makeModel();
    model->inspect();
    EXPECT_FALSE(model->busy());
    model->approve();
    EXPECT_FALSE(model->busy());

    plan(*model);
    const auto proposal = *model->proposal();
    model->approve();
    EXPECT_FALSE(model->busy());
    EXPECT_TRUE(model->proposal());
    EXPECT_FALSE(model->attempted());

    model->setWritersStopped(true);
    model->approve();
    EXPECT_TRUE(model->busy());
    EXPECT_FALSE(model->proposal());
    EXPECT_EQ(model->attempted(), proposal);
    EXPECT_FALSE(model->writersStopped());
    model->approve();
    ASSERT_TRUE(settleRecoveryModel(*model));
    EXPECT_EQ(model->message(), recoveryText(RecoveryModel::verifiedMessage));
    EXPECT_EQ(test::readFile(target), "new = 2\n");
    EXPECT_EQ(model->attempted(), proposal);
    model->setWritersStopped(true);
    model->approve();
    EXPECT_FALSE(model->busy());

    model->inspect();
    EXPECT_TRUE(model->busy());
    ASSERT_TRUE(settleRecoveryModel(*model));
    EXPECT_EQ(model->message(), recoveryText(RecoveryModel::matchesMessage));
    test::writeFile(target, "changed = 4\n");
    model->inspect();
    ASSERT_TRUE(settleRecoveryModel(*model));
    EXPECT_EQ(model->message(), recoveryText(RecoveryModel::differsMessage));
    checkout->setModes({{"observe", {{"stdout", "nothing"}}}});
    model->inspect();
    ASSERT_TRUE(settleRecoveryModel(*model));
    EXPECT_EQ(model->message(), recoveryText(RecoveryModel::inspectFailedMessage));
    EXPECT_EQ(model->attempted(), proposal);
}

// A checkout gone after the plan: the approval fails with the completion message, nothing is
// retried, and the plan stays in `attempted`. A refusal and an unclear result have their own lines.
TEST_F(RecoveryModelTest, ApproveOutcomeMessages) {
    auto model = makeModel();
    plan(*model);
    const auto proposal = *model->proposal();
    fs::remove_all(checkout->root());
    model->setWritersStopped(true);
    model->approve();
    ASSERT_TRUE(settleRecoveryModel(*model));
    EXPECT_EQ(model->message(), recoveryText(RecoveryModel::applyFailedMessage));
    EXPECT_EQ(model->attempted(), proposal);
    EXPECT_FALSE(model->proposal());
    EXPECT_EQ(test::readFile(target), "old = 1\n");

    const struct {
        const char* label;
        nlohmann::json modes;
        const char* message;
    } rows[] = {
        {"refused", {{"apply", {{"refuse", true}}}}, RecoveryModel::rejectedMessage},
        {"unclear", {{"observe", {{"stdout", "nothing"}}}}, RecoveryModel::unknownMessage},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const test::RecoveryCheckout own(test::makeDirectory(base / ("row" + std::to_string(index++))));
        own.setModes(row.modes);
        RecoveryModel rowModel(std::make_shared<StudioFileRecoveryService>(own.root()));
        plan(rowModel);
        rowModel.setWritersStopped(true);
        rowModel.approve();
        ASSERT_TRUE(settleRecoveryModel(rowModel));
        EXPECT_EQ(rowModel.message(), recoveryText(row.message));
    }
}

// A path edit drops the plan and the statement (the same text changes nothing), and a plan that
// arrives after an edit is dropped without a message; cancel is ignored while busy.
TEST_F(RecoveryModelTest, EditsAndCancel) {
    auto model = makeModel();
    plan(*model);
    model->setWritersStopped(true);
    QSignalSpy changes(model.get(), &RecoveryModel::changed);
    model->setTarget(QStringLiteral("src/a.py"));
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(model->proposal());
    model->setTarget(QStringLiteral("src/b.py"));
    EXPECT_FALSE(model->proposal());
    EXPECT_FALSE(model->writersStopped());

    model->setTarget(QStringLiteral("src/a.py"));
    const QString before = model->message();
    model->prepare();
    ASSERT_TRUE(model->busy());
    model->cancel();
    EXPECT_TRUE(model->busy());
    EXPECT_EQ(model->message(), before);
    model->setReplacement(QString::fromStdString(replacement.native()) + QStringLiteral("x"));
    ASSERT_TRUE(settleRecoveryModel(*model));
    EXPECT_FALSE(model->proposal());
    EXPECT_EQ(model->message(), before);

    model->setReplacement(QString::fromStdString(replacement.native()));
    model->prepare();
    ASSERT_TRUE(settleRecoveryModel(*model));
    ASSERT_TRUE(model->proposal());
    model->cancel();
    EXPECT_FALSE(model->proposal());
    EXPECT_EQ(model->message(), recoveryText(RecoveryModel::cancelledMessage));
}

// Without a root the service looks the checkout up on first use and again after a failure; a
// given root never consults the application's paths.
TEST_F(RecoveryModelTest, ServiceRootLookup) {
    std::atomic<int> lookups = 0;
    RecoveryModel missing(std::make_shared<StudioFileRecoveryService>(std::nullopt, [&]() -> fs::path {
        ++lookups;
        throw std::runtime_error("no checkout");
    }));
    fill(missing);
    missing.prepare();
    ASSERT_TRUE(settleRecoveryModel(missing));
    EXPECT_EQ(missing.message(), recoveryText(RecoveryModel::planFailedMessage));
    missing.prepare();
    ASSERT_TRUE(settleRecoveryModel(missing));
    EXPECT_EQ(lookups, 2);

    RecoveryModel found(std::make_shared<StudioFileRecoveryService>(std::nullopt, [&] {
        ++lookups;
        return checkout->root();
    }));
    plan(found);
    found.prepare();
    ASSERT_TRUE(settleRecoveryModel(found));
    EXPECT_EQ(lookups, 3);

    RecoveryModel given(std::make_shared<StudioFileRecoveryService>(checkout->root(), [&]() -> fs::path {
        ++lookups;
        return "/";
    }));
    plan(given);
    EXPECT_EQ(lookups, 3);
}

// A model dropped while its call runs gets nothing back; the call still runs to its end.
TEST_F(RecoveryModelTest, ClosedModelDropsTheResult) {
    auto service = std::make_shared<StudioFileRecoveryService>(checkout->root());
    auto model = std::make_unique<RecoveryModel>(service);
    fill(*model);
    model->prepare();
    model.reset();
    EXPECT_TRUE(test::settleUntil([&] { return checkout->calls() >= 1; }, std::chrono::seconds(30)));
    RecoveryModel next(service);
    plan(next);
    EXPECT_EQ(checkout->calls(), 2);
}

} // namespace
} // namespace tavrix::StudioFileRecoveryModelTests
