// Manual copy and bundle import of TavrixModelSettingsManager: the scope taken from the
// settings, the panels and consent questions, the reviews bound to a plan digest, the busy flag
// and every status text. The file work itself belongs to NativeManualTransfer and
// NativeTransferBundle and runs on a worker.
#include "app/base/GuiWorker.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/settings/ManualTransferPanels.hpp"
#include "app/settings/TavrixModelSettingsManager.hpp"

#include <QTime>
#include <algorithm>

namespace tavrix {
namespace {

using NativeManualTransfer::Failure;

QString pathText(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }
QString number(std::int64_t value) { return QString::number(value); }

// Turns a failure code into an exception_ptr without throwing past this function, so it can travel
// in an Outcome like an error caught on the worker. It relies on raise throwing; if raise ever
// returned, the pointer would be null.
std::exception_ptr failureError(Failure failure) {
    try {
        NativeManualTransfer::raise(failure);
    } catch (...) {
        return std::current_exception();
    }
    return {};
}

std::exception_ptr managerError(TavrixManualTransferError error) {
    return std::make_exception_ptr(Error<TavrixManualTransferError>(error, std::string(description(error))));
}

// The error must not be null, because rethrowing a null exception_ptr is undefined. Callers
// therefore check that the outcome has no value first. An error of another type counts as no match
// and is not passed on.
bool isFailure(const std::exception_ptr& error, Failure failure) {
    try {
        std::rethrow_exception(error);
    } catch (const Error<Failure>& caught) {
        return caught.code() == failure;
    } catch (...) {
        return false;
    }
}

// Runs `work` on a worker; its value or the error it threw comes back to `done` on the GUI thread.
template <class Value, class Work>
void runTransferWork(QObject* context, Work work, TavrixModelSettingsManager::Completion<Value> done) {
    GuiWorker::run(
        context,
        [work = std::move(work)]() mutable {
            Outcome<Value> outcome;
            try {
                // If the work throws, the value stays empty and the catch below fills the error.
                // The completions here rely on that: an empty value coming from the worker means
                // the error is set.
                outcome.value.emplace(work());
            } catch (...) {
                outcome.error = std::current_exception();
            }
            return outcome;
        },
        std::move(done));
}

// A path as written, with "." and ".." parts resolved lexically (links are not followed) and
// without a trailing separator.
std::string standardized(const std::filesystem::path& path) {
    // For example "/data/a/../b/" normalises to "/data/b/" and leaves as "/data/b". The size check
    // keeps the root "/" from being cut down to an empty string.
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// Gives two text lines per planned file: path, size and hash, then the sensitivity summary with
// its policy version, so the user sees the reason for a blocked entry in the same list as the
// files that may go.
QString copyReviewLines(const NativeManualTransfer::Plan& plan) {
    QStringList lines;
    for (const auto& entry : plan.entries) {
        lines << StudioViewKit::text(entry.relativePath) + QStringLiteral(" · ") + number(entry.byteCount) +
                     QStringLiteral(" bytes · SHA-256 ") + StudioViewKit::text(entry.sha256) + QLatin1Char('\n') +
                     StudioViewKit::text(entry.sensitivity.reviewSummary()) + QStringLiteral(" · 정책 ") +
                     StudioViewKit::text(entry.sensitivity.policyVersion);
    }
    return lines.join(QLatin1Char('\n'));
}

// One line per file, taken from the inspection inside the plan. Unlike the copy list it shows no
// sensitivity result.
QString importReviewLines(const NativeTransferBundle::ImportPlan& plan) {
    QStringList lines;
    for (const auto& entry : plan.inspection.entries) {
        lines << StudioViewKit::text(entry.relativePath) + QStringLiteral(" · ") + number(entry.byteCount) +
                     QStringLiteral(" bytes · SHA-256 ") + StudioViewKit::text(entry.sha256);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// The shift by one keeps 0 from being reported for an enumerator whose value is 0. Reordering the
// enum would change the codes.
int manualTransferErrorCode(TavrixManualTransferError error) noexcept { return static_cast<int>(error) + 1; }

std::string_view description(TavrixManualTransferError error) noexcept {
    // There is no default case, so compilers that check enum switches can point out a new
    // enumerator without a text. A value outside the enum falls through to the empty view.
    switch (error) {
    case TavrixManualTransferError::alreadyRunning:
        return "로컬 복사가 이미 진행 중입니다.";
    case TavrixManualTransferError::receiptNotVerified:
        return "로컬 복사 검증 영수증을 받지 못했습니다.";
    }
    return {};
}

// A null error, or one not derived from std::exception, gives an empty text. Callers append the
// result to a prefix, so the status then shows the prefix alone.
QString manualTransferErrorText(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        // The texts are Korean and stored as UTF-8, so they must be decoded as such and not as
        // Latin-1.
        return QString::fromUtf8(caught.what());
    } catch (...) {
        return {};
    }
}

void TavrixModelSettingsManager::setManualTransferPanels(std::shared_ptr<ManualTransferPanels> panels) {
    // Passing null is allowed: the next call of panels() then makes the Qt panels again.
    panels_ = std::move(panels);
}

// Makes the Qt panels at first need, so a set handed in beforehand is used instead. The returned
// reference is good only until panels_ is replaced.
ManualTransferPanels& TavrixModelSettingsManager::panels() {
    if (!panels_) panels_ = makeQtManualTransferPanels();
    return *panels_;
}

// Reads the values as they stand in memory, including edits that are not saved yet. "workspace" is
// absent on purpose: it has no switch of its own here and is decided by the mode in
// validateCurrentTransferScope.
std::set<std::string> TavrixModelSettingsManager::currentTransferCategories() const {
    const auto& values = settings_.values;
    std::set<std::string> categories;
    if (values.syncSkills) categories.insert("skills");
    if (values.syncSessions) categories.insert("sessions");
    if (values.syncKnowledge) categories.insert("knowledge");
    if (values.syncLedgers) categories.insert("ledgers");
    return categories;
}

// Throws on the first thing out of scope and returns quietly otherwise. The mode is checked even
// when the list is empty. A category name that is neither "workspace" nor switched on is refused,
// so an unknown name cannot slip through.
void TavrixModelSettingsManager::validateCurrentTransferScope(const std::vector<std::string>& categories) const {
    const std::string& mode = settings_.values.syncMode;
    if (!NativeManualTransfer::supportedModes().contains(mode)) NativeManualTransfer::raise(Failure::unsupportedMode);
    const auto enabled = currentTransferCategories();
    for (const std::string& category : categories) {
        // For example, in mode "vault_only" with the skills switch on, "skills" passes and
        // "workspace" raises disabledCategory. In another supported mode "workspace" passes
        // whatever the switches say.
        const bool allowed = category == "workspace" ? mode != "vault_only" : enabled.contains(category);
        if (!allowed) NativeManualTransfer::raise(Failure::disabledCategory);
    }
}

void TavrixModelSettingsManager::prepareManualSync(const std::filesystem::path& sourceRoot,
                                                   const std::vector<std::string>& relativePaths,
                                                   const std::filesystem::path& destinationRoot,
                                                   bool sessionContentApproved,
                                                   Completion<NativeManualTransfer::Plan> done) {
    // The mode and categories are copied here on the GUI thread, so the worker never reads
    // settings_ while the user edits it. Later edits do not reach this plan; executeManualSync
    // checks the scope again for that reason.
    NativeManualTransfer::Options options{settings_.values.syncMode, currentTransferCategories(),
                                          sessionContentApproved};
    runTransferWork<NativeManualTransfer::Plan>(
        this,
        [sourceRoot, relativePaths, destinationRoot, options] {
            return NativeManualTransfer::prepare(sourceRoot, relativePaths, destinationRoot, options);
        },
        std::move(done));
}

// Runs an approved plan, with isSyncing_ raised from the scope check until the result is in. A
// refusal calls done directly, before this function returns; otherwise done comes later from the
// worker. Callers must cope with both.
void TavrixModelSettingsManager::executeManualSync(const NativeManualTransfer::Plan& plan,
                                                   const std::string& approvedDigest,
                                                   Completion<NativeManualTransfer::Receipt> done) {
    // The flag is left alone here, since it belongs to the transfer already running and clearing
    // it would let a third one start.
    if (isSyncing_) {
        done({std::nullopt, managerError(TavrixManualTransferError::alreadyRunning)});
        return;
    }
    setIsSyncing(true);
    try {
        std::vector<std::string> categories;
        for (const auto& entry : plan.entries)
            categories.push_back(entry.category);
        // The settings may have changed between preparing the plan and approving it, so the
        // categories of the plan are held against the current ones. One disabled category stops
        // the whole plan.
        validateCurrentTransferScope(categories);
    } catch (...) {
        setIsSyncing(false);
        done({std::nullopt, std::current_exception()});
        return;
    }
    // The plan and digest are captured by value, because the caller's objects may be gone by the
    // time the worker reads them.
    runTransferWork<NativeManualTransfer::Receipt>(
        this, [plan, approvedDigest] { return NativeManualTransfer::execute(plan, approvedDigest); },
        [this, done = std::move(done)](Outcome<NativeManualTransfer::Receipt> outcome) {
            // A receipt with any other status is turned into an error and its value dropped, so
            // neither the success text below nor the caller can take it for a finished copy.
            if (outcome.value && outcome.value->status != "verified_local_copy") {
                outcome = {std::nullopt, managerError(TavrixManualTransferError::receiptNotVerified)};
            }
            if (outcome.value) {
                setLastSyncTime(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
                setSyncStatusMessage(QStringLiteral("로컬 복사 검증됨: ") + number(outcome.value->fileCount) +
                                     QStringLiteral("개 파일, ") + number(outcome.value->bytes) +
                                     QStringLiteral("바이트. Tavrix는 원격 전송을 요청하지 않았습니다."));
            }
            // Cleared after the status is written and before done is called, so the completion
            // sees the final text and may start another transfer. On failure the time and status
            // stay as they were; the failure text is the caller's job.
            setIsSyncing(false);
            done(std::move(outcome));
        });
}

// Leaves both isSyncing_ and flowWaiting_ alone; the trigger methods hold flowWaiting_ around it.
// Success replaces the status text, while failure leaves it unchanged and only reaches done.
void TavrixModelSettingsManager::inspectTransferBundle(const std::filesystem::path& bundleURL,
                                                       bool sessionContentApproved,
                                                       Completion<NativeTransferBundle::Inspection> done) {
    runTransferWork<NativeTransferBundle::Inspection>(
        this,
        [bundleURL, sessionContentApproved] {
            return NativeTransferBundle::inspect(bundleURL, std::nullopt, sessionContentApproved);
        },
        [this, done = std::move(done)](Outcome<NativeTransferBundle::Inspection> outcome) {
            if (outcome.value) {
                setSyncStatusMessage(QStringLiteral("로컬 묶음 관찰 완료: ") +
                                     number(static_cast<std::int64_t>(outcome.value->entries.size())) +
                                     QStringLiteral("개 파일 · 매니페스트 SHA-256 ") +
                                     StudioViewKit::text(outcome.value->manifestSHA256) +
                                     QStringLiteral(". 원본 인증과 이전 거래 완료는 확인되지 않았습니다."));
            }
            done(std::move(outcome));
        });
}

void TavrixModelSettingsManager::prepareManualImport(const NativeTransferBundle::Inspection& inspection,
                                                     const std::filesystem::path& destinationRoot,
                                                     Completion<NativeTransferBundle::ImportPlan> done) {
    // The scope is checked before the worker starts, so a bundle with a disabled category is
    // refused without preparing anything. In that case done runs before this function returns.
    try {
        std::vector<std::string> categories;
        for (const auto& entry : inspection.entries)
            categories.push_back(entry.category);
        validateCurrentTransferScope(categories);
    } catch (...) {
        done({std::nullopt, std::current_exception()});
        return;
    }
    runTransferWork<NativeTransferBundle::ImportPlan>(
        this,
        [inspection, destinationRoot] { return NativeTransferBundle::prepareImport(inspection, destinationRoot); },
        std::move(done));
}

// Follows the same steps as executeManualSync and shares its isSyncing_ flag, so a copy and an
// import cannot run at the same time. Its own errors are Failure codes: invalidRequest when busy,
// verificationFailed for a receipt without the expected status.
void TavrixModelSettingsManager::executeManualImport(const NativeTransferBundle::ImportPlan& plan,
                                                     const std::string& approvedDigest,
                                                     Completion<NativeTransferBundle::ImportReceipt> done) {
    if (isSyncing_) {
        done({std::nullopt, failureError(Failure::invalidRequest)});
        return;
    }
    setIsSyncing(true);
    try {
        std::vector<std::string> categories;
        for (const auto& entry : plan.inspection.entries)
            categories.push_back(entry.category);
        // Repeated although prepareManualImport did the same check, since a category may have been
        // switched off while the approval question was open.
        validateCurrentTransferScope(categories);
    } catch (...) {
        setIsSyncing(false);
        done({std::nullopt, std::current_exception()});
        return;
    }
    runTransferWork<NativeTransferBundle::ImportReceipt>(
        this, [plan, approvedDigest] { return NativeTransferBundle::executeImport(plan, approvedDigest); },
        [this, done = std::move(done)](Outcome<NativeTransferBundle::ImportReceipt> outcome) {
            if (outcome.value && outcome.value->status != "verified_local_import") {
                outcome = {std::nullopt, failureError(Failure::verificationFailed)};
            }
            if (outcome.value) {
                setLastSyncTime(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
                setSyncStatusMessage(QStringLiteral("로컬 가져오기 검증됨: ") + number(outcome.value->fileCount) +
                                     QStringLiteral("개 파일, ") + number(outcome.value->bytes) +
                                     QStringLiteral("바이트. 앱 상태에는 적용하지 않았습니다."));
            }
            // As with the copy, the flag drops before done runs, whether the import succeeded or
            // not.
            setIsSyncing(false);
            done(std::move(outcome));
        });
}

void TavrixModelSettingsManager::triggerManualSync() {
    // isSyncing_ covers a running transfer and flowWaiting_ the worker steps that come before the
    // approval, so a second click during either does nothing.
    if (isSyncing_ || flowWaiting_) return;
    ManualTransferPanels& ask = panels();
    const auto source = ask.chooseFolder(QStringLiteral("복사할 파일이 있는 원본 폴더를 선택하세요."));
    if (!source || source->empty()) return;
    const auto files =
        ask.chooseFiles(QStringLiteral("원본 폴더 아래에서 복사할 일반 파일을 직접 선택하세요."), *source);
    if (!files) return;
    const std::string sourceText = standardized(*source);
    // The trailing separator makes the comparison stop at a folder boundary. With source "/data/a"
    // the prefix is "/data/a/", so "/data/ab/x" is refused and "/data/a/s/x" becomes "s/x". The
    // root is kept as "/", since "//" would match no standardized path.
    const std::string prefix = sourceText == "/" ? sourceText : sourceText + "/";
    std::vector<std::string> relativePaths;
    for (const auto& file : *files) {
        const std::string path = standardized(file);
        // One file outside the source ends the whole flow; the others are not copied without it.
        // The size test also refuses the root path itself, which would leave an empty relative
        // path.
        if (!path.starts_with(prefix) || path.size() <= prefix.size()) {
            setSyncStatusMessage(QStringLiteral("선택한 파일이 원본 폴더 밖에 있습니다."));
            return;
        }
        relativePaths.push_back(path.substr(prefix.size()));
    }
    if (relativePaths.empty()) return;
    const auto destination = ask.chooseFolder(QStringLiteral("새 복사 묶음을 만들 대상 폴더를 선택하세요."));
    if (!destination || destination->empty()) return;
    // Decided from the paths alone, so the question about session content comes before the worker
    // is asked to prepare the plan.
    const bool hasSessions = std::any_of(relativePaths.begin(), relativePaths.end(), [&](const std::string& path) {
        return NativeManualTransfer::category(path, *source) == "sessions";
    });
    bool consent = false;
    if (hasSessions) {
        const int answer = ask.runAlert(
            {QStringLiteral("세션 파일 내용을 읽어도 될까요?"),
             QStringLiteral(
                 "선택한 세션 파일의 크기와 SHA-256을 계산하려면 내용 읽기가 필요합니다. 이 단계에서는 대상에 "
                 "쓰지 않습니다. 내용을 자동 정화하지 않으며, 이후 복사 승인을 하면 선택한 원문 그대로 복사합니다."),
             {QStringLiteral("내용 읽기 허용"), QStringLiteral("취소")},
             std::nullopt});
        // The answer is compared with the position of the button, 0 being the one that allows
        // reading. Anything else ends the whole flow, including for chosen files that are not
        // sessions.
        if (answer != 0) return;
        consent = true;
    }
    // Raised only after the last question, so the early returns above need not clear it. The
    // completion lowers it first thing, for success and failure alike.
    flowWaiting_ = true;
    prepareManualSync(
        *source, relativePaths, *destination, consent, [this](Outcome<NativeManualTransfer::Plan> outcome) {
            flowWaiting_ = false;
            if (!outcome.value) {
                setSyncStatusMessage(QStringLiteral("로컬 복사 준비 실패: ") + manualTransferErrorText(outcome.error));
                return;
            }
            continueManualSync(*outcome.value);
        });
}

// Shows the plan and starts the copy only on approval. A single entry that may not be exported
// blocks the whole plan. The plan belongs to the caller's outcome, which lives until this returns;
// executeManualSync takes its own copy for the worker.
void TavrixModelSettingsManager::continueManualSync(const NativeManualTransfer::Plan& plan) {
    const auto blocked = std::count_if(plan.entries.begin(), plan.entries.end(),
                                       [](const auto& entry) { return !entry.sensitivity.canExport(); });
    const QString digest = StudioViewKit::text(plan.digest);
    ManualTransferAlert alert;
    alert.message = blocked > 0 ? QStringLiteral("내보낼 수 없는 항목이 %1개 있습니다").arg(blocked)
                                : QStringLiteral("선택한 파일의 로컬 복사를 승인할까요?");
    // The target shown is the destination folder plus the bundle prefix and the plan digest, so
    // the name the user approves is tied to this exact plan.
    alert.informativeText =
        QStringLiteral("원본: ") + pathText(plan.sourceRoot) + QStringLiteral("\n대상: ") +
        pathText(plan.destinationRoot) + QLatin1Char('/') + StudioViewKit::text(NativeTransferBundle::bundlePrefix) +
        digest + QStringLiteral("\n파일 ") + number(static_cast<std::int64_t>(plan.entries.size())) +
        QStringLiteral("개 · 총 ") + number(plan.totalBytes()) + QStringLiteral("바이트\n계획 SHA-256: ") + digest +
        QStringLiteral(
            "\nTavrix는 원격·자동 동기화를 요청하지 않습니다. 대상이 클라우드 동기화 폴더라면 OS나 클라우드 앱이 "
            "복사한 내용을 업로드할 수 있습니다. 비밀 정보가 없는 파일인지 확인하세요.");
    alert.reviewList = copyReviewLines(plan);
    // This branch offers a single button and ignores the answer, so no reply can lead on to the
    // copy.
    if (blocked > 0) {
        alert.informativeText +=
            QStringLiteral("\n아무 파일도 복사하지 않습니다. 차단 항목을 제외하려면 창을 닫고 파일을 다시 "
                           "선택해 새 계획을 확인하세요.");
        alert.buttons = {QStringLiteral("닫고 선택 다시 검토")};
        (void)panels().runAlert(alert);
        setSyncStatusMessage(
            QStringLiteral("민감·검사 불가 항목으로 내보내기를 중단했습니다. 복사한 파일은 없습니다."));
        return;
    }
    alert.buttons = {QStringLiteral("이 계획으로 로컬 복사"), QStringLiteral("취소")};
    if (panels().runAlert(alert) != 0) return;
    // Must be set before the call below: executeManualSync may refuse at once and call back
    // directly, and its failure text would then be overwritten by this one.
    setSyncStatusMessage(QStringLiteral("승인한 파일을 로컬에 복사하고 검증 중입니다."));
    // Passes on the digest of the plan just shown as the approved one. The callback handles
    // failure only, since executeManualSync has already written the success text.
    executeManualSync(plan, plan.digest, [this](Outcome<NativeManualTransfer::Receipt> outcome) {
        if (!outcome.value) {
            setSyncStatusMessage(QStringLiteral("로컬 복사 실패: ") + manualTransferErrorText(outcome.error));
        }
    });
}

// Inspects without consent first and asks only if the failure is sessionConsentRequired, so
// bundles that need no consent raise no question. An empty optional given to done means the user
// declined; an outcome without a value means the inspection failed.
void TavrixModelSettingsManager::inspectWithSessionConsent(
    const std::filesystem::path& bundleURL,
    std::function<void(std::optional<Outcome<NativeTransferBundle::Inspection>>)> done) {
    inspectTransferBundle(bundleURL, false, [this, bundleURL, done](Outcome<NativeTransferBundle::Inspection> outcome) {
        // The value must be tested first: on success there is no error for isFailure to rethrow.
        if (outcome.value || !isFailure(outcome.error, Failure::sessionConsentRequired)) {
            done(std::move(outcome));
            return;
        }
        const int answer = panels().runAlert(
            {QStringLiteral("세션 파일 내용을 읽어도 될까요?"),
             QStringLiteral("선택한 묶음의 세션 파일을 검사하려면 이번 작업에서 내용을 읽어 SHA-256을 확인해야 합니다. "
                            "이 단계에서는 대상에 쓰지 않습니다."),
             {QStringLiteral("이번 검사에서 읽기 허용"), QStringLiteral("취소")},
             std::nullopt});
        if (answer != 0) {
            done(std::nullopt);
            return;
        }
        // The second result goes to done as it is, even if it is another consent failure, so the
        // user is asked at most once. The consent is not stored and holds for this call alone.
        inspectTransferBundle(bundleURL, true,
                              [done](Outcome<NativeTransferBundle::Inspection> again) { done(std::move(again)); });
    });
}

void TavrixModelSettingsManager::triggerBundleInspection() {
    if (isSyncing_ || flowWaiting_) return;
    const auto bundle = panels().chooseFolder(QStringLiteral("검사할 로컬 전송 묶음 폴더를 선택하세요."));
    if (!bundle || bundle->empty()) return;
    // Stays raised across the first inspection, the consent question and a possible second
    // inspection, until the callback below clears it.
    flowWaiting_ = true;
    inspectWithSessionConsent(*bundle, [this](std::optional<Outcome<NativeTransferBundle::Inspection>> outcome) {
        flowWaiting_ = false;
        // The user declined, so the flow ends and the status text is left as it was.
        if (!outcome) return;
        if (!outcome->value) {
            setSyncStatusMessage(QStringLiteral("로컬 묶음 검사 실패: 형식·내용·권한을 확인하세요."));
            return;
        }
        // Only reports what was read. The status line was already written by
        // inspectTransferBundle, and nothing is prepared or imported from here.
        const auto& inspection = *outcome->value;
        (void)panels().runAlert(
            {QStringLiteral("로컬 묶음 바이트 검사 완료"),
             QStringLiteral("묶음: ") + pathText(inspection.bundleURL) + QStringLiteral("\n파일: ") +
                 number(static_cast<std::int64_t>(inspection.entries.size())) + QStringLiteral("개 · ") +
                 number(inspection.totalBytes()) + QStringLiteral("바이트\n매니페스트 SHA-256: ") +
                 StudioViewKit::text(inspection.manifestSHA256) + QStringLiteral("\n영수증 SHA-256: ") +
                 StudioViewKit::text(inspection.receiptSHA256) + QStringLiteral("\n원래 계획 SHA-256: ") +
                 StudioViewKit::text(inspection.originalPlanSHA256) +
                 QStringLiteral("\n원본 인증, 이전 거래 완료, 앱 상태 적용은 확인되지 않았습니다."),
             {QStringLiteral("닫기")},
             std::nullopt});
    });
}

void TavrixModelSettingsManager::triggerManualImport() {
    if (isSyncing_ || flowWaiting_) return;
    const auto bundle = panels().chooseFolder(QStringLiteral("검사할 로컬 전송 묶음 폴더를 선택하세요."));
    if (!bundle || bundle->empty()) return;
    flowWaiting_ = true;
    // Shared by the two failure exits, so neither can forget to clear flowWaiting_, which would
    // block all three trigger methods from then on. The nested callbacks hold copies, as this
    // local is gone when they run.
    const auto prepareFailed = [this] {
        flowWaiting_ = false;
        setSyncStatusMessage(QStringLiteral("로컬 가져오기 준비 실패: 묶음과 현재 설정을 확인하세요."));
    };
    inspectWithSessionConsent(
        *bundle, [this, prepareFailed](std::optional<Outcome<NativeTransferBundle::Inspection>> outcome) {
            if (!outcome) {
                flowWaiting_ = false;
                return;
            }
            if (!outcome->value) {
                prepareFailed();
                return;
            }
            // The destination is asked for after the inspection has passed, so a bad bundle costs
            // the user no second choice. flowWaiting_ stays raised while the panel is open.
            const auto destination =
                panels().chooseFolder(QStringLiteral("새 가져오기 묶음을 만들 대상 폴더를 선택하세요."));
            if (!destination || destination->empty()) {
                flowWaiting_ = false;
                return;
            }
            // May call back directly if the scope check refuses. That works because the flag was
            // raised long before and the callback only lowers it.
            prepareManualImport(*outcome->value, *destination,
                                [this, prepareFailed](Outcome<NativeTransferBundle::ImportPlan> plan) {
                                    if (!plan.value) {
                                        prepareFailed();
                                        return;
                                    }
                                    // Lowered before the approval question; once the user agrees,
                                    // executeManualImport raises isSyncing_ in its place.
                                    flowWaiting_ = false;
                                    continueManualImport(*plan.value);
                                });
        });
}

// Shows the manifest and plan digests with the target, and imports only if the first button is
// chosen. Files are announced under destination, import prefix plus digest, then "files".
void TavrixModelSettingsManager::continueManualImport(const NativeTransferBundle::ImportPlan& plan) {
    const QString digest = StudioViewKit::text(plan.digest);
    const auto& inspection = plan.inspection;
    ManualTransferAlert alert;
    alert.message = QStringLiteral("선택한 묶음을 새 로컬 폴더로 가져올까요?");
    alert.informativeText =
        QStringLiteral("원본 묶음: ") + pathText(inspection.bundleURL) + QStringLiteral("\n매니페스트 SHA-256: ") +
        StudioViewKit::text(inspection.manifestSHA256) + QStringLiteral("\n가져오기 계획 SHA-256: ") + digest +
        QStringLiteral("\n대상: ") + pathText(plan.destinationRoot) + QLatin1Char('/') +
        StudioViewKit::text(NativeTransferBundle::importPrefix) + digest + QStringLiteral("/files\n파일 ") +
        number(static_cast<std::int64_t>(inspection.entries.size())) + QStringLiteral("개 · 총 ") +
        number(inspection.totalBytes()) +
        QStringLiteral(
            "바이트\n앱 상태에 적용하거나 스크립트를 실행하지 않습니다. 클라우드 동기화 폴더를 고르면 OS나 클라우드 "
            "앱이 파일을 업로드할 수 있습니다.");
    alert.reviewList = importReviewLines(plan);
    alert.buttons = {QStringLiteral("이 계획으로 가져오기"), QStringLiteral("취소")};
    if (panels().runAlert(alert) != 0) return;
    // Set before the call, as in the copy flow, so that an immediate refusal can replace it with
    // the failure text.
    setSyncStatusMessage(QStringLiteral("승인한 묶음을 새 폴더로 가져와 검증 중입니다."));
    executeManualImport(plan, plan.digest, [this](Outcome<NativeTransferBundle::ImportReceipt> outcome) {
        // Uses a fixed text instead of the error's own message. Success needs nothing here,
        // because executeManualImport has written that status.
        if (!outcome.value) setSyncStatusMessage(QStringLiteral("로컬 가져오기 실패: 새 폴더 상태를 확인하세요."));
    });
}

} // namespace tavrix
