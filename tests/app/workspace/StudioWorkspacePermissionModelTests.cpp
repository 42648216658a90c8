// The folder inspection model of the workspace permission sheet, over a real inspection
// authority in the sandbox's data root.
#include "app/support/GuiThreadCalls.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "app/workspace/StudioWorkspacePermissionModel.hpp"
#include "support/TestSandbox.hpp"

#include <QCoreApplication>
#include <QSignalSpy>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <stdexcept>
#include <sys/file.h>
#include <tuple>
#include <unistd.h>

namespace tavrix::StudioWorkspacePermissionModelTests {
namespace {

namespace fs = std::filesystem;
using PermissionModel = StudioWorkspacePermissionModel;
using AuthorityError = NativeWorkspaceInspectionAuthorityError;

QString permissionText(const char* message) { return QString::fromUtf8(message); }

// Turns the event loop until the model has no authority call out.
bool settlePermissionModel(const PermissionModel& model) {
    if (!test::settleUntil([&] { return !(model.busy()); }, std::chrono::seconds(30))) return false;
    QCoreApplication::processEvents();
    return true;
}

// A folder of 3 files and 2 sub-folders.
fs::path permissionFolder(const fs::path& at) {
    test::writeFile(at / "a.txt", "a");
    test::writeFile(at / "b.txt", "b");
    test::writeFile(at / "c.txt", "c");
    test::makeDirectory(at / "d1");
    test::makeDirectory(at / "d2");
    return at;
}

class PermissionModelTest : public test::SandboxTest {
  protected:
    void SetUp() override { folder = permissionFolder(sandbox.work() / "project"); }

    void run(PermissionModel& target, void (PermissionModel::*operation)()) {
        (target.*operation)();
        ASSERT_TRUE(settlePermissionModel(target));
    }
    void selectFolder(PermissionModel& target, const fs::path& at) {
        target.select(at);
        ASSERT_TRUE(settlePermissionModel(target));
        ASSERT_TRUE(target.scope());
    }
    // Selects the folder and inspects it without a grant: the request is held.
    void holdRequest(PermissionModel& target) {
        selectFolder(target, folder);
        run(target, &PermissionModel::inspect);
        ASSERT_TRUE(target.awaitingPermission());
    }

    fs::path folder;
    PermissionModel model;
};

// Identifiers: the fixed prefix and a lower-case UUID, inside the authority's identifier pattern.
TEST(StudioWorkspacePermissionModelIDs, PrefixedLowerCaseUUIDs) {
    const std::regex authority("^[A-Za-z0-9][A-Za-z0-9._:-]{2,127}$");
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    for (const auto& [made, prefix, length] :
         {std::tuple{PermissionModel::newInspectionRequestID(), std::string("workspace-inspection-"), 57u},
          std::tuple{PermissionModel::newRevokeRequestID(), std::string("workspace-revoke-"), 53u}}) {
        SCOPED_TRACE(made);
        EXPECT_EQ(made.size(), length);
        EXPECT_EQ(made.rfind(prefix, 0), 0u);
        EXPECT_TRUE(std::regex_match(made.substr(prefix.size()), uuid));
        EXPECT_TRUE(std::regex_match(made, authority));
    }
    EXPECT_NE(PermissionModel::newInspectionRequestID(), PermissionModel::newInspectionRequestID());
}

// Each authority error case has its own fixed description; anything else a generic one.
TEST(StudioWorkspacePermissionModelIDs, FixedErrorDescriptions) {
    std::set<QString> seen;
    for (const auto error :
         {AuthorityError::invalidWorkspace, AuthorityError::invalidIdentifier, AuthorityError::confirmationRequired,
          AuthorityError::staleScope, AuthorityError::unsafeFilesystem, AuthorityError::durabilityFailure,
          AuthorityError::storedRecordInvalid}) {
        const auto description = PermissionModel::errorDescription(error);
        EXPECT_FALSE(description.isEmpty());
        EXPECT_EQ(PermissionModel::errorDescription(std::make_exception_ptr(Error<AuthorityError>(error))),
                  description);
        seen.insert(description);
    }
    EXPECT_EQ(seen.size(), 7u);
    EXPECT_FALSE(PermissionModel::errorDescription(std::make_exception_ptr(std::runtime_error("x"))).isEmpty());
}

// Held for permission, granted, resumed under the very same identifiers, then replayed.
TEST_F(PermissionModelTest, HeldGrantedAndResumedUnderOneRequest) {
    EXPECT_EQ(model.message(), permissionText(PermissionModel::initialMessage));
    selectFolder(model, folder);
    EXPECT_EQ(model.message(), permissionText(PermissionModel::selectedMessage));
    EXPECT_EQ(model.scope()->workspacePath, fs::canonical(folder).string());
    EXPECT_FALSE(model.pendingRequestID());

    QSignalSpy busy(&model, &PermissionModel::busyChanged);
    model.inspect();
    EXPECT_TRUE(model.busy()); // the authority call is on a worker
    ASSERT_TRUE(settlePermissionModel(model));
    EXPECT_EQ(busy.count(), 2);
    EXPECT_TRUE(model.awaitingPermission());
    EXPECT_EQ(model.message(), permissionText(PermissionModel::heldMessage));
    ASSERT_TRUE(model.receipt());
    const auto requestID = model.receipt()->requestID;
    EXPECT_EQ(requestID.size(), 57u);
    EXPECT_EQ(model.receipt()->correlationID, requestID); // none was stored: the request's own
    EXPECT_EQ(model.pendingRequestID(), requestID);
    ASSERT_EQ(model.pendingRequests().size(), 1u);
    EXPECT_EQ(model.pendingRequests().front().requestID, requestID);

    run(model, &PermissionModel::approveAndResume);
    ASSERT_TRUE(model.receipt());
    EXPECT_EQ(model.receipt()->status, "completed_verified");
    EXPECT_EQ(model.receipt()->requestID, requestID);
    EXPECT_EQ(model.receipt()->correlationID, requestID);
    EXPECT_FALSE(model.awaitingPermission());
    EXPECT_FALSE(model.errorMessage());
    EXPECT_TRUE(model.message().endsWith(QString::fromUtf8("파일 3개 · 폴더 2개")));
    EXPECT_EQ(model.message(), QString::fromUtf8("점검 결과를 저장했습니다. 파일 3개 · 폴더 2개"));
    EXPECT_TRUE(model.pendingRequests().empty());

    // Inspecting again repeats the identifier and gets the recorded outcome back.
    test::writeFile(folder / "d.txt", "d");
    const auto first = *model.receipt();
    run(model, &PermissionModel::inspect);
    EXPECT_EQ(model.receipt()->requestID, requestID);
    EXPECT_EQ(model.receipt()->receiptID, first.receiptID);
    EXPECT_EQ(model.receipt()->fileCount, 3);

    // Choosing the folder again starts a new request, which the grant now covers.
    selectFolder(model, folder);
    run(model, &PermissionModel::inspect);
    EXPECT_NE(model.receipt()->requestID, requestID);
    EXPECT_EQ(model.message(), QString::fromUtf8("점검 결과를 저장했습니다. 파일 4개 · 폴더 2개"));
}

// Revoking keeps the folder, drops the receipt and identifiers; the next inspection is held.
TEST_F(PermissionModelTest, RevokeKeepsFolderAndHoldsNextInspection) {
    ASSERT_NO_FATAL_FAILURE(holdRequest(model));
    run(model, &PermissionModel::approveAndResume);
    ASSERT_EQ(model.receipt()->status, "completed_verified");
    const auto before = model.receipt()->requestID;

    run(model, &PermissionModel::revoke);
    EXPECT_EQ(model.message(), permissionText(PermissionModel::revokedMessage));
    EXPECT_TRUE(model.scope());
    EXPECT_FALSE(model.receipt());
    EXPECT_FALSE(model.pendingRequestID());
    EXPECT_FALSE(model.pendingCorrelationID());
    EXPECT_FALSE(model.errorMessage());

    run(model, &PermissionModel::inspect);
    EXPECT_TRUE(model.awaitingPermission());
    EXPECT_NE(model.receipt()->requestID, before);
}

// Without a folder, inspect, approve-and-resume and revoke change nothing, not even the message.
TEST_F(PermissionModelTest, NothingWithoutFolder) {
    QSignalSpy changed(&model, &PermissionModel::changed);
    for (const auto operation :
         {&PermissionModel::inspect, &PermissionModel::approveAndResume, &PermissionModel::revoke}) {
        (model.*operation)();
        EXPECT_FALSE(model.busy());
    }
    ASSERT_TRUE(settlePermissionModel(model));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(model.message(), permissionText(PermissionModel::initialMessage));
    EXPECT_TRUE(model.pendingRequests().empty());
    // A folder shown but no held request: approve-and-resume grants nothing.
    selectFolder(model, folder);
    run(model, &PermissionModel::approveAndResume);
    EXPECT_FALSE(model.runtime()->status(*model.scope()).active);
    EXPECT_EQ(model.message(), permissionText(PermissionModel::selectedMessage));
}

// While one call is out every other operation is ignored.
TEST_F(PermissionModelTest, OperationsWhileBusyChangeNothing) {
    selectFolder(model, folder);
    const auto other = permissionFolder(sandbox.work() / "other");
    model.inspect();
    ASSERT_TRUE(model.busy());
    const auto requestID = model.pendingRequestID();
    model.select(other);
    model.revoke();
    model.inspect();
    model.refreshPending();
    EXPECT_EQ(model.pendingRequestID(), requestID);
    ASSERT_TRUE(settlePermissionModel(model));
    EXPECT_EQ(model.scope()->workspacePath, fs::canonical(folder).string());
    EXPECT_TRUE(model.awaitingPermission());
    EXPECT_EQ(model.receipt()->requestID, requestID);
    EXPECT_EQ(model.pendingRequests().size(), 1u);
}

// A pending request comes back under its own identifiers; the grant's absence is shown.
TEST_F(PermissionModelTest, RestoreHeldRequest) {
    ASSERT_NO_FATAL_FAILURE(holdRequest(model));
    const auto request = model.pendingRequests().front();

    PermissionModel later;
    run(later, &PermissionModel::refreshPending);
    ASSERT_EQ(later.pendingRequests(), model.pendingRequests());
    later.restore(request);
    ASSERT_TRUE(settlePermissionModel(later));
    EXPECT_EQ(later.scope(), model.scope());
    EXPECT_EQ(later.pendingRequestID(), request.requestID);
    EXPECT_EQ(later.pendingCorrelationID(), request.correlationID);
    EXPECT_TRUE(later.awaitingPermission());
    EXPECT_EQ(later.message(), permissionText(PermissionModel::restoredMessage));
    EXPECT_FALSE(later.errorMessage());

    run(later, &PermissionModel::approveAndResume);
    EXPECT_EQ(later.receipt()->requestID, request.requestID);
    EXPECT_EQ(later.receipt()->status, "completed_verified");
}

// A folder replaced at the same path: stale scope, the section cleared with the error shown.
TEST_F(PermissionModelTest, RestoreReplacedFolderClears) {
    ASSERT_NO_FATAL_FAILURE(holdRequest(model));
    const auto request = model.pendingRequests().front();
    fs::rename(folder, sandbox.work() / "moved");
    permissionFolder(folder);

    run(model, &PermissionModel::refreshPending);
    model.restore(request);
    ASSERT_TRUE(settlePermissionModel(model));
    EXPECT_FALSE(model.scope());
    EXPECT_FALSE(model.pendingRequestID());
    EXPECT_FALSE(model.pendingCorrelationID());
    EXPECT_FALSE(model.receipt());
    EXPECT_FALSE(model.awaitingPermission());
    EXPECT_EQ(model.message(), permissionText(PermissionModel::clearedMessage));
    EXPECT_EQ(model.errorMessage(), PermissionModel::errorDescription(AuthorityError::staleScope));
}

// A failing listing keeps the list it had and shows the error; a failed select stays cleared.
TEST_F(PermissionModelTest, FailuresKeepWhatTheySay) {
    const auto root = sandbox.work() / "authority";
    PermissionModel own(std::make_shared<NativeWorkspaceInspectionAuthorityRuntime>(root));
    ASSERT_NO_FATAL_FAILURE(holdRequest(own));
    const auto list = own.pendingRequests();
    ASSERT_EQ(list.size(), 1u);

    test::writeFile(root / "native-workspace-inspection-authority.json", "{not json");
    run(own, &PermissionModel::refreshPending);
    EXPECT_EQ(own.pendingRequests(), list);
    ASSERT_TRUE(own.errorMessage());
    EXPECT_TRUE(own.awaitingPermission());

    // approve-and-resume fails at the grant: only the error changes.
    const auto message = own.message();
    run(own, &PermissionModel::approveAndResume);
    EXPECT_TRUE(own.awaitingPermission());
    EXPECT_EQ(own.message(), message);
    EXPECT_TRUE(own.errorMessage());

    own.select(sandbox.work() / "missing");
    ASSERT_TRUE(settlePermissionModel(own));
    EXPECT_FALSE(own.scope());
    EXPECT_EQ(own.message(), permissionText(PermissionModel::clearedMessage));
    EXPECT_EQ(own.errorMessage(), PermissionModel::errorDescription(AuthorityError::invalidWorkspace));
}

// The authority waits on its store lock away from the GUI thread: while another holder has the
// lock, the GUI thread makes no system call from the request on and its event loop keeps turning;
// the inspection lands once the lock is released.
TEST_F(PermissionModelTest, LockedStoreKeepsEventLoopTurning) {
    const auto root = sandbox.work() / "locked-authority";
    PermissionModel own(std::make_shared<NativeWorkspaceInspectionAuthorityRuntime>(root));
    selectFolder(own, folder);
    run(own, &PermissionModel::refreshPending); // the root folder exists from here on
    const int held = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    const long calls = test::systemCallsDuring([&] {
        own.inspect();
        EXPECT_TRUE(own.busy());
        test::turnEventLoop();
    });
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(own.busy());
    EXPECT_FALSE(own.receipt());

    ::flock(held, LOCK_UN);
    ::close(held);
    ASSERT_TRUE(settlePermissionModel(own));
    ASSERT_TRUE(own.receipt());
    EXPECT_TRUE(own.awaitingPermission());
}

} // namespace
} // namespace tavrix::StudioWorkspacePermissionModelTests
