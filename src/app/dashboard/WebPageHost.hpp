#pragma once
// A page host that also loads network pages and hands on the script messages its pages post
// to `window.webkit.messageHandlers.<name>.postMessage(body)`. The body arrives as the JSON
// value the page posted; `frameURL` is the main frame's URL when the message was received.
// provisionalLoadFailed ends a load that failed before any of its content was shown.
// The Qt WebEngine implementation is WebEnginePageHost; tests use a fake.

#include "app/dashboard/DashboardPageHost.hpp"

#include <QDir>
#include <QJsonValue>
#include <QWidget>

namespace tavrix {

class WebPageHost : public DashboardPageHost {
    Q_OBJECT
  public:
    using DashboardPageHost::DashboardPageHost;
    ~WebPageHost() override = default;

    // The widget that shows the page.
    [[nodiscard]] virtual QWidget* widget() = 0;
    // A network page; the load stops when it has not finished after `timeoutMilliseconds`.
    virtual void loadURL(const QUrl& url, int timeoutMilliseconds) = 0;
    // Makes `window.webkit.messageHandlers.<name>` exist in the pages loaded from now on.
    virtual void addMessageHandler(const QString& name) = 0;

    // Whether `url` is a file URL of `folder` or of a file below it (paths compared cleaned).
    [[nodiscard]] static bool isFileUnder(const QUrl& url, const QString& folder) {
        if (!url.isLocalFile() || folder.isEmpty()) return false;
        const QString path = QDir::cleanPath(url.toLocalFile());
        const QString root = QDir::cleanPath(folder);
        return path == root || path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
    }

  Q_SIGNALS:
    void messageReceived(const QString& handler, const QJsonValue& body, const QUrl& frameURL);
    void provisionalLoadFailed();
};

} // namespace tavrix
