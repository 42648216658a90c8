#pragma once
// A self-contained web view that shows a given page (file or network URL) or, without one, the
// built-in page <resources>/web/index.html, and listens to the page's messages under
// "tavrixNativeBridge": {"action": "checkUpdates"} starts the update check (queued, so the
// message handler returns first); {"action": "notify", "message": <text>} logs
// "[TavrixNativeBridge] Notification: <text>". Anything else is dropped without a word.
// Messages count only while the main frame shows one of the view's own pages: a file below
// <resources>/web, a file in the folder of the given file URL, or a page of the given network
// URL's origin; a page that navigated elsewhere reaches nothing.
// A network page that fails before any content arrives is replaced by the built-in page; a
// missing built-in page leaves the view empty. The built-in page is looked up on a worker.

#include "app/dashboard/WebPageHost.hpp"

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tavrix {

class TavrixNativeWebView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* handlerName = "tavrixNativeBridge";
    static constexpr int networkTimeoutMilliseconds = 60'000;

    struct Options {
        // The application's resource folder; default: NativeSkillCatalog::applicationResources().
        std::function<std::optional<std::filesystem::path>()> resources;
        // Default: the shared update controller's checkForUpdatesWithPermissions().
        std::function<void()> checkUpdates;
        // Default: spdlog at info level.
        std::function<void(const std::string&)> log;
    };

    // The handler and navigation side of the view: checks each message's sender and acts on it.
    class Coordinator : public QObject {
      public:
        explicit Coordinator(TavrixNativeWebView& parent);
        void handleMessage(const QString& handler, const QJsonValue& body, const QUrl& frameURL);
        void provisionalLoadFailed();

      private:
        TavrixNativeWebView& parent_;
    };

    // Takes `host` (its widget fills the view) and starts the first load.
    TavrixNativeWebView(WebPageHost* host, std::optional<QUrl> url, Options options = {}, QWidget* parent = nullptr);
    ~TavrixNativeWebView() override;

    // The page to show may have changed: reloads only when the shown page differs; no URL keeps
    // the page shown.
    void setURL(std::optional<QUrl> url);
    [[nodiscard]] const std::optional<QUrl>& url() const { return url_; }
    [[nodiscard]] WebPageHost& host() const { return *host_; }

    // Whether a page at `frameURL` may post messages to this view.
    [[nodiscard]] bool isOwnPage(const QUrl& frameURL) const;

  private:
    void loadPage();
    void loadURL(const QUrl& url);
    void loadBuiltInPage();

    QPointer<WebPageHost> host_;
    std::optional<QUrl> url_;
    Options options_;
    Coordinator* coordinator_;
    // <resources>/web once the built-in page was found.
    QString webFolder_;
};

} // namespace tavrix
