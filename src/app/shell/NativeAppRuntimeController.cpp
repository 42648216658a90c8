/*
 * Runs the start-up check as a chain of asynchronous steps and publishes state, detail and report
 * as it goes. Each completion holds a guarded pointer and the generation it was started with, and
 * calls the next link only while the controller lives and that generation is the newest.
 * Revalidation is a shorter path on the same counter: it rereads the SDK status and leaves the
 * report alone. The default steps wrap blocking services in worker jobs, so the chain itself stays
 * on the GUI thread and needs no locks.
 */
#include "app/shell/NativeAppRuntimeController.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/shell/TavrixSessionContinuityController.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/host/NativeHostIntegration.hpp"

#include <QPointer>
#include <QStringList>

namespace tavrix {

namespace {

// Either sign is enough: an active flag that is true, or the status "activated" even when the flag
// is absent or false. A status that could not be read counts as not verified.
bool authorityVerified(const std::optional<SDKRuntimeInstallStatus>& status) {
    return status && (status->active.value_or(false) || status->status == "activated");
}

// Lowercases everything, then raises the first character after each space: "my HOST" gives "My
// Host". Only white space starts a word, so "my-host" gives "My-host".
QString capitalisedWords(const std::string& name) {
    QString out = QString::fromStdString(name).toLower();
    bool wordStart = true;
    for (QChar& c : out) {
        if (c.isSpace()) {
            wordStart = true;
        } else if (wordStart) {
            c = c.toUpper();
            wordStart = false;
        }
    }
    return out;
}

} // namespace

// Keeps detected true exactly when names is not empty; rows of hosts that are not installed leave
// no trace.
HostReadiness HostReadiness::fromRows(const std::vector<HostInspectionRow>& rows) {
    HostReadiness readiness;
    for (const auto& row : rows) {
        if (!row.installed) continue;
        readiness.detected = true;
        readiness.names.push_back(row.id);
    }
    return readiness;
}

std::vector<HostInspectionRow> NativeAppRuntimeController::inspectInstalledHosts() {
    const auto environment = processEnvironment();
    const auto home = environment.find("HOME");
    // A missing or empty HOME falls back to the root folder, so the inspection still gets an
    // absolute path.
    const std::filesystem::path homePath =
        home != environment.end() && !home->second.empty() ? std::filesystem::path(home->second) : "/";
    const auto dataRoot = NativeRuntimeDataRoot::tavrixRoot(environment);
    std::vector<HostInspectionRow> rows;
    for (const auto& row : NativeHostIntegration(homePath, dataRoot, dataRoot).inspect())
        rows.push_back({row.id, row.installed});
    return rows;
}

// The closures share ownership of the client and the session, which therefore live as long as the
// steps or a running job need them. The application object must exist when this is called, since
// it is captured here as the context of every job. A result is thus delivered even after the
// controller is gone, and the controller's own guarded completions drop it.
NativeAppRuntimeController::Steps
NativeAppRuntimeController::defaultSteps(std::shared_ptr<TavrixClient> client,
                                         std::shared_ptr<TavrixSessionContinuityController> session,
                                         std::function<std::vector<HostInspectionRow>()> inspectHosts) {
    // Every step's work runs on a worker; the application object carries the answer back.
    QObject* app = QCoreApplication::instance();
    Steps steps;
    steps.runStartupAutoUpdate = [client, app](Done done) {
        GuiWorker::run(
            app,
            [client] {
                // The outcome of the update is not passed on; the SDK status read next decides
                // what is reported.
                if (client) (void)client->runSDKRuntimeStartupAutoUpdate();
                // The worker stores the result of the work in an object, so the work must return a
                // value; the completion ignores this one.
                return true;
            },
            [done = std::move(done)](bool) { done(); });
    };
    steps.fetchSDKStatus = [client, app](SDKStatusDone done) {
        GuiWorker::run(
            app,
            [client]() -> std::optional<SDKRuntimeInstallStatus> {
                if (!client) return std::nullopt;
                try {
                    // An exception becomes "no status". The start-up check then treats the
                    // authority as unverified, and revalidation shows its unreadable detail.
                    return client->sdkRuntimeStatus();
                } catch (const std::exception&) {
                    GuiWorker::logFailure("SDK runtime status", std::current_exception());
                    return std::nullopt;
                }
            },
            std::move(done));
    };
    steps.bootstrapReadiness = [session, app](const ShellBootstrapReadiness& readiness, BootstrapDone done) {
        GuiWorker::run(
            app,
            [session, readiness]() -> std::optional<ShellBootstrapResult> {
                // No session means no result, which afterBootstrap turns into the blocked state.
                if (!session) return std::nullopt;
                return session->bootstrap(readiness);
            },
            std::move(done));
    };
    steps.checkHostReadiness = [inspectHosts = std::move(inspectHosts), app](HostDone done) {
        GuiWorker::run(
            app,
            [inspectHosts] {
                if (!inspectHosts) return HostReadiness{};
                try {
                    // A failed inspection counts as no host detected, so it does not hold up the
                    // rest of the check.
                    return HostReadiness::fromRows(inspectHosts());
                } catch (const std::exception&) {
                    GuiWorker::logFailure("host readiness inspection", std::current_exception());
                    return HostReadiness{};
                }
            },
            std::move(done));
    };
    // Unlike the other steps this one answers directly, on the thread that asks, and a failure to
    // name the folder counts as unavailable.
    steps.applicationSupportAvailable = [] {
        try {
            return !NativeRuntimeDataRoot::userDataHome(processEnvironment()).empty();
        } catch (const std::exception&) {
            GuiWorker::logFailure("application support folder", std::current_exception());
            return false;
        }
    };
    return steps;
}

NativeAppRuntimeController::NativeAppRuntimeController(Steps steps, ShellBootstrapState initialState, QObject* parent)
    : QObject(parent), steps_(std::move(steps)), state_(initialState),
      detail_(QString::fromUtf8(checkingInitialDetail)) {}

void NativeAppRuntimeController::publishState(ShellBootstrapState state) {
    // Stored before the signal, so slots read the new value. The signal goes out even when the
    // state is unchanged, and callers publish the detail afterwards, so a slot on stateChanged
    // still sees the previous detail.
    state_ = state;
    Q_EMIT stateChanged();
}

void NativeAppRuntimeController::publishDetail(const QString& detail) {
    detail_ = detail;
    Q_EMIT detailChanged();
}

// Joins the names with commas inside one sentence: "alpha" and "beta host" are shown as "Alpha,
// Beta Host". The sentence claims detection only and says that sign-in and connection are
// unconfirmed.
QString NativeAppRuntimeController::readyDetailNaming(const std::vector<std::string>& names) {
    QStringList shown;
    for (const auto& name : names)
        shown << capitalisedWords(name);
    return QStringLiteral("로컬 앱 상태를 확인했습니다. AI 호스트(") + shown.join(QStringLiteral(", ")) +
           QStringLiteral(") 설치를 감지했으며 인증·실제 연결은 미확인입니다.");
}

void NativeAppRuntimeController::start() {
    if (didStartStartupRefresh_) return;
    didStartStartupRefresh_ = true;
    // Taken now and not in the queued call, so a later request wins. If start takes 1 and a retry
    // takes 2 before the event loop turns, the queued call finds 1 outdated and returns without
    // publishing.
    const std::uint64_t generation = ++operationGeneration_;
    // Runs on the next turn of the event loop, as a task of its own.
    QPointer<NativeAppRuntimeController> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, generation] {
            if (self) self->refresh(true, generation);
        },
        Qt::QueuedConnection);
}

// The new number supersedes a check still in progress, whose late answers are then dropped. The
// checking state is published within this call, not on a later turn.
void NativeAppRuntimeController::retryStartupChecks() { refresh(false, ++operationGeneration_); }

void NativeAppRuntimeController::refresh(bool runExistingInstallUpdate, std::uint64_t generation) {
    if (!current(generation)) return;
    publishState(ShellBootstrapState::checking);
    publishDetail(QString::fromUtf8(checkingDetail));
    if (!runExistingInstallUpdate) {
        afterAutoUpdate(generation);
        return;
    }
    QPointer<NativeAppRuntimeController> self(this);
    steps_.runStartupAutoUpdate([self, generation] {
        // The pointer is tested first because the generation lives in the controller, which may be
        // gone by the time the step answers.
        if (self && self->current(generation)) self->afterAutoUpdate(generation);
    });
}

void NativeAppRuntimeController::afterAutoUpdate(std::uint64_t generation) {
    QPointer<NativeAppRuntimeController> self(this);
    steps_.fetchSDKStatus([self, generation](std::optional<SDKRuntimeInstallStatus> status) {
        if (self && self->current(generation)) self->afterSDKStatus(generation, std::move(status));
    });
}

void NativeAppRuntimeController::afterSDKStatus(std::uint64_t generation,
                                                std::optional<SDKRuntimeInstallStatus> status) {
    // Only the verdict travels on; from here an unreadable status and an unverified one look the
    // same.
    const bool sdkVerified = authorityVerified(status);
    QPointer<NativeAppRuntimeController> self(this);
    steps_.checkHostReadiness([self, generation, sdkVerified](HostReadiness hosts) {
        if (self && self->current(generation)) self->afterHosts(generation, sdkVerified, std::move(hosts));
    });
}

void NativeAppRuntimeController::afterHosts(std::uint64_t generation, bool sdkVerified, HostReadiness hosts) {
    ShellBootstrapReadiness readiness;
    readiness.authority_available = steps_.applicationSupportAvailable ? steps_.applicationSupportAvailable() : false;
    readiness.local_data_writable = readiness.authority_available;
    readiness.ledger_integrity_verified = true;
    readiness.sdk_authority_verified = sdkVerified;
    readiness.provider_detected = hosts.detected;
    readiness.update_check_status = "deferred";
    readiness.platform = readinessPlatform;
    QPointer<NativeAppRuntimeController> self(this);
    // The hosts are carried along because the ready detail, chosen after the bootstrap, names
    // them.
    steps_.bootstrapReadiness(readiness, [self, generation, hosts](std::optional<ShellBootstrapResult> result) {
        if (self && self->current(generation)) self->afterBootstrap(generation, hosts, std::move(result));
    });
}

// The generation is unnamed because the calling completion has already checked it.
void NativeAppRuntimeController::afterBootstrap(std::uint64_t, const HostReadiness& hosts,
                                                std::optional<ShellBootstrapResult> result) {
    if (result) {
        report_ = result->bootstrap_report;
    } else {
        // Without a result the previous report is dropped, so a blocked state is not shown beside
        // the report of an earlier run.
        report_.reset();
    }
    // Announced before the state, so a slot that reacts to the state finds the report of the same
    // run.
    Q_EMIT reportChanged();
    publishState(result ? result->final_state : ShellBootstrapState::blocked);
    switch (state_) {
    case ShellBootstrapState::blocked:
        publishDetail(QString::fromUtf8(blockedDetail));
        break;
    case ShellBootstrapState::degraded:
        publishDetail(QString::fromUtf8(degradedDetail));
        break;
    case ShellBootstrapState::ready:
        // Hosts are named only in the ready state; with none detected the general sentence is
        // used.
        publishDetail(hosts.detected && !hosts.names.empty() ? readyDetailNaming(hosts.names)
                                                             : QString::fromUtf8(readyDetail));
        break;
    // Reached when the bootstrap ends in a state other than the three above; the opening text is
    // shown again.
    default:
        publishDetail(QString::fromUtf8(checkingInitialDetail));
        break;
    }
}

NativeAppRuntimeController::Revalidation NativeAppRuntimeController::revalidateSDKReadinessForToday() {
    Revalidation revalidation;
    // Returns before a generation is taken, so asking while a check is running does not disturb
    // it.
    if (state_ != ShellBootstrapState::ready) return revalidation;
    // The flag is shared by the handle and the completion, so cancelling works whatever the
    // lifetime of the controller. It is read only when the answer arrives; the status read itself
    // is not interrupted.
    revalidation.cancelled_ = std::make_shared<bool>(false);
    const std::uint64_t generation = ++operationGeneration_;
    QPointer<NativeAppRuntimeController> self(this);
    steps_.fetchSDKStatus(
        [self, generation, cancelled = revalidation.cancelled_](std::optional<SDKRuntimeInstallStatus> status) {
            // The handle's flag is tested first, as it needs no controller. The state is tested
            // again because the answer may only confirm or lower a ready state, not raise another
            // one.
            if (*cancelled || !self || !self->current(generation) || self->state_ != ShellBootstrapState::ready) return;
            if (!status) {
                self->publishState(ShellBootstrapState::degraded);
                self->publishDetail(QString::fromUtf8(revalidationUnreadableDetail));
            } else if (authorityVerified(status)) {
                // Still verified: the state stays ready without a stateChanged signal, and only
                // the detail tells of the new confirmation.
                self->publishDetail(QString::fromUtf8(revalidatedDetail));
            } else {
                self->publishState(ShellBootstrapState::degraded);
                self->publishDetail(QString::fromUtf8(revalidationDegradedDetail));
            }
        });
    return revalidation;
}

} // namespace tavrix
