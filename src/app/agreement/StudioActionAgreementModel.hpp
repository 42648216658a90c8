#pragma once
// What the action agreement sheet shows and edits: the folder of agreement records, its list of
// snapshots, the selected agreement, the request form, the note and source inputs, the user who
// acts, and one Korean status line. Every action goes through a NativeActionAgreementStore over
// the folder and ends in that line; the model grants nothing, starts nothing and never touches
// an agreement's binding or execution.
//
// GUI thread only. The store blocks on the folder's lock (up to 2 s), so its calls run in order on
// the model's own single worker; each action's calls come back in one queued call, dropped once
// the model is gone. What an action reads from the form and the selection it takes when called;
// what it changes it changes when its result lands. `isLoading` spans a list read; `busy` is set
// while any call is out. Destroying the model does not wait: the worker is handed over
// (QuitBound::handOver) and a write already on it finishes, or ends busy, there.
//
// Every published field has a getter and a change signal.

#include "app/base/GuiWorker.hpp"
#include "runtime/agreement/NativeActionAgreementSnapshot.hpp"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

class NativeActionAgreementStore;

class StudioActionAgreementModel : public QObject {
    Q_OBJECT
  public:
    using Snapshot = NativeActionAgreementSnapshot;
    // Shows a chooser for an existing folder starting in `start`, with `message` shown to the
    // person; nothing when the person cancels.
    using FolderChooser =
        std::function<std::optional<std::filesystem::path>(const std::filesystem::path& start, const QString& message)>;

    static constexpr const char* defaultUserID = "user.local";
    static constexpr const char* defaultAllowedEffect = "local";
    static constexpr const char* chooseFolderMessage =
        "기존 action agreement 폴더를 선택합니다. 선택만으로 폴더나 권한을 만들지 않습니다.";
    static constexpr const char* reloadedMessage = "협의 원장을 다시 읽었습니다.";
    static constexpr const char* emptyMessage =
        "아직 협의 요청이 없습니다. 새 요청은 사용자가 명시적으로 저장할 때만 기록합니다.";
    static constexpr const char* newRequestMessage = "새 요청 초안을 작성합니다. 아직 원장에는 저장하지 않았습니다.";
    static constexpr const char* createdMessage =
        "새 요청을 revision 1로 기록했습니다. owner 동의나 실행 권한은 만들지 않았습니다.";
    static constexpr const char* selectFirstMessage = "먼저 저장된 협의 요청을 선택하세요.";
    static constexpr const char* commentMessage = "의견을 기록했습니다.";
    static constexpr const char* changesMessage = "수정 요청을 기록했습니다.";
    static constexpr const char* decisionMessage =
        "현재 수정안에 대한 내 의사를 기록했습니다. 이 기록은 owner 동의나 grant가 아닙니다.";
    static constexpr const char* selectToCopyMessage = "복사할 협의 요청을 선택하세요.";
    static constexpr const char* copiedMessage = "검토용 Markdown을 클립보드에 복사했습니다.";

    // No root: the default folder (defaultRoot()). Creates and reads nothing.
    explicit StudioActionAgreementModel(std::optional<std::filesystem::path> root = std::nullopt,
                                        QObject* parent = nullptr);
    ~StudioActionAgreementModel() override;

    // <Application Support>/Tavrix/action-agreements of the process environment.
    [[nodiscard]] static std::filesystem::path defaultRoot();

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }
    [[nodiscard]] const std::vector<Snapshot>& snapshots() const { return snapshots_; }
    [[nodiscard]] const std::optional<Snapshot>& selectedSnapshot() const { return selectedSnapshot_; }
    [[nodiscard]] const QString& feedbackMessage() const { return feedbackMessage_; }
    [[nodiscard]] bool isLoading() const { return isLoading_; }
    [[nodiscard]] bool busy() const { return pending_ > 0; }

    // The form and the inputs, as typed.
    [[nodiscard]] const QString& actionID() const { return actionID_; }
    [[nodiscard]] const QString& title() const { return title_; }
    [[nodiscard]] const QString& need() const { return need_; }
    [[nodiscard]] const QString& goal() const { return goal_; }
    [[nodiscard]] const QString& owner() const { return owner_; }
    [[nodiscard]] const QString& userID() const { return userID_; }
    [[nodiscard]] const QString& resources() const { return resources_; }
    [[nodiscard]] const QString& allowedEffect() const { return allowedEffect_; }
    [[nodiscard]] const QString& alternatives() const { return alternatives_; }
    [[nodiscard]] const QString& constraints() const { return constraints_; }
    [[nodiscard]] const QString& risks() const { return risks_; }
    [[nodiscard]] const QString& rollback() const { return rollback_; }
    [[nodiscard]] const QString& successCriteria() const { return successCriteria_; }
    [[nodiscard]] const QString& feedbackNote() const { return feedbackNote_; }
    [[nodiscard]] const QString& feedbackSourceRef() const { return feedbackSourceRef_; }
    [[nodiscard]] const QString& selectedActor() const { return selectedActor_; }
    void setActionID(const QString& value);
    void setTitle(const QString& value);
    void setNeed(const QString& value);
    void setGoal(const QString& value);
    void setOwner(const QString& value);
    void setUserID(const QString& value);
    void setResources(const QString& value);
    void setAllowedEffect(const QString& value);
    void setAlternatives(const QString& value);
    void setConstraints(const QString& value);
    void setRisks(const QString& value);
    void setRollback(const QString& value);
    void setSuccessCriteria(const QString& value);
    void setFeedbackNote(const QString& value);
    void setFeedbackSourceRef(const QString& value);
    void setSelectedActor(const QString& value);

    // Replaces the folder chooser (a QFileDialog for existing folders by default).
    void setFolderChooser(FolderChooser chooser) { chooser_ = std::move(chooser); }

    // Re-reads the list, keeping the selection by proposal id.
    void load();
    // Selects a snapshot and fills the form and the acting user from it.
    void select(const Snapshot& snapshot);
    // Asks for another existing folder; when one is chosen, switches to it and reloads.
    void chooseFolder();
    // Switches to `folder` (a new store over it), clears the selection and reloads.
    void setRoot(const std::filesystem::path& folder);
    // Clears the selection and resets the form to a new request; writes nothing.
    void beginNewRequest();
    // Stores the form as a new agreement.
    void create();
    // Stores the form as a new revision of the selected agreement (create() with none selected).
    void saveRevision();
    // "comment" or "request_changes" on the selected agreement.
    void addFeedback(const QString& kind);
    // "agree", "hold" or "reject" on the selected agreement, for the acting user.
    void recordDecision(const QString& decision);
    // Puts the selected agreement's Markdown review text on the clipboard.
    void copyReviewMaterial();

    // The form's list field as entries: split at every line break, trimmed, empty ones dropped.
    [[nodiscard]] static std::vector<std::string> list(const QString& text);
    // The trimmed text, or the fallback when nothing is left.
    [[nodiscard]] static QString nonEmpty(const QString& text, const QString& fallback);
    // "studio.action-agreement.<kind>.<random lower-case UUID>".
    [[nodiscard]] static QString correlation(const QString& kind);
    // The status line for a failure of the store (any other exception: the generic line).
    [[nodiscard]] static QString message(const std::exception_ptr& error);
    // The status line for a refused input, by the store's word.
    [[nodiscard]] static QString inputMessage(const std::string& word);

  Q_SIGNALS:
    void rootChanged();
    void snapshotsChanged();
    void selectedSnapshotChanged();
    void feedbackMessageChanged();
    void isLoadingChanged();
    void busyChanged();
    void actionIDChanged();
    void titleChanged();
    void needChanged();
    void goalChanged();
    void ownerChanged();
    void userIDChanged();
    void resourcesChanged();
    void allowedEffectChanged();
    void alternativesChanged();
    void constraintsChanged();
    void risksChanged();
    void rollbackChanged();
    void successCriteriaChanged();
    void feedbackNoteChanged();
    void feedbackSourceRefChanged();
    void selectedActorChanged();

  private:
    // What one action's store calls read back on the worker: the list, and the snapshot written.
    struct StoreReading {
        std::optional<Snapshot> updated;
        std::vector<Snapshot> list;
    };
    using Work = std::function<StoreReading(NativeActionAgreementStore& store)>;
    using Done = std::function<void(Outcome<StoreReading>&)>;

    // Runs `work` on the worker with the current store; `done` on the GUI thread with its
    // reading or what it threw.
    void submit(Work work, Done done);
    // The write, then the list; the selection moves to the written snapshot and `success` is shown.
    void submitWrite(std::function<Snapshot(NativeActionAgreementStore&)> write,
                     std::function<QString(const Snapshot&)> success);

    void populateForm(const NativeActionAgreementSpec& spec);
    [[nodiscard]] NativeActionAgreementSpec formSpec() const;
    [[nodiscard]] QString allowedActor(const Snapshot& snapshot) const;
    void setSnapshots(std::vector<Snapshot> snapshots);
    void setSelectedSnapshot(std::optional<Snapshot> snapshot);
    void setFeedbackMessage(const QString& message);
    void setLoading(bool loading);
    void setField(QString& field, const QString& value, void (StudioActionAgreementModel::*signal)());

    std::filesystem::path root_;
    std::shared_ptr<NativeActionAgreementStore> store_;
    std::vector<Snapshot> snapshots_;
    std::optional<Snapshot> selectedSnapshot_;
    QString feedbackMessage_;
    bool isLoading_ = false;
    int loads_ = 0;
    int pending_ = 0;
    QString actionID_, title_, need_, goal_, owner_;
    QString userID_ = QString::fromLatin1(defaultUserID);
    QString resources_;
    QString allowedEffect_ = QString::fromLatin1(defaultAllowedEffect);
    QString alternatives_, constraints_, risks_, rollback_, successCriteria_;
    QString feedbackNote_, feedbackSourceRef_, selectedActor_;
    FolderChooser chooser_;
    // One thread: store calls run one after another, in the order they were asked for.
    std::unique_ptr<QThreadPool> worker_ = std::make_unique<QThreadPool>();
};

} // namespace tavrix
