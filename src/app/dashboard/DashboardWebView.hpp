#pragma once
// The web view of the dashboard pages: the runtime's page host is this view's WebPageHost
// (so finished loads reach webViewDidFinishNavigation), and its coordinator hands the body of
// every message posted to "tavrixDashboardBridge" to the runtime's handleBridgeMessage,
// unchanged, but only while the main frame shows a dashboard page: a file below the surface
// folder or the project root. Messages from any other page are dropped.

#include "app/dashboard/WebPageHost.hpp"

#include <QPointer>
#include <QWidget>

namespace tavrix {

class DashboardRuntime;

class DashboardWebView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* channelName = "tavrixDashboardBridge";

    class Coordinator : public QObject {
      public:
        Coordinator(DashboardRuntime& runtime, QObject* parent);
        void handleMessage(const QString& handler, const QJsonValue& body, const QUrl& frameURL);

      private:
        QPointer<DashboardRuntime> runtime_;
    };

    // Takes `host`; the runtime refers to it while both exist.
    DashboardWebView(DashboardRuntime& runtime, WebPageHost* host, QWidget* parent = nullptr);
    ~DashboardWebView() override;

    [[nodiscard]] WebPageHost& host() const { return *host_; }
    // Whether a page at `frameURL` may post bridge messages.
    [[nodiscard]] static bool isDashboardPage(const DashboardRuntime& runtime, const QUrl& frameURL);

  private:
    QPointer<WebPageHost> host_;
    Coordinator* coordinator_;
};

} // namespace tavrix
