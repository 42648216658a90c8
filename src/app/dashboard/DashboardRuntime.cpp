#include "app/dashboard/DashboardRuntime.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/dashboard/WebPageHost.hpp"
#include "app/kit/StudioViewKit.hpp"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>
#include <utility>

namespace tavrix {
namespace {

// The one serial pool observation reads run on; never destroyed, so no thread waits for a read
// when a runtime ends.
QThreadPool& observationPool() {
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(1);
        created->setObjectName(QStringLiteral("tavrix.dashboard.observation"));
        return created;
    }();
    return *pool;
}

} // namespace

DashboardRuntime::DashboardRuntime(AppPaths paths, Options options, QObject* parent)
    : QObject(parent), paths_(std::move(paths)), observationReader_(std::move(options.observationReader)),
      retryStartupChecks_(std::move(options.retryStartupChecks)), quit_(std::make_shared<CancellationSource>()),
      selectedPageID_(QStringLiteral("interactive")) {
    const auto commandSet = std::make_shared<DashboardCommandSet>(paths_);
    if (options.commands) {
        commands_ = std::move(*options.commands);
    } else {
        commands_.launchSession = [commandSet](const std::string& mode, const std::optional<std::string>& session,
                                               const std::optional<std::string>& source) {
            return commandSet->runLaunchSession(mode, session, source);
        };
        commands_.agentMessage = [commandSet](const std::string& message, const std::optional<std::string>& source) {
            return commandSet->runAgentMessage(message, source);
        };
        commands_.managedOperation = [commandSet](const std::string& id, const CancellationToken& token) {
            return commandSet->runManagedOperation(id, token);
        };
    }
    if (!observationReader_) {
        observationReader_ = [commandSet] { return commandSet->readDashboardObservation("tavrix"); };
    }
    statusLineCopy_ = {QStringLiteral("준비됨"), QStringLiteral("Ready")};
    statusDetailCopy_ = {
        QStringLiteral("독립 앱이 기존 HTML surface와 control-plane CLI 경계를 함께 사용한다."),
        QStringLiteral("The standalone app uses the existing HTML surface and control-plane CLI boundary together.")};
    statusLine_ = statusLineCopy_.ko;
    statusDetail_ = statusDetailCopy_.ko;
    if (auto* app = QCoreApplication::instance()) {
        const auto quit = quit_;
        connect(app, &QCoreApplication::aboutToQuit, this, [quit] { quit->request_stop(); });
    }
    refreshOwnedObservation();
}

DashboardRuntime::~DashboardRuntime() { quit_->request_stop(); }

void DashboardRuntime::setPageHost(DashboardPageHost* host) {
    if (host_) disconnect(host_, nullptr, this, nullptr);
    host_ = host;
    if (host) {
        connect(host, &DashboardPageHost::loadFinished, this, &DashboardRuntime::webViewDidFinishNavigation);
        connect(host, &DashboardPageHost::loadFailed, this, &DashboardRuntime::pageLoadFailed);
    }
}

// ---- observation

void DashboardRuntime::refreshOwnedObservation() {
    QMetaObject::invokeMethod(
        this, [this] { startObservationRead(); }, Qt::QueuedConnection);
}

void DashboardRuntime::startObservationRead() {
    if (observationReading_) {
        observationRefreshPending_ = true;
        return;
    }
    observationReading_ = true;
    if (!ownedObservationLoading_) {
        ownedObservationLoading_ = true;
        Q_EMIT ownedObservationLoadingChanged();
    }
    GuiWorker::runCatching(observationPool(), this, "dashboard observation read", observationReader_,
                           [this](Outcome<NativeDashboardObservation> outcome) {
                               observationReading_ = false;
                               if (observationRefreshPending_) {
                                   observationRefreshPending_ = false;
                                   startObservationRead();
                                   return;
                               }
                               const bool hadFailure = ownedObservationFailure_.has_value();
                               ownedObservation_ = std::move(outcome.value);
                               if (ownedObservation_)
                                   ownedObservationFailure_.reset();
                               else
                                   ownedObservationFailure_ = QStringLiteral("owned_observation_unavailable");
                               Q_EMIT ownedObservationChanged();
                               if (hadFailure != ownedObservationFailure_.has_value())
                                   Q_EMIT ownedObservationFailureChanged();
                               ownedObservationLoading_ = false;
                               Q_EMIT ownedObservationLoadingChanged();
                           });
}

// ---- status, busy, locale

void DashboardRuntime::setStatus(DashboardTextPair line, DashboardTextPair detail) {
    statusLineCopy_ = std::move(line);
    statusDetailCopy_ = std::move(detail);
    applyStatus();
}

void DashboardRuntime::applyStatus() {
    const bool en = locale_ == DashboardLocale::en;
    const QString line = en ? statusLineCopy_.en : statusLineCopy_.ko;
    const QString detail = en ? statusDetailCopy_.en : statusDetailCopy_.ko;
    statusLine_ = line;
    statusDetail_ = detail;
}

void DashboardRuntime::setBusy(bool busy) { isBusy_ = busy; }

void DashboardRuntime::setLocale(DashboardLocale locale) {
    if (locale == locale_) return;
    locale_ = locale;
    applyStatus();
    sendNativeEvent(QStringLiteral("언어가 한국어로 전환되었습니다."), QStringLiteral("Language switched to English."),
                    false, std::nullopt, isBusy_);
}

// ---- bridge

void DashboardRuntime::handleBridgeMessage(const QJsonValue& body) {
    if (!body.isObject()) return;
    const QJsonObject message = body.toObject();
    const QJsonValue type = message.value(QStringLiteral("type"));
    if (!type.isString()) return;
    const auto text = [&](const char* key) -> std::optional<QString> {
        const QJsonValue value = message.value(QLatin1String(key));
        return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
    };
    const QString kind = type.toString();
    if (kind == QLatin1String("run-refresh")) {
        refreshDashboard();
    } else if (kind == QLatin1String("diagnose-recover")) {
        diagnoseRecover();
    } else if (kind == QLatin1String("launch-session")) {
        launchSession(text("mode").value_or(QStringLiteral("auto")), text("sessionId"), text("source"));
    } else if (kind == QLatin1String("agent-message")) {
        recordAgentMessage(text("message").value_or(QString()), text("source"));
    } else if (kind == QLatin1String("run-managed-operation")) {
        runManagedOperation(text("commandId"));
    } else if (kind == QLatin1String("reload-page")) {
        setStatus({QStringLiteral("갱신 결과 다시 읽기"), QStringLiteral("Reload refreshed page")},
                  {QStringLiteral("로컬 HTML 파일만 다시 불러옵니다. renderer 재실행은 하지 않습니다."),
                   QStringLiteral("Reloads only the local HTML file. It does not rerun the renderer.")});
        if (host_) host_->reload();
    } else if (kind == QLatin1String("set-locale")) {
        const auto value = text("locale");
        if (const auto locale = value ? dashboardLocale(value->toStdString()) : std::nullopt) setLocale(*locale);
    }
}

void DashboardRuntime::sendNativeEvent(const QString& ko, const QString& en, bool reload,
                                       const std::optional<QString>& channel, bool busy) {
    if (!host_) return;
    QJsonObject event{{QStringLiteral("type"), QStringLiteral("status")},
                      {QStringLiteral("ko"), ko},
                      {QStringLiteral("en"), en},
                      {QStringLiteral("locale"), StudioViewKit::text(std::string(text(locale_)))},
                      {QStringLiteral("reload"), reload},
                      {QStringLiteral("busy"), busy}};
    if (channel) event.insert(QStringLiteral("channel"), *channel);
    if (const auto page = selectedPage()) event.insert(QStringLiteral("pagePath"), StudioViewKit::text(page->path));
    const QString json = QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
    host_->evaluateScript(QStringLiteral("if (window.MorlennControlPlaneApp && typeof "
                                         "window.MorlennControlPlaneApp.receiveNativeEvent === \"function\") {\n"
                                         "  window.MorlennControlPlaneApp.receiveNativeEvent(") +
                          json + QStringLiteral(");\n}"));
    if (!busy && isBusy_) setBusy(false);
}

std::optional<DashboardPage> DashboardRuntime::selectedPage() const {
    for (const DashboardPage& page : pages_) {
        if (StudioViewKit::text(page.id) == selectedPageID_) return page;
    }
    if (!pages_.empty()) return pages_.front();
    return std::nullopt;
}

void DashboardRuntime::webViewDidFinishNavigation() {
    if (host_) {
        const QUrl url = host_->currentURL();
        if (url.isValid() && !url.isEmpty()) {
            const QString shown = url.isLocalFile() ? url.toLocalFile() : url.path();
            for (const DashboardPage& page : pages_) {
                if (StudioViewKit::text(page.path) == shown) {
                    selectedPageID_ = StudioViewKit::text(page.id);
                    break;
                }
            }
        }
    }
    if (!pendingNativeFeedback_) {
        sendNativeEvent(
            QStringLiteral("독립 앱이 연결되었습니다. 여기서 renderer 재실행과 bounded apply를 기존 CLI로 요청할 수 "
                           "있습니다."),
            QStringLiteral("The standalone app is connected. This surface can request renderer reruns and "
                           "bounded apply actions through the existing CLI."),
            false, std::nullopt, false);
    } else {
        const PendingFeedback feedback = *pendingNativeFeedback_;
        pendingNativeFeedback_.reset();
        sendNativeEvent(feedback.ko, feedback.en, feedback.reload, feedback.channel, false);
    }
}

void DashboardRuntime::pageLoadFailed() {
    // A reload whose page never finishes loading must not leave the dashboard busy.
    pendingNativeFeedback_.reset();
    setBusy(false);
}

// ---- state

void DashboardRuntime::loadState(const std::optional<std::string>& preferredPageID) {
    applyState(SurfaceStateLoader::load(paths_), preferredPageID);
}

void DashboardRuntime::applyState(const LoadedSurfaceState& state, const std::optional<std::string>& preferredPageID) {
    pages_ = state.pages;
    managedOperations_ = state.operations.managedOperations.value_or(std::vector<ManagedOperation>{});

    const auto hasPage = [this](const QString& id) {
        return std::any_of(pages_.begin(), pages_.end(),
                           [&](const DashboardPage& page) { return StudioViewKit::text(page.id) == id; });
    };
    QString page = QStringLiteral("interactive");
    if (preferredPageID && hasPage(StudioViewKit::text(*preferredPageID)))
        page = StudioViewKit::text(*preferredPageID);
    else if (hasPage(selectedPageID_))
        page = selectedPageID_;
    else if (!pages_.empty())
        page = StudioViewKit::text(pages_.front().id);
    selectedPageID_ = page;

    const auto runnable = [](const ManagedOperation& op) { return op.enabled == true && op.nativeSupported == true; };
    std::optional<QString> operation;
    for (const ManagedOperation& candidate : managedOperations_) {
        if (runnable(candidate) && selectedManagedOperationID_ &&
            StudioViewKit::text(candidate.id) == *selectedManagedOperationID_)
            operation = selectedManagedOperationID_;
    }
    if (!operation) {
        for (const ManagedOperation& candidate : managedOperations_) {
            if (runnable(candidate)) {
                operation = StudioViewKit::text(candidate.id);
                break;
            }
        }
    }
    selectedManagedOperationID_ = operation;
}

void DashboardRuntime::completeReload(const QString& feedbackKo, const QString& feedbackEn,
                                      const std::optional<QString>& channel) {
    // The surface files are read on a worker; the outcome is applied in one queued call.
    GuiWorker::runCatching(
        this, "dashboard state reload", [paths = paths_] { return SurfaceStateLoader::load(paths); },
        [this, feedbackKo, feedbackEn, channel](Outcome<LoadedSurfaceState> outcome) {
            if (outcome.error) {
                setBusy(false);
                const QString description = errorDescription(outcome.error);
                setStatus({QStringLiteral("상태 재로딩 실패"), QStringLiteral("State reload failed")},
                          {description, description});
                logOutput_ = describe(outcome.error);
                sendNativeEvent(QStringLiteral("재렌더 뒤 상태 재로딩이 실패했습니다. 로그 패널을 확인하세요."),
                                QStringLiteral("State reload after rerender failed. Check the log panel."), false,
                                channel, false);
                return;
            }
            applyState(*outcome.value, selectedPageID_.toStdString());
            pendingNativeFeedback_ = PendingFeedback{feedbackKo, feedbackEn, true, channel};
            if (!host_ || !selectedPage()) {
                // No page load can follow: the flow ends here.
                pendingNativeFeedback_.reset();
                setBusy(false);
                return;
            }
            loadSelectedPage();
        });
}

void DashboardRuntime::loadSelectedPage() {
    const auto page = selectedPage();
    if (!host_ || !page) return;
    // Read access to the folder the page belongs to: the surface folder for a page written there,
    // else the project checkout its path points into (the folders the web view accepts messages
    // from), else only the page's own folder.
    const QString path = StudioViewKit::text(page->path);
    const QUrl url = QUrl::fromLocalFile(path);
    const QString surface = StudioViewKit::text(paths_.surfaceDir.string());
    const QString project = StudioViewKit::text(paths_.projectRoot.string());
    const QString folder = WebPageHost::isFileUnder(url, surface) ? surface
                           : WebPageHost::isFileUnder(url, project)
                               ? project
                               : StudioViewKit::text(std::filesystem::path(page->path).parent_path().string());
    host_->loadFile(path, folder);
}

} // namespace tavrix
