// The orient page's decision log model: the load gives the stored records (none while the log
// is missing, the seed then written), an append answers whether it reached the log, a missing
// "state" folder refuses it, and a context gone before the answer drops the answer, not the write.
#include "app/orient/ProjectDecisionLogModel.hpp"
#include "app/orient/ProjectDecisionLogQueue.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "support/TestSandbox.hpp"

#include <QCoreApplication>
#include <QObject>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

namespace tavrix {
namespace {

namespace fs = std::filesystem;

ProjectDecisionRecord plantedDecision(const std::string& id) {
    ProjectDecisionRecord record;
    record.decisionId = id;
    record.timestamp = "2026-01-02 03:04";
    record.title = "title " + id;
    record.contextSummary = "context";
    record.rationale = "rationale";
    record.alignedMust = "must";
    return record;
}

// Every piece of work asked for has run and its answer has been delivered.
void drainDecisionLog() {
    ASSERT_TRUE(ProjectDecisionLogQueue::waitForIdle(30000));
    QCoreApplication::processEvents();
}

class ProjectDecisionLogModelTest : public ::testing::Test {
  protected:
    // Each test starts without a log; the "state" folder is there afterwards as it was before.
    void SetUp() override {
        state_ = NativeRuntimeDataRoot::tavrixRoot() / "state";
        hadState_ = fs::exists(state_);
        std::error_code ignored;
        fs::remove(state_ / ProjectDecisionLog::fileName, ignored);
    }
    void TearDown() override {
        drainDecisionLog();
        std::error_code ignored;
        fs::remove(state_ / ProjectDecisionLog::fileName, ignored);
        if (hadState_) fs::create_directories(state_);
    }
    fs::path state_;
    bool hadState_ = false;
    ProjectDecisionLogModel model_;
    QObject context_;
};

TEST_F(ProjectDecisionLogModelTest, LoadsWhatIsStoredAndAnswersEachAppend) {
    fs::create_directories(state_);
    std::optional<std::vector<ProjectDecisionRecord>> loaded;
    model_.load(&context_, {plantedDecision("seed")},
                [&](std::vector<ProjectDecisionRecord> stored) { loaded = stored; });
    drainDecisionLog();
    EXPECT_FALSE(loaded) << "a missing log has nothing stored";
    EXPECT_TRUE(fs::exists(state_ / ProjectDecisionLog::fileName)) << "the seed is written as the log";

    std::optional<bool> recorded;
    model_.append(&context_, plantedDecision("added"), [&](bool answer) { recorded = answer; });
    drainDecisionLog();
    EXPECT_EQ(recorded, true);

    model_.load(&context_, {}, [&](std::vector<ProjectDecisionRecord> stored) { loaded = stored; });
    drainDecisionLog();
    ASSERT_TRUE(loaded);
    const std::vector<ProjectDecisionRecord> expected{plantedDecision("seed"), plantedDecision("added")};
    EXPECT_EQ(*loaded, expected);
}

TEST_F(ProjectDecisionLogModelTest, WithoutTheStateFolderAnAppendIsRefused) {
    std::error_code ignored;
    fs::remove_all(state_, ignored);
    std::optional<bool> recorded;
    model_.append(&context_, plantedDecision("lost"), [&](bool answer) { recorded = answer; });
    drainDecisionLog();
    EXPECT_EQ(recorded, false);
    EXPECT_FALSE(fs::exists(state_));
}

TEST_F(ProjectDecisionLogModelTest, AGoneContextDropsTheAnswerButNotTheWrite) {
    fs::create_directories(state_);
    bool answered = false;
    auto context = std::make_unique<QObject>();
    model_.append(context.get(), plantedDecision("kept"), [&](bool) { answered = true; });
    context.reset();
    drainDecisionLog();
    EXPECT_FALSE(answered);
    std::optional<std::vector<ProjectDecisionRecord>> loaded;
    model_.load(&context_, {}, [&](std::vector<ProjectDecisionRecord> stored) { loaded = stored; });
    drainDecisionLog();
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_EQ(loaded->front().decisionId, "kept");
}

} // namespace
} // namespace tavrix
