// The stores the app's workers reach, while another process holds their lock: each waits for it
// within its bound, then fails with its own busy case and a sentence saying so, and its files keep
// their bytes.
#include "runtime/broker/NativeTaskExecutionApprovalAuthorityRuntime.hpp"
#include "runtime/catalog/NativeAgentSkillRuntime.hpp"
#include "runtime/dictionary/AgentDictionaryLedgerFile.hpp"
#include "runtime/dictionary/AgentDictionaryStore.hpp"
#include "runtime/tools/NativeToolLifecycleStore.hpp"
#include "support/LockHeldElsewhere.hpp"
#include "support/TestSandbox.hpp"
#include "support/dictionary/DictionaryFixtures.hpp"
#include "support/tools/ToolLifecycleTestValues.hpp"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrix::StoreLockBusyTests {
namespace {

namespace fs = std::filesystem;

// Every regular file below `folder` with its bytes.
std::map<std::string, std::string> filesBelow(const fs::path& folder) {
    std::map<std::string, std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files[entry.path().string()] = test::readFile(entry.path());
    return files;
}

class StoreLockBusyTest : public test::SandboxTest {};

// Rows: the approval ledger (its folder's lock), the skill state, the dictionary ledger and the
// tool approval ledger (their lock files).
TEST_F(StoreLockBusyTest, EachStoreAnswersBusyWithASentence) {
    const fs::path root = sandbox.work() / "stores";
    const fs::path canonical = sandbox.work() / "canonical.json";
    test::writeJSON(canonical, test::standardCanonical());
    const fs::path dictionaryLedger = root / "dictionary" / "agent-dictionary-ledger.json";

    struct Row {
        const char* label;
        fs::path folder;                  // what the store keeps
        std::function<void()> prepare;    // makes the store's files and lock file
        fs::path lock;                    // what the other process holds
        std::function<void()> expectBusy; // a step that needs the lock, refused
        std::function<void()> after;      // a step that needs it, once it is free
    };
    const auto approvals = root / "approvals";
    const auto skills = root / "skills";
    const auto tools = root / "tools";
    const std::vector<Row> rows{
        {"approval ledger", approvals, [&] { (void)NativeTaskExecutionApprovalAuthorityRuntime(approvals).receipts(); },
         approvals,
         [&] {
             EXPECT_THROW_MESSAGE((void)NativeTaskExecutionApprovalAuthorityRuntime(approvals).receipts(),
                                  NativeTaskExecutionApprovalAuthorityError::busy,
                                  std::string(NativeTaskExecutionApprovalAuthorityRuntime::busyText));
         },
         [&] { EXPECT_TRUE(NativeTaskExecutionApprovalAuthorityRuntime(approvals).receipts().empty()); }},
        {"skill state", skills, [&] { (void)NativeAgentSkillRuntime(skills).listSkills("monitor.key-0001"); },
         skills / NativeAgentSkillRuntime::lockFileName,
         [&] {
             EXPECT_THROW_MESSAGE((void)NativeAgentSkillRuntime(skills).listSkills("monitor.key-0001"),
                                  NativeAgentSkillError::busy, std::string(NativeAgentSkillRuntime::busyText));
         },
         [&] { (void)NativeAgentSkillRuntime(skills).listSkills("monitor.key-0001"); }},
        {"dictionary ledger", dictionaryLedger.parent_path(),
         [&] { AgentDictionaryStore(canonical, dictionaryLedger).persistUndefinedCandidate("one", "s"); },
         fs::path(dictionaryLedger.string() + std::string(AgentDictionaryLedgerFile::lockSuffix)),
         [&] {
             AgentDictionaryStore store(canonical, dictionaryLedger);
             EXPECT_THROW_MESSAGE(store.persistUndefinedCandidate("two", "s"), AgentDictionaryError::busy,
                                  "다른 프로세스가 사전 원장을 쓰고 있어 이번 변경은 저장하지 않았습니다. 잠시 후 "
                                  "다시 시도하세요.");
             EXPECT_EQ(store.ledger().candidates.size(), 1u);
         },
         [&] {
             AgentDictionaryStore store(canonical, dictionaryLedger);
             store.persistUndefinedCandidate("two", "s");
             EXPECT_EQ(store.ledger().candidates.size(), 2u);
         }},
        {"tool approval ledger", tools / NativeToolLifecycleStore::folderName,
         [&] { (void)NativeToolLifecycleStore(tools).persist(test::approvedRevision(), "first-token", true); },
         tools / NativeToolLifecycleStore::folderName / NativeToolLifecycleStore::lockFileName,
         [&] {
             EXPECT_THROW_MESSAGE(
                 (void)NativeToolLifecycleStore(tools).persist(test::approvedRevision(), "first-token", true),
                 NativeToolLifecycleStoreFileError::busy, std::string(NativeToolLifecycleStore::busyText));
         },
         [&] {
             EXPECT_EQ(NativeToolLifecycleStore(tools).persist(test::approvedRevision(), "first-token", true),
                       NativeToolLifecycleStore(tools).load().at(0));
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        row.prepare();
        const auto before = filesBelow(row.folder);
        {
            const test::LockHeldElsewhere holder(row.lock);
            ASSERT_TRUE(holder.held());
            row.expectBusy();
            EXPECT_EQ(filesBelow(row.folder), before);
        }
        // Once the holder is gone the step goes through.
        row.after();
    }
}

} // namespace
} // namespace tavrix::StoreLockBusyTests
