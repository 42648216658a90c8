// The action agreement model: default folder, form, every action's store calls on the worker and
// the one Korean status line each leaves.
#include "app/agreement/StudioActionAgreementModel.hpp"
#include "app/kit/QuitBound.hpp"
#include "app/support/GuiThreadCalls.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "runtime/agreement/NativeActionAgreementStore.hpp"
#include "support/TestSandbox.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sys/file.h>
#include <unistd.h>

namespace tavrix::StudioActionAgreementModelTests {
namespace {

namespace fs = std::filesystem;
using Model = StudioActionAgreementModel;

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// Turns the event loop until the model has no store call out.
bool settleAgreements(const Model& model) {
    if (!test::settleUntil([&] { return !(model.busy()); }, std::chrono::seconds(30))) return false;
    QCoreApplication::processEvents();
    return true;
}

class AgreementModelTest : public test::SandboxTest {
  protected:
    fs::path folder() const { return sandbox.work() / "agreements"; }

    static void fillForm(Model& model, const QString& id = QStringLiteral("periodic-review")) {
        model.beginNewRequest();
        model.setActionID(id);
        model.setTitle(QStringLiteral("주기 점검"));
        model.setNeed(QStringLiteral("설정이 바뀌었는지 확인"));
        model.setGoal(QStringLiteral("변경 여부 보고"));
        model.setOwner(QStringLiteral("host.owner"));
        model.setResources(QStringLiteral("a\n\n  b  "));
        model.setAlternatives(QStringLiteral("수동 확인"));
        model.setRisks(QStringLiteral("없음"));
        model.setRollback(QStringLiteral("중단"));
        model.setSuccessCriteria(QStringLiteral("보고서"));
    }
    // A model with one created request, selected.
    void createOne(Model& model) {
        fillForm(model);
        model.create();
        ASSERT_TRUE(settleAgreements(model));
        ASSERT_TRUE(model.selectedSnapshot()) << model.feedbackMessage().toStdString();
    }
    nlohmann::json record(const std::string& id = "periodic-review") const {
        std::ifstream in(folder() / (id + ".json"));
        return nlohmann::json::parse(in);
    }
};

// Without a root the model uses <Application Support>/Tavrix/action-agreements and creates nothing.
TEST_F(AgreementModelTest, DefaultRootIsNotCreated) {
    Model model;
    EXPECT_EQ(model.root(), sandbox.dataRoot() / "action-agreements");
    EXPECT_EQ(Model::defaultRoot(), model.root());
    EXPECT_FALSE(fs::exists(model.root()));
    EXPECT_EQ(model.userID(), u("user.local"));
    EXPECT_EQ(model.allowedEffect(), u("local"));
    EXPECT_FALSE(model.isLoading());
}

// A new request resets every field to its default, selects nothing and writes nothing.
TEST_F(AgreementModelTest, BeginNewRequestResetsTheForm) {
    Model model(folder());
    createOne(model);
    model.setFeedbackNote(QStringLiteral("n"));
    model.beginNewRequest();
    EXPECT_FALSE(model.selectedSnapshot());
    EXPECT_EQ(model.userID(), u("user.local"));
    EXPECT_EQ(model.selectedActor(), u("user.local"));
    EXPECT_EQ(model.allowedEffect(), u("local"));
    for (const QString* field :
         {&model.actionID(), &model.title(), &model.need(), &model.goal(), &model.owner(), &model.resources(),
          &model.alternatives(), &model.constraints(), &model.risks(), &model.rollback(), &model.successCriteria(),
          &model.feedbackNote(), &model.feedbackSourceRef()})
        EXPECT_TRUE(field->isEmpty());
    EXPECT_EQ(model.feedbackMessage(), u("새 요청 초안을 작성합니다. 아직 원장에는 저장하지 않았습니다."));
    EXPECT_EQ(model.snapshots().size(), 1u);
}

// Loading an empty (even missing) folder: isLoading spans the read, then the empty-folder line.
TEST_F(AgreementModelTest, EmptyFolderLoads) {
    Model model(folder());
    QSignalSpy loading(&model, &Model::isLoadingChanged);
    model.load();
    EXPECT_TRUE(model.isLoading());
    ASSERT_TRUE(settleAgreements(model));
    EXPECT_FALSE(model.isLoading());
    EXPECT_EQ(loading.count(), 2);
    EXPECT_TRUE(model.snapshots().empty());
    EXPECT_EQ(model.feedbackMessage(),
              u("아직 협의 요청이 없습니다. 새 요청은 사용자가 명시적으로 저장할 때만 기록합니다."));
    EXPECT_FALSE(fs::exists(folder()));
}

// create records revision 1 and selects it; a list field loses empty lines and outer spaces.
TEST_F(AgreementModelTest, CreateRecordsRevisionOne) {
    Model model(folder());
    createOne(model);
    const auto& selected = *model.selectedSnapshot();
    EXPECT_EQ(model.feedbackMessage(),
              u("새 요청을 revision 1로 기록했습니다. owner 동의나 실행 권한은 만들지 않았습니다."));
    EXPECT_EQ(selected.proposalID, "periodic-review");
    EXPECT_EQ(selected.revision, 1);
    EXPECT_EQ(selected.spec.resources, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(model.snapshots().size(), 1u);
    EXPECT_EQ(model.selectedActor(), u("user.local"));
    EXPECT_EQ(model.resources(), u("a\nb"));
    // The same id again is refused with its own line and leaves the list alone.
    fillForm(model);
    model.saveRevision(); // nothing selected: a create
    ASSERT_TRUE(settleAgreements(model));
    EXPECT_EQ(model.feedbackMessage(), u("같은 Action ID의 요청이 이미 있습니다. 기존 요청을 선택하거나 다른 Action "
                                         "ID를 입력하세요."));
    EXPECT_FALSE(model.selectedSnapshot());
    EXPECT_EQ(model.title(), u("주기 점검"));
}

// The form's list fields split at every kind of line break and drop blank entries.
TEST_F(AgreementModelTest, ListFieldSplitsLines) {
    const std::vector<std::pair<QString, std::vector<std::string>>> rows = {
        {QStringLiteral("a\n\n  b  "), {"a", "b"}},
        {QStringLiteral("a\r\nb\rc"), {"a", "b", "c"}},
        {QString::fromUtf8("a\u2028b\u2029c\u0085d\x0b"
                           "e\x0c"
                           "f"),
         {"a", "b", "c", "d", "e", "f"}},
        {QStringLiteral("  \n\t\n"), {}},
        {QString(), {}},
    };
    for (const auto& [input, expected] : rows) {
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(Model::list(input), expected);
    }
}

// A decision with empty inputs records its fallback note and a generated source reference; a
// revision after it lapses the agreement and says so.
TEST_F(AgreementModelTest, DecisionFallbacksAndRevision) {
    Model model(folder());
    createOne(model);
    model.recordDecision(QStringLiteral("agree"));
    ASSERT_TRUE(settleAgreements(model));
    EXPECT_EQ(model.feedbackMessage(),
              u("현재 수정안에 대한 내 의사를 기록했습니다. 이 기록은 owner 동의나 grant가 아닙니다."));
    const auto stored = record()["decisions"]["user.local"];
    EXPECT_EQ(stored["note"], "현재 수정안에 동의합니다.");
    EXPECT_TRUE(std::regex_match(stored["source_ref"].get<std::string>(),
                                 std::regex(R"(^studio\.action-agreement\.decision\.[0-9a-f-]{36}$)")));
    ASSERT_EQ(model.selectedSnapshot()->decisions.size(), 1u);

    for (const auto& [decision, note] :
         {std::pair{"hold", "현재 수정안의 결정을 보류합니다."}, std::pair{"reject", "현재 수정안을 거절합니다."}}) {
        SCOPED_TRACE(decision);
        model.recordDecision(QString::fromLatin1(decision));
        ASSERT_TRUE(settleAgreements(model));
        EXPECT_EQ(record()["decisions"]["user.local"]["note"], note);
    }
    model.recordDecision(QStringLiteral("agree"));
    ASSERT_TRUE(settleAgreements(model));

    model.setTitle(QStringLiteral("주기 점검 v2"));
    model.saveRevision();
    ASSERT_TRUE(settleAgreements(model));
    EXPECT_EQ(model.feedbackMessage(),
              u("수정안을 revision 2로 저장했습니다. 이전 동의는 현재 수정안의 동의가 아닙니다."));
    EXPECT_EQ(model.selectedSnapshot()->revision, 2);
    EXPECT_EQ(model.selectedSnapshot()->spec.title, "주기 점검 v2");
    // The earlier agreement is not an agreement to revision 2.
    for (const auto& decision : model.selectedSnapshot()->decisions)
        EXPECT_NE(decision.revision, 2);
    // The decision value outside the vocabulary is refused with the word.
    model.recordDecision(QStringLiteral("maybe"));
    ASSERT_TRUE(settleAgreements(model));
    EXPECT_EQ(model.feedbackMessage(), u("입력값을 확인하세요. decision 항목이 비어 있거나 형식에 맞지 않습니다."));
}

// Comments need a note; comments and change requests report their own lines.
TEST_F(AgreementModelTest, FeedbackLines) {
    Model model(folder());
    createOne(model);
    model.addFeedback(QStringLiteral("comment"));
    ASSERT_TRUE(settleAgreements(model));
    EXPECT_EQ(model.feedbackMessage(), u("의견을(를) 비우지 말고 올바른 형식으로 입력하세요."));
    EXPECT_TRUE(model.selectedSnapshot()->feedback.empty());

    model.setFeedbackNote(QStringLiteral("범위를 줄여 주세요"));
    model.addFeedback(QStringLiteral("comment"));
    ASSERT_TRUE(settleAgreements(model));
    EXPECT_EQ(model.feedbackMessage(), u("의견을 기록했습니다."));
    ASSERT_EQ(model.selectedSnapshot()->feedback.size(), 1u);
    EXPECT_TRUE(model.feedbackNote().isEmpty());
    EXPECT_TRUE(QString::fromStdString(model.selectedSnapshot()->feedback[0].sourceRef)
                    .startsWith(QStringLiteral("studio.action-agreement.feedback.")));

    model.setFeedbackNote(QStringLiteral("다시 써 주세요"));
    model.setFeedbackSourceRef(QStringLiteral("  ticket-7  "));
    model.addFeedback(QStringLiteral("request_changes"));
    ASSERT_TRUE(settleAgreements(model));
    EXPECT_EQ(model.feedbackMessage(), u("수정 요청을 기록했습니다."));
    EXPECT_EQ(model.selectedSnapshot()->feedback.back().sourceRef, "ticket-7");
    model.recordDecision(QStringLiteral("agree"));
    ASSERT_TRUE(settleAgreements(model));
    EXPECT_EQ(model.feedbackMessage(), u("수정 요청이 기록되어 있습니다. 내용을 반영한 수정안을 먼저 저장한 뒤 의사를 "
                                         "남겨 주세요."));
}

// An acting user who is not a participant is replaced by the first user id.
TEST_F(AgreementModelTest, UnknownActorFallsBackToFirstUser) {
    Model model(folder());
    createOne(model);
    model.setSelectedActor(QStringLiteral("host.owner"));
    model.setFeedbackNote(QStringLiteral("메모"));
    model.addFeedback(QStringLiteral("comment"));
    ASSERT_TRUE(settleAgreements(model));
    ASSERT_EQ(model.selectedSnapshot()->feedback.size(), 1u);
    EXPECT_EQ(model.selectedSnapshot()->feedback[0].actor, "user.local");
}

// With nothing selected, comment, decision and copy only ask for a selection.
TEST_F(AgreementModelTest, NothingSelected) {
    Model model(folder());
    model.addFeedback(QStringLiteral("comment"));
    EXPECT_EQ(model.feedbackMessage(), u("먼저 저장된 협의 요청을 선택하세요."));
    model.setFeedbackNote({});
    model.copyReviewMaterial();
    EXPECT_EQ(model.feedbackMessage(), u("복사할 협의 요청을 선택하세요."));
    model.recordDecision(QStringLiteral("agree"));
    EXPECT_EQ(model.feedbackMessage(), u("먼저 저장된 협의 요청을 선택하세요."));
    EXPECT_FALSE(model.busy());
    EXPECT_FALSE(fs::exists(folder()));
}

// Copying replaces the clipboard with the selected request's Markdown.
TEST_F(AgreementModelTest, CopiesMarkdown) {
    Model model(folder());
    createOne(model);
    QGuiApplication::clipboard()->setText(QStringLiteral("old"));
    model.copyReviewMaterial();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(model.selectedSnapshot()->markdown));
    EXPECT_FALSE(model.selectedSnapshot()->markdown.empty());
    EXPECT_EQ(model.feedbackMessage(), u("검토용 Markdown을 클립보드에 복사했습니다."));
}

// load keeps the selection by id (emptying the note inputs) and drops it when the record is gone,
// keeping the form's text.
TEST_F(AgreementModelTest, LoadKeepsOrDropsTheSelection) {
    Model model(folder());
    createOne(model);
    model.setFeedbackNote(QStringLiteral("note"));
    model.setFeedbackSourceRef(QStringLiteral("ref"));
    model.load();
    ASSERT_TRUE(settleAgreements(model));
    ASSERT_TRUE(model.selectedSnapshot());
    EXPECT_TRUE(model.feedbackNote().isEmpty());
    EXPECT_TRUE(model.feedbackSourceRef().isEmpty());
    EXPECT_EQ(model.feedbackMessage(), u("협의 원장을 다시 읽었습니다."));

    fs::remove(folder() / "periodic-review.json");
    model.load();
    ASSERT_TRUE(settleAgreements(model));
    EXPECT_FALSE(model.selectedSnapshot());
    EXPECT_EQ(model.title(), u("주기 점검"));
}

// A change by another writer is never overwritten: the stale edit is refused and nothing changes.
TEST_F(AgreementModelTest, StaleSelectionIsRefused) {
    Model first(folder());
    createOne(first);
    Model second(folder());
    second.load();
    ASSERT_TRUE(settleAgreements(second));
    second.select(second.snapshots().front());
    second.setFeedbackNote(QStringLiteral("먼저"));
    second.addFeedback(QStringLiteral("comment"));
    ASSERT_TRUE(settleAgreements(second));

    first.setFeedbackNote(QStringLiteral("나중"));
    first.addFeedback(QStringLiteral("comment"));
    ASSERT_TRUE(settleAgreements(first));
    EXPECT_EQ(first.feedbackMessage(), u("다른 작성자가 원장을 바꿨습니다. 자동으로 덮어쓰지 않았습니다. 다시 읽은 뒤 "
                                         "내용을 확인하세요."));
    EXPECT_EQ(first.feedbackNote(), u("나중"));
    EXPECT_EQ(record()["feedback"].size(), 1u);
}

// While another process holds the folder's lock the read waits on the worker: the GUI thread
// makes no system call for it (the load and the loop turning until the answer); the read then
// gives up with the lock line.
TEST_F(AgreementModelTest, HeldLockNeverBlocksTheGuiThread) {
    Model model(folder());
    createOne(model);
    const int fd = ::open((folder() / ".action-agreement.lock").c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    bool settled = false;
    const long calls = test::systemCallsDuring([&] {
        model.load();
        settled = settleAgreements(model);
    });
    ASSERT_TRUE(settled);
    ::close(fd);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(model.feedbackMessage(), u("다른 작성자가 협의 원장을 저장하고 있습니다. 잠시 후 다시 읽어 주세요."));
    EXPECT_FALSE(model.isLoading());
    EXPECT_EQ(model.snapshots().size(), 1u);
}

// A record that fails validation is reported, whatever rule it broke, and left as it was.
TEST_F(AgreementModelTest, CorruptRecordIsReported) {
    Model model(folder());
    createOne(model);
    const auto path = folder() / "periodic-review.json";
    std::string bytes;
    {
        std::ifstream in(path);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto at = bytes.find("주기 점검");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, std::string("주기 점검").size(), "주기 점겅");
    {
        std::ofstream out(path, std::ios::trunc);
        out << bytes;
    }
    model.load();
    ASSERT_TRUE(settleAgreements(model));
    EXPECT_EQ(model.feedbackMessage(), u("협의 원장 검증에 실패했습니다. 원본을 바꾸지 않았습니다."));
    std::ifstream again(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), bytes);
}

// The store's errors and refusal words become the model's lines.
TEST_F(AgreementModelTest, ErrorLines) {
    using E = NativeActionAgreementError;
    const auto line = [](E code, std::string word = {}) {
        return Model::message(std::make_exception_ptr(Error<E>(code, std::move(word))));
    };
    EXPECT_EQ(line(E::staleSnapshot),
              u("다른 작성자가 원장을 바꿨습니다. 자동으로 덮어쓰지 않았습니다. 다시 읽은 뒤 내용을 "
                "확인하세요."));
    EXPECT_EQ(line(E::lockTimeout), u("다른 작성자가 협의 원장을 저장하고 있습니다. 잠시 후 다시 읽어 주세요."));
    for (const char* word : {"record hash", "JSON", ""})
        EXPECT_EQ(line(E::corruptRecord, word), u("협의 원장 검증에 실패했습니다. 원본을 바꾸지 않았습니다."));
    EXPECT_EQ(line(E::unsafeFilesystem),
              u("협의 폴더 또는 링크 상태를 확인하지 못했습니다. 안전을 위해 저장하지 않았습니다."));
    EXPECT_EQ(line(E::missingProposal), u("선택한 협의 요청을 찾지 못했습니다. 다시 읽어 현재 상태를 확인하세요."));
    EXPECT_EQ(line(E::durabilityFailure), u("저장 확인에 실패했습니다. 다시 읽어 현재 원장 상태를 확인하세요."));
    const QString generic = u("협의 기록을 처리하지 못했습니다. 원장을 다시 읽어 현재 상태를 확인하세요.");
    EXPECT_EQ(line(E::unsupportedAuthorityOperation), generic);
    EXPECT_EQ(Model::message(std::make_exception_ptr(std::runtime_error("x"))), generic);

    const std::vector<std::pair<const char*, const char*>> words = {
        {"title", "제목을(를) 비우지 말고 올바른 형식으로 입력하세요."},
        {"note", "의견을(를) 비우지 말고 올바른 형식으로 입력하세요."},
        {"owner actor required", "Owner을(를) 비우지 말고 올바른 형식으로 입력하세요."},
        {"owner and user must differ", "Owner와 사용자 ID는 서로 달라야 합니다."},
        {"risks[2]", "위험을(를) 비우지 말고 올바른 형식으로 입력하세요."},
        {"source_ref", "출처 참조을(를) 비우지 말고 올바른 형식으로 입력하세요."},
        {"decision", "입력값을 확인하세요. decision 항목이 비어 있거나 형식에 맞지 않습니다."},
        {"actor", "현재 요청에 참여하는 사용자만 의견·수정·의사를 기록할 수 있습니다."},
        {"user actor required", "현재 요청에 참여하는 사용자만 의견·수정·의사를 기록할 수 있습니다."},
        {"history limit", "협의 기록 한도를 초과했습니다. 현재 원장을 다시 읽고 새 요청으로 나누어 주세요."},
        {"execution already started", "실행 기록이 있어 이 요청은 편집하거나 새 의사를 기록할 수 없습니다."},
    };
    for (const auto& [word, expected] : words) {
        SCOPED_TRACE(word);
        EXPECT_EQ(line(E::invalidInput, word), u(expected));
    }
}

// A blank title is refused by the store and reported by the field's label.
TEST_F(AgreementModelTest, BlankTitleIsRefused) {
    Model model(folder());
    fillForm(model);
    model.setTitle(QStringLiteral("   "));
    model.create();
    ASSERT_TRUE(settleAgreements(model));
    EXPECT_EQ(model.feedbackMessage(), u("제목을(를) 비우지 말고 올바른 형식으로 입력하세요."));
    EXPECT_FALSE(model.selectedSnapshot());
}

// The folder chooser starts in the root's parent with the fixed message; cancelling changes
// nothing, a chosen folder replaces the root, drops the selection and reloads.
TEST_F(AgreementModelTest, ChooseFolder) {
    Model model(folder());
    createOne(model);
    std::optional<fs::path> answer;
    fs::path start;
    QString message;
    model.setFolderChooser([&](const fs::path& from, const QString& text) {
        start = from;
        message = text;
        return answer;
    });
    model.chooseFolder();
    EXPECT_EQ(start, folder().parent_path());
    EXPECT_EQ(message, u("기존 action agreement 폴더를 선택합니다. 선택만으로 폴더나 권한을 만들지 않습니다."));
    EXPECT_EQ(model.root(), folder());
    EXPECT_TRUE(model.selectedSnapshot());
    EXPECT_FALSE(model.busy());

    answer = test::makeDirectory(sandbox.work() / "other");
    QSignalSpy rootChanged(&model, &Model::rootChanged);
    model.chooseFolder();
    EXPECT_EQ(rootChanged.count(), 1);
    EXPECT_EQ(model.root(), *answer);
    EXPECT_FALSE(model.selectedSnapshot());
    ASSERT_TRUE(settleAgreements(model));
    EXPECT_TRUE(model.snapshots().empty());
    EXPECT_EQ(model.title(), u("주기 점검"));
}

// A model that goes while its write is out does not wait for it: the write finishes on the worker
// handed over and the result is dropped.
TEST_F(AgreementModelTest, DestroyedModelFinishesItsWrite) {
    auto model = std::make_unique<Model>(folder());
    fillForm(*model);
    model->create();
    EXPECT_TRUE(model->busy());
    model.reset();
    ASSERT_TRUE(QTest::qWaitFor([] { return QuitBound::handedOverRunning() == 0; }, 10000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(fs::exists(folder() / "periodic-review.json"));
    Model again(folder());
    again.load();
    ASSERT_TRUE(settleAgreements(again));
    EXPECT_EQ(again.snapshots().size(), 1u);
}

} // namespace
} // namespace tavrix::StudioActionAgreementModelTests
