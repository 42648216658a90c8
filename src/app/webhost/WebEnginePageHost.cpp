/*
 * Hosts one web page in its own engine profile, limits which local files it can read, and carries
 * its script messages to the application. A load first sets the granted folder, then records the
 * requested URL; load reports are matched against that URL before a signal is emitted. Messages go
 * from the injected `window.webkit.messageHandlers` shim over the web channel to the bridge
 * object, then to `deliver`, which checks name, size, depth and syntax before emitting them. The
 * engine's environment must be prepared before the first profile exists, so the constructor does
 * that itself.
 */
#include "app/webhost/WebEnginePageHost.hpp"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QShortcut>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <cstdlib>
#include <mutex>
#include <spdlog/spdlog.h>
#include <unistd.h>

namespace tavrix {

// Refuses file:// requests outside the granted folder. Requests may be checked off the GUI
// thread, so the folder is guarded.
class WebEngineFileInterceptor final : public QWebEngineUrlRequestInterceptor {
  public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    // The path is resolved before the lock is taken, which keeps file system access out of the
    // guarded part. A folder that does not exist resolves to an empty string and so grants
    // nothing.
    void grant(const QString& folder) {
        const QString resolved = folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
        QMutexLocker lock(&mutex_);
        granted_ = resolved;
    }

    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        // Other schemes pass through here unchecked; this interceptor rules on files only.
        if (url.scheme() != QLatin1String("file")) return;
        QString granted;
        {
            QMutexLocker lock(&mutex_);
            granted = granted_;
        }
        // Symbolic links and ".." are resolved first, so a link inside the granted folder that
        // points outside it is judged by its target. A missing file resolves to an empty string
        // and is blocked.
        const QString resolved = QFileInfo(url.toLocalFile()).canonicalFilePath();
        const bool inside = !granted.isEmpty() && !resolved.isEmpty() &&
                            WebPageHost::isFileUnder(QUrl::fromLocalFile(resolved), granted);
        if (!inside) info.block(true);
    }

  private:
    QMutex mutex_;
    QString granted_;
};

// The object the page's shim talks to over the web channel.
class WebEngineMessageBridge final : public QObject {
    Q_OBJECT
  public:
    explicit WebEngineMessageBridge(WebEnginePageHost& host) : QObject(&host), host_(host) {}
    // Invokable, so that the web channel exposes it to the page's script.
    Q_INVOKABLE void post(const QString& name, const QString& text) { host_.deliver(name, text); }

  private:
    WebEnginePageHost& host_;
};

namespace {

// Used both to register the bridge and, in the shim, as a property of `channel.objects`, so it has
// to remain a valid JavaScript identifier.
constexpr const char* bridgeObjectName = "tavrixWebHost";

// Removes "--remote-debugging-…" switches from a Chromium flag list.
QByteArray withoutRemoteDebugging(const QByteArray& flags) {
    // Splits at spaces and rejoins with single ones: "--a --remote-debugging-port=1 --b" becomes
    // "--a --b".
    QList<QByteArray> kept;
    for (const QByteArray& flag : flags.split(' ')) {
        if (flag.isEmpty() || flag.startsWith("--remote-debugging")) continue;
        kept.push_back(flag);
    }
    return kept.join(' ');
}

QString channelScriptSource() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    // With an empty result the shim finds no QWebChannel and returns early; messages then stay in
    // its queue.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// Depth of the deepest array or object in `text`, strings skipped; stops past `limit`.
int nestingDepth(const QString& text, int limit) {
    // For {"a":[1,"]"]} the depth goes 1, 2, 1, 0 and the result is 2; the bracket inside the
    // string is not counted.
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const QChar character : text) {
        if (inString) {
            // The character after a backslash is consumed here, so an escaped quote does not end
            // the string.
            if (escaped)
                escaped = false;
            else if (character == QLatin1Char('\\'))
                escaped = true;
            else if (character == QLatin1Char('"'))
                inString = false;
            continue;
        }
        if (character == QLatin1Char('"')) {
            inString = true;
        } else if (character == QLatin1Char('[') || character == QLatin1Char('{')) {
            deepest = std::max(deepest, ++depth);
            // Ends the scan at the first level past the limit, however long the rest is.
            if (deepest > limit) return deepest;
        } else if (character == QLatin1Char(']') || character == QLatin1Char('}')) {
            --depth;
        }
    }
    return deepest;
}

} // namespace

void WebEnginePageHost::prepareEngine() {
    static std::once_flag once;
    // The engine reads these variables when it starts, so they are changed once per process and
    // before that point.
    std::call_once(once, [] {
        qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
        const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        if (!flags.isEmpty()) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", withoutRemoteDebugging(flags));
        // Chromium refuses to start as root with its sandbox, and its refusal ends the whole
        // process: as root the engine starts without it. The views show only local pages.
        if (::geteuid() == 0) {
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
            spdlog::warn("running as root: the web views start without the web engine's sandbox (they show only "
                         "local pages)");
        }
    });
}

WebEnginePageHost::WebEnginePageHost(QObject* parent) : WebPageHost(parent) {
    prepareEngine();
    profile_ = new QWebEngineProfile(this); // off the record: nothing kept on disk
    // Installed on the profile before the page exists, so the page's first request is already
    // checked.
    interceptor_ = new WebEngineFileInterceptor(this);
    profile_->setUrlRequestInterceptor(interceptor_);
    view_ = new QWebEngineView;
    view_->setObjectName(QStringLiteral("tavrix.web-page-host"));
    page_ = new QWebEnginePage(profile_, view_);
    view_->setPage(page_);
    page_->setBackgroundColor(Qt::transparent);
    QWebEngineSettings* settings = page_->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    // Lets a local page load the files beside it; the interceptor narrows this to the granted
    // folder.
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
#ifndef NDEBUG
    auto* inspect = new QShortcut(QKeySequence(Qt::Key_F12), view_);
    connect(inspect, &QShortcut::activated, this, [this] {
        if (!view_) return;
        auto* tools = new QWebEngineView;
        tools->setAttribute(Qt::WA_DeleteOnClose);
        tools->resize(900, 600);
        page_->setDevToolsPage(tools->page());
        tools->show();
    });
#else
    view_->setContextMenuPolicy(Qt::NoContextMenu);
#endif

    channel_ = new QWebChannel(this);
    bridge_ = new WebEngineMessageBridge(*this);
    channel_->registerObject(QLatin1String(bridgeObjectName), bridge_);
    // The channel is offered in the main world because the shim runs there and looks for its
    // transport.
    page_->setWebChannel(channel_, QWebEngineScript::MainWorld);

    timeout_.setSingleShot(true);
    connect(&timeout_, &QTimer::timeout, this, [this] {
        // Set before stop(): the timer emits nothing itself, and the stopped report needs the flag
        // to tell a timeout from any other stop.
        timedOut_ = true;
        if (view_) view_->stop();
    });
    connect(page_, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) return;
        // The end of a load that a later one replaced changes nothing.
        if (info.url() != requested_ && !requested_.matches(info.url(), QUrl::StripTrailingSlash)) return;
        timeout_.stop();
        switch (info.status()) {
        case QWebEngineLoadingInfo::LoadSucceededStatus:
            Q_EMIT loadFinished();
            break;
        case QWebEngineLoadingInfo::LoadFailedStatus:
            Q_EMIT loadFailed();
            // An HTTP status error means a server did answer, so only `loadFailed` is sent; for
            // other failures, such as a refused connection, both signals are.
            if (info.errorDomain() != QWebEngineLoadingInfo::HttpStatusCodeDomain) Q_EMIT provisionalLoadFailed();
            break;
        case QWebEngineLoadingInfo::LoadStoppedStatus:
            // A stop without a timeout is not reported as a failure.
            if (timedOut_) {
                Q_EMIT loadFailed();
                Q_EMIT provisionalLoadFailed();
            }
            break;
        default:
            break;
        }
        timedOut_ = false;
    });
}

WebEnginePageHost::~WebEnginePageHost() {
    // The page goes before its profile.
    delete view_.data();
}

QWidget* WebEnginePageHost::widget() { return view_; }

// Clears the previous load's timer and timeout flag before the new URL is recorded, so that
// neither can affect the new load.
void WebEnginePageHost::start(const QUrl& url) {
    timeout_.stop();
    timedOut_ = false;
    requested_ = url;
    if (view_) view_->load(url);
}

void WebEnginePageHost::loadFile(const QString& path, const QString& readAccessFolder) {
    // Granted before the load starts, because the interceptor checks the page's own file as well.
    interceptor_->grant(readAccessFolder);
    start(QUrl::fromLocalFile(path));
}

void WebEnginePageHost::loadURL(const QUrl& url, int timeoutMilliseconds) {
    // A local URL gets its own folder as the grant and no timeout: /data/site/index.html grants
    // /data/site.
    if (url.isLocalFile()) {
        loadFile(url.toLocalFile(), QFileInfo(url.toLocalFile()).absolutePath());
        return;
    }
    // Withdraws the folder of an earlier local page, so file requests are blocked while this page
    // is loaded.
    interceptor_->grant(QString());
    start(url);
    // Started last, because `start` stops the timer.
    timeout_.start(timeoutMilliseconds);
}

void WebEnginePageHost::reload() {
    // Bypasses `start`: the grant and the requested URL stay as they are, and no new timeout is
    // set.
    if (view_) view_->reload();
}

QUrl WebEnginePageHost::currentURL() const { return view_ ? view_->url() : QUrl(); }

// Runs in the main world, so the script sees the page's own globals and the message handlers.
void WebEnginePageHost::evaluateScript(const QString& text) { page_->runJavaScript(text, QWebEngineScript::MainWorld); }

void WebEnginePageHost::addMessageHandler(const QString& name) {
    // A repeated name is ignored. A new one rebuilds the script, which takes effect from the next
    // document created, so handlers are added before loading.
    if (handlers_.contains(name)) return;
    handlers_.push_back(name);
    installScript();
}

void WebEnginePageHost::installScript() {
    // A compact JSON array is also a JavaScript literal, so ["a","b"] can replace %1 with its
    // quoting intact.
    const QString names =
        QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(handlers_)).toJson(QJsonDocument::Compact));
    // Messages posted before the channel connects are queued and sent in order once it does. A
    // body that cannot be serialized, such as a cyclic object, is dropped, and an undefined one is
    // sent as null.
    const QString shim = QStringLiteral(R"JS(
(function () {
  var queue = [];
  var bridge = null;
  function send(name, body) {
    var text;
    try { text = JSON.stringify(body); } catch (error) { return; }
    if (text === undefined) text = 'null';
    if (bridge) bridge.post(name, text); else queue.push([name, text]);
  }
  var handlers = {};
  %1.forEach(function (name) {
    handlers[name] = { postMessage: function (body) { send(name, body); } };
  });
  window.webkit = { messageHandlers: handlers };
  if (typeof qt === 'undefined' || !qt.webChannelTransport || typeof QWebChannel === 'undefined') return;
  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.%2;
    queue.forEach(function (entry) { bridge.post(entry[0], entry[1]); });
    queue = [];
  });
})();
)JS")
                             .arg(names, QLatin1String(bridgeObjectName));
    QWebEngineScriptCollection& scripts = page_->scripts();
    // The old script is removed first; otherwise each new document would run both versions of the
    // shim.
    for (const QWebEngineScript& old : scripts.find(QStringLiteral("tavrix.message-handlers")))
        scripts.remove(old);
    QWebEngineScript script;
    script.setName(QStringLiteral("tavrix.message-handlers"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    // The channel library comes first because the shim uses its QWebChannel as soon as it runs.
    script.setSourceCode(channelScriptSource() + shim);
    scripts.insert(script);
}

std::optional<QJsonValue> WebEnginePageHost::parseMessage(const QString& text) {
    // UTF-8 needs at least one byte per QString unit, so a text already too long by units is
    // rejected without being converted.
    if (text.size() > maximumMessageBytes || text.toUtf8().size() > maximumMessageBytes) return std::nullopt;
    // Checked before the parser sees the text, so its nesting is bounded by then.
    if (nestingDepth(text, maximumMessageDepth) > maximumMessageDepth) return std::nullopt;
    // Wrapped, so a scalar body parses too.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + "]", &error);
    // The count of one rejects what wrapping would otherwise admit: `1,2` becomes [1,2] with two
    // elements and an empty text becomes [] with none, while `5` passes as [5].
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        return std::nullopt;
    return document.array().at(0);
}

void WebEnginePageHost::deliver(const QString& name, const QString& text) {
    // The bridge can be called with any name, so the shim's list of handlers is enforced again
    // here.
    if (!handlers_.contains(name)) return;
    const std::optional<QJsonValue> body = parseMessage(text);
    if (!body) return;
    // The URL is the view's at delivery; it is not carried by the message itself.
    Q_EMIT messageReceived(name, *body, currentURL());
}

} // namespace tavrix

#include "WebEnginePageHost.moc"
