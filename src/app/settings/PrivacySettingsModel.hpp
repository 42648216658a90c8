#pragma once
// The state behind the privacy page: the protection mode and the protected values of the
// privacy settings file (NativePrivacyPolicyStore), a substitution preview and restoration on
// this device, model discovery on the loopback servers and at the proxy service, the one
// remembered model (PrivacyModelSelectionStore) and one test prompt sent to it through
// PrivacyModelClient, which applies the stored protection itself. No operation fails to the
// caller: every outcome is one of the fixed texts in feedback() or connectionFeedback(), or,
// for a save, the settings store's own sentence (another writer busy, a failed write, a file
// written but not confirmed or changed by another program). A save changes only what it is
// for (the mode, or the values), on the settings as they are on disk when it runs: the page keeps
// the values it last read, and a values save adds those the draft added since, removes those it
// removed and keeps the rest of the file in its order, so a value another window saved meanwhile
// stays.
//
// GUI thread only. The settings store, the selection store and the preview session are used
// only by one serial worker, in the order the operations were called; discovery and the test
// send run on the shared worker pool. Each result comes back in one queued call tied to this
// object and is dropped once it is gone. A test send's reply is applied only while the
// preview revision (raised by every clearPreview) is the one it started under. Destruction does
// not wait: it queues the preview session's close and hands the serial worker over
// (QuitBound::handOver), so a save already asked for still reaches the disk, or ends busy, there.

#include "app/settings/PrivacyModelSelectionStore.hpp"
#include "runtime/broker/NativePrivacyPolicyStore.hpp"
#include "runtime/broker/NativePrivacySession.hpp"
#include "runtime/privacy/PrivacyModelClient.hpp"

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

class PrivacySettingsModel : public QObject {
    Q_OBJECT

  public:
    // Hands the access token for one request to `done` on the GUI thread (nothing when there
    // is no login); it may answer at once or later.
    using TokenProvider = std::function<void(std::function<void(std::optional<std::string>)> done)>;

    static constexpr std::int64_t sessionBudget = 50'000;
    static constexpr double sessionLifetimeSeconds = 300;

    // Without a client, one over `store` and `issuer` with the built-in transport. `uptime` is
    // the preview session's clock.
    PrivacySettingsModel(NativePrivacyPolicyStore store, std::shared_ptr<const PrivacyModelClient> client,
                         PrivacyModelSelectionStore selectionStore, std::string issuer = {},
                         NativePrivacySession::TimeSource uptime = NativePrivacySession::systemUptime,
                         QObject* parent = nullptr);
    ~PrivacySettingsModel() override;

    [[nodiscard]] NativePrivacyMode mode() const { return mode_; }
    [[nodiscard]] const QString& protectedValuesDraft() const { return protectedValuesDraft_; }
    [[nodiscard]] const QString& feedback() const { return feedback_; }
    [[nodiscard]] const QString& sourceText() const { return sourceText_; }
    [[nodiscard]] const QString& protectedReply() const { return protectedReply_; }
    [[nodiscard]] const QString& protectedText() const { return protectedText_; }
    [[nodiscard]] const QString& restoredText() const { return restoredText_; }
    [[nodiscard]] const std::vector<PrivacyModelSelection>& localModels() const { return localModels_; }
    [[nodiscard]] const std::vector<PrivacyServerConnection>& serverConnections() const { return serverConnections_; }
    [[nodiscard]] const std::vector<PrivacyModelSelection>& brevonnModels() const { return brevonnModels_; }
    [[nodiscard]] const std::optional<PrivacyModelSelection>& selectedModel() const { return selectedModel_; }
    [[nodiscard]] const QString& serverConnectionID() const { return serverConnectionID_; }
    [[nodiscard]] const QString& serverModelID() const { return serverModelID_; }
    [[nodiscard]] const QString& modelPrompt() const { return modelPrompt_; }
    [[nodiscard]] const QString& modelReply() const { return modelReply_; }
    [[nodiscard]] const QString& connectionFeedback() const { return connectionFeedback_; }
    [[nodiscard]] bool busy() const { return busy_; }
    [[nodiscard]] const std::string& issuer() const { return issuer_; }

    // Plain stores of the bound fields.
    void setProtectedValuesDraft(QString value);
    void setSourceText(QString value);
    void setProtectedReply(QString value);
    void setServerConnectionID(QString value);
    void setServerModelID(QString value);
    void setModelPrompt(QString value);

    void reload();
    void clearPreview();
    void select(NativePrivacyMode mode);
    void saveValues();
    void preview();
    void restore();
    void discoverLocal();
    void discoverServer(std::optional<std::string> token);
    void selectModel(const PrivacyModelSelection& selection);
    void selectServerModel();
    void send(const TokenProvider& tokenProvider);

    // The label of a mode inside the feedback texts ("기존 방식", "치환 보호", "외부 전송 차단").
    [[nodiscard]] static QString label(NativePrivacyMode mode);
    // The draft's values: split at every line break, spaces and tabs trimmed, empty ones dropped.
    [[nodiscard]] static std::vector<std::string> draftValues(const QString& draft);
    // The values a save leaves in the file that holds `stored`, for a page that read `loaded` and
    // now shows `draft`: `stored` less what the draft removed from `loaded`, in its order, then what
    // the draft added, in the draft's order. Values are compared in their composed form (NFC).
    [[nodiscard]] static std::vector<std::string> mergedValues(const std::vector<std::string>& stored,
                                                               const std::vector<std::string>& loaded,
                                                               const std::vector<std::string>& draft);

  Q_SIGNALS:
    // Any published property changed.
    void changed();

  private:
    struct WorkerState;

    template <class Work, class Done>
    void onSerial(Work work, Done done);
    void closeSessionOnSerial();
    void applyLoaded(const std::optional<NativePrivacySettings>& settings);
    void finishSend(std::int64_t startedAt, std::optional<std::string> reply);

    std::shared_ptr<WorkerState> state_;
    std::shared_ptr<const PrivacyModelClient> client_;
    std::string issuer_;
    std::unique_ptr<QThreadPool> serial_ = std::make_unique<QThreadPool>();

    NativePrivacyMode mode_ = NativePrivacyMode::blockExternal;
    QString protectedValuesDraft_;
    std::vector<std::string> loadedValues_; // what the draft was last filled with from the file
    QString feedback_;
    QString sourceText_, protectedReply_, protectedText_, restoredText_;
    std::vector<PrivacyModelSelection> localModels_;
    std::vector<PrivacyServerConnection> serverConnections_;
    std::vector<PrivacyModelSelection> brevonnModels_;
    std::optional<PrivacyModelSelection> selectedModel_;
    QString serverConnectionID_, serverModelID_, modelPrompt_, modelReply_;
    QString connectionFeedback_;
    bool busy_ = false;
    bool sendStarting_ = false; // a send is between its policy check and its start
    std::int64_t revision_ = 0;
};

} // namespace tavrix
