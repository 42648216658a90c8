// The new-file create model: text, target, one prepared proposal, one approval that commits it.
#include "app/support/GuiThreadCalls.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "app/workspace/StudioScopedFileCreateModel.hpp"
#include "support/TestSandbox.hpp"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTimer>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrix::StudioScopedFileCreateModelTests {
namespace {

namespace fs = std::filesystem;
using CreateModel = StudioScopedFileCreateModel;
using CreateModelStatus = NativeScopedFileCreateReceipt::Status;

QString createModelText(const char* message) { return QString::fromUtf8(message); }

// Turns the event loop until the model has no runtime call out.
bool settleCreateModel(const CreateModel& model) {
    if (!test::settleUntil([&] { return !(model.busy()); }, std::chrono::seconds(30))) return false;
    QCoreApplication::processEvents();
    return true;
}

NativeScopeDraft createModelScope() {
    NativeScopeDraft draft;
    draft.projectRoot = "project-1";
    draft.allow = {"d"};
    draft.fileAccess = NativeScopeFileAccess{};
    draft.fileAccess->writeSet = {"d/a.txt"};
    return draft;
}

class CreateModelTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        root = test::makeDirectory(sandbox.work() / "project");
        test::makeDirectory(root / "d");
    }
    std::shared_ptr<NativeScopedFileCreateRuntime>
    makeRuntime(NativeScopedFileCreateRuntime::CheckpointHook hook = {}) {
        return std::make_shared<NativeScopedFileCreateRuntime>(journal, std::move(hook));
    }
    void prepareFor(CreateModel& model, const fs::path& target, const QString& text) {
        model.select(target);
        model.setContent(text);
        model.prepare();
        ASSERT_TRUE(settleCreateModel(model));
    }

    fs::path root;
    fs::path journal = sandbox.dataRoot() / "native-scoped-file-create-journal";
};

// Approving the prepared digest commits once: the proposal is spent at once, the verified
// receipt comes with no message, and a second approval does nothing.
TEST_F(CreateModelTest, ApproveCommitsOnce) {
    CreateModel model(makeRuntime());
    QSignalSpy busy(&model, &CreateModel::busyChanged);
    model.select(root / "d" / "a.txt");
    model.setContent(QStringLiteral("hello\n"));
    model.prepare();
    EXPECT_TRUE(model.busy());
    ASSERT_TRUE(settleCreateModel(model));
    ASSERT_TRUE(model.proposal());
    EXPECT_EQ(model.proposal()->relativePath, "a.txt");
    EXPECT_EQ(model.proposal()->rootPath, (root / "d").string());
    EXPECT_EQ(model.proposal()->content, toBytes("hello\n"));

    model.approve(model.proposal()->digest);
    EXPECT_FALSE(model.proposal());
    EXPECT_TRUE(model.busy());
    ASSERT_TRUE(settleCreateModel(model));
    EXPECT_EQ(busy.count(), 4);
    ASSERT_TRUE(model.receipt());
    EXPECT_EQ(model.receipt()->status, CreateModelStatus::completedVerified);
    EXPECT_FALSE(model.errorMessage());
    EXPECT_EQ(test::readFile(root / "d" / "a.txt"), "hello\n");
    EXPECT_EQ(model.target(), root / "d" / "a.txt"); // kept for another try

    QSignalSpy changed(&model, &CreateModel::changed);
    model.approve(model.receipt()->proposalDigest);
    EXPECT_EQ(changed.count(), 0);
}

// Every assignment of the text, even the same text, drops proposal, receipt and message.
TEST_F(CreateModelTest, ContentAssignmentClearsTheOutcome) {
    CreateModel model(makeRuntime());
    prepareFor(model, root / "d" / "a.txt", QStringLiteral("hello"));
    ASSERT_TRUE(model.proposal());
    QSignalSpy proposal(&model, &CreateModel::proposalChanged);
    QSignalSpy content(&model, &CreateModel::contentChanged);
    model.setContent(QStringLiteral("hello"));
    EXPECT_FALSE(model.proposal());
    EXPECT_EQ(proposal.count(), 1);
    EXPECT_EQ(content.count(), 0);

    model.approve("x"); // nothing to approve
    EXPECT_FALSE(model.errorMessage());
    prepareFor(model, root / "d" / "a.txt", QStringLiteral("hello"));
    model.approve("x");
    ASSERT_TRUE(settleCreateModel(model));
    EXPECT_EQ(model.errorMessage(), createModelText(CreateModel::refusedMessage));
    model.setContent(QStringLiteral("hello"));
    EXPECT_FALSE(model.errorMessage());
    EXPECT_FALSE(model.receipt());
}

// A wrong digest is refused with no receipt; the proposal is gone as well.
TEST_F(CreateModelTest, WrongDigestIsRefused) {
    CreateModel model(makeRuntime());
    prepareFor(model, root / "d" / "a.txt", QStringLiteral("hello"));
    model.approve("x");
    EXPECT_FALSE(model.proposal());
    ASSERT_TRUE(settleCreateModel(model));
    EXPECT_EQ(model.errorMessage(), createModelText(CreateModel::refusedMessage));
    EXPECT_FALSE(model.receipt());
    EXPECT_FALSE(fs::exists(root / "d" / "a.txt"));
}

// An unknown outcome shows the receipt beside its message.
TEST_F(CreateModelTest, UnknownOutcomeKeepsReceiptAndMessage) {
    CreateModel model(makeRuntime([](NativeScopedFileCreateRuntime::Checkpoint) { throw std::runtime_error("stop"); }));
    prepareFor(model, root / "d" / "a.txt", QStringLiteral("hello"));
    model.approve(model.proposal()->digest);
    ASSERT_TRUE(settleCreateModel(model));
    ASSERT_TRUE(model.receipt());
    EXPECT_EQ(model.receipt()->status, CreateModelStatus::outcomeUnknown);
    EXPECT_EQ(model.receipt()->failure, NativeScopedFileCreateError::interrupted);
    EXPECT_EQ(model.errorMessage(), createModelText(CreateModel::outcomeUnknownMessage));
}

// A target that is still the empty file of an earlier create whose outcome is unknown is
// prepared with the message saying so; approving it writes the text into that file, verified.
TEST_F(CreateModelTest, EarlierUnknownOutcomeIsShownBesideTheProposal) {
    const fs::path target = root / "d" / "a.txt";
    {
        // The earlier create ends unknown after its file was made, leaving it empty.
        CreateModel earlier(makeRuntime([&](NativeScopedFileCreateRuntime::Checkpoint checkpoint) {
            if (checkpoint != NativeScopedFileCreateRuntime::Checkpoint::firstWrite) return;
            fs::resize_file(target, 0);
            // A kill before the first write leaves the file empty and unchanged since its note;
            // the note takes the change time the cut made, as if the file had never been written.
            struct stat st {};
            ASSERT_EQ(::stat(target.c_str(), &st), 0);
            for (const auto& entry : fs::directory_iterator(journal)) {
                if (!entry.is_regular_file()) continue;
                auto note = nlohmann::json::parse(test::readFile(entry.path()), nullptr, false);
                if (note.is_discarded() || !note.is_object() || !note.contains("changedSeconds")) continue;
                note["changedSeconds"] = static_cast<std::int64_t>(st.st_ctim.tv_sec);
                note["changedNanoseconds"] = static_cast<std::int64_t>(st.st_ctim.tv_nsec);
                test::writeFile(entry.path(), note.dump());
            }
            throw std::runtime_error("stop");
        }));
        prepareFor(earlier, target, QStringLiteral("first"));
        ASSERT_TRUE(earlier.proposal());
        EXPECT_FALSE(earlier.errorMessage());
        earlier.approve(earlier.proposal()->digest);
        ASSERT_TRUE(settleCreateModel(earlier));
        ASSERT_TRUE(earlier.receipt());
        ASSERT_EQ(earlier.receipt()->status, CreateModelStatus::outcomeUnknown);
        ASSERT_EQ(fs::file_size(target), 0u);
    }
    CreateModel model(makeRuntime());
    QSignalSpy messages(&model, &CreateModel::errorMessageChanged);
    prepareFor(model, target, QStringLiteral("again"));
    ASSERT_TRUE(model.proposal());
    EXPECT_TRUE(model.proposal()->earlierOutcomeUnknown);
    EXPECT_EQ(model.errorMessage(), createModelText(CreateModel::earlierOutcomeUnknownMessage));
    EXPECT_EQ(messages.count(), 1);
    model.approve(model.proposal()->digest);
    ASSERT_TRUE(settleCreateModel(model));
    ASSERT_TRUE(model.receipt());
    EXPECT_EQ(model.receipt()->status, CreateModelStatus::completedVerified);
    EXPECT_FALSE(model.errorMessage());
    EXPECT_EQ(messages.count(), 2);
    EXPECT_EQ(test::readFile(target), "again");
}

// Preparation: no target shows nothing; a target outside the task's root shows the message at once
// without a runtime call; a refused proposal shows it after the call; under the task root the
// proposal carries the task scope.
TEST_F(CreateModelTest, PrepareChecksTargetAndTaskRoot) {
    CreateModel model(makeRuntime());
    QSignalSpy busy(&model, &CreateModel::busyChanged);
    model.prepare();
    EXPECT_FALSE(model.errorMessage());

    model.setTaskSelection(StudioFileTaskSelection{createModelScope(), root});
    model.select(sandbox.work() / "elsewhere" / "a.txt");
    model.prepare();
    EXPECT_EQ(busy.count(), 0);
    EXPECT_EQ(model.errorMessage(), createModelText(CreateModel::prepareFailedMessage));

    model.select(root / "d" / "b.txt"); // not in the write set
    EXPECT_FALSE(model.errorMessage());
    model.prepare();
    ASSERT_TRUE(settleCreateModel(model));
    EXPECT_EQ(model.errorMessage(), createModelText(CreateModel::prepareFailedMessage));

    prepareFor(model, root / "d" / "a.txt", QStringLiteral("hello"));
    ASSERT_TRUE(model.proposal());
    EXPECT_EQ(model.proposal()->relativePath, "d/a.txt");
    EXPECT_EQ(model.proposal()->taskScope, createModelScope());
}

// Cancel forgets target and outcome, keeps the text, and drops a late prepare; so does a text change.
TEST_F(CreateModelTest, CancelKeepsTextAndDropsLatePrepare) {
    CreateModel model(makeRuntime());
    prepareFor(model, root / "d" / "a.txt", QStringLiteral("hello"));
    model.cancel();
    EXPECT_EQ(model.content(), QStringLiteral("hello"));
    EXPECT_FALSE(model.target());
    EXPECT_FALSE(model.proposal());

    model.select(root / "d" / "a.txt");
    model.prepare();
    model.cancel();
    ASSERT_TRUE(settleCreateModel(model));
    EXPECT_FALSE(model.proposal());
    EXPECT_FALSE(model.errorMessage());

    model.select(root / "d" / "a.txt");
    model.prepare();
    model.setContent(QStringLiteral("other"));
    ASSERT_TRUE(settleCreateModel(model));
    EXPECT_FALSE(model.proposal());
}

// While another process holds the journal lock the commit waits on a worker: the GUI thread makes
// no system call for it (the approval and the turning loop meanwhile); a cancel meanwhile still
// lets the receipt show.
TEST_F(CreateModelTest, HeldJournalLockNeverBlocksTheEventLoop) {
    test::makeDirectory(journal);
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromChild, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int folder = ::open(journal.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0 || ::flock(folder, LOCK_EX) != 0) ::_exit(2);
        char byte = 'L';
        if (::write(fromChild[1], &byte, 1) != 1) ::_exit(3);
        (void)::read(toChild[0], &byte, 1);
        ::_exit(0);
    }
    char locked = 0;
    ASSERT_EQ(::read(fromChild[0], &locked, 1), 1);

    CreateModel model(makeRuntime());
    prepareFor(model, root / "d" / "a.txt", QStringLiteral("hello"));
    const long calls = test::systemCallsDuring([&] {
        model.approve(model.proposal()->digest);
        EXPECT_TRUE(model.busy());
        test::turnEventLoop();
    });
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(model.busy());
    model.cancel();

    char release = 'R';
    ASSERT_EQ(::write(toChild[1], &release, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
        ::close(fd);

    ASSERT_TRUE(settleCreateModel(model));
    ASSERT_TRUE(model.receipt());
    EXPECT_EQ(model.receipt()->status, CreateModelStatus::completedVerified);
    EXPECT_FALSE(model.target());
}

} // namespace
} // namespace tavrix::StudioScopedFileCreateModelTests
