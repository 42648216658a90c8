// The settings hub's OpenAI connection operations: the snapshot of the Codex MCP profile and the
// ChatGPT MCP address, their compare-and-swap writes on the hub's worker, and the browser
// debugging probe on the shared pool.
#include "app/base/GuiWorker.hpp"
#include "app/settings/TavrixSettingsHubManager.hpp"
#include "runtime/codex/NativeCDPEndpointObserver.hpp"

#include <chrono>
#include <exception>

namespace tavrix {

namespace {

// Counts milliseconds since the epoch, so the time zone of the QDateTime does not change the
// result, and anything finer than a millisecond is dropped.
WallTime wallTime(const QDateTime& time) { return WallTime(std::chrono::milliseconds(time.toMSecsSinceEpoch())); }

// What one OpenAI write ended with: its failure, or the state read again after it.
struct OpenAIWrite {
    // Exactly one of the two fields is set: a failed write has no snapshot, and a write that went
    // through has one. runOpenAIWrite relies on this when it reads the snapshot without a check
    // once failure is empty.
    std::optional<QString> failure;
    std::optional<NativeOpenAIConnectionSnapshot> snapshot;
};

template <class Write>
OpenAIWrite writeThenLoad(const NativeOpenAIConnectionSettings& settings, WallTime now, Write write) {
    try {
        write(settings);
    } catch (const std::exception& error) {
        return {QString::fromUtf8(error.what()), std::nullopt};
    }
    // The load stands outside the try, so a failure text comes from the write alone.
    return {std::nullopt, settings.load(now)};
}

// Why a Codex edit is refused while the address field holds an unsaved change.
QString dirtyDraftRefusal() {
    return QStringLiteral("❌ 입력 중인 ChatGPT MCP 주소를 먼저 저장하거나 상태 다시 읽기로 되돌려 주세요.");
}

// Issues do not turn the refresh into a failure. They follow the sentence, joined by commas, so
// issues a and b end it with "a, b".
QString refreshFeedback(const NativeOpenAIConnectionSnapshot& snapshot) {
    if (snapshot.issues.empty()) {
        return QStringLiteral(
            "OpenAI MCP·bridge 상태를 다시 읽었습니다. 실제 ChatGPT 호스트 연결은 별도 호출 기록으로만 "
            "표시합니다.");
    }
    QStringList issues;
    for (const auto& issue : snapshot.issues)
        issues << QString::fromStdString(issue);
    return QStringLiteral("OpenAI MCP·bridge 상태를 읽었습니다. 확인할 항목: ") + issues.join(QStringLiteral(", "));
}

} // namespace

// Returns true when the operation must not go on, and the callers then return at once. The refusal
// is queued under the caller's operation name with a job that touches no file.
bool TavrixSettingsHubManager::refusesUnusableCodexHome(const QString& operation) {
    const auto& unusable = locations_.outsideTools.unusable(NativeOutsideToolHomes::Program::codex);
    if (!unusable) return false;
    // Told in turn behind the hub's other file work, as the operation would have been.
    runFileOperation(
        operation, [](WorkerState&) { return true; },
        [this, sentence = QString::fromStdString(unusable->sentence())](bool) {
            setOpenAIConnectionFeedback(QStringLiteral("❌ ") + sentence);
        });
    return true;
}

// A successful refresh also replaces the address draft with the stored endpoint, so text typed but
// not saved is dropped. dirtyDraftRefusal names this as the way to undo a draft.
void TavrixSettingsHubManager::refreshOpenAIConnectionStatus(const QDateTime& now) {
    if (refusesUnusableCodexHome(QStringLiteral("refreshOpenAIConnectionStatus"))) return;
    runFileOperation(
        QStringLiteral("refreshOpenAIConnectionStatus"),
        [settings = openAIConnectionSettings_, now = wallTime(now)](WorkerState&) { return settings.load(now); },
        [this](NativeOpenAIConnectionSnapshot snapshot) {
            const QString feedback = refreshFeedback(snapshot);
            // Taken before the snapshot is moved from on the next line.
            const QString endpoint = QString::fromStdString(snapshot.endpoint);
            setOpenAIConnectionSnapshot(std::move(snapshot));
            setOpenAIEndpointDraft(endpoint);
            setOpenAIConnectionFeedback(feedback);
        });
}

// Shared path of the three writes: the write and the read after it run in one job, so no other job
// of the hub's worker comes between them. The success callback gets the endpoint as read back, not
// as typed.
void TavrixSettingsHubManager::runOpenAIWrite(const QString& name,
                                              std::function<void(const NativeOpenAIConnectionSettings&)> write,
                                              const QString& failurePrefix,
                                              std::function<QString(const QString& endpoint)> success) {
    runFileOperation(
        name,
        [settings = openAIConnectionSettings_, write = std::move(write)](WorkerState&) {
            // The clock is read when the job runs, just before the write, not when the write was
            // asked for.
            return writeThenLoad(settings, std::chrono::system_clock::now(), write);
        },
        [this, failurePrefix, success = std::move(success)](OpenAIWrite result) {
            if (result.failure) {
                // The snapshot and the draft stay as they were, so the typed address is still
                // there for another try.
                setOpenAIConnectionFeedback(failurePrefix + *result.failure);
                return;
            }
            const QString endpoint = QString::fromStdString(result.snapshot->endpoint);
            setOpenAIConnectionSnapshot(std::move(result.snapshot));
            // Draft and snapshot now carry the same endpoint, the two values
            // isOpenAIEndpointDraftDirty compares.
            setOpenAIEndpointDraft(endpoint);
            setOpenAIConnectionFeedback(success(endpoint));
        });
}

void TavrixSettingsHubManager::prepareCodexMCP() {
    if (refusesUnusableCodexHome(QStringLiteral("prepareCodexMCP"))) return;
    // A successful write ends by setting the draft to the stored endpoint, which would wipe an
    // unsaved address. So the edit is refused first.
    if (isOpenAIEndpointDraftDirty()) {
        setOpenAIConnectionFeedback(dirtyDraftRefusal());
        return;
    }
    // The digest is taken now, not on the worker, so the write is measured against the state the
    // page held when the user asked. It is empty while no snapshot has landed.
    const auto expected = openAIConnectionSnapshot_ ? openAIConnectionSnapshot_->codexConfigSHA256 : std::nullopt;
    runOpenAIWrite(
        QStringLiteral("prepareCodexMCP"),
        [expected](const NativeOpenAIConnectionSettings& settings) { settings.prepareCodex(expected); },
        QStringLiteral("❌ Codex MCP 프로필을 등록하지 못했습니다: "),
        [](const QString&) {
            return QStringLiteral("Codex MCP 프로필을 기본 꺼짐으로 등록하고 다시 읽었습니다. "
                                  "현재 세션 연결은 아직 확인되지 않았습니다.");
        });
}

void TavrixSettingsHubManager::disableCodexMCP() {
    if (refusesUnusableCodexHome(QStringLiteral("disableCodexMCP"))) return;
    // The same guard as in prepareCodexMCP, for the same reason: the reload would replace the
    // draft.
    if (isOpenAIEndpointDraftDirty()) {
        setOpenAIConnectionFeedback(dirtyDraftRefusal());
        return;
    }
    const auto expected = openAIConnectionSnapshot_ ? openAIConnectionSnapshot_->codexConfigSHA256 : std::nullopt;
    runOpenAIWrite(
        QStringLiteral("disableCodexMCP"),
        [expected](const NativeOpenAIConnectionSettings& settings) { settings.disableCodex(expected); },
        QStringLiteral("❌ Codex MCP 프로필을 끄지 못했습니다: "),
        [](const QString&) { return QStringLiteral("Codex MCP 프로필을 끄고 다시 읽었습니다."); });
}

void TavrixSettingsHubManager::saveOpenAIEndpoint() {
    // The save reads Codex's file again afterwards.
    if (refusesUnusableCodexHome(QStringLiteral("saveOpenAIEndpoint"))) return;
    // This write is measured against the preferences digest, not the Codex one. A dirty draft is
    // no obstacle here, as it is the very text being saved.
    const auto expected = openAIConnectionSnapshot_ ? openAIConnectionSnapshot_->preferencesSHA256 : std::nullopt;
    runOpenAIWrite(
        QStringLiteral("saveOpenAIEndpoint"),
        [expected, endpoint = openAIEndpointDraft_.toStdString()](const NativeOpenAIConnectionSettings& settings) {
            settings.saveEndpoint(endpoint, expected);
        },
        QStringLiteral("❌ ChatGPT MCP 주소를 저장하지 못했습니다: "),
        [](const QString& endpoint) {
            // Judged by the endpoint read back after the write, so a cleared address gets its own
            // sentence.
            return endpoint.isEmpty()
                       ? QStringLiteral("ChatGPT MCP 주소를 지우고 다시 읽었습니다.")
                       : QStringLiteral(
                             "ChatGPT MCP 주소를 저장하고 다시 읽었습니다. 실제 ChatGPT 연결은 아직 별도입니다.");
        });
}

void TavrixSettingsHubManager::clearOpenAIEndpoint() {
    // The draft must be emptied first, because saveOpenAIEndpoint sends whatever the draft holds.
    setOpenAIEndpointDraft(QString());
    saveOpenAIEndpoint();
}

void TavrixSettingsHubManager::refreshCDPBrowserObservation() {
    // Runs outside the hub's worker, so a slow probe does not hold up queued file operations. The
    // port is copied into the job, which therefore does not touch the hub.
    GuiWorker::run(
        this,
        [port = cdpProbePort_] {
            return QString::fromStdString(NativeCDPEndpointObserver().observe(port).displayText());
        },
        [this](const QString& text) {
            setCdpBrowserObservation(text);
            Q_EMIT operationFinished(QStringLiteral("refreshCDPBrowserObservation"));
        });
}

} // namespace tavrix
