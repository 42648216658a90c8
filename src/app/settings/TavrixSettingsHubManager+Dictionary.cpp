// The agent dictionary actions of the settings hub. Every one is a job on the hub's worker,
// which alone touches the store; its outcome lands in the published properties afterwards.
#include "app/base/GuiWorker.hpp"
#include "app/settings/TavrixSettingsHubManager.hpp"
#include "runtime/dictionary/AgentDictionaryStore.hpp"

#include <exception>
#include <string>

namespace tavrix {

// A reload of the store: nothing without a store, else the state it publishes or the failure.
struct TavrixSettingsHubManager::DictionaryReload {
    // False means there was no store to read; the other fields then keep their defaults and must
    // not be published.
    bool hasStore = false;
    QString failure;
    // Set only once the store's reload has returned without throwing. With hasStore true and this
    // false, failure holds the text to show.
    bool loaded = false;
    QStringList coreVerbs;
    QStringList factIntentRoutes;
    QStringList decisionIntentRoutes;
    bool semanticDriftDetectionActive = true;
    DictionaryEntries entries;
    qint64 canonicalCount = 0;
    qint64 candidatesCount = 0;
};

// A write through the store and the reload after it.
struct TavrixSettingsHubManager::DictionaryChange {
    bool hasStore = false;
    // Empty after a successful write, even when the reload that followed failed; that failure is
    // kept inside reload.
    std::optional<QString> failure;
    // What a successful change reports (the accepted entry's term).
    QString detail;
    // The drift flag the store holds after a failure.
    bool driftFlag = true;
    // Filled only after a successful write, so after a failed one its hasStore stays false.
    DictionaryReload reload;
};

namespace {

const QString notLoaded = QStringLiteral("사전이 로드되지 않았습니다.");

QStringList textList(const std::vector<std::string>& values) {
    QStringList list;
    for (const auto& value : values)
        list << QString::fromStdString(value);
    return list;
}

QString description(const std::exception& error) { return QString::fromUtf8(error.what()); }

// The result type is a template parameter, so this free function need not name the manager's
// nested struct. It runs on the worker and copies everything the GUI thread will publish into
// plain values, so the landing step never touches the store.
template <class Reload>
Reload reloadStore(AgentDictionaryStore* store) {
    Reload reload;
    if (!store) return reload;
    reload.hasStore = true;
    try {
        store->reload();
    } catch (const std::exception& error) {
        // The current exception exists only inside the handler, so it has to be logged here.
        GuiWorker::logFailure("dictionary reload", std::current_exception());
        reload.failure = description(error);
        return reload;
    }
    reload.loaded = true;
    reload.coreVerbs = textList(store->canonical().coreVerbs);
    reload.factIntentRoutes = textList(store->canonical().intentRoutes.fact);
    reload.decisionIntentRoutes = textList(store->canonical().intentRoutes.decision);
    reload.semanticDriftDetectionActive = store->ledger().semanticDriftDetectionActive;
    reload.entries = store->entries();
    reload.canonicalCount = static_cast<qint64>(store->canonical().entries.size());
    reload.candidatesCount = static_cast<qint64>(store->ledger().candidates.size());
    return reload;
}

// Runs `change` on the store and reloads it after a success.
template <class Change, class Write>
Change changeStore(AgentDictionaryStore* store, Write write) {
    // A missing store returns this default result, whose hasStore is false and whose failure is
    // empty; callers must therefore test hasStore before they take an empty failure for success.
    Change result;
    if (!store) return result;
    result.hasStore = true;
    try {
        // The callback's text is kept as the detail; writes with nothing to report return an empty
        // string.
        result.detail = write(*store);
    } catch (const std::exception& error) {
        GuiWorker::logFailure("dictionary change", std::current_exception());
        result.failure = description(error);
        // Read back from the store instead of being assumed from the request, so the switch can be
        // put back to what the ledger holds.
        result.driftFlag = store->ledger().semanticDriftDetectionActive;
        return result;
    }
    // Runs in the same job as the write, so the published state is read right after it. It stands
    // outside the try because reloadStore turns a failed reload into its own result, which keeps a
    // completed write from being reported as failed.
    result.reload = reloadStore<decltype(result.reload)>(store);
    return result;
}

} // namespace

// Publishes a reload's outcome through the property setters. It returns early unless the store was
// read, so after a failed reload the lists and counts shown before stay and only the feedback line
// changes.
void TavrixSettingsHubManager::applyDictionaryReload(const DictionaryReload& reload) {
    if (!reload.hasStore) return; // the line of the failed opening stays
    if (!reload.loaded) {
        setDictionaryFeedback(QStringLiteral("사전 다시 읽기 실패: ") + reload.failure);
        return;
    }
    setCoreVerbs(reload.coreVerbs);
    setFactIntentRoutes(reload.factIntentRoutes);
    setDecisionIntentRoutes(reload.decisionIntentRoutes);
    // Assigns the value directly: setSemanticDriftDetectionActive would queue another write to the
    // store.
    assignSemanticDriftDetectionActive(reload.semanticDriftDetectionActive);
    setDictionaryEntries(reload.entries);
    setCustomDictionaryEntriesCount(static_cast<qint64>(reload.entries.size()));
    setCanonicalDictionaryEntriesCount(reload.canonicalCount);
    setLocalDictionaryCandidatesCount(reload.candidatesCount);
    // Counted afresh from the entries each time, so a status that no entry has any more
    // disappears. Three entries with statuses a, a and b give a=2 and b=1.
    CountMap counts;
    for (const auto& entry : reload.entries)
        ++counts[QString::fromStdString(entry.status)];
    setDictionaryStatusCounts(counts);
    setDictionaryFeedback(QStringLiteral("사전 %1개를 같은 정본에서 읽었습니다.").arg(reload.entries.size()));
}

// Turns a change into one feedback line: the prefix with a reason when there was no store or the
// write failed, otherwise the success text. The published state is refreshed only in the last
// case.
void TavrixSettingsHubManager::applyDictionaryChange(const DictionaryChange& change, const QString& prefix,
                                                     const QString& success) {
    if (!change.hasStore) {
        setDictionaryFeedback(prefix + notLoaded);
    } else if (change.failure) {
        setDictionaryFeedback(prefix + *change.failure);
    } else {
        // The reload's own line (a failure too) gives way to the change's.
        applyDictionaryReload(change.reload);
        // Must come after the reload is applied, since both write the same feedback property and
        // the last one stays.
        setDictionaryFeedback(success);
    }
}

// The first lambda makes the result on the worker, the second publishes it. The other actions here
// are split the same way.
void TavrixSettingsHubManager::loadAgentDictionary() {
    runFileOperation(
        QStringLiteral("loadAgentDictionary"),
        [](WorkerState& state) { return reloadStore<DictionaryReload>(state.dictionary.get()); },
        [this](const DictionaryReload& reload) { applyDictionaryReload(reload); });
}

// Does not touch the published flag itself. After a success the flag comes from the reloaded
// ledger, after a failed write from driftFlag, and without a store it is left alone.
void TavrixSettingsHubManager::setSemanticDriftDetectionActive(bool active) {
    runFileOperation(
        QStringLiteral("setSemanticDriftDetectionActive"),
        [active](WorkerState& state) {
            return changeStore<DictionaryChange>(state.dictionary.get(), [active](AgentDictionaryStore& store) {
                store.setSemanticDriftDetectionActive(active);
                return QString();
            });
        },
        [this](const DictionaryChange& change) {
            // The switch goes back to the position the ledger still holds.
            if (change.hasStore && change.failure) assignSemanticDriftDetectionActive(change.driftFlag);
            // Needed on failure too, to show the reason; it leaves the flag assigned above alone
            // because a failed change applies no reload.
            applyDictionaryChange(change, QStringLiteral("사전 검사 설정 저장 실패: "),
                                  QStringLiteral("등록된 잘못된 정의 검사 설정을 저장하고 다시 읽었습니다."));
        });
}

// Checks the typed definition against the store without changing it. The outcome goes to the
// conflict result property, so the dictionary feedback line is kept.
void TavrixSettingsHubManager::checkDictionaryDefinition() {
    runFileOperation(
        QStringLiteral("checkDictionaryDefinition"),
        [input = dictionaryDefinitionInput().toStdString()](WorkerState& state) {
            const AgentDictionaryStore* store = state.dictionary.get();
            if (!store) return QStringLiteral("검사 실패: ") + notLoaded;
            // The ledger's flag, not the switch's property.
            if (!store->ledger().semanticDriftDetectionActive) return QStringLiteral("검사 꺼짐");
            const auto conflicts = store->definitionConflicts(input);
            if (conflicts.empty()) return QStringLiteral("등록된 잘못된 정의와 일치 없음");
            QStringList terms;
            for (const auto& entry : conflicts)
                terms << QString::fromStdString(entry.term);
            // Conflicts with the terms A and B end the line with "A, B".
            return QStringLiteral("정의 충돌: ") + terms.join(QStringLiteral(", "));
        },
        [this](const QString& result) { setDictionaryConflictResult(result); });
}

// The id and the optional edited entry are copied into the job, so the caller's references may end
// before it runs.
void TavrixSettingsHubManager::acceptDictionaryCandidate(const QString& id,
                                                         const std::optional<AgentDictionaryEntry>& updatedEntry) {
    runFileOperation(
        QStringLiteral("acceptDictionaryCandidate"),
        [id = id.toStdString(), updatedEntry](WorkerState& state) {
            // Capturing by reference is enough here because changeStore calls this lambda before
            // the outer one returns.
            return changeStore<DictionaryChange>(state.dictionary.get(), [&](AgentDictionaryStore& store) {
                // The term is taken from the entry the store returns, so the message names what
                // was accepted, including when an edited entry was passed.
                return QString::fromStdString(store.acceptCandidate(id, updatedEntry).term);
            });
        },
        [this](const DictionaryChange& change) {
            // The success text is built before the outcome is known; after a failure the detail in
            // it is empty, but applyDictionaryChange then does not use it.
            applyDictionaryChange(change, QStringLiteral("승인 실패: "),
                                  QStringLiteral("용어 '") + change.detail +
                                      QStringLiteral("'이(가) 공식 정본 단어사전에 승인·채택되었습니다."));
        });
}

// Takes the same path as accepting, but the success text is fixed, so the write hands back no
// detail.
void TavrixSettingsHubManager::rejectDictionaryCandidate(const QString& id) {
    runFileOperation(
        QStringLiteral("rejectDictionaryCandidate"),
        [id = id.toStdString()](WorkerState& state) {
            return changeStore<DictionaryChange>(state.dictionary.get(), [&](AgentDictionaryStore& store) {
                store.rejectCandidate(id);
                return QString();
            });
        },
        [this](const DictionaryChange& change) {
            applyDictionaryChange(change, QStringLiteral("반려 실패: "),
                                  QStringLiteral("검토 후보가 원장에서 반려 및 삭제되었습니다."));
        });
}

// Reads candidates from the file at the typed path and reports only how many there are. The list
// is dropped when the job ends and is not passed to the open store.
void TavrixSettingsHubManager::previewLegacyDictionary() {
    runFileOperation(
        QStringLiteral("previewLegacyDictionary"),
        [path = legacyDictionaryPath().toStdString()](WorkerState& state) {
            const QString prefix = QStringLiteral("기존 원장 읽기 실패: ");
            // The preview is refused without an open store, although the read below is a static
            // call that does not use it.
            if (!state.dictionary) return prefix + notLoaded;
            try {
                // As typed: no "~" expansion, a relative path from the current folder.
                const auto candidates = AgentDictionaryStore::readLegacyCandidates(std::filesystem::path(path));
                return QStringLiteral("기존 JSON에서 후보 %1개를 읽었습니다. 자동 병합하거나 저장하지 않았습니다.")
                    .arg(candidates.size());
            } catch (const std::exception& error) {
                // The failure becomes the line to show, so the landing step has one kind of result
                // to publish.
                GuiWorker::logFailure("legacy dictionary read", std::current_exception());
                return prefix + description(error);
            }
        },
        [this](const QString& line) { setDictionaryFeedback(line); });
}

} // namespace tavrix
