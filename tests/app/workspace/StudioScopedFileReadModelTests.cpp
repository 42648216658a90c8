// The selected-file read model: one chosen file, an optional local-model proposal, one approved read.
#include "app/support/StudioStoreSettle.hpp"
#include "app/workspace/StudioScopedFileReadModel.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMContractStore.hpp"
#include "support/TestSandbox.hpp"

#include <QCoreApplication>
#include <QSignalSpy>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>

namespace tavrix::StudioScopedFileReadModelTests {
namespace {

namespace fs = std::filesystem;
using ReadModel = StudioScopedFileReadModel;

QString readModelText(const char* message) { return QString::fromUtf8(message); }

// Turns the event loop until the model has no runtime call (and, unless told otherwise, no
// proposal request) out.
bool settleReadModel(const ReadModel& model, bool includingRequest = true) {
    if (!test::settleUntil([&] { return !(model.busy() || (includingRequest && model.requestingProposal())); },
                           std::chrono::seconds(30)))
        return false;
    QCoreApplication::processEvents();
    return true;
}

NativeScopeDraft readModelScope() {
    NativeScopeDraft draft;
    draft.projectRoot = "project-1";
    draft.allow = {"docs"};
    draft.fileAccess = NativeScopeFileAccess{};
    draft.fileAccess->readSet = {"docs/a.txt"};
    return draft;
}

NativeStudioToolCall readCall(const std::string& id, const std::string& path = "a.txt") {
    return NativeStudioToolCall{id, ReadModel::toolName, "{\"relative_path\":\"" + path + "\"}"};
}

class ReadModelTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        root = test::makeDirectory(sandbox.work() / "project");
        test::writeFile(root / "a.txt", "alpha");
        test::writeFile(root / "docs" / "a.txt", "docs alpha");
    }

    // Selects and waits for the scope.
    void selectFile(const fs::path& file) {
        model.select(file);
        ASSERT_TRUE(settleReadModel(model, false));
    }
    // Requests a proposal answered at once with `calls`; returns what the exchange was given.
    std::pair<std::vector<NativeStudioToolMessage>, std::vector<NativeStudioToolDefinition>>
    requestWith(std::vector<NativeStudioToolCall> calls) {
        std::pair<std::vector<NativeStudioToolMessage>, std::vector<NativeStudioToolDefinition>> seen;
        model.requestProposal([&seen, calls](const auto& messages, const auto& tools) {
            seen = {messages, tools};
            return calls;
        });
        EXPECT_TRUE(settleReadModel(model));
        return seen;
    }

    fs::path root;
    ReadModel model;
};

// A chosen file is named by its path strictly below the task folder, never "/" itself.
TEST(StudioFileTaskSelectionTest, RelativePathOfChosenFile) {
    const auto below = [](const char* root, const char* file) {
        return StudioFileTaskSelection{readModelScope(), root}.relativePath(file);
    };
    EXPECT_EQ(below("/w/p", "/w/p/a.txt"), "a.txt");
    EXPECT_EQ(below("/w/p", "/w/p/d/a.txt"), "d/a.txt");
    EXPECT_EQ(below("/w/p/", "/w/p/a.txt"), "a.txt");
    for (const auto& [label, root, file] :
         {std::tuple{"sibling prefix", "/w/p", "/w/pq/a.txt"}, std::tuple{"the folder itself", "/w/p", "/w/p"},
          std::tuple{"the folder with a slash", "/w/p", "/w/p/"}, std::tuple{"root folder", "/", "/a.txt"},
          std::tuple{"relative root", "w/p", "w/p/a.txt"}, std::tuple{"relative file", "/w/p", "a.txt"}}) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE((void)below(root, file), NativeScopedFileReadError::invalidScope);
    }
}

// Without a task a file is read relative to its own folder; one approval reads it once.
TEST_F(ReadModelTest, SelectThenApproveReadsOnce) {
    QSignalSpy busy(&model, &ReadModel::busyChanged);
    model.select(root / "a.txt");
    EXPECT_TRUE(model.busy()); // the prepare is on a worker
    ASSERT_TRUE(settleReadModel(model));
    EXPECT_EQ(busy.count(), 2);
    ASSERT_TRUE(model.scope());
    EXPECT_EQ(model.scope()->rootPath(), root.string());
    EXPECT_EQ(model.scope()->selectedFiles().front().relativePath, "a.txt");
    EXPECT_FALSE(model.scope()->taskScope());
    EXPECT_EQ(model.approvalDigest(), model.scope()->scopeDigest());

    model.approve(model.scope()->scopeDigest()); // a text the approval itself spends
    EXPECT_FALSE(model.scope());                 // spent at once
    ASSERT_TRUE(settleReadModel(model));
    ASSERT_TRUE(model.result());
    EXPECT_EQ(toString(model.result()->content), "alpha");
    EXPECT_EQ(model.result()->contentSHA256, sha256Hex(std::string("alpha")));
    EXPECT_FALSE(model.errorMessage());
    EXPECT_FALSE(model.toolResult());

    QSignalSpy changed(&model, &ReadModel::changed);
    model.approve(model.result()->contentSHA256);
    EXPECT_EQ(changed.count(), 0);
}

// With a task folder, a file elsewhere (or a task folder "/") gets the preparation message at
// once, without a runtime call; a file inside is prepared under the task scope.
TEST_F(ReadModelTest, TaskSelectionBoundsTheChosenFile) {
    const fs::path other = test::makeDirectory(sandbox.work() / "other");
    test::writeFile(other / "a.txt", "x");
    for (const auto& [label, folder, file] :
         {std::tuple{"outside", root, other / "a.txt"}, std::tuple{"root folder", fs::path("/"), root / "a.txt"}}) {
        SCOPED_TRACE(label);
        model.setTaskSelection(StudioFileTaskSelection{readModelScope(), folder});
        QSignalSpy busy(&model, &ReadModel::busyChanged);
        model.select(file);
        EXPECT_EQ(busy.count(), 0);
        EXPECT_EQ(model.errorMessage(), readModelText(ReadModel::prepareFailedMessage));
        EXPECT_FALSE(model.scope());
    }
    model.setTaskSelection(StudioFileTaskSelection{readModelScope(), root});
    selectFile(root / "docs" / "a.txt");
    ASSERT_TRUE(model.scope());
    EXPECT_EQ(model.scope()->taskScope(), readModelScope());
    selectFile(root / "a.txt"); // not in the read set
    EXPECT_EQ(model.errorMessage(), readModelText(ReadModel::prepareFailedMessage));
    EXPECT_FALSE(model.scope());
}

// The model is offered one tool whose schema admits only the chosen path; an accepted call binds
// the approval digest, so approving the bare scope digest fails and spends the scope.
TEST_F(ReadModelTest, AcceptedProposalBindsTheApprovalDigest) {
    selectFile(root / "a.txt");
    const std::string scopeDigest = model.scope()->scopeDigest();
    const auto [messages, tools] = requestWith({readCall("call-1")});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], (NativeStudioToolMessage{"user", ReadModel::proposalInstruction, std::nullopt, {}}));
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0].name, "tavrix_read_selected_file");
    EXPECT_EQ(tools[0].description, ReadModel::toolDescription);
    const auto schema = nlohmann::json::parse(tools[0].parametersJSON);
    EXPECT_EQ(schema, nlohmann::json::parse(R"({"type":"object","properties":{"relative_path":{"type":"string",
        "enum":["a.txt"]}},"required":["relative_path"],"additionalProperties":false})"));

    ASSERT_EQ(model.proposedCall(), readCall("call-1"));
    EXPECT_FALSE(model.errorMessage());
    const auto digest = model.approvalDigest();
    ASSERT_TRUE(digest);
    EXPECT_NE(*digest, scopeDigest);
    EXPECT_EQ(*digest, sha256Hex(PlatformJSON::compactSorted(nlohmann::json::array(
                           {scopeDigest, "call-1", "tavrix_read_selected_file", "{\"relative_path\":\"a.txt\"}"}))));

    model.approve(scopeDigest);
    ASSERT_TRUE(settleReadModel(model));
    EXPECT_EQ(model.errorMessage(), readModelText(ReadModel::readFailedMessage));
    EXPECT_FALSE(model.scope());
    EXPECT_FALSE(model.proposedCall());
    EXPECT_FALSE(model.result());
}

// An approved proposal reads once and builds the tool reply for the model.
TEST_F(ReadModelTest, ApprovedProposalBuildsToolReply) {
    selectFile(root / "a.txt");
    (void)requestWith({readCall("call-1")});
    model.approve(*model.approvalDigest());
    ASSERT_TRUE(settleReadModel(model));
    ASSERT_TRUE(model.result());
    const std::string sha = sha256Hex(std::string("alpha"));
    EXPECT_EQ(
        model.toolResult(),
        (NativeStudioToolMessage{
            "tool", "{\"content\":\"alpha\",\"relative_path\":\"a.txt\",\"sha256\":\"" + sha + "\"}", "call-1", {}}));
}

// Replies that are not exactly one acceptable call clear the scope with their own message and
// are never retried; a call id accepted once is refused ever after.
TEST_F(ReadModelTest, UnacceptableRepliesClearTheScope) {
    selectFile(root / "a.txt");
    (void)requestWith({readCall("call-1")});
    model.approve(*model.approvalDigest());
    ASSERT_TRUE(settleReadModel(model));

    struct Row {
        const char* label;
        std::vector<NativeStudioToolCall> calls;
        bool exchangeFails;
        const char* message;
    };
    const Row rows[] = {
        {"no call", {}, false, ReadModel::proposalFailedMessage},
        {"two calls", {readCall("call-2"), readCall("call-3")}, false, ReadModel::proposalFailedMessage},
        {"exchange failed", {}, true, ReadModel::proposalFailedMessage},
        {"another path", {readCall("call-4", "b.txt")}, false, ReadModel::proposalRefusedMessage},
        {"a seen id", {readCall("call-1")}, false, ReadModel::proposalRefusedMessage},
        {"another tool",
         {{"call-5", "tavrix_write_file", "{\"relative_path\":\"a.txt\"}"}},
         false,
         ReadModel::proposalRefusedMessage},
        {"bad id", {readCall("-x")}, false, ReadModel::proposalRefusedMessage},
        {"a second key",
         {{"call-6", ReadModel::toolName, "{\"relative_path\":\"a.txt\",\"x\":1}"}},
         false,
         ReadModel::proposalRefusedMessage},
        {"not JSON", {{"call-7", ReadModel::toolName, "relative_path"}}, false, ReadModel::proposalRefusedMessage},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        selectFile(root / "a.txt");
        int calls = 0;
        model.requestProposal([&calls, &row](const auto&, const auto&) {
            ++calls;
            if (row.exchangeFails) throw std::runtime_error("no server");
            return row.calls;
        });
        ASSERT_TRUE(settleReadModel(model));
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(model.errorMessage(), readModelText(row.message));
        EXPECT_FALSE(model.scope());
        EXPECT_FALSE(model.proposedCall());
        EXPECT_FALSE(model.requestingProposal());
    }
}

// A text whose tool reply would pass 32,768 bytes, or bytes that are not UTF-8, are refused after a
// proposal but read without one.
TEST_F(ReadModelTest, ToolReplyLimitsApplyOnlyToProposedReads) {
    test::writeFile(root / "big.txt", std::string(40'000, 'a'));
    test::writeFile(root / "binary.bin", std::string("\xff\xfe\x00", 3));
    int id = 10;
    for (const char* name : {"big.txt", "binary.bin"}) {
        SCOPED_TRACE(name);
        selectFile(root / name);
        (void)requestWith({readCall("call-" + std::to_string(++id), name)});
        ASSERT_TRUE(model.proposedCall());
        model.approve(*model.approvalDigest());
        ASSERT_TRUE(settleReadModel(model));
        EXPECT_EQ(model.errorMessage(), readModelText(ReadModel::readFailedMessage));
        EXPECT_FALSE(model.result());
        EXPECT_FALSE(model.toolResult());

        selectFile(root / name);
        model.approve(*model.approvalDigest());
        ASSERT_TRUE(settleReadModel(model));
        ASSERT_TRUE(model.result());
        EXPECT_EQ(model.result()->content.size(), fs::file_size(root / name));
        EXPECT_FALSE(model.errorMessage());
    }
}

// Cancelling while the model is asked drops its late reply silently; the flag clears when it lands,
// and no second request goes out meanwhile.
TEST_F(ReadModelTest, CancelDropsLateReplySilently) {
    selectFile(root / "a.txt");
    std::mutex lock;
    std::condition_variable wake;
    bool release = false;
    int calls = 0;
    const auto exchange = [&](const auto&, const auto&) {
        std::unique_lock<std::mutex> guard(lock);
        ++calls;
        wake.wait(guard, [&] { return release; });
        return std::vector<NativeStudioToolCall>{readCall("call-1")};
    };
    model.requestProposal(exchange);
    EXPECT_TRUE(model.requestingProposal());
    model.requestProposal(exchange); // ignored while one is out
    model.cancel();
    selectFile(root / "a.txt"); // a new selection of the same file
    ASSERT_TRUE(model.scope());
    QSignalSpy errors(&model, &ReadModel::errorMessageChanged);
    EXPECT_TRUE(model.requestingProposal());
    {
        const std::lock_guard<std::mutex> guard(lock);
        release = true;
    }
    wake.notify_all();
    ASSERT_TRUE(settleReadModel(model));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(model.requestingProposal());
    EXPECT_FALSE(model.proposedCall());
    EXPECT_EQ(errors.count(), 0);
    EXPECT_TRUE(model.scope()); // the new selection stands
}

// A cancel drops a late select or read: no scope, result or message appears.
TEST_F(ReadModelTest, CancelDropsLateSelectAndRead) {
    model.select(root / "a.txt");
    model.cancel();
    ASSERT_TRUE(settleReadModel(model));
    EXPECT_FALSE(model.scope());
    EXPECT_FALSE(model.errorMessage());

    selectFile(root / "a.txt");
    model.approve(*model.approvalDigest());
    model.select(root / "a.txt"); // ignored while the read is out
    model.cancel();
    ASSERT_TRUE(settleReadModel(model));
    EXPECT_FALSE(model.result());
    EXPECT_FALSE(model.scope());
    EXPECT_FALSE(model.errorMessage());
}

// A file changed between selection and approval is not read.
TEST_F(ReadModelTest, ChangedFileIsNotRead) {
    selectFile(root / "a.txt");
    test::setFileTimes(root / "a.txt", 1'700'000'000, 5);
    model.approve(*model.approvalDigest());
    ASSERT_TRUE(settleReadModel(model));
    EXPECT_EQ(model.errorMessage(), readModelText(ReadModel::readFailedMessage));
    EXPECT_FALSE(model.result());
}

} // namespace
} // namespace tavrix::StudioScopedFileReadModelTests

namespace tavrix::StudioScopedFileReadModelTests {
namespace {

// The local model exchange reads the saved contract first: with none in the data root it fails
// with the contract store's own case, and a proposal asked through it ends in the model's Korean
// failure message, the scope spent and nothing retried.
TEST_F(ReadModelTest, LocalExchangeWithoutContractFailsWithStoreCase) {
    const auto exchange = ReadModel::localModelExchange();
    EXPECT_THROW_CASE((void)exchange({}, {ReadModel::toolDefinition("a.txt")}),
                      NativeStudioLocalLLMContractError::missing);

    selectFile(root / "a.txt");
    model.requestProposal(exchange);
    ASSERT_TRUE(settleReadModel(model));
    EXPECT_EQ(model.errorMessage(), readModelText(ReadModel::proposalFailedMessage));
    EXPECT_FALSE(model.scope());
    EXPECT_FALSE(model.proposedCall());
}

} // namespace
} // namespace tavrix::StudioScopedFileReadModelTests
