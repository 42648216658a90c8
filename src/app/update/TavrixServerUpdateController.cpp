/*
 * Decides whether an update check, a download and an install may go ahead, and serves as delegate
 * to the driver that carries them out. A check comes from the scheduled cycle or from the person;
 * both run preflight and authorize on a single worker thread and hand the resulting transaction to
 * the GUI thread as activeTransaction_. Only then is the driver asked to check, and its callbacks
 * compare the feed item with that transaction and ask the policy again before a user-started
 * download and before the install. activeTransaction_, checkIsStarting_ and isBusy_ stay on the
 * GUI thread; worker jobs use copies.
 */
#include "app/update/TavrixServerUpdateController.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/update/TavrixAppInfo.hpp"
#include "app/update/TavrixLinuxUpdaterDriver.hpp"
#include "app/update/UpdatePermissionScopes.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/update/NativeSignedUpdateManifestVerifier.hpp"
#include "runtime/update/NativeUpdatePolicyRuntime.hpp"
#include "runtime/update/NativeUpdateReplayStateStore.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <spdlog/spdlog.h>

namespace tavrix {

namespace {

constexpr const char* preflightUnmet = "현재 앱·권한·신뢰 범위가 업데이트 사전검증 조건을 만족하지 않습니다.";
constexpr const char* bindingFailed = "서명 manifest 사전검증 결과가 현재 앱과 정확히 결합되지 않았습니다.";
constexpr const char* phaseMismatch = "업데이트 단계 권한이 취소되었거나 현재 트랜잭션과 일치하지 않습니다.";
constexpr const char* manifestExpired = "업데이트 manifest가 만료되어 현재 단계를 중단했습니다.";

// Uppercase digits fail, so a value has exactly one accepted spelling.
bool lowerHex(std::string_view text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// An UpdateError already carries text for the person; any other exception gets a general sentence
// in front of its what().
std::string describe(const std::exception& error) {
    if (const auto* update = dynamic_cast<const UpdateError*>(&error)) return update->localizedDescription();
    return std::string("로컬 업데이트 단계를 완료하지 못했습니다: ") + error.what();
}

} // namespace

// Where one automatic cycle stands, handed between its worker and GUI steps: how far it got,
// when the next cycle runs, the transaction it authorized or why it stopped.
struct TavrixServerUpdateController::CycleReport {
    // permitted: the permission holds and the cycle may claim the start; busy: it held, but
    // another check was starting or a transaction active.
    enum class Kind { retry, noPermission, permitted, busy, failed, authorized } kind = Kind::retry;
    // A default-constructed report therefore means "retry after statusRetrySeconds", which is what
    // a cycle without configuration passes on.
    std::uint64_t interval = statusRetrySeconds;
    // Filled only for authorized, as error below is only for failed.
    std::optional<UpdateTransaction> transaction;
    std::string error;
};

// The permission identifier of a phase, which validateAuthorization compares with permission_id in
// the policy's response.
std::string_view TavrixServerUpdateController::rawValue(Phase phase) {
    switch (phase) {
    case Phase::check:
        return "updates.check";
    case Phase::download:
        return "updates.download";
    case Phase::apply:
        return "updates.apply";
    }
    return "";
}

// The name the policy uses for a phase. It is not the tail of rawValue: Phase::apply is "install"
// here but "updates.apply" there, so the two cannot be swapped.
std::string_view TavrixServerUpdateController::phaseName(Phase phase) {
    switch (phase) {
    case Phase::check:
        return "check";
    case Phase::download:
        return "download";
    case Phase::apply:
        return "install";
    }
    return "";
}

TavrixServerUpdateController::TavrixServerUpdateController(Options options, QObject* parent)
    : UpdateCheckController(parent), options_(std::move(options)), statusText_(QStringLiteral("수동 확인 대기")) {
    if (!options_.info) options_.info = [] { return TavrixAppInfo::main(); };
    if (!options_.clock) options_.clock = std::make_shared<SystemClock>();
    if (!options_.transport) options_.transport = std::make_shared<CurlUpdateHTTPTransport>();
    if (!options_.prompts) options_.prompts = std::make_shared<QtUpdatePrompts>();
    if (options_.architecture.empty()) options_.architecture = UpdateSettings::compilerArchitecture();
    if (!options_.schedule) {
        options_.schedule = [this](std::chrono::seconds delay, std::function<void()> fire) {
            // With this as the timer's context, Qt drops a pending call when the controller is
            // destroyed.
            QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(delay), this, std::move(fire));
        };
    }
    // One thread makes jobs run one at a time. Two preflights therefore never interleave between
    // loading the replay state and committing it.
    worker_.setMaxThreadCount(1);
    // The quit hook is connected only if the application object already exists, so it has to be
    // created before the controller.
    if (auto* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { stopWorker(); });
    }
}

TavrixServerUpdateController::~TavrixServerUpdateController() {
    stopWorker();
    driver_.reset(); // its cycle is over before the delegate it asks goes away
}

void TavrixServerUpdateController::stopWorker() {
    // A worker waiting for an approval gets "no", so it ends instead of waiting for a dialog
    // that a quitting application never shows.
    quit_.request_stop();
    options_.prompts->release();
    if (driver_) driver_->stop();
    // Waiting comes last: the requests above are what let a blocked job end, and waiting ahead of
    // them could hang the quit.
    waitForWorker();
}

// Jobs hand their results over as posted GUI calls, so those may still be pending when this
// returns.
void TavrixServerUpdateController::waitForWorker() { worker_.waitForDone(); }

TavrixServerUpdateController& TavrixServerUpdateController::shared() {
    static auto* controller = [] {
        Options options;
        options.makeDriver = [] {
            return std::make_unique<TavrixLinuxUpdaterDriver>(TavrixLinuxUpdaterDriver::Options{});
        };
        // This instance is never deleted, so aboutToQuit, not the destructor, is what stops its
        // worker and driver.
        return new TavrixServerUpdateController(std::move(options));
    }();
    return *controller;
}

UpdateCheckController& UpdateCheckController::shared() { return TavrixServerUpdateController::shared(); }

std::optional<UpdateConfiguration> TavrixServerUpdateController::configuration() const {
    return UpdateSettings::updateConfiguration(options_.info());
}

template <class Body>
void TavrixServerUpdateController::onWorker(Body&& body) {
    worker_.start(std::forward<Body>(body));
}

// Called on the worker, which the destructor waits for: the controller is there while the guard
// is made.
template <class Body>
void TavrixServerUpdateController::onGUI(Body&& body) {
    GuiWorker::post(QPointer<TavrixServerUpdateController>(this), std::forward<Body>(body));
}

void TavrixServerUpdateController::setStatus(const QString& text) {
    statusText_ = text;
    Q_EMIT statusChanged(statusText_, isBusy_);
}

void TavrixServerUpdateController::setBusy(bool busy) {
    isBusy_ = busy;
    Q_EMIT statusChanged(statusText_, isBusy_);
}

void TavrixServerUpdateController::startIfConfigured() {
    // An existing driver_ marks the start as done, so repeated calls neither replace the driver
    // nor reset the status.
    if (!configuration() || driver_) return;
    if (options_.makeDriver) driver_ = options_.makeDriver();
    if (driver_) {
        driver_->setDelegate(this);
        driver_->start();
        // Automatic checks are timed by scheduleCycle here, after a permission test, so the driver
        // is told not to start its own.
        driver_->setAutomaticallyChecksForUpdates(false);
        driver_->setAutomaticallyDownloadsUpdates(false);
    }
    setStatus(QStringLiteral("서버 업데이트 준비됨 · 권한 기반 자동 확인 대기"));
    // If makeDriver is unset, driver_ stays null and a second call gets this far again. This flag
    // then keeps a second chain of cycles from starting beside the first.
    if (loopStarted_) return;
    loopStarted_ = true;
    spdlog::info("[Tavrix] server update checks scheduled");
    scheduleCycle(firstCycleDelay);
}

void TavrixServerUpdateController::scheduleCycle(std::chrono::seconds delay) {
    // options_.schedule can be supplied from outside and may fire after the controller is gone, so
    // the callback checks a QPointer instead of trusting this.
    QPointer<TavrixServerUpdateController> self(this);
    options_.schedule(delay, [self] {
        if (self) self->runAutomaticCheckCycle();
    });
}

void TavrixServerUpdateController::runAutomaticCheckCycle() {
    // Read again for each cycle. Without a configuration the cycle still reports, and so schedules
    // the next one.
    const auto config = configuration();
    if (!config) {
        finishAutomaticCycle(CycleReport{});
        return;
    }
    // The permission is read on the worker; only once it holds may the cycle claim the start
    // (no other check starting, no transaction active) and run a preflight.
    onWorker([this, config] {
        CycleReport report;
        report.kind = CycleReport::Kind::permitted;
        report.interval = config->checkIntervalSeconds;
        try {
            NativeUpdatePolicyRuntime policy(options_.dataRoot, options_.clock, quit_.get_token());
            const auto status = policy.status(UpdatePermissions::nativeKey("automatic-status"));
            const auto digest = UpdatePermissions::permissionScopeDigest("updates.check", *config);
            // Without permissions the iterator is a default-constructed one that must not be
            // compared; the condition below tests status.permissions first and stops there.
            const auto check = status.permissions
                                   ? status.permissions->find("updates.check")
                                   : std::map<std::string, NativeUpdatePermissionRecord>::const_iterator{};
            // automatic_check_only has to be present and true. The stored scope must also equal
            // the digest of the current configuration, so a permission given for a different scope
            // does not count.
            if (status.automatic_check_only != true || !status.permissions || check == status.permissions->end() ||
                !check->second.active || check->second.scope != digest) {
                report.kind = CycleReport::Kind::noPermission;
            }
        } catch (const std::exception&) {
            GuiWorker::logFailure("automatic update permission status", std::current_exception());
            // A failure to read the status says nothing about the permission, so it is kept apart
            // from noPermission and retried after statusRetrySeconds instead of the configured
            // interval.
            report.kind = CycleReport::Kind::retry;
            report.interval = statusRetrySeconds;
        }
        onGUI([this, config, report] {
            if (report.kind != CycleReport::Kind::permitted) return finishAutomaticCycle(report);
            // Tested on the GUI thread, where both values change: the person may have started a
            // check while the worker was reading the permission.
            if (checkIsStarting_ || activeTransaction_) {
                auto skipped = report;
                // busy makes finishAutomaticCycle leave the status, the flag and the transaction
                // alone, since they belong to the other check.
                skipped.kind = CycleReport::Kind::busy;
                return finishAutomaticCycle(skipped);
            }
            // Claimed before the job is queued, so a check asked for in the meantime is turned
            // away. finishAutomaticCycle releases it for both authorized and failed.
            checkIsStarting_ = true;
            setStatus(QStringLiteral("승인된 범위로 자동 서명 확인 중"));
            onWorker([this, config, interval = report.interval] {
                CycleReport result;
                result.interval = interval;
                try {
                    auto transaction = preflight(config, false);
                    authorize(Phase::check, transaction);
                    result.kind = CycleReport::Kind::authorized;
                    result.transaction = std::move(transaction);
                } catch (const std::exception& error) {
                    GuiWorker::logFailure("automatic update check", std::current_exception());
                    result.kind = CycleReport::Kind::failed;
                    result.error = describe(error);
                }
                onGUI([this, result] { finishAutomaticCycle(result); });
            });
        });
    });
}

// Each path of an automatic cycle ends here exactly once, and this is where the next cycle is
// scheduled. A path that skipped it would end the automatic checks, and one that called it twice
// would start a second chain.
void TavrixServerUpdateController::finishAutomaticCycle(const CycleReport& report) {
    switch (report.kind) {
    case CycleReport::Kind::retry:
        setStatus(QStringLiteral("자동 확인 대기 · 로컬 정책 재연결 중"));
        break;
    case CycleReport::Kind::noPermission:
        setStatus(QStringLiteral("자동 확인 일시정지 · 확인 권한 필요"));
        break;
    case CycleReport::Kind::permitted:
    case CycleReport::Kind::busy:
        break;
    case CycleReport::Kind::authorized:
        // The transaction has to be stored before the driver is called: beginCycle asks
        // mayPerformUpdateCheck straight away, and that refuses without an active transaction.
        activeTransaction_ = report.transaction;
        checkIsStarting_ = false;
        setStatus(QStringLiteral("자동 서명 확인 완료 · 새 버전 조회 중"));
        if (driver_) driver_->checkForUpdatesInBackground();
        break;
    case CycleReport::Kind::failed:
        activeTransaction_.reset();
        checkIsStarting_ = false;
        setStatus(QStringLiteral("자동 확인 완료 · 현재 앱 계속 사용"));
        spdlog::warn("[Tavrix] bounded automatic update check stopped: {}", report.error);
        break;
    }
    Q_EMIT automaticCycleFinished(report.interval);
    scheduleCycle(std::chrono::seconds(report.interval));
}

void TavrixServerUpdateController::checkForUpdatesWithPermissions() {
    const auto config = configuration();
    if (!config) {
        setStatus(QString::fromUtf8(UnconfiguredUpdateController::notConfiguredStatus));
        options_.prompts->showMessage(QString::fromUtf8(UnconfiguredUpdateController::alertTitle),
                                      QString::fromUtf8(UnconfiguredUpdateController::alertText));
        return;
    }
    if (checkIsStarting_) {
        options_.prompts->showMessage(QStringLiteral("업데이트 확인 중"),
                                      QStringLiteral("현재 확인이 끝날 때까지 기다려 주세요."));
        return;
    }
    // Set directly, without setBusy, so that the next setStatus announces the busy state and the
    // new text in one signal.
    isBusy_ = true;
    // Creates the driver if there is none yet, so that it is in place when the worker's result
    // comes back.
    startIfConfigured();
    checkIsStarting_ = true;
    setStatus(QStringLiteral("로컬 권한과 서명 manifest 확인 중"));
    onWorker([this, config] {
        NativeUpdatePolicyRuntime policy(options_.dataRoot, options_.clock, quit_.get_token());
        // Runs on the worker because it can wait for the person's approval; stopWorker releases
        // such a wait when the application quits.
        if (!UpdatePermissions::ensureRequiredPermissions(policy, config, *options_.prompts)) {
            // The driver has not been asked to check on this path, so no didFinishUpdateCycle
            // follows and both flags have to be cleared here.
            onGUI([this] {
                checkIsStarting_ = false;
                isBusy_ = false;
                setStatus(QStringLiteral("사용자 권한 확인에서 중단됨"));
                Q_EMIT userCheckFinished();
            });
            return;
        }
        std::optional<UpdateTransaction> transaction;
        std::string failure;
        try {
            auto made = preflight(config, true);
            authorize(Phase::check, made);
            transaction = std::move(made);
        } catch (const std::exception& error) {
            GuiWorker::logFailure("update check", std::current_exception());
            failure = describe(error);
        }
        onGUI([this, transaction, failure] {
            checkIsStarting_ = false;
            if (transaction) {
                // Stored before checkForUpdates for the driver's immediate permission question.
                // isBusy_ stays true after this step and is cleared when the driver's cycle ends
                // or is blocked.
                activeTransaction_ = transaction;
                setStatus(QStringLiteral("서명 검증 완료 · 업데이트 확인 중"));
                if (driver_) driver_->checkForUpdates();
            } else {
                activeTransaction_.reset();
                isBusy_ = false;
                setStatus(QStringLiteral("안전하게 중단됨"));
                options_.prompts->showMessage(QStringLiteral("업데이트를 시작하지 않았습니다"),
                                              QString::fromStdString(failure));
            }
            // Marks the end of permission, preflight and check authorization only; the driver's
            // own cycle may still be running.
            Q_EMIT userCheckFinished();
        });
    });
}

// Passes local conditions first, then the fetch, the signature check, the policy's decision and
// the binding of the two. Each step throws on failure, and the replay state is committed after all
// of them, so a refused preflight leaves the stored state as it was.
TavrixServerUpdateController::UpdateTransaction
TavrixServerUpdateController::preflight(const std::optional<UpdateConfiguration>& config, bool userInitiated) const {
    if (!config) throw updateError(18, preflightUnmet);
    NativeUpdatePolicyRuntime policy(options_.dataRoot, options_.clock, quit_.get_token());
    const auto info = options_.info();
    const std::string version = UpdateSettings::currentVersion(info);
    const std::int64_t build = UpdateSettings::currentBuild(info);
    const bool supported = options_.architecture == "arm64" || options_.architecture == "x86_64";
    // All permissions are needed even for a check, along with a positive build number and one of
    // the two listed architectures.
    if (!UpdatePermissions::allPermissionsActive(policy, config) || build <= 0 || !supported) {
        throw updateError(18, preflightUnmet);
    }
    NativeUpdateReplayStateStore replay(options_.dataRoot, quit_.get_token());
    const auto previous = replay.load(config->channel);
    const std::string raw = UpdateSettings::fetchSignedManifest(*config, *options_.transport, quit_.get_token());
    // Taken after the fetch, so time spent downloading counts against the expiry. The same instant
    // serves verify and bindPreflight, so both judge the manifest at one moment.
    const WallTime now = options_.clock->now();
    const auto verification = NativeSignedUpdateManifestVerifier::verify(
        ByteView(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()), ByteView(config->manifestPublicKey),
        config->keyID, config->origin, config->channel, "macos", options_.architecture, version, build,
        config->macOSPublisherTeamID, "", now, previous);
    const auto& manifest = verification.manifest;
    // The key joins the first 16 characters of the digest with the origin of the check: a digest
    // starting 0123456789abcdef gives "preflight-0123456789abcdef-user" or "-automatic". The two
    // kinds of check thus have separate keys for one manifest.
    const auto response =
        policy.preflight("macos", options_.architecture, version, build, manifest,
                         UpdatePermissions::nativeKey("preflight-" + manifest.manifest_digest.substr(0, 16) + "-" +
                                                      (userInitiated ? "user" : "automatic")));
    auto transaction = bindPreflight(response, manifest, config, userInitiated, now);
    // Has to stay after bindPreflight: committing earlier would advance the state for a manifest
    // whose authorization was then rejected.
    replay.commit(previous, verification.nextReplayState);
    return transaction;
}

// Creates a transaction only when the policy's response and the verified manifest agree. Each
// mismatch throws the same error, so the text does not tell which test failed.
TavrixServerUpdateController::UpdateTransaction TavrixServerUpdateController::bindPreflight(
    const NativeUpdatePolicyResponse& response, const NativeUpdateManifest& manifest,
    const std::optional<UpdateConfiguration>& config, bool userInitiated, WallTime now) {
    const auto fail = [] { return updateError(18, bindingFailed); };
    if (response.operation != "update.preflight" || response.status != "preflight_authorized") throw fail();
    const std::string id = response.transaction_id.value_or("");
    // The id has to be "update-" followed by 24 lowercase hex digits, 31 characters in all. rfind
    // from position 0 tests the prefix only, and a missing id, read as an empty string, already
    // fails there.
    if (id.rfind("update-", 0) != 0 ||
        !lowerHex(std::string_view(id).substr(std::min<std::size_t>(7, id.size())), 24)) {
        throw fail();
    }
    if (response.manifest_digest != manifest.manifest_digest) throw fail();
    const auto expires = NativeSignedUpdateManifestVerifier::parseRFC3339(nlohmann::json(manifest.expires_at));
    // An expiry equal to now counts as expired, in line with authorize and validate, which need
    // the clock to be strictly before it.
    if (!expires || !(*expires > now)) throw fail();
    if (!UpdateSettings::exactUpdateOriginContains(config, manifest.artifact_url)) throw fail();
    if (!isSha256Hex(manifest.artifact_sha256) || manifest.artifact_size < 1) throw fail();
    // The artifact's address, digest, size and signature are copied from the verified manifest,
    // not the feed. They become the reference that validate and willDownloadUpdate measure the
    // feed item and the request against.
    UpdateTransaction transaction;
    transaction.transactionID = id;
    transaction.manifestDigest = manifest.manifest_digest;
    transaction.targetVersion = manifest.target_version;
    transaction.targetBuild = manifest.target_build;
    transaction.manifestExpiresAt = *expires;
    transaction.artifactURL = manifest.artifact_url;
    transaction.artifactSHA256 = manifest.artifact_sha256;
    transaction.artifactSize = manifest.artifact_size;
    transaction.nativeSignature = manifest.native_signature;
    transaction.userInitiated = userInitiated;
    return transaction;
}

// Asks the policy for one phase and throws unless it is granted. Success is recorded only in the
// transaction passed in, so a caller on the worker has to send that copy back to the GUI thread to
// replace activeTransaction_.
void TavrixServerUpdateController::authorize(Phase phase, UpdateTransaction& transaction,
                                             std::string_view keyPrefix) const {
    if (!(options_.clock->now() < transaction.manifestExpiresAt)) throw updateError(19, manifestExpired);
    NativeUpdatePolicyRuntime policy(options_.dataRoot, options_.clock, quit_.get_token());
    // The key is built from prefix, phase and transaction id, for instance "sync-phase-download-"
    // plus the id. The prefix separates requests made through authorizeSynchronously from direct
    // ones; the same phase of the same transaction yields the same key again.
    const auto response = policy.phaseAuthorize(transaction.transactionID, transaction.manifestDigest, phaseName(phase),
                                                UpdatePermissions::nativeKey(std::string(keyPrefix) + "phase-" +
                                                                             std::string(phaseName(phase)) + "-" +
                                                                             transaction.transactionID));
    validateAuthorization(response, phase, transaction);
    // Stamped only after validation has passed, so a rejected response can never make
    // hasFreshAuthorization true.
    transaction.authorizedAt[phase] = options_.clock->now();
}

void TavrixServerUpdateController::validateAuthorization(const NativeUpdatePolicyResponse& response, Phase phase,
                                                         const UpdateTransaction& transaction) {
    // For a check the field must be present and true. For download and install it must be absent
    // altogether, so even an explicit false is rejected.
    const bool checkOnlyRight =
        phase == Phase::check ? response.automatic_check_only == true : !response.automatic_check_only.has_value();
    // The response has to repeat the request: same transaction, digest, phase and permission. An
    // absent transaction_id is an empty optional, which compares unequal to any id and so fails
    // too.
    if (response.operation != "update.phase_authorize" || response.status != "phase_authorized" ||
        response.transaction_id != transaction.transactionID ||
        response.manifest_digest != transaction.manifestDigest || response.phase != std::string(phaseName(phase)) ||
        response.permission_id != std::string(rawValue(phase)) || !checkOnlyRight) {
        throw updateError(19, phaseMismatch);
    }
}

// ---- The updater's delegate ------------------------------------------------------------------

namespace {

constexpr const char* downloadBlockedTitle = "업데이트 내려받기를 차단했습니다";
constexpr const char* installBlockedTitle = "업데이트 설치를 차단했습니다";
constexpr const char* installingStatus = "검증된 업데이트 설치 중";

// A code without its own case falls through to 29, the expiry before an install, so a new refusal
// needs a case here.
UpdateError refusal(int code) {
    switch (code) {
    case 20:
        return updateError(20, "Tavrix 서버 업데이트는 승인된 확인 흐름만 허용합니다.");
    case 21:
        return updateError(21, "업데이트 확인 권한이 없거나 만료되어 안전하게 중단했습니다.");
    case 22:
        return updateError(22, "활성 업데이트 트랜잭션이 없습니다.");
    case 23:
        return updateError(23, "사용자가 시작하지 않은 확인은 내려받기로 전환할 수 없습니다.");
    case 24:
        return updateError(24, "자동 확인 트랜잭션의 출처가 일치하지 않습니다.");
    case 25:
        return updateError(25, "내려받기 트랜잭션이 없습니다.");
    case 26:
        return updateError(26, "자동 확인은 내려받기나 설치를 시작할 수 없습니다.");
    case 27:
        return updateError(27, "내려받기 주소가 사전검증 manifest와 일치하지 않습니다.");
    case 28:
        return updateError(28,
                           std::string(TavrixServerUpdateController::frameworkName) +
                               " 대상이 서명 manifest의 만료·버전·빌드·주소·크기·아카이브 서명과 일치하지 않습니다.");
    default:
        return updateError(29, "설치 직전에 업데이트 manifest가 만료되어 중단했습니다.");
    }
}

// Keeps the code of an UpdateError; any other exception becomes code 19 with the text from
// describe.
UpdateError asUpdateError(const std::exception& error) {
    if (const auto* update = dynamic_cast<const UpdateError*>(&error)) return *update;
    return updateError(19, describe(error));
}

} // namespace

bool TavrixServerUpdateController::hasFreshAuthorization(Phase phase, const UpdateTransaction& transaction) const {
    const auto found = transaction.authorizedAt.find(phase);
    if (found == transaction.authorizedAt.end()) return false;
    const WallTime now = options_.clock->now();
    // A stamp later than now is not fresh: if the clock is set back from 100 s to 90 s, a stamp of
    // 100 s is refused. An age of exactly authorizationFreshness still passes.
    return found->second <= now && now - found->second <= authorizationFreshness;
}

bool TavrixServerUpdateController::isActive(const UpdateTransaction& transaction) const {
    // Compares ids only, because a copy returning from the worker differs from the active
    // transaction by its new authorization stamp.
    return activeTransaction_ && activeTransaction_->transactionID == transaction.transactionID;
}

// Requires the feed item to match the transaction exactly and the manifest to be unexpired, else
// throws refusal 28. Being repeated at each stage, it also catches an expiry that falls between
// two of them.
void TavrixServerUpdateController::validate(const TavrixUpdateItem& item, const UpdateTransaction& transaction) const {
    const auto enclosure = item.properties.find("enclosure");
    const nlohmann::json* signature = nullptr;
    if (enclosure != item.properties.end() && enclosure->is_object()) {
        if (const auto found = enclosure->find("ed25519"); found != enclosure->end()) signature = &*found;
    }
    // The order of the tests matters: archiveURL and signature are tested before they are
    // dereferenced, and a negative size is ruled out before the unsigned cast, where -1 would
    // become 18446744073709551615. Builds are compared as text, so a target build of 42 matches
    // "42" but not "042".
    const bool matches = options_.clock->now() < transaction.manifestExpiresAt &&
                         item.buildNumber == std::to_string(transaction.targetBuild) &&
                         item.displayVersion == transaction.targetVersion && item.archiveURL &&
                         *item.archiveURL == transaction.artifactURL && transaction.artifactSize >= 0 &&
                         item.archiveLength == static_cast<std::uint64_t>(transaction.artifactSize) && signature &&
                         signature->is_string() && signature->get<std::string>() == transaction.nativeSignature;
    if (!matches) throw refusal(28);
}

// Returns at once in spite of its name. done runs later on the GUI thread with one of its two
// arguments set: the transaction bearing its new stamp, or the error.
void TavrixServerUpdateController::authorizeSynchronously(
    Phase phase, UpdateTransaction transaction,
    std::function<void(std::optional<UpdateTransaction>, std::optional<UpdateError>)> done) {
    onWorker([this, phase, transaction = std::move(transaction), done = std::move(done)]() mutable {
        std::optional<UpdateError> failure;
        try {
            authorize(phase, transaction, "sync-");
        } catch (const std::exception& error) {
            GuiWorker::logFailure("update authorization", std::current_exception());
            failure = asUpdateError(error);
        }
        onGUI([transaction = std::move(transaction), failure, done = std::move(done)]() mutable {
            if (failure) {
                done(std::nullopt, failure);
            } else {
                done(std::move(transaction), std::nullopt);
            }
        });
    });
}

std::optional<UpdateError> TavrixServerUpdateController::mayPerformUpdateCheck(TavrixUpdateCheckKind kind) {
    if (kind != TavrixUpdateCheckKind::userVisible && kind != TavrixUpdateCheckKind::background) return refusal(20);
    // A check that did not come through preflight finds no transaction or an old stamp and is
    // refused. The normal callers store a freshly authorized transaction just before asking the
    // driver to check.
    if (!activeTransaction_ || !hasFreshAuthorization(Phase::check, *activeTransaction_)) return refusal(21);
    return std::nullopt;
}

// The driver's worker is blocked until answer is called, so every path has to call it once. An
// empty answer means proceed; an error ends the cycle with its text.
void TavrixServerUpdateController::shouldProceedWithUpdate(const TavrixUpdateItem& item, TavrixUpdateCheckKind kind,
                                                           std::function<void(std::optional<UpdateError>)> answer) {
    const bool allowedKind = kind == TavrixUpdateCheckKind::userVisible || kind == TavrixUpdateCheckKind::background;
    if (!allowedKind || !activeTransaction_) {
        answer(refusal(22));
        return;
    }
    try {
        validate(item, *activeTransaction_);
    } catch (const UpdateError& error) {
        answer(error);
        return;
    }
    // A background find asks for no download authorization. The item may be offered, but
    // willDownloadUpdate refuses a transaction the person did not start.
    if (kind == TavrixUpdateCheckKind::background) {
        if (activeTransaction_->userInitiated) {
            answer(refusal(24));
            return;
        }
        setStatus(QStringLiteral("업데이트 발견 · 사용자 선택 대기"));
        answer(std::nullopt);
        return;
    }
    if (!activeTransaction_->userInitiated) {
        answer(refusal(23));
        return;
    }
    authorizeSynchronously(Phase::download, *activeTransaction_,
                           [this, answer = std::move(answer)](std::optional<UpdateTransaction> authorized,
                                                              std::optional<UpdateError> failure) {
                               if (failure) {
                                   answer(failure);
                                   return;
                               }
                               // The cycle may have ended while the policy answered.
                               if (!isActive(*authorized)) {
                                   answer(refusal(22));
                                   return;
                               }
                               // Replaces the active transaction with the copy that carries the
                               // download stamp.
                               activeTransaction_ = std::move(authorized);
                               setStatus(QStringLiteral("업데이트 발견 · 내려받기 권한 확인됨"));
                               answer(std::nullopt);
                           });
}

void TavrixServerUpdateController::willDownloadUpdate(const TavrixUpdateItem& item, TavrixDownloadRequest request,
                                                      std::function<void(TavrixDownloadRequest)> answer) {
    // The driver waits for a request and accepts no error here, so a refusal is expressed as a
    // changed request: the blocked address, no length and no digest. Clearing activeTransaction_
    // makes the later callbacks of this cycle refuse as well.
    const auto block = [this](TavrixDownloadRequest blocked, const UpdateError& error,
                              const std::function<void(TavrixDownloadRequest)>& reply) {
        blocked.url = blockedDownloadAddress;
        blocked.expectedLength.reset();
        blocked.expectedSHA256.clear();
        activeTransaction_.reset();
        setBusy(false);
        setStatus(QStringLiteral("내려받기 권한 취소 · 차단됨"));
        options_.prompts->showMessage(QString::fromUtf8(downloadBlockedTitle),
                                      QString::fromStdString(error.localizedDescription()));
        reply(std::move(blocked));
    };
    if (!activeTransaction_) {
        block(std::move(request), refusal(25), answer);
        return;
    }
    if (!activeTransaction_->userInitiated) {
        block(std::move(request), refusal(26), answer);
        return;
    }
    try {
        // Checked again because the offer may have stayed open for a long time, during which the
        // manifest can have expired.
        validate(item, *activeTransaction_);
    } catch (const UpdateError& error) {
        block(std::move(request), error, answer);
        return;
    }
    authorizeSynchronously(Phase::download, *activeTransaction_,
                           [this, block, request = std::move(request),
                            answer = std::move(answer)](std::optional<UpdateTransaction> authorized,
                                                        std::optional<UpdateError> failure) mutable {
                               // authorized is empty when failure is set, so each test looks at
                               // failure before dereferencing it. The id test covers a transaction
                               // that was replaced or cleared while the policy was answering.
                               if (!failure && !isActive(*authorized)) failure = refusal(25);
                               if (!failure && request.url != authorized->artifactURL) failure = refusal(27);
                               if (failure) {
                                   block(std::move(request), *failure, answer);
                                   return;
                               }
                               // Length and digest come from the signed manifest, not the feed,
                               // and the driver passes them to the stager as its expectation.
                               // bindPreflight required a size of at least 1, so the cast keeps
                               // the value.
                               request.expectedLength = static_cast<std::uint64_t>(authorized->artifactSize);
                               request.expectedSHA256 = authorized->artifactSHA256;
                               activeTransaction_ = std::move(authorized);
                               setStatus(QStringLiteral("서명된 업데이트 내려받는 중"));
                               answer(std::move(request));
                           });
}

void TavrixServerUpdateController::didDownloadUpdate(const TavrixUpdateItem&) {
    setStatus(QStringLiteral("내려받기 완료 · 설치 승인 대기"));
}

// Returns true on every path, taking charge of the continuation. Calling it approves the hand-off;
// letting its last copy go uncalled refuses, upon which the driver removes the package.
bool TavrixServerUpdateController::shouldPostponeRelaunch(const TavrixUpdateItem& item,
                                                          std::function<void()> continuation) {
    if (!activeTransaction_) {
        setBusy(false);
        setStatus(QStringLiteral("설치 트랜잭션 없음 · 차단됨"));
        return true;
    }
    try {
        validate(item, *activeTransaction_);
    } catch (const UpdateError& error) {
        activeTransaction_.reset();
        setBusy(false);
        setStatus(QStringLiteral("설치 대상 불일치 · 차단됨"));
        options_.prompts->showMessage(QString::fromUtf8(installBlockedTitle),
                                      QString::fromStdString(error.localizedDescription()));
        return true;
    }
    setStatus(QStringLiteral("설치 권한 재확인 중"));
    // The worker gets its own copy, since activeTransaction_ may be read only on the GUI thread.
    UpdateTransaction transaction = *activeTransaction_;
    onWorker([this, transaction = std::move(transaction), continuation = std::move(continuation)]() mutable {
        std::optional<UpdateError> failure;
        try {
            authorize(Phase::apply, transaction);
            // authorize tests the expiry before asking the policy; this second test covers the
            // time the answer took.
            if (!(options_.clock->now() < transaction.manifestExpiresAt)) throw refusal(29);
        } catch (const std::exception& error) {
            GuiWorker::logFailure("update apply authorization", std::current_exception());
            failure = asUpdateError(error);
        }
        onGUI([this, transaction = std::move(transaction), failure, continuation = std::move(continuation)]() mutable {
            if (!failure && !isActive(transaction)) failure = refusal(25);
            if (failure) {
                activeTransaction_.reset();
                setBusy(false);
                setStatus(QStringLiteral("설치 권한 취소 · 차단됨"));
                options_.prompts->showMessage(QString::fromUtf8(installBlockedTitle),
                                              QString::fromStdString(failure->localizedDescription()));
                return; // the continuation is dropped uncalled
            }
            // Has to precede continuation: willInstallUpdate looks for a fresh install stamp in
            // activeTransaction_.
            activeTransaction_ = std::move(transaction);
            setStatus(QStringLiteral("설치 승인됨 · 안전한 교체 시작"));
            continuation();
        });
    });
    return true;
}

void TavrixServerUpdateController::willInstallUpdate(const TavrixUpdateItem&) {
    if (activeTransaction_ && hasFreshAuthorization(Phase::apply, *activeTransaction_)) {
        // didFinishUpdateCycle recognises a hand-off in progress by this exact text, so both
        // places have to use installingStatus.
        setStatus(QString::fromUtf8(installingStatus));
    } else {
        setStatus(QStringLiteral("설치 권한 만료 · 재실행 차단 상태"));
    }
}

void TavrixServerUpdateController::didFinishUpdateCycle(TavrixUpdateCheckKind kind,
                                                        const std::optional<std::string>& error) {
    // Cleared for both outcomes, so that the next check is not turned away.
    checkIsStarting_ = false;
    setBusy(false);
    if (error) {
        setStatus(QStringLiteral("업데이트 확인 실패 · 현재 앱 계속 사용"));
        // With the transaction gone, another check has to pass preflight again before the driver
        // may run.
        activeTransaction_.reset();
        spdlog::warn("[Tavrix] {} update cycle ended without applying: {}", frameworkName, *error);
        return;
    }
    // The status text itself is the marker here, so a setStatus between willInstallUpdate and this
    // call would make the cycle count as an ordinary finished check.
    if (statusText_ == QString::fromUtf8(installingStatus)) return; // the hand-off is under way
    setStatus(kind == TavrixUpdateCheckKind::background ? QStringLiteral("자동 업데이트 확인 완료")
                                                        : QStringLiteral("업데이트 확인 완료"));
    activeTransaction_.reset();
}

} // namespace tavrix
