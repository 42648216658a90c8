#pragma once
// The plan draft behind the agent workflow sheet: the JSON text of a workflow plan and the
// journal revision it was last read or saved as, and every operation that rewrites that text on
// the person's behalf (a skill read from the vault into one role, a reviewed request, a file
// scope). Nothing here saves implicitly, registers a run, approves a role or starts a model;
// every outcome is told in `notice`, and a failed operation leaves the text as it was.
//
// GUI thread only. Changing the text, the revision or the selected role clears the transient
// state (a skill choice, a reading in flight, a prepared intake, the notice). The two skill
// readers are blocking functions run on the worker pool with a cancellation token; each answers
// in one queued call, used only while the controller lives and its generation is still the one
// the reading began under. Saving and re-reading the draft run on the worker pool too; pressing
// either while one is out does nothing. The Studio store and the plan functions are called here,
// on the GUI thread.

#include "runtime/foundation/Cancellation.hpp"
#include "runtime/intake/NativeIntentIntakeRuntime.hpp"
#include "runtime/skill/NativeSkillCatalog.hpp"
#include "runtime/skill/NativeSkillSourceBinding.hpp"

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavrix {

class TavrixStudioStore;

class StudioAgentSkillDraftController : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* noRoleNotice =
        "현재 초안의 역할을 먼저 선택하세요. 원문을 읽거나 초안을 바꾸지 않았습니다.";
    static constexpr const char* readingListNotice =
        "원문의 읽기 목록을 확인하고 있습니다. 초안은 아직 바꾸지 않았습니다.";
    static constexpr const char* readingListFailedNotice =
        "완독 목록을 읽지 못했습니다. 현재 출처·manifest·원문을 확인하세요. 초안은 그대로 두었습니다.";
    static constexpr const char* readingListReadyNotice =
        "필수 문서는 모두 읽습니다. 조건과 용도를 보고 추가 문서를 선택한 뒤 초안에 추가하세요.";
    static constexpr const char* changedContextNotice =
        "역할·초안·대화 또는 출처가 바뀌어 반영하지 않았습니다. 현재 초안에서 다시 선택하세요.";
    static constexpr const char* capturingNotice = "선택한 문서를 완독하고 변경 여부를 다시 확인하고 있습니다.";
    static constexpr const char* attachFailedNotice =
        "원문 변경·읽기 제한 또는 스킬 ID 중복으로 추가하지 못했습니다. 초안은 그대로 두었습니다. 원문과 대상 역할을 "
        "다시 확인하세요.";
    static constexpr const char* cancelledNotice = "원문 선택을 취소했습니다. 초안을 바꾸거나 실행하지 않았습니다.";
    static constexpr const char* savedNotice =
        "초안을 이 기기에 저장했습니다. 계획 등록이나 실행 승인은 하지 않았습니다.";
    // The journal renamed the new draft into place but could not confirm it on disk.
    static constexpr const char* savedUnconfirmedNotice =
        "초안을 썼지만 디스크에 기록됐는지 확인하지 못했습니다. 계획 등록이나 실행 승인은 하지 않았습니다.";
    static constexpr const char* saveFailedNotice =
        "초안을 저장하지 못했습니다. 기존 초안이 있으면 먼저 다시 읽으세요. 용량·기록 손상·동시 변경도 확인하세요. "
        "현재 입력은 남겨 두었습니다.";
    static constexpr const char* loadedNotice =
        "저장한 초안을 읽었습니다. 역할을 다시 선택하세요. AI는 실행하지 않았습니다.";
    static constexpr const char* nothingStoredNotice = "저장한 초안이 없습니다. 현재 입력은 그대로 두었습니다.";
    static constexpr const char* loadFailedNotice =
        "초안을 읽지 못했습니다. 현재 입력과 원본 파일을 그대로 두었습니다.";
    // The text was edited while a save or a read was out.
    static constexpr const char* savedBeforeEditNotice =
        "저장을 누른 때의 초안을 저장했습니다. 그 뒤에 입력한 내용은 아직 저장하지 않았습니다.";
    static constexpr const char* loadKeptEditNotice =
        "초안을 읽는 동안 입력한 내용이 있어 읽은 초안으로 바꾸지 않았습니다. 입력한 내용은 그대로 있습니다.";
    static constexpr const char* intakePreparedNotice =
        "요청 검토 후보를 준비했습니다. 초안 변경·저장·등록·실행은 하지 않았습니다.";
    static constexpr const char* intakeAppliedNotice =
        "검토한 목표와 요청 근거를 역할 초안에 반영했습니다. 역할·스킬은 보존했고 저장·등록·실행은 하지 않았습니다.";
    static constexpr const char* fileScopeAppliedNotice =
        "파일 범위를 초안에 반영했습니다. 제외 경로가 우선하며 실행 권한은 생기지 않습니다. 저장·등록은 별도입니다.";

    using Selection = NativeSkillCatalog::Selection;
    using Sources = std::vector<NativeSkillCatalog::Source>;
    // Reads a skill's reading list; blocking, run on a worker.
    using OptionsLoader = std::function<NativeSkillSourceBinding::ReadingOptions(const Selection&, const Sources&,
                                                                                 const CancellationToken&)>;
    // A skill read completely, and the outcome of checking it once more against the disk
    // (null: still current).
    struct Capture {
        NativeSkillSourceBinding::Snapshot snapshot;
        std::exception_ptr currentCheck;
    };
    // Reads and hashes a skill's documents (selection, ticked ids ascending, sources, manifest
    // digest); blocking, run on a worker.
    using CaptureLoader = std::function<Capture(const Selection&, const std::vector<std::string>&, const Sources&,
                                                const std::string&, const CancellationToken&)>;

    // The skeleton a new sheet starts from: one line of compact JSON.
    static constexpr const char* emptyPlan =
        R"({"schema":"tavrix.agent_workflow_plan.v1","runID":"","goal":"","roles":[]})";

    // Absent loaders: NativeSkillSourceBinding::readingOptions, and capture followed by
    // validateCurrent.
    StudioAgentSkillDraftController(TavrixStudioStore& store, std::string text, std::optional<std::int64_t> revision,
                                    OptionsLoader optionsLoader = {}, CaptureLoader captureLoader = {},
                                    QObject* parent = nullptr);
    ~StudioAgentSkillDraftController() override;

    [[nodiscard]] const std::string& text() const { return text_; }
    void setText(std::string text);
    [[nodiscard]] const std::optional<std::int64_t>& revision() const { return revision_; }
    void setRevision(std::optional<std::int64_t> revision);
    [[nodiscard]] const std::optional<std::string>& selectedRoleID() const { return selectedRoleID_; }
    void setSelectedRoleID(std::optional<std::string> roleID);
    // The role ids of the text in plan order; empty when the text is no readable draft. Worked
    // out once per text.
    [[nodiscard]] const std::vector<std::string>& roleIDs() const;

    [[nodiscard]] const std::optional<std::string>& notice() const { return notice_; }
    [[nodiscard]] const std::optional<NativeIntentIntakeDraft>& intakeDraft() const { return intakeDraft_; }
    [[nodiscard]] bool isLoading() const { return isLoading_; }
    [[nodiscard]] const std::optional<Selection>& selection() const { return selection_; }
    [[nodiscard]] const std::optional<NativeSkillSourceBinding::ReadingOptions>& readingOptions() const {
        return readingOptions_;
    }
    [[nodiscard]] const std::set<std::string>& conditionalDocumentIDs() const { return conditionalDocumentIDs_; }
    // A save or a re-read of the draft is out.
    [[nodiscard]] bool isJournalBusy() const { return journalBusy_; }

    void select(const Selection& selection);
    void setConditional(const std::string& id, bool selected);
    void attach();
    void cancel();
    void saveDraft();
    void loadDraft();

    // The request id is a fresh UUID made by the caller. Throws what the intake runtime throws.
    void prepareIntake(const std::string& requestID, const std::string& projectID, const std::string& request,
                       const NativeIntentIntakeCandidate& candidate);
    // The prepared intake while it still belongs to this text, revision, conversation, project
    // and request; otherwise it is dropped and notReady is thrown.
    [[nodiscard]] NativeIntentIntakeDraft reviewedIntake(const std::string& request, const std::string& projectID);
    void applyReviewedIntake(const std::string& request, const std::string& projectID);
    // staleReviewedIntake when the caller's text or revision is out of date, invalidReviewedIntake
    // when the draft has no reviewed intake or one of another conversation.
    void applyFileScope(const std::string& projectRoot, const std::vector<std::string>& allow,
                        const std::vector<std::string>& deny, const std::vector<std::string>& readSet,
                        const std::vector<std::string>& writeSet, const std::string& expectedText,
                        const std::optional<std::int64_t>& expectedRevision);

    // Lower-case hex SHA-256 of the text's UTF-8 bytes.
    [[nodiscard]] static std::string hash(const std::string& text);

  Q_SIGNALS:
    void textChanged();
    void revisionChanged();
    void selectedRoleIDChanged();
    void noticeChanged();
    void intakeDraftChanged();
    void isLoadingChanged();
    void selectionChanged();
    void readingOptionsChanged();
    void conditionalDocumentIDsChanged();

  private:
    // The stored revision is not part of it: a save of the same text moves the revision and
    // leaves a choice made for that text standing.
    struct Context {
        std::string text;
        std::string roleID;
        std::optional<std::string> sessionID;
        friend bool operator==(const Context&, const Context&) = default;
    };
    struct IntakeContext {
        std::string text;
        std::optional<std::int64_t> revision;
        std::optional<std::string> sessionID;
        std::string projectID;
        std::string requestSHA256;
        friend bool operator==(const IntakeContext&, const IntakeContext&) = default;
    };

    [[nodiscard]] std::optional<Context> context() const;
    [[nodiscard]] Sources currentSources() const;
    [[nodiscard]] std::optional<std::string> activeSessionID() const;
    void invalidate();
    void setNotice(std::optional<std::string> notice);
    void setLoading(bool loading);
    void setSelection(std::optional<Selection> selection);
    void setReadingOptions(std::optional<NativeSkillSourceBinding::ReadingOptions> options);
    void setConditionalDocumentIDs(std::set<std::string> ids);
    void setIntakeDraft(std::optional<NativeIntentIntakeDraft> draft);
    // Drops the choice with the changed-context notice.
    void stale();
    // Drops the choice with the attach failure notice.
    void attachFailed();
    void landOptions(std::uint64_t generation, const Context& taken, const Sources& sources,
                     std::optional<NativeSkillSourceBinding::ReadingOptions> options, bool failed);
    struct HeldCapture {
        Selection selection;
        std::vector<std::string> ids;
        Sources sources;
        std::string manifestSHA256;
        std::uint64_t generation = 0;
        Context context;
    };
    void landCapture(const HeldCapture& held, std::optional<Capture> capture, bool failed);

    QPointer<TavrixStudioStore> store_;
    OptionsLoader optionsLoader_;
    CaptureLoader captureLoader_;

    std::string text_;
    std::optional<std::int64_t> revision_;
    std::optional<std::string> selectedRoleID_;
    std::optional<std::string> notice_;
    std::optional<NativeIntentIntakeDraft> intakeDraft_;
    std::optional<IntakeContext> intakeContext_;
    bool isLoading_ = false;
    std::optional<Selection> selection_;
    std::optional<NativeSkillSourceBinding::ReadingOptions> readingOptions_;
    std::set<std::string> conditionalDocumentIDs_;
    // The reading in flight: cancelling it stops the worker's reads.
    std::optional<CancellationSource> loadTask_;
    std::uint64_t generation_ = 0;
    std::optional<Context> choiceContext_;
    Sources choiceSources_;
    bool journalBusy_ = false;

    // The role ids of text_, worked out on the first read after a change.
    mutable bool roleIDsCurrent_ = false;
    mutable std::vector<std::string> roleIDs_;
};

} // namespace tavrix
