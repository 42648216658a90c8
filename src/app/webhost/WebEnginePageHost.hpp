#pragma once
// The page host over Qt WebEngine. Each host has its own off-the-record profile and page:
//   - a script made at document creation, in the main world of the main frame only, defines
//     window.webkit.messageHandlers.<name>.postMessage(body) for each added name; the body goes
//     over QWebChannel as its JSON text (at most 1 MiB, nesting at most 64 deep) and is parsed
//     back here; a body that is not JSON (a function, a cycle), too large or too deep is dropped;
//   - local pages may read no remote URL, and an interceptor refuses every file:// request
//     outside the folder the last loadFile granted (links resolved; none for network loads);
//   - a network load that has not finished after its timeout is stopped;
//   - a provisional failure is a load that failed before any content: every failure but an HTTP
//     status answer (which has content), and a load stopped by its timeout; error pages are off,
//     so a failure never commits one;
//   - developer tools (F12, in a window of their own) exist in debug builds only; the context
//     menu is off otherwise; the remote-debugging port is never opened: its variable and
//     Chromium flags are removed before the engine starts;
//   - run as root, the engine starts without Chromium's sandbox (which refuses root and would end
//     the process), and the log says so once; for anyone else the sandbox stays on.

#include "app/dashboard/WebPageHost.hpp"

#include <QPointer>
#include <QTimer>
#include <QWebEngineView>

class QWebChannel;
class QWebEnginePage;
class QWebEngineProfile;

namespace tavrix {

class WebEngineFileInterceptor;
class WebEngineMessageBridge;

class WebEnginePageHost final : public WebPageHost {
    Q_OBJECT
  public:
    static constexpr qsizetype maximumMessageBytes = 1'048'576;
    static constexpr int maximumMessageDepth = 64;

    explicit WebEnginePageHost(QObject* parent = nullptr);
    ~WebEnginePageHost() override;

    // Removes the remote-debugging settings from the environment and, as root, turns the engine's
    // sandbox off; called before the first host starts the engine (and safe to call again).
    static void prepareEngine();

    QWidget* widget() override;
    [[nodiscard]] QWebEngineView* view() const { return view_; }
    void loadFile(const QString& path, const QString& readAccessFolder) override;
    void loadURL(const QUrl& url, int timeoutMilliseconds) override;
    void reload() override;
    [[nodiscard]] QUrl currentURL() const override;
    void evaluateScript(const QString& text) override;
    void addMessageHandler(const QString& name) override;

    // The JSON value of a posted body's text; nothing when it is too large, too deep or no JSON.
    [[nodiscard]] static std::optional<QJsonValue> parseMessage(const QString& text);

  private:
    friend class WebEngineMessageBridge;
    void deliver(const QString& name, const QString& text);
    void installScript();
    void start(const QUrl& url);

    QWebEngineProfile* profile_;
    WebEngineFileInterceptor* interceptor_;
    QPointer<QWebEngineView> view_;
    QWebEnginePage* page_;
    QWebChannel* channel_;
    WebEngineMessageBridge* bridge_;
    QStringList handlers_;
    QTimer timeout_;
    QUrl requested_;
    bool timedOut_ = false;
};

} // namespace tavrix
