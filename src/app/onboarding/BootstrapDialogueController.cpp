/*
 * Drives the first-run dialogue as a chain of stage methods: each one gathers observations,
 * appends them as messages with cards and calls the next. The chain stops at the permission stage
 * while a privacy permission is missing, and one of two public actions resumes it. Reaching the
 * ready stage asks for the SDK offer, whose answer comes back through a callback and may lead to
 * an install. Flags for processing, installing and entry turn overlapping or late actions into
 * no-ops. The SDK calls hand the installer's work to GuiWorker and turn its standard exceptions
 * into answer fields.
 */
#include "app/onboarding/BootstrapDialogueController.hpp"

#include "app/base/GuiWorker.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/host/NativeHostIntegration.hpp"
#include "runtime/sdk/NativeSDKRuntimeInstaller.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix {

namespace {

using Stage = BootstrapDialogueStage;
using BootstrapDialogueControllerKind = BootstrapCardType::Kind;
using PermissionStatus = DesktopSessionReadiness::PrivacyPermissionStatus;

QString freshId() { return QString::fromStdString(Uuid::random().uppercaseString()); }

// The braces fill SystemInspectionItem by position, so the order here must follow the struct's
// fields. The category is decoded as UTF-8 because callers pass Korean literals as plain char
// strings.
SystemInspectionItem item(const char* category, const QString& target, const QString& status, bool passed,
                          const QString& detail) {
    return {freshId(), QString::fromUtf8(category), target, status, passed, detail};
}

BootstrapCardType details(std::vector<SystemInspectionItem> items) {
    return {BootstrapDialogueControllerKind::inspectionDetails, std::move(items), {}};
}
// For kinds that carry neither items nor a digest. The SDK install card needs a digest, so
// offerArrived builds that one by hand.
BootstrapCardType card(BootstrapDialogueControllerKind kind) { return {kind, {}, {}}; }

// Chosen by the preprocessor, so it names the target of the build and not the machine: an x86_64
// binary run under emulation still reports "x86_64".
const char* buildArchitecture() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "arm64";
#elif defined(__i386__)
    return "i386";
#elif defined(__arm__)
    return "arm";
#elif defined(__riscv)
    return "riscv64";
#else
    return "unknown";
#endif
}

// Shared by the two places that ask about missing permissions: the permission stage itself and a
// refused entry. Both decode it with fromUtf8.
constexpr const char* missingPermissionText =
    "[PERMISSIONS] 아직 허용되지 않은 권한이 있습니다. 권한을 부여한 뒤 다시 확인하거나, 권한 없이 계속할 수 "
    "있습니다. 계속하기는 권한 부여나 샌드박스 설정이 아니며, 해당 권한이 필요한 기능은 사용할 수 없습니다.";

// An absent value becomes an empty string. offerArrived relies on this: an offer without a digest
// reads as one that cannot be installed.
QString text(const std::optional<std::string>& value) { return value ? QString::fromStdString(*value) : QString(); }

} // namespace

// --- SDK runtime --------------------------------------------------------------------------------

BootstrapSDKRuntime BootstrapSDKRuntime::over(std::shared_ptr<NativeSDKRuntimeInstaller> installer) {
    BootstrapSDKRuntime sdk;
    // The application object is read here, once, and captured by both calls, so a QCoreApplication
    // must exist before over() is called. The closures also share ownership of the installer,
    // which keeps it alive until the last of them is gone.
    QObject* app = QCoreApplication::instance();
    sdk.preview = [installer, app](std::function<void(BootstrapSDKOffer)> done) {
        GuiWorker::run(
            app,
            [installer] {
                BootstrapSDKOffer offer;
                try {
                    const auto offered = installer->preview();
                    offer.active = offered.active;
                    offer.digest = text(offered.collectionSHA256);
                    offer.recoveryState = QString::fromStdString(offered.recoveryState);
                } catch (const std::exception& error) {
                    // A failure is logged and then carried as offer.error, so the dialogue still
                    // gets an answer and can explain why no install is offered.
                    GuiWorker::logFailure("SDK install preview", std::current_exception());
                    offer.error = QString::fromUtf8(error.what());
                }
                return offer;
            },
            std::move(done));
    };
    sdk.install = [installer, app](const QString& digest, std::function<void(BootstrapSDKInstallAnswer)> done) {
        // The digest arrives by reference and the work runs later, so it is copied into the
        // closure as a std::string first.
        GuiWorker::run(
            app,
            [installer, expected = digest.toStdString()] {
                BootstrapSDKInstallAnswer answer;
                try {
                    const auto result = installer->install(expected, true);
                    answer.activated = result.active;
                    answer.digest = text(result.collectionSHA256);
                    // A refusal returned without an exception still needs a reason: the result's
                    // error is used if it has one, otherwise its general message.
                    if (!result.active) answer.error = QString::fromStdString(result.error.value_or(result.message));
                } catch (const NativeSDKRuntimeError& error) {
                    GuiWorker::logFailure("SDK install", std::current_exception());
                    // The new version's pointer is in place, only not confirmed on disk: it is active.
                    if (error.code() == NativeSDKRuntimeInstallerError::writtenUnconfirmed) {
                        // No result object exists after a throw, so the digest reported is the one
                        // that was requested. The exception text goes into note, not error,
                        // because installFinished treats this answer as a success.
                        answer.activated = true;
                        answer.digest = QString::fromStdString(expected);
                        answer.note = QString::fromUtf8(error.what());
                    } else {
                        answer.error = QString::fromUtf8(error.what());
                    }
                } catch (const std::exception& error) {
                    GuiWorker::logFailure("SDK install", std::current_exception());
                    answer.error = QString::fromUtf8(error.what());
                }
                return answer;
            },
            std::move(done));
    };
    return sdk;
}

// --- stages -------------------------------------------------------------------------------------

const char* BootstrapDialogueController::rawValue(Stage stage) {
    // There is no default label, so a compiler that checks enum switches can point out a newly
    // added stage. The return after the switch is reached just for a value outside the enum.
    switch (stage) {
    case Stage::welcome:
        return "welcome";
    case Stage::permissions:
        return "permissions";
    case Stage::hosts:
        return "hosts";
    case Stage::ontology:
        return "ontology";
    case Stage::ready:
        return "ready";
    }
    return "welcome";
}

QString BootstrapDialogueController::title(Stage stage) {
    switch (stage) {
    case Stage::welcome:
        return QStringLiteral("실행 환경 관찰");
    case Stage::permissions:
        return QStringLiteral("시스템 권한 점검");
    case Stage::hosts:
        return QStringLiteral("AI 호스트 설치 관찰");
    case Stage::ontology:
        return QStringLiteral("미확인 항목 안내");
    case Stage::ready:
        return QStringLiteral("관찰 완료");
    }
    return {};
}

// --- inspection items ---------------------------------------------------------------------------

std::vector<BootstrapHostRow> BootstrapDialogueController::inspectLocalHosts() {
    // Read-only detection of the installed AI hosts: nothing is written or installed here.
    const auto environment = processEnvironment();
    const auto home = lookup(environment, "HOME");
    const std::filesystem::path dataRoot = NativeRuntimeDataRoot::tavrixRoot(environment);
    // Without HOME the search starts at the filesystem root, so detection still runs and yields
    // rows.
    const std::filesystem::path homePath = home ? std::filesystem::path(*home) : std::filesystem::path("/");
    NativeHostIntegration integration(homePath, dataRoot, dataRoot);
    integration.tools = NativeOutsideToolHomes::forProcess(homePath, environment);
    std::vector<BootstrapHostRow> rows;
    for (const auto& row : integration.inspect()) {
        rows.push_back({QString::fromStdString(row.title), row.installed, QString::fromStdString(row.detail)});
    }
    return rows;
}

std::vector<SystemInspectionItem> BootstrapDialogueController::inspectLocalEnvironment() {
    return inspectEnvironment(processEnvironment());
}

QString BootstrapDialogueController::storageStatus(const std::filesystem::path& folder) {
    // Metadata of the entry itself: a link is never followed, nothing is created.
    struct stat st {};
    // A failed lstat, a regular file and a symbolic link that points to a directory all end as
    // UNVERIFIED. Just the last path component is left unresolved; links in the parent folders are
    // followed as usual.
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return QStringLiteral("DIRECTORY_OBSERVED");
    return QStringLiteral("UNVERIFIED");
}

// The environment argument decides the storage folder alone. The architecture and the PID come
// from the running process whatever map is passed in. All three items are marked not passed, since
// each merely observes.
std::vector<SystemInspectionItem> BootstrapDialogueController::inspectEnvironment(const Environment& environment) {
    const auto folder =
        NativeRuntimeDataRoot::userDataHome(environment) / std::string(NativeRuntimeDataRoot::productFolderName);
    return {
        item("플랫폼", QStringLiteral("실행 바이너리 아키텍처"), QString::fromLatin1(buildArchitecture()), false,
             QStringLiteral("컴파일 대상 정보입니다. 서명·동적 링크·호스트 하드웨어는 검증하지 않았습니다.")),
        item("프로세스", QStringLiteral("현재 프로세스"), QStringLiteral("PID ") + QString::number(::getpid()), false,
             QStringLiteral("현재 PID만 관찰했습니다. 단일 인스턴스 격리는 미확인입니다.")),
        item("저장소", QStringLiteral("데이터 폴더 ") + QString::fromStdString(folder.string()), storageStatus(folder),
             false,
             QStringLiteral("디렉터리 메타데이터만 읽었습니다. 생성·쓰기 검사·원장 내용 검사는 하지 않았습니다.")),
    };
}

// Reads the model as it stands and does not refresh it. Callers in this class run
// refreshPermissionObservation() first, so that the card shows the same state the decision is
// based on.
std::vector<SystemInspectionItem> BootstrapDialogueController::permissionItems() const {
    const auto status = [](PermissionStatus value) {
        // Anything other than granted is shown as HOLD, the same test that missingPermissions()
        // uses to count a permission as missing.
        return value == PermissionStatus::granted ? QStringLiteral("PASS") : QStringLiteral("HOLD");
    };
    const auto accessibility = readiness_->accessibilityStatus();
    const auto screenCapture = readiness_->screenCaptureStatus();
    return {
        item("보안", QStringLiteral("손쉬운 사용 (Accessibility)"), status(accessibility),
             accessibility == PermissionStatus::granted,
             QStringLiteral("Linux에는 손쉬운 사용 권한이 없어 필요하지 않습니다. 실시간으로 검사하지 않았습니다.")),
        item("보안", QStringLiteral("화면 기록 (Screen Capture)"), status(screenCapture),
             screenCapture == PermissionStatus::granted,
             QStringLiteral("Linux에는 화면 기록 권한이 없어 필요하지 않습니다. 실시간으로 검사하지 않았습니다.")),
    };
}

SystemInspectionItem BootstrapDialogueController::loginItem(LoginItemStatus status) {
    // The login item's own display texts.
    const QString label = DesktopSessionReadiness::text(status);
    return item("서비스", QStringLiteral("로그인 항목 (XDG autostart)"), label, false,
                QStringLiteral("등록 상태만 읽었습니다. 등록을 요청하지 않았으며 데몬 실행은 미확인입니다."));
}

std::vector<SystemInspectionItem> BootstrapDialogueController::hostItems(const std::vector<BootstrapHostRow>& rows) {
    std::vector<SystemInspectionItem> items;
    for (const auto& row : rows)
        if (row.installed) items.push_back(item("어댑터", row.title, QStringLiteral("DETECTED"), false, row.detail));
    // Rows that are not installed were skipped above, so the list can be empty even when rows is
    // not. One NOT_DETECTED item then keeps the card from being blank.
    if (items.empty())
        items.push_back(item("어댑터", QStringLiteral("로컬 호스트"), QStringLiteral("NOT_DETECTED"), false,
                             QStringLiteral("설치 위치를 찾지 못했습니다. 인증·실행 상태는 미확인입니다.")));
    return items;
}

// Fixed text with no inspection behind it, so every item is UNVERIFIED and not passed.
std::vector<SystemInspectionItem> BootstrapDialogueController::unverifiedItems() {
    const QString status = QStringLiteral("UNVERIFIED");
    return {
        item("온톨로지", QStringLiteral("7대 외연 동사 (7 Verbs)"), status, false,
             QStringLiteral("동사별 실행 경로와 결과를 검사하지 않았습니다.")),
        item("지식 계층", QStringLiteral("3층 명시지 (3-Tier Knowledge)"), status, false,
             QStringLiteral("선언·절차·상황조건의 실제 적용을 검사하지 않았습니다.")),
        item("학습 기판", QStringLiteral("RPD 엔진 & 자가 치유 원장"), status, false,
             QStringLiteral("원장 내용과 해시 체인을 읽거나 검증하지 않았습니다.")),
        item("바이너리", QStringLiteral("소프트웨어 업데이트 모듈 · DT_RUNPATH"), status, false,
             QStringLiteral("서명·라이브러리 로딩·동적 링크를 검사하지 않았습니다.")),
    };
}

// --- controller ---------------------------------------------------------------------------------

BootstrapDialogueController::BootstrapDialogueController(Inspections inspections, std::function<void()> onComplete,
                                                         QObject* parent)
    : QObject(parent), readiness_(std::move(inspections.permissionReadiness)),
      inspectHosts_(std::move(inspections.inspectHosts)),
      inspectEnvironment_(std::move(inspections.inspectEnvironment)),
      inspectLoginItem_(std::move(inspections.inspectLoginItem)), sdk_(std::move(inspections.sdkRuntime)),
      onComplete_(std::move(onComplete)) {
    // Empty inspections are replaced here so that the stage methods can call them without a check.
    // sdk_ and onComplete_ may stay empty and are tested where they are used.
    if (!readiness_) readiness_ = std::make_shared<DesktopSessionReadiness>();
    if (!inspectHosts_) inspectHosts_ = &BootstrapDialogueController::inspectLocalHosts;
    if (!inspectEnvironment_) inspectEnvironment_ = &BootstrapDialogueController::inspectLocalEnvironment;
    if (!inspectLoginItem_) {
        const auto platform = DesktopSessionReadiness::livePlatform();
        // The platform access is created once and captured, while the login item is read again on
        // every call, so a repeated permission stage shows its current state.
        inspectLoginItem_ = [platform] { return DesktopSessionReadiness::readLoginItem(platform); };
    }
}

std::set<BootstrapDialogueController::PrivacyPermission> BootstrapDialogueController::missingPermissions() const {
    std::set<PrivacyPermission> missing;
    if (readiness_->accessibilityStatus() != PermissionStatus::granted)
        missing.insert(PrivacyPermission::accessibility);
    if (readiness_->screenCaptureStatus() != PermissionStatus::granted)
        missing.insert(PrivacyPermission::screenCapture);
    return missing;
}

// While a stage chain runs this stays false, even after the ready stage is set. It can turn true
// with the closing setProcessing(false), whose changed() signal tells listeners to ask again.
bool BootstrapDialogueController::canEnterStudio() const {
    return isBootstrapped_ && currentStage_ == Stage::ready && !isProcessing_ && !hasEnteredStudio_ && !sdkInstalling_;
}

// A failed install leaves sdkInstalled_ false and the offer in place, so this turns true again and
// the same digest can be confirmed once more. The current stage is not tested: the offer stays
// usable if a refused entry has sent the dialogue back to permissions.
bool BootstrapDialogueController::canInstallSDK() const {
    return sdkOffer_ && !sdkOffer_->active && sdkOffer_->error.isEmpty() && !sdkOffer_->digest.isEmpty() &&
           !isProcessing_ && !sdkInstalling_ && !sdkInstalled_ && !hasEnteredStudio_;
}

void BootstrapDialogueController::setStage(Stage stage) {
    currentStage_ = stage;
    Q_EMIT changed();
}

void BootstrapDialogueController::setProcessing(bool processing) {
    isProcessing_ = processing;
    Q_EMIT changed();
}

// Emits messageAppended and not changed(). The stage is passed in rather than read from
// currentStage_, because SDK answers arrive later and are filed under ready wherever the dialogue
// then stands.
void BootstrapDialogueController::appendBotMessage(const QString& text, Stage stage, BootstrapCardType cardType) {
    messages_.push_back({freshId(), text, stage, std::move(cardType)});
    Q_EMIT messageAppended();
}

// Re-reads the permissions and trims the accepted gaps to those still missing. With both
// permissions accepted and accessibility granted since, only screenCapture stays accepted. If
// accessibility is lost again later, it counts as a new gap that the person has not accepted.
void BootstrapDialogueController::refreshPermissionObservation() {
    readiness_->refreshPrivacyPermissions();
    const auto missing = missingPermissions();
    permissionsGranted_ = missing.empty();
    // set_intersection needs both ranges sorted, which std::set provides. The result goes into a
    // separate set because allowedMissing_ is being read at the same time.
    std::set<PrivacyPermission> kept;
    std::set_intersection(allowedMissing_.begin(), allowedMissing_.end(), missing.begin(), missing.end(),
                          std::inserter(kept, kept.end()));
    allowedMissing_ = std::move(kept);
}

void BootstrapDialogueController::start() {
    // The message list doubles as the mark that the dialogue has begun: once one message exists,
    // another start() does nothing.
    if (!messages_.empty() || isProcessing_ || hasEnteredStudio_) return;
    // Set before the first message goes out, because signals are emitted during the run and a slot
    // could call an action again. The guards reject such a call until the flag is cleared.
    setProcessing(true);
    runSequence();
    setProcessing(false);
}

void BootstrapDialogueController::runSequence() {
    setStage(Stage::welcome);
    appendBotMessage(QStringLiteral("[OBSERVATION] 실행 환경의 메타데이터를 읽었습니다. 저장소를 만들거나 실행 환경을 "
                                    "복구하지 않았습니다. 격리·쓰기 가능 여부·무결성은 별도 검증이 필요합니다."),
                     Stage::welcome, details(inspectEnvironment_()));
    runPermissionsStage();
}

void BootstrapDialogueController::runPermissionsStage() {
    setStage(Stage::permissions);
    // Must come before permissionItems() and the permissionsGranted_ test below, which both use
    // what this refresh reads.
    refreshPermissionObservation();
    auto items = permissionItems();
    // The login item is shown for information and has no influence on whether the dialogue moves
    // on.
    items.push_back(loginItem(inspectLoginItem_()));
    appendBotMessage(QStringLiteral("[PERMISSIONS] 손쉬운 사용·화면 기록 권한과 로그인 항목 등록 상태를 구분해서 "
                                    "관찰했습니다. LLM 서비스 인증 여부를 검사한 결과가 아닙니다."),
                     Stage::permissions, details(std::move(items)));
    // With nothing missing, the chain runs on to ready within this call. Otherwise it ends here
    // with the stage left at permissions, which is what confirmPermissionsAndProceed() and
    // continueWithoutPermissions() require.
    if (permissionsGranted_) {
        runHostsStage();
        return;
    }
    appendBotMessage(QString::fromUtf8(missingPermissionText), Stage::permissions,
                     card(BootstrapDialogueControllerKind::permissionAction));
}

void BootstrapDialogueController::runHostsStage() {
    setStage(Stage::hosts);
    // Read once and used for both the summary line and the card, so the two cannot disagree.
    const auto rows = inspectHosts_();
    QStringList names;
    for (const auto& row : rows)
        if (row.installed) names.push_back(row.title);
    // Counts installed rows only: three rows with A and B installed give "(2개): A · B", and none
    // installed gives a count of 0 with the fallback phrase.
    const QString text = QStringLiteral("[HOSTS] 설치 관찰 (") + QString::number(names.size()) +
                         QStringLiteral("개): ") +
                         (names.isEmpty() ? QStringLiteral("감지한 설치 없음") : names.join(QStringLiteral(" · "))) +
                         QStringLiteral("\n인증·실제 수신·작업 효과는 미확인입니다. 설정을 변경하지 않았습니다.");
    appendBotMessage(text, Stage::hosts, details(hostItems(rows)));
    runOntologyStage();
}

void BootstrapDialogueController::runOntologyStage() {
    setStage(Stage::ontology);
    appendBotMessage(
        QStringLiteral("[UNVERIFIED] 다음 항목은 이 bootstrap에서 검사하지 않습니다. 시스템 전체가 정상이라는 "
                       "근거로 사용하지 마세요."),
        Stage::ontology, details(unverifiedItems()));
    // Set before the stage changes, so a listener woken by setStage() already sees both halves of
    // the finished state.
    isBootstrapped_ = true;
    setStage(Stage::ready);
    appendBotMessage(
        QStringLiteral("[OBSERVED] 관찰을 마쳤습니다. 전체 무결성·LLM 인증·실행 성공은 미확인입니다. 스튜디오에 "
                       "들어가도 새 로그인이나 세션 재개를 자동으로 실행하지 않습니다."),
        Stage::ready, card(BootstrapDialogueControllerKind::completionAction));
    // Comes last so that the completion card is in the list before any SDK message. This stage can
    // run again after a refused entry; the request itself is made just once.
    requestSDKOffer();
}

void BootstrapDialogueController::requestSDKOffer() {
    if (!sdk_ || sdkOfferRequested_) return;
    // Set before the call and not cleared afterwards, so a controller asks for one preview even if
    // that preview fails.
    sdkOfferRequested_ = true;
    // The answer may come after the controller has been destroyed. QPointer is then null and the
    // answer is dropped.
    QPointer<BootstrapDialogueController> self(this);
    sdk_.preview([self](BootstrapSDKOffer offer) {
        if (self) self->offerArrived(std::move(offer));
    });
}

void BootstrapDialogueController::offerArrived(BootstrapSDKOffer offer) {
    // Entry does not wait for the preview, so the offer can arrive too late. It is then discarded
    // and sdkOffer_ stays empty.
    if (hasEnteredStudio_) return;
    // Kept as a copy because confirmSDKInstall() later takes its digest from here, the same digest
    // that the card shows.
    sdkOffer_ = offer;
    if (offer.active) {
        // An active runtime adds no message, so changed() is the only notice that the offer has
        // been read.
        Q_EMIT changed();
        return;
    }
    if (!offer.error.isEmpty() || offer.digest.isEmpty()) {
        appendBotMessage(
            QStringLiteral("[런타임 설치] 앱에 포함된 SDK 런타임 묶음을 읽지 못해 설치를 제안할 수 없습니다. "
                           "SDK 런타임이 설치될 때까지 시작할 때마다 이 안내가 나타납니다."),
            Stage::ready,
            details({item("런타임", QStringLiteral("내장 SDK 런타임 묶음"), QStringLiteral("UNAVAILABLE"), false,
                          offer.error)}));
        return;
    }
    // Only the invalid state gets the reinstall wording. Every other recovery state is described
    // as not installed yet.
    const QString text =
        offer.recoveryState == QStringLiteral("active_state_invalid")
            ? QStringLiteral(
                  "[런타임 설치] 설치된 SDK 런타임을 확인하지 못했습니다. 아래 묶음 digest를 확인하고 승인하면 앱에 "
                  "포함된 이 묶음으로 다시 설치합니다. 설치하지 않으면 시작할 때마다 이 안내가 나타납니다.")
            : QStringLiteral(
                  "[런타임 설치] 앱에 포함된 SDK 런타임이 아직 설치되지 않았습니다. 아래 묶음 digest를 확인하고 "
                  "승인하면 이 묶음만 데이터 폴더에 설치하고, 다음 시작부터 스튜디오가 바로 열립니다. "
                  "설치하지 않으면 시작할 때마다 이 안내가 나타납니다.");
    BootstrapCardType offerCard{BootstrapDialogueControllerKind::sdkInstallAction, {}, offer.digest};
    appendBotMessage(text, Stage::ready, std::move(offerCard));
}

void BootstrapDialogueController::confirmSDKInstall() {
    if (!canInstallSDK()) return;
    // Set before the install starts: from here canInstallSDK() refuses a second confirmation and
    // canEnterStudio() refuses entry until installFinished() clears it.
    sdkInstalling_ = true;
    Q_EMIT changed();
    QPointer<BootstrapDialogueController> self(this);
    sdk_.install(sdkOffer_->digest, [self](BootstrapSDKInstallAnswer answer) {
        if (self) self->installFinished(std::move(answer));
    });
}

void BootstrapDialogueController::installFinished(BootstrapSDKInstallAnswer answer) {
    // Cleared for success and failure alike, otherwise entry would stay blocked. Unlike
    // offerArrived(), no test for entry is needed, because entry is refused while an install runs.
    sdkInstalling_ = false;
    if (answer.activated) {
        // sdkOffer_ still says inactive after a successful install. This flag is what ends
        // isSDKRuntimeMissing() and blocks another install.
        sdkInstalled_ = true;
        appendBotMessage(
            QStringLiteral("[런타임 설치] SDK 런타임을 설치했습니다. 스튜디오에 들어가면 시작 점검을 다시 실행합니다."),
            Stage::ready,
            // The install was observed (the bundle's digest is the one confirmed): a passed item.
            details({item("런타임", QStringLiteral("SDK 런타임 설치"), QStringLiteral("ACTIVATED"), true,
                          QStringLiteral("묶음 digest ") + answer.digest +
                              QStringLiteral(". 설치한 묶음만 확인했으며 그 내용의 실행은 미확인입니다.") +
                              (answer.note.isEmpty() ? QString() : QLatin1Char(' ') + answer.note))}));
    } else {
        appendBotMessage(
            QStringLiteral("[런타임 설치] SDK 런타임을 설치하지 못했습니다. 다시 승인하거나 설치 없이 스튜디오에 "
                           "들어갈 수 있습니다."),
            Stage::ready,
            details(
                {item("런타임", QStringLiteral("SDK 런타임 설치"), QStringLiteral("FAILED"), false, answer.error)}));
    }
    Q_EMIT changed();
}

void BootstrapDialogueController::confirmPermissionsAndProceed() {
    if (currentStage_ != Stage::permissions || isProcessing_ || hasEnteredStudio_) return;
    setProcessing(true);
    // Asking for a new check withdraws any earlier acceptance, so gaps found now must be accepted
    // again. The stage then repeats in full and adds its messages to the history once more.
    allowedMissing_.clear();
    runPermissionsStage();
    setProcessing(false);
}

void BootstrapDialogueController::continueWithoutPermissions() {
    if (currentStage_ != Stage::permissions || isProcessing_ || hasEnteredStudio_) return;
    setProcessing(true);
    // Refreshed first so that the acceptance covers what is missing at this moment, not what an
    // older card showed. If everything has been granted meanwhile, the accepted set becomes empty.
    refreshPermissionObservation();
    allowedMissing_ = missingPermissions();
    appendBotMessage(
        QStringLiteral("[PERMISSIONS] 현재 권한 상태를 유지한 채 관찰을 계속합니다. 권한을 승인하거나 실행 "
                       "범위를 확장하지 않았습니다."),
        Stage::permissions, details(permissionItems()));
    // Calls the next stage directly, since runPermissionsStage() would stop again at the same gap.
    runHostsStage();
    setProcessing(false);
}

void BootstrapDialogueController::completeAndEnterStudio() {
    if (!canEnterStudio()) return;
    setProcessing(true);
    refreshPermissionObservation();
    auto items = permissionItems();
    const auto missing = missingPermissions();
    // Entry needs every missing permission to have been accepted. Accepted {accessibility} with
    // both missing is refused; nothing missing passes even with an empty accepted set.
    // std::includes relies on the sorted order of both sets.
    const bool accepted = std::includes(allowedMissing_.begin(), allowedMissing_.end(), missing.begin(), missing.end());
    if (accepted) {
        // Set before the callback, so an action called from inside it finds the dialogue already
        // finished and does nothing.
        hasEnteredStudio_ = true;
        // Runs within this call, and setProcessing(false) below still uses the object, so the
        // callback must not delete the controller directly; deleteLater() fits.
        if (onComplete_) onComplete_();
    } else {
        allowedMissing_.clear();
        // Together with the stage change this closes entry until the chain has run through to
        // ready again. Dropping the accepted set means that the person decides anew about all
        // gaps, not just the new one.
        isBootstrapped_ = false;
        setStage(Stage::permissions);
        appendBotMessage(QStringLiteral("[PERMISSIONS] 진입 직전 재확인에서 권한 변경을 감지했습니다."),
                         Stage::permissions, details(std::move(items)));
        appendBotMessage(QString::fromUtf8(missingPermissionText), Stage::permissions,
                         card(BootstrapDialogueControllerKind::permissionAction));
    }
    setProcessing(false);
}

} // namespace tavrix
