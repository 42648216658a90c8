// Detaching the remembered active task, and the impact boundary's raw strings.
#include "app/shell/RequestDispatchContextStore.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>

namespace tavrix::RequestDispatchContextStoreTests {
namespace {

class RequestDispatchContextStoreTest : public test::SandboxTest {};

TEST_F(RequestDispatchContextStoreTest, DetachesOnlyTheSameTask) {
    struct Case {
        // nullopt means the key is never written, which differs from a stored blank string: that
        // one must still be there afterwards.
        std::optional<std::string> stored;
        std::string taskID;
        bool detached;
    };
    // Whitespace around either ID is ignored, so "  t1\n" matches "t1", but case counts. A blank
    // ID detaches nothing. The last row pairs one precomposed character with a letter plus
    // combining accent, so canonically equivalent spellings count as the same task.
    const std::vector<Case> cases{
        {"  t1\n", "t1", true}, {"t1", " t1 ", true}, {"T1", "t1", false},
        {"t1", "T1", false},    {"t1", "   ", false}, {std::nullopt, "t1", false},
        {" \n", "t1", false},   {"t2", "t1", false},  {"\u00e9", "e\u0301", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.taskID + " over " + c.stored.value_or("<none>"));
        // The counter gives each case its own folder, so no key left by an earlier case can be
        // read.
        TavrixUserDefaults defaults(sandbox.work() / ("defaults-" + std::to_string(n++)));
        if (c.stored) defaults.setString("tavrix.activeTaskID", *c.stored);
        EXPECT_EQ(RequestDispatchContextStore::detachActiveTask(c.taskID, defaults), c.detached);
        EXPECT_EQ(defaults.contains("tavrix.activeTaskID"), c.stored && !c.detached);
        if (c.stored && !c.detached) {
            // A task that stays keeps its exact stored text: " \n" is not trimmed or cleared.
            EXPECT_EQ(defaults.string("tavrix.activeTaskID"), c.stored);
        }
        // The file says the same as the memory once it is written.
        defaults.flush();
        TavrixUserDefaults reread(defaults.folder());
        EXPECT_EQ(reread.string("tavrix.activeTaskID"), defaults.string("tavrix.activeTaskID"));
    }
}

TEST(RequestDispatchContextStoreTests, ImpactBoundaryUsesItsRawStrings) {
    EXPECT_EQ(nlohmann::json("local_only").get<RequestImpactBoundary>(), RequestImpactBoundary::localOnly);
    EXPECT_EQ(nlohmann::json(RequestImpactBoundary::externalHumanObserved), "external_human_observed");
    // The enumerator's own name is not a raw string. An unknown string is reported as corrupted
    // data, while a value that is no string at all is a type mismatch.
    EXPECT_THROW_CASE((void)nlohmann::json("localOnly").get<RequestImpactBoundary>(), JSONDecodingError::dataCorrupted);
    EXPECT_THROW_CASE((void)nlohmann::json(1).get<RequestImpactBoundary>(), JSONDecodingError::typeMismatch);
    std::vector<std::string> raws;
    for (const auto boundary : kRequestImpactBoundaryAllCases)
        raws.emplace_back(rawValue(boundary));
    EXPECT_EQ(raws, (std::vector<std::string>{"unspecified", "local_only", "external_human_observed"}));
    EXPECT_FALSE(requestImpactBoundary("Local_only"));
    const RequestDispatchContextDraft draft{"o", "e", "s", "r", RequestImpactBoundary::localOnly};
    EXPECT_EQ(draft, draft);
}

} // namespace
} // namespace tavrix::RequestDispatchContextStoreTests
