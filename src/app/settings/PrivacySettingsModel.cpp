/*
 * Runs the privacy page's operations as a work step on a background thread followed by a done step
 * that updates the fields and emits changed. Work on the two stores and the preview session goes
 * through onSerial and shares WorkerState; discovery and the model request use GuiWorker::run
 * without that queue, so a slow server does not hold up a save. Failures caught in a work step are
 * logged and returned as a value, which the done step turns into text. revision_ lets late results
 * be recognised as stale, while busy_ and sendStarting_ keep discovery and a send from
 * overlapping.
 */
#include "app/settings/PrivacySettingsModel.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/kit/QuitBound.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <QPointer>
#include <set>

namespace tavrix {

namespace {

QString selectionLine(const PrivacyModelSelection& selection) {
    return StudioViewKit::text(selection.source) + QStringLiteral(" · ") + StudioViewKit::text(selection.model);
}

const QString sendFailed =
    QStringLiteral("요청을 완료하지 못했습니다. 보호 설정·로그인·모델 연결을 확인하세요. 원문 재전송은 하지 않습니다.");

// The store's own sentence for a save that failed (another writer busy, a failed write, a file
// written but not confirmed or changed by another program), or nothing for one it gives none.
std::optional<std::string> saveFailureSentence(const std::exception_ptr& failure) {
    // Rethrown only to sort the failure by type. The catch-all below keeps every other exception
    // from leaving this function.
    try {
        std::rethrow_exception(failure);
    } catch (const Error<NativePrivacyPolicyError>& error) {
        // An empty message falls through to the final return, so the caller shows its own fixed
        // text instead.
        if (!error.message().empty()) return error.message();
    } catch (...) {
        return std::nullopt; // logged by the caller
    }
    return std::nullopt;
}

} // namespace

// Touched only by the serial worker.
struct PrivacySettingsModel::WorkerState {
    NativePrivacyPolicyStore store;
    PrivacyModelSelectionStore selections;
    NativePrivacySession::TimeSource uptime;
    // Null while no preview is open. It stays here after preview returns because restore needs the
    // same session that did the substitution.
    std::unique_ptr<NativePrivacySession> session;

    // Turns a failed read into nullopt. The callers take that as the strictest case: applyLoaded
    // and select show blockExternal, and send refuses.
    std::optional<NativePrivacySettings> load() const {
        try {
            return store.load();
        } catch (const std::exception&) {
            GuiWorker::logFailure("privacy settings load", std::current_exception());
            return std::nullopt;
        }
    }
    // Does nothing when no session is open, so callers need not check first.
    void closeSession() {
        if (session) session->close();
        session.reset();
    }
};

// Queues two reads, the settings and then the remembered model, and returns without waiting for
// them. Until the first answers, mode_ holds its blockExternal default. The store is copied into
// the worker state, not moved, because the fallback client below is built from it too.
PrivacySettingsModel::PrivacySettingsModel(NativePrivacyPolicyStore store,
                                           std::shared_ptr<const PrivacyModelClient> client,
                                           PrivacyModelSelectionStore selectionStore, std::string issuer,
                                           NativePrivacySession::TimeSource uptime, QObject* parent)
    : QObject(parent),
      state_(std::make_shared<WorkerState>(WorkerState{store, selectionStore, std::move(uptime), nullptr})),
      client_(std::move(client)), issuer_(std::move(issuer)),
      feedback_(QStringLiteral("보호 설정을 확인하는 중입니다.")),
      connectionFeedback_(QStringLiteral("모델을 찾아 선택하세요.")) {
    // One thread turns the pool into a queue, which is why WorkerState has no lock. This has to be
    // set before reload queues the first task.
    serial_->setMaxThreadCount(1);
    if (!client_) client_ = std::make_shared<const PrivacyModelClient>(store, issuer_);
    // Runs after the fallback client exists, so client_ is not null here. A nonempty issuer
    // argument wins over the client's own.
    if (issuer_.empty()) issuer_ = client_->issuer();
    reload();
    // Keeps "nothing stored" apart from "could not be read": both carry an empty selection, but
    // only the second asks the user to choose again.
    struct Remembered {
        std::optional<PrivacyModelSelection> selection;
        bool failed = false;
    };
    onSerial(
        [](WorkerState& state) {
            try {
                return Remembered{state.selections.load(), false};
            } catch (const std::exception&) {
                GuiWorker::logFailure("privacy model selection load", std::current_exception());
                return Remembered{std::nullopt, true};
            }
        },
        [this](Remembered remembered) {
            // With nothing stored neither branch runs, and the initial text asking for a model
            // stays.
            if (remembered.failed) {
                connectionFeedback_ = QStringLiteral("저장된 모델을 읽지 못했습니다. 다시 선택하세요.");
            } else if (remembered.selection) {
                selectedModel_ = remembered.selection;
                connectionFeedback_ = QStringLiteral("저장된 모델: ") + selectionLine(*remembered.selection);
            }
            Q_EMIT changed();
        });
}

PrivacySettingsModel::~PrivacySettingsModel() {
    // What the serial worker was asked to do (a save among it) still happens there, then the
    // preview session closes.
    closeSessionOnSerial();
    // serial_ is empty after this move, so the close above has to be queued first. Queued tasks
    // hold WorkerState through their own shared_ptr, which keeps it alive until the last of them
    // has run.
    QuitBound::handOver(std::move(serial_));
}

// The work step reaches WorkerState through a copied shared_ptr and must not capture this, since
// it can still run after the model is destroyed. The done step may use this, because it is tied to
// the model as receiver.
template <class Work, class Done>
void PrivacySettingsModel::onSerial(Work work, Done done) {
    GuiWorker::run(
        *serial_, this, [state = state_, work = std::move(work)]() mutable { return work(*state); }, std::move(done));
}

// Has no done step, as nothing on the page waits for the close. It joins the same queue, so a
// restore called after clearPreview finds no session, while one called before it still runs on the
// open session.
void PrivacySettingsModel::closeSessionOnSerial() {
    serial_->start([state = state_] { state->closeSession(); });
}

QString PrivacySettingsModel::label(NativePrivacyMode mode) {
    switch (mode) {
    case NativePrivacyMode::off:
        return QStringLiteral("기존 방식");
    case NativePrivacyMode::substitute:
        return QStringLiteral("치환 보호");
    case NativePrivacyMode::blockExternal:
        return QStringLiteral("외부 전송 차단");
    }
    // Reached only for a value outside the three enumerators; the result is then a null string.
    return {};
}

// Duplicates are kept: a draft of "A", an empty line and " A " gives two values "A", and
// saveValues leaves it to the validation to refuse them.
std::vector<std::string> PrivacySettingsModel::draftValues(const QString& draft) {
    std::vector<std::string> values;
    const std::string bytes = draft.toStdString();
    // Each piece is a view into bytes, so that string has to live through the whole loop;
    // emplace_back makes the copy that is returned.
    unicode::forEachLine(bytes, [&](std::string_view piece) {
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
            piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t'))
            piece.remove_suffix(1);
        if (!piece.empty()) values.emplace_back(piece);
        return true;
    });
    return values;
}

// A three-way merge. With stored [A, B, X], loaded [A, B] and draft [B, C], A was loaded but is
// gone from the draft, so it is dropped; B stays; X was never loaded here, so it stays as another
// writer's; C is new and goes last. The result is [B, X, C].
std::vector<std::string> PrivacySettingsModel::mergedValues(const std::vector<std::string>& stored,
                                                            const std::vector<std::string>& loaded,
                                                            const std::vector<std::string>& draft) {
    // Used only as the comparison key; the merged list keeps the spelling it was given. An "é"
    // written as one code point and one written as "e" plus a combining accent get the same key.
    // Where nfc gives no result, the raw value is its own key.
    const auto composed = [](const std::string& value) { return unicode::nfc(value).value_or(value); };
    const auto keys = [&](const std::vector<std::string>& values) {
        std::set<std::string> set;
        for (const auto& value : values)
            set.insert(composed(value));
        return set;
    };
    const std::set<std::string> loadedKeys = keys(loaded);
    const std::set<std::string> draftKeys = keys(draft);
    std::vector<std::string> merged;
    std::set<std::string> kept;
    for (const auto& value : stored) {
        const auto key = composed(value);
        // Absence from the draft means removal only for a value this page had loaded. Without the
        // first test, a value another window added would be deleted by a page that never showed
        // it.
        const bool removed = loadedKeys.contains(key) && !draftKeys.contains(key);
        if (!removed && kept.insert(key).second) merged.push_back(value);
    }
    for (const auto& value : draft) {
        const auto key = composed(value);
        // A draft value that was loaded but is no longer in stored is not put back, because it was
        // removed elsewhere since. The kept set also stops a second copy when another window has
        // already stored the same new value.
        if (!loadedKeys.contains(key) && kept.insert(key).second) merged.push_back(value);
    }
    return merged;
}

// Changes the draft only. loadedValues_ stays as it was, and the difference between the two is
// what saveValues writes.
void PrivacySettingsModel::setProtectedValuesDraft(QString value) {
    protectedValuesDraft_ = std::move(value);
    Q_EMIT changed();
}
// Leaves an existing preview and revision_ alone; the new text is used at the next preview call.
void PrivacySettingsModel::setSourceText(QString value) {
    sourceText_ = std::move(value);
    Q_EMIT changed();
}
void PrivacySettingsModel::setProtectedReply(QString value) {
    protectedReply_ = std::move(value);
    Q_EMIT changed();
}
void PrivacySettingsModel::setServerConnectionID(QString value) {
    serverConnectionID_ = std::move(value);
    Q_EMIT changed();
}
void PrivacySettingsModel::setServerModelID(QString value) {
    serverModelID_ = std::move(value);
    Q_EMIT changed();
}
void PrivacySettingsModel::setModelPrompt(QString value) {
    modelPrompt_ = std::move(value);
    Q_EMIT changed();
}

// Raising the revision makes the done steps of a running preview, restore or model request see
// that they are stale. The source text, the model prompt and the values draft are kept, but the
// pasted reply goes, since its tokens belong to the session being closed.
void PrivacySettingsModel::clearPreview() {
    ++revision_;
    modelReply_.clear();
    closeSessionOnSerial();
    protectedText_.clear();
    protectedReply_.clear();
    restoredText_.clear();
    Q_EMIT changed();
}

void PrivacySettingsModel::applyLoaded(const std::optional<NativePrivacySettings>& settings) {
    // The draft and loadedValues_ keep their last good contents, so a later save still merges
    // against what this page really showed.
    if (!settings) {
        mode_ = NativePrivacyMode::blockExternal;
        feedback_ = QStringLiteral("설정을 읽지 못해 전송을 차단합니다. 파일을 확인한 뒤 다시 읽으세요.");
    } else {
        mode_ = settings->mode;
        // Has to change together with the draft below. If only one were replaced, mergedValues
        // would take the difference for the user's own additions or removals.
        loadedValues_ = settings->protectedValues;
        QStringList lines;
        for (const auto& value : settings->protectedValues)
            lines << StudioViewKit::text(value);
        protectedValuesDraft_ = lines.join(QLatin1Char('\n'));
        feedback_ = QStringLiteral("이 기기의 보호 설정을 읽었습니다.");
    }
    Q_EMIT changed();
}

// A successful read replaces an unsaved draft; a failed one leaves it in place.
void PrivacySettingsModel::reload() {
    clearPreview();
    onSerial([](WorkerState& state) { return state.load(); },
             [this](std::optional<NativePrivacySettings> settings) { applyLoaded(settings); });
}

void PrivacySettingsModel::select(NativePrivacyMode mode) {
    struct Selection {
        bool saved = false;
        NativePrivacyMode mode = NativePrivacyMode::blockExternal;
        std::optional<std::string> failure; // the store's sentence
    };
    onSerial(
        [mode](WorkerState& state) {
            try {
                // Only the mode changes: values saved meanwhile by another window stay.
                const auto saved =
                    state.store.update([mode](NativePrivacySettings& settings) { settings.mode = mode; });
                return Selection{true, saved.mode, std::nullopt};
            } catch (const std::exception&) {
                GuiWorker::logFailure("privacy mode save", std::current_exception());
                auto failure = saveFailureSentence(std::current_exception());
                // After a failed save the file is read again, so the page shows the mode that is
                // stored and not the one asked for. If this read fails as well, blockExternal is
                // shown.
                const auto stored = state.load();
                return Selection{false, stored ? stored->mode : NativePrivacyMode::blockExternal, std::move(failure)};
            }
        },
        [this](Selection outcome) {
            // Taken from the store's answer in both cases, never from the argument; the label in
            // the text below depends on it being set first.
            mode_ = outcome.mode;
            if (outcome.saved) {
                feedback_ = label(mode_) + QStringLiteral("을 저장하고 다시 확인했습니다. 다음 요청부터 적용합니다.");
                // Also emits changed, which is why only the other branch emits for itself.
                clearPreview();
            } else {
                const QString said = outcome.failure ? StudioViewKit::text(*outcome.failure) + QLatin1Char(' ')
                                                     : QStringLiteral("선택을 저장하지 못했습니다. ");
                feedback_ =
                    said + QStringLiteral("저장된 ") + label(mode_) + QStringLiteral(" 상태를 다시 표시합니다.");
                Q_EMIT changed();
            }
        });
}

void PrivacySettingsModel::saveValues() {
    struct SavedValues {
        bool saved = false;
        std::optional<NativePrivacySettings> reread;
        std::optional<std::string> failure; // the store's sentence
    };
    // The draft and the loaded values are copied when the save is called, so typing while it waits
    // in the queue does not change what is saved.
    onSerial(
        [values = draftValues(protectedValuesDraft_), loaded = loadedValues_](WorkerState& state) {
            try {
                // A draft that breaks a rule (a value twice, reserved text) is refused as it stands.
                NativePrivacyPolicyStore::validateProtectedValues(values);
                // Only the values change, and only those changed on this page: a mode chosen and
                // values saved meanwhile by another window stay.
                return SavedValues{true, state.store.update([&](NativePrivacySettings& settings) {
                                       settings.protectedValues =
                                           mergedValues(settings.protectedValues, loaded, values);
                                   }),
                                   std::nullopt};
            } catch (const std::exception&) {
                GuiWorker::logFailure("privacy values save", std::current_exception());
                // Nothing is reread here. The done step leaves the draft as typed, so the user can
                // correct it and save again.
                return SavedValues{false, std::nullopt, saveFailureSentence(std::current_exception())};
            }
        },
        [this](SavedValues outcome) {
            if (!outcome.saved) {
                feedback_ = outcome.failure
                                ? StudioViewKit::text(*outcome.failure)
                                : QStringLiteral("보호 목록을 저장하지 못했습니다. 기존 목록을 유지합니다.");
                Q_EMIT changed();
                return;
            }
            clearPreview();
            // Refills the draft from the merged result, so values another window saved appear here
            // and loadedValues_ matches the file again.
            applyLoaded(outcome.reread);
            // Set after applyLoaded, which writes a text of its own; the clearPreview that follows
            // emits changed for this one.
            feedback_ = QStringLiteral("보호할 이름과 문구를 이 기기에 저장했습니다.");
            clearPreview();
        });
}

void PrivacySettingsModel::preview() {
    clearPreview();
    enum class Result { protectedText, notSubstitute, failed };
    struct Substitution {
        Result result = Result::failed;
        std::string text;
    };
    // Read after clearPreview has raised it. Taken before, say 4 when the clear makes it 5, the
    // preview's own result would count as stale.
    const std::int64_t revision = revision_;
    onSerial(
        [source = sourceText_.toStdString()](WorkerState& state) {
            try {
                // The mode and values come from the file, not from mode_ or the draft, so unsaved
                // edits have no part in the preview.
                const auto settings = state.store.load();
                if (settings.mode != NativePrivacyMode::substitute) return Substitution{Result::notSubstitute, {}};
                state.closeSession();
                state.session = std::make_unique<NativePrivacySession>(settings.protectedValues, sessionBudget,
                                                                       sessionLifetimeSeconds, state.uptime);
                return Substitution{Result::protectedText, state.session->protect(source)};
            } catch (const std::exception&) {
                GuiWorker::logFailure("privacy preview", std::current_exception());
                // protect can throw after the session was created. Closing it here keeps restore
                // from working on a session whose protected text was never shown.
                state.closeSession();
                return Substitution{};
            }
        },
        [this, revision](Substitution outcome) {
            if (revision != revision_) return; // cleared again meanwhile
            switch (outcome.result) {
            case Result::notSubstitute:
                feedback_ = QStringLiteral("치환 보호를 선택한 뒤 미리보기를 실행하세요.");
                break;
            case Result::protectedText:
                protectedText_ = StudioViewKit::text(outcome.text);
                feedback_ = QStringLiteral("기기 안에서 치환했습니다. 외부 전송은 하지 않았습니다.");
                break;
            case Result::failed:
                // Raises the revision again and queues another close; it leaves feedback_ alone,
                // so the text is set next.
                clearPreview();
                feedback_ = QStringLiteral("치환을 완료하지 못했습니다. 입력과 보호 목록을 확인하세요.");
                break;
            }
            Q_EMIT changed();
        });
}

// Works only with the session the last preview left open. The reply text is copied now, on the GUI
// thread.
void PrivacySettingsModel::restore() {
    enum class Result { noSession, restored, failed };
    struct Restoration {
        Result result = Result::noSession;
        std::string text;
    };
    const std::int64_t revision = revision_;
    onSerial(
        [reply = protectedReply_.toStdString()](WorkerState& state) {
            // The default Restoration says noSession, and the done step then changes nothing on
            // the page.
            if (!state.session) return Restoration{};
            try {
                return Restoration{Result::restored, state.session->restore(reply)};
            } catch (const std::exception&) {
                GuiWorker::logFailure("privacy restore", std::current_exception());
                return Restoration{Result::failed, {}};
            }
        },
        [this, revision](Restoration outcome) {
            // A reply restored under an earlier preview is dropped here, before it can appear
            // beside a newer one.
            if (revision != revision_ || outcome.result == Result::noSession) return;
            if (outcome.result == Result::restored) {
                restoredText_ = StudioViewKit::text(outcome.text);
                feedback_ = QStringLiteral("이 요청의 토큰을 기기 안에서 복원했습니다.");
            } else {
                restoredText_.clear();
                feedback_ = QStringLiteral("만료됐거나 알 수 없는 토큰이 있어 복원을 중단했습니다.");
            }
            Q_EMIT changed();
        });
}

void PrivacySettingsModel::discoverLocal() {
    // Covers both phases of a send as well as a running discovery. A second call returns without
    // changing the feedback.
    if (busy_ || sendStarting_) return;
    busy_ = true;
    Q_EMIT changed();
    // The work step captures the shared client and not this, so the client lives as long as the
    // request even if the page closes.
    GuiWorker::run(
        this, [client = client_] { return client->localModels(); },
        [this](std::vector<PrivacyModelSelection> models) {
            localModels_ = std::move(models);
            connectionFeedback_ = localModels_.empty()
                                      ? QStringLiteral("실행 중인 로컬 모델을 찾지 못했습니다. Ollama, llamafile 또는 "
                                                       "LM Studio를 실행한 뒤 다시 찾으세요.")
                                      : QStringLiteral("로컬 모델 %1개를 찾았습니다. 사용할 모델을 고르세요.")
                                            .arg(static_cast<qulonglong>(localModels_.size()));
            busy_ = false;
            Q_EMIT changed();
        });
}

void PrivacySettingsModel::discoverServer(std::optional<std::string> token) {
    if (busy_ || sendStarting_) return;
    // Checked before busy_ is set, so a missing login leaves the page free for the next operation.
    if (!token) {
        connectionFeedback_ = QStringLiteral("zendry에 로그인한 뒤 연결을 불러오세요.");
        Q_EMIT changed();
        return;
    }
    busy_ = true;
    Q_EMIT changed();
    using Connections = std::optional<std::vector<PrivacyServerConnection>>;
    GuiWorker::run(
        this,
        [client = client_, token]() -> Connections {
            try {
                return client->serverConnections(token);
            } catch (const std::exception&) {
                GuiWorker::logFailure("privacy server connections", std::current_exception());
                // nullopt means the read failed, while an empty list means the account has no
                // connections; the final text differs between the two.
                return std::nullopt;
            }
        },
        [this, token](Connections connections) {
            // The connections are published before the models are asked for. busy_ stays set
            // across both requests and is cleared only in the inner done step.
            serverConnections_ = connections.value_or(std::vector<PrivacyServerConnection>{});
            Q_EMIT changed();
            // Started from the first request's done step, so the two run one after the other. It
            // runs even when the connections could not be read, as the models may still be
            // available.
            GuiWorker::run(
                this,
                [client = client_, token] {
                    try {
                        return client->brevonnModels(token);
                    } catch (const std::exception&) {
                        GuiWorker::logFailure("privacy server models", std::current_exception());
                        return std::vector<PrivacyModelSelection>{};
                    }
                },
                [this, connectionsRead = connections.has_value()](std::vector<PrivacyModelSelection> models) {
                    brevonnModels_ = std::move(models);
                    if (connectionsRead) {
                        // Preselects the first connection and overwrites an earlier choice; an
                        // empty list clears the field.
                        serverConnectionID_ =
                            serverConnections_.empty() ? QString() : StudioViewKit::text(serverConnections_.front().id);
                        connectionFeedback_ =
                            serverConnections_.empty() && brevonnModels_.empty()
                                ? QStringLiteral("이 계정에 추론 가능한 모델 연결이 없습니다.")
                                : QStringLiteral("서버 모델과 계정 연결을 불러왔습니다. 사용할 모델을 고르세요.");
                    } else {
                        serverConnectionID_.clear();
                        connectionFeedback_ =
                            brevonnModels_.empty()
                                ? QStringLiteral("서버 연결을 읽지 못했습니다. 로그인 상태와 서버를 확인하세요.")
                                : QStringLiteral("brevonn 서버 모델을 찾았습니다.");
                    }
                    busy_ = false;
                    Q_EMIT changed();
                });
        });
}

void PrivacySettingsModel::selectModel(const PrivacyModelSelection& selection) {
    onSerial(
        [selection](WorkerState& state) -> std::optional<PrivacyModelSelection> {
            try {
                state.selections.save(selection);
                // The page adopts what the store returns, not the argument, so selectedModel_
                // reflects the stored value.
                return state.selections.load();
            } catch (const std::exception&) {
                GuiWorker::logFailure("privacy model selection save", std::current_exception());
                return std::nullopt;
            }
        },
        [this](std::optional<PrivacyModelSelection> stored) {
            // The earlier selectedModel_ stays in use after a failed save.
            if (!stored) {
                connectionFeedback_ = QStringLiteral("모델 선택을 저장하지 못했습니다.");
                Q_EMIT changed();
                return;
            }
            selectedModel_ = stored;
            // Raises the revision, so a reply still on its way from the previously chosen model is
            // not shown under the new one.
            clearPreview();
            connectionFeedback_ = selectionLine(*stored) + QStringLiteral("을 저장했습니다.");
            Q_EMIT changed();
        });
}

void PrivacySettingsModel::selectServerModel() {
    const std::string connection = serverConnectionID_.toStdString();
    // The ID must be in the list last fetched. Before any discovery that list is empty, any_of
    // gives false and the choice is refused.
    const bool known = std::any_of(serverConnections_.begin(), serverConnections_.end(),
                                   [&](const PrivacyServerConnection& entry) { return entry.id == connection; });
    if (!known) {
        connectionFeedback_ = QStringLiteral("서버 연결을 먼저 고르세요.");
        Q_EMIT changed();
        return;
    }
    // The model ID is only trimmed here; the check of the whole selection happens when the store
    // saves it, and a refusal arrives as the save failure text.
    selectModel({"zendry", serverModelID_.trimmed().toStdString(), connection});
}

void PrivacySettingsModel::send(const TokenProvider& tokenProvider) {
    if (busy_ || sendStarting_ || !selectedModel_) {
        connectionFeedback_ = QStringLiteral("모델을 먼저 선택하세요.");
        Q_EMIT changed();
        return;
    }
    sendStarting_ = true;
    // Copied now, so choosing another model while the policy check is queued does not redirect
    // this send.
    const PrivacyModelSelection selection = *selectedModel_;
    // The "local-" prefix decides two things below: such a source may be used under blockExternal,
    // and it is called without a token.
    const bool local = selection.source.starts_with("local-");
    // The policy is read through the serial queue, so a mode change asked for just before the send
    // is finished before this check looks at the file.
    onSerial(
        [](WorkerState& state) { return state.load(); },
        [this, selection, local, tokenProvider](std::optional<NativePrivacySettings> settings) {
            // Unreadable settings refuse every source, local ones included. Under blockExternal a
            // "zendry" selection stops here, while a source starting with "local-" goes on.
            if (!settings || (settings->mode == NativePrivacyMode::blockExternal && !local)) {
                sendStarting_ = false;
                connectionFeedback_ = QStringLiteral("보호 설정에 따라 전송을 차단했습니다.");
                Q_EMIT changed();
                return;
            }
            // May run long after this step, when the token provider answers. The QPointer is
            // tested before any member is touched, because the page can be gone by then.
            const auto start = [this, selection,
                                guard = QPointer<PrivacySettingsModel>(this)](std::optional<std::string> token) {
                if (!guard) return;
                sendStarting_ = false;
                // Set right after sendStarting_ is cleared, within the same call on the GUI
                // thread, so no other operation can slip in between the two flags.
                busy_ = true;
                modelReply_.clear();
                // Taken when the request starts, not when send was called: a clearPreview during
                // the wait for a token does not discard the reply, one after this point does. The
                // prompt is likewise read here.
                const std::int64_t startedAt = revision_;
                Q_EMIT changed();
                GuiWorker::run(
                    this,
                    [client = client_, selection, prompt = modelPrompt_.toStdString(),
                     token]() -> std::optional<std::string> {
                        try {
                            return client->complete(selection, prompt, token);
                        } catch (const std::exception&) {
                            GuiWorker::logFailure("privacy model reply", std::current_exception());
                            return std::nullopt;
                        }
                    },
                    [this, startedAt](std::optional<std::string> reply) { finishSend(startedAt, std::move(reply)); });
            };
            if (local) {
                // A local model skips the token provider, so it can be used without a login.
                start(std::nullopt);
            } else {
                tokenProvider(start);
            }
        });
}

void PrivacySettingsModel::finishSend(std::int64_t startedAt, std::optional<std::string> reply) {
    // Cleared for a stale reply too; otherwise discovery and sending would stay locked after a
    // clearPreview.
    busy_ = false;
    // If the request started at revision 4 and a clearPreview has made it 5, both the reply and
    // its feedback are dropped, and a failure is not reported either.
    if (startedAt == revision_) {
        if (reply) {
            modelReply_ = StudioViewKit::text(*reply);
            connectionFeedback_ =
                QStringLiteral("선택한 모델의 답변을 받았습니다. 치환한 값은 이 기기에서 복원했습니다.");
        } else {
            connectionFeedback_ = sendFailed;
        }
    }
    Q_EMIT changed();
}

} // namespace tavrix
