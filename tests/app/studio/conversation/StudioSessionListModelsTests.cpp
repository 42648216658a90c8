/*
 * Runs the studio's tab model and session hub model through scripted sequences of states and
 * counts the reset and data-change signals each state causes. Two builders make numbered
 * conversations and sessions whose fields follow from their index, so expected rows can be worked
 * out by arithmetic. In both table-driven tests one model lives through the whole table, so a
 * step's expected counts hold only relative to the state the step before it left. The delegates
 * are checked by geometry alone, through size hints and the close mark's rectangle, without a
 * view.
 */
#include "app/studio/conversation/StudioSessionHubModel.hpp"
#include "app/studio/conversation/StudioSessionTabModel.hpp"
#include "runtime/studio/NativeStudioTaskRecord.hpp"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tavrix::StudioSessionListModelsTests {
namespace {

// Makes conversations whose id number equals their position. The tab test depends on that when it
// turns an id back into a row, and calling this twice with the same count gives equal ids and
// titles, which is how the "same" step presents an unchanged state.
std::vector<NativeStudioConversation> conversations(int count) {
    std::vector<NativeStudioConversation> made;
    for (int index = 0; index < count; ++index) {
        NativeStudioConversation conversation;
        conversation.id = "session-" + std::to_string(index);
        conversation.title = "대화 " + std::to_string(index);
        made.push_back(conversation);
    }
    return made;
}

// Tabs: which conversations there are is a reset; a switch, a rename or the close marks
// coming and going change only the rows concerned; the same state emits nothing.
TEST(StudioSessionTabModelTest, ResetsOnlyWhenTheConversationsChange) {
    StudioSessionTabModel model(QStringLiteral("tab."));
    // In fatal mode an inconsistent signal or index from the model aborts the test program instead
    // of adding a test failure. It listens to the model for the whole test, so each step below is
    // also a consistency check.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    auto many = conversations(1'000);
    auto renamed = many;
    // The id stays the same and only the title differs, so one row is expected to change in place.
    renamed[7].title = "이름 바꿈";
    auto reordered = many;
    // The ids are the same set in another order, and that counts as a reset. The copy comes from
    // the unrenamed list, so row 7's title also goes back, covered by that same reset.
    std::swap(reordered[0], reordered[1]);
    struct Step {
        const char* label;
        std::vector<NativeStudioConversation> sessions;
        std::optional<std::string> active;
        int resets;
        int changes;
    };
    // The order of the steps matters. "switch" expects 2 changes because row 0 loses the active
    // mark and row 500 gains it; clearing the selection or selecting again touches row 500 alone,
    // hence 1.
    const Step steps[] = {
        {"one", conversations(1), "session-0", 1, 0},
        {"same", conversations(1), "session-0", 0, 0},
        {"a second one: both get their close mark", conversations(2), "session-0", 1, 0},
        {"a thousand", many, "session-0", 1, 0},
        {"same thousand", many, "session-0", 0, 0},
        {"switch", many, "session-500", 0, 2},
        {"nothing selected", many, std::nullopt, 0, 1},
        {"select again", many, "session-500", 0, 1},
        {"renamed", renamed, "session-500", 0, 1},
        {"reordered", reordered, "session-500", 1, 0},
        {"none", {}, std::nullopt, 1, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        // The spies accumulate, so they are emptied before each step to count only what that step
        // emits.
        resets.clear();
        changes.clear();
        model.setSessions(step.sessions, step.active);
        EXPECT_EQ(resets.count(), step.resets);
        EXPECT_EQ(changes.count(), step.changes);
        // This has to be an assertion that stops the test: the loop below uses the model's row
        // number to index step.sessions, and a surplus row would read past its end.
        ASSERT_EQ(model.rowCount(), static_cast<int>(step.sessions.size()));
        for (int row = 0; row < model.rowCount(); ++row) {
            const auto index = model.index(row, 0);
            const auto& session = step.sessions[static_cast<std::size_t>(row)];
            ASSERT_EQ(index.data().toString().toStdString(), session.title);
            ASSERT_EQ(index.data(StudioSessionTabModel::identifierRole).toString().toStdString(), "tab." + session.id);
            // With no active conversation the empty optional equals no id, so each row is expected
            // to be inactive.
            ASSERT_EQ(index.data(StudioSessionTabModel::isActiveRole).toBool(), step.active == session.id);
            ASSERT_EQ(index.data(StudioSessionTabModel::closableRole).toBool(), step.sessions.size() >= 2);
        }
        // "session-N" is row N in every step that selects one.
        if (step.active) {
            // The prefix "session-" is 8 characters long, so "session-500" leaves "500" and the
            // expected row is 500.
            EXPECT_EQ(model.rowOf(*step.active), std::stoi(step.active->substr(8)));
        }
    }
    // The last step emptied the model, so an id it once held must no longer resolve to a row.
    EXPECT_FALSE(model.rowOf("session-0").has_value());
}

// The close mark lies inside the tab, at its end, and a closable tab is wider than the same tab
// without it.
TEST(StudioSessionTabModelTest, CloseMarkSitsAtTheTabsEnd) {
    StudioSessionTabModel model(QStringLiteral("tab."));
    StudioSessionTabDelegate delegate;
    QStyleOptionViewItem option;
    model.setSessions(conversations(1), "session-0");
    const QSize alone = delegate.sizeHint(option, model.index(0, 0));
    model.setSessions(conversations(2), "session-0");
    // The index is fetched again because the second setSessions resets the model, which
    // invalidates earlier indexes. Title and active state of row 0 are unchanged, leaving the
    // close mark as the difference between the two hints.
    const QSize closable = delegate.sizeHint(option, model.index(0, 0));
    EXPECT_GT(closable.width(), alone.width());
    EXPECT_EQ(closable.height(), alone.height());
    // The tab is placed away from the origin so that the checks also require the mark to follow
    // the tab's position.
    const QRect tab(QPoint(40, 3), closable);
    const QRect close = StudioSessionTabDelegate::closeRect(tab);
    EXPECT_TRUE(tab.contains(close));
    EXPECT_GT(close.left(), tab.center().x());
}

// Clients rotate by index % 3 and statuses alternate by parity. For 1,000 sessions that gives 334
// codex (0, 3, ... 999), 333 claude and 333 gemini, and no local ones; these are the row counts
// the hub test expects.
std::vector<ACPSession> sessions(int count) {
    std::vector<ACPSession> made;
    const ACPClientType clients[] = {ACPClientType::codex, ACPClientType::claude, ACPClientType::gemini};
    for (int index = 0; index < count; ++index) {
        ACPSession session;
        session.id = "task-" + std::to_string(index);
        session.client = clients[index % 3];
        session.modelName = "model";
        session.topic = "주제 " + std::to_string(index);
        session.turnCount = index;
        session.status = index % 2 == 0 ? "ACTIVE" : "succeeded";
        made.push_back(session);
    }
    return made;
}

// The hub: the model filters, a change of what it lists is one reset, and a change that leaves
// the listed rows as they were (the same sessions, another client's session, the same filter)
// emits nothing.
TEST(StudioSessionHubModelTest, FiltersInTheModel) {
    StudioSessionHubModel model(QStringLiteral("hub."));
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    auto many = sessions(1'000);
    auto codexChanged = many;
    codexChanged[0].status = "failed"; // task-0 is a codex session
    // An empty optional means the step leaves that input alone, so the sessions or filter set by
    // an earlier step stay in force. An empty vector is different: it replaces the sessions with
    // none.
    struct Step {
        const char* label;
        std::optional<std::vector<ACPSession>> sessions;
        std::optional<ACPClientType> filter;
        int resets;
        int rows;
    };
    const Step steps[] = {
        {"a thousand", many, std::nullopt, 1, 1'000},
        {"same", many, std::nullopt, 0, 1'000},
        {"claude only", std::nullopt, ACPClientType::claude, 1, 333},
        {"claude again", std::nullopt, ACPClientType::claude, 0, 333},
        {"a codex session changed under the claude filter", codexChanged, std::nullopt, 0, 333},
        {"codex only", std::nullopt, ACPClientType::codex, 1, 334},
        {"local: none", std::nullopt, ACPClientType::local, 1, 0},
        {"all", std::nullopt, ACPClientType::all, 1, 1'000},
        {"empty", std::vector<ACPSession>{}, std::nullopt, 1, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        resets.clear();
        if (step.filter) model.setFilter(*step.filter);
        if (step.sessions) model.setSessions(*step.sessions);
        EXPECT_EQ(resets.count(), step.resets);
        EXPECT_EQ(model.rowCount(), step.rows);
        for (int row = 0; row < model.rowCount(); ++row) {
            const auto index = model.index(row, 0);
            // Comparing symbols shows that the rows left after filtering belong to the chosen
            // client. Under "all" the rows mix clients, so there is no single symbol to expect.
            if (model.filter() != ACPClientType::all) {
                ASSERT_EQ(index.data(StudioSessionHubModel::symbolRole).toString(),
                          QString::fromUtf8(StudioSessionHubModel::symbol(model.filter())));
            }
        }
    }
    // This spy is not cleared between steps, so zero here covers the entire table.
    EXPECT_EQ(changes.count(), 0);

    // The rows carry what the hub shows; the tone is green only for exactly "ACTIVE".
    model.setSessions(codexChanged);
    // With the codex filter, row r holds task-3r: rows 0, 1 and 2 are task-0, task-3 and task-6.
    // Task-0 carries the changed "failed" status, while odd task-3 is "succeeded" and even task-6
    // is "ACTIVE".
    model.setFilter(ACPClientType::codex);
    const auto first = model.index(0, 0);
    EXPECT_EQ(first.data().toString(), "주제 0");
    EXPECT_EQ(first.data(StudioSessionHubModel::identifierRole).toString(), "hub.task-0");
    EXPECT_EQ(first.data(StudioSessionHubModel::statusRole).toString(), "failed");
    EXPECT_EQ(first.data(StudioSessionHubModel::toneRole).toString(), "gray");
    EXPECT_EQ(first.data(StudioSessionHubModel::idLineRole).toString(), "세션 ID: task-0 · 턴 수: 0");
    const auto second = model.index(1, 0); // task-3
    EXPECT_EQ(second.data(StudioSessionHubModel::statusRole).toString(), "succeeded");
    const auto third = model.index(2, 0); // task-6
    EXPECT_EQ(third.data(StudioSessionHubModel::statusRole).toString(), "ACTIVE");
    EXPECT_EQ(third.data(StudioSessionHubModel::toneRole).toString(), "green");
    // Rows are counted in the filtered list, so task-6 is row 2 rather than 6. Task-1 is a claude
    // session and has no row here even though the model was given it.
    EXPECT_EQ(model.rowOf("task-6"), 2);
    EXPECT_FALSE(model.rowOf("task-1").has_value());
    // Every row has the one height.
    StudioSessionHubDelegate delegate;
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 700, 10);
    EXPECT_EQ(delegate.sizeHint(option, first).height(), StudioSessionHubDelegate::rowHeight());
    EXPECT_EQ(delegate.sizeHint(option, third).height(), StudioSessionHubDelegate::rowHeight());
}

} // namespace
} // namespace tavrix::StudioSessionListModelsTests
