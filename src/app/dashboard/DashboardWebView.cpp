/*
 * Joins a web page host to the dashboard runtime: the runtime gets the host for its page loads,
 * and messages from a page pass through the coordinator, which checks channel and sender before
 * the runtime sees the body. Messages that arrive after the runtime has ended are dropped.
 */
#include "app/dashboard/DashboardWebView.hpp"

#include "app/dashboard/DashboardRuntime.hpp"

#include <QVBoxLayout>

namespace tavrix {

DashboardWebView::Coordinator::Coordinator(DashboardRuntime& runtime, QObject* parent)
    : QObject(parent), runtime_(&runtime) {}

void DashboardWebView::Coordinator::handleMessage(const QString& handler, const QJsonValue& body,
                                                  const QUrl& frameURL) {
    if (!runtime_ || handler != QLatin1String(channelName) || !isDashboardPage(*runtime_, frameURL)) return;
    runtime_->handleBridgeMessage(body);
}

DashboardWebView::DashboardWebView(DashboardRuntime& runtime, WebPageHost* host, QWidget* parent)
    : QWidget(parent), host_(host) {
    setObjectName(QStringLiteral("dashboard.web-view"));
    coordinator_ = new Coordinator(runtime, this);
    // The view owns the host object from here on; the host's widget is parented separately, by the
    // layout below.
    host->setParent(this);
    host->addMessageHandler(QLatin1String(channelName));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(host->widget());
    connect(host, &WebPageHost::messageReceived, coordinator_,
            [this](const QString& name, const QJsonValue& body, const QUrl& frame) {
                coordinator_->handleMessage(name, body, frame);
            });
    // Comes last, so the host has its message handler and connection before the runtime can use
    // it.
    runtime.setPageHost(host);
}

DashboardWebView::~DashboardWebView() = default;

// Either folder is enough: with surface folder /a/s and project root /b, the page /b/x.html passes
// by the second test alone.
bool DashboardWebView::isDashboardPage(const DashboardRuntime& runtime, const QUrl& frameURL) {
    const AppPaths& paths = runtime.paths();
    return WebPageHost::isFileUnder(frameURL, QString::fromStdString(paths.surfaceDir.string())) ||
           WebPageHost::isFileUnder(frameURL, QString::fromStdString(paths.projectRoot.string()));
}

} // namespace tavrix
