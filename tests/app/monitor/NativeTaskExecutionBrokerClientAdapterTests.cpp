#include "app/monitor/NativeTaskExecutionBrokerClientAdapter.hpp"
#include "support/TestSandbox.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

// The shared broker knows no task, and keeps its privacy settings under the test data root.
TEST(NativeTaskExecutionBrokerClientAdapterTests, SharedBrokerKnowsNoTaskAndUsesTheTestRoot) {
    auto& adapter = NativeTaskExecutionBrokerClientAdapter::shared();
    EXPECT_EQ(&adapter, &NativeTaskExecutionBrokerClientAdapter::shared());
    EXPECT_THROW_CASE((void)adapter.broker().poll("any-task"), NativeTaskExecutionBrokerError::unknownTask);
    EXPECT_THROW_CASE((void)adapter.broker().poll(""), NativeTaskExecutionBrokerError::unknownTask);

    const char* root = std::getenv("TAVRIX_TEST_DATA_ROOT");
    ASSERT_NE(root, nullptr);
    const auto dataRoot = std::filesystem::path(root) / "ApplicationSupport" / "Tavrix";
    EXPECT_EQ(adapter.broker().privacyPolicyStore().settingsURL(), dataRoot / "privacy-settings.json");
    // Making the broker and polling it wrote nothing.
    EXPECT_FALSE(std::filesystem::exists(dataRoot / "privacy-settings.json"));
    EXPECT_FALSE(std::filesystem::exists(dataRoot / "task-execution-approvals"));
}

} // namespace
} // namespace tavrix
