/*
 * Builds a restricted web engine page and, when the bridge is on, gives its scripts a way to post
 * messages to C++. A posted message goes from the injected shim over QWebChannel to
 * `VisualizeScriptBridge::postMessage`, whose signal the page forwards as `scriptMessage`.
 * Navigation takes a separate path: each request is put to the decider, or to the fixed policy
 * when none is set, and the answer is announced before it is returned.
 */
#include "app/visualize/VisualizeEnginePage.hpp"

#include "app/visualize/VisualizeNavigationPolicy.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

namespace tavrix {
namespace {

// Used both to register the object on the channel and to look it up in the script, so the two
// cannot differ.
constexpr const char* bridgeObjectName = "tavrixBridge";

// Reads the channel library from Qt's resources; it defines the `QWebChannel` constructor the shim
// calls. An unreadable resource gives an empty string.
QString webChannelLibrary() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// Applies to one page's settings, not to the shared profile. JavaScript itself is left alone,
// since the bridge depends on it.
void restrict(QWebEngineSettings* settings) {
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
}

} // namespace

void VisualizeScriptBridge::postMessage(const QString& handlerName, const QVariant& body) {
    Q_EMIT messagePosted(handlerName, body);
}

// Messages posted before the channel is up are queued and then sent in the order they were posted;
// a 65th is dropped without notice. `window.webkit` is frozen and not configurable, so a
// document's script cannot replace the handler. `arg` fills in `%1`, so the script text must not
// contain another percent sign followed by a digit.
QString VisualizeEnginePage::bridgeScript() {
    return QStringLiteral(R"JS((function () {
  'use strict';
  var bridge = null, waiting = [];
  function deliver(name, body) {
    if (bridge) { bridge.postMessage(name, body); return; }
    if (waiting.length < 64) waiting.push([name, body]);
  }
  function handler(name) {
    return Object.freeze({ postMessage: function (body) { deliver(name, body); } });
  }
  Object.defineProperty(window, 'webkit', {
    value: Object.freeze({ messageHandlers: Object.freeze({ tavrixVisualize: handler('tavrixVisualize') }) }),
    writable: false, configurable: false
  });
  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.%1;
    var queued = waiting; waiting = [];
    queued.forEach(function (message) { bridge.postMessage(message[0], message[1]); });
  });
})();)JS")
        .arg(QLatin1String(bridgeObjectName));
}

QWebEngineProfile* VisualizeEnginePage::sharedProfile() {
    // Off the record (no storage name): nothing of a render document reaches the disk. Owned by the
    // application object, so it outlives every page.
    static QWebEngineProfile* profile = [] {
        // Runs once, at the first call, so the application object must exist by then or the
        // profile would have no parent.
        auto* made = new QWebEngineProfile(QCoreApplication::instance());
        made->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        made->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        made->setSpellCheckEnabled(false);
        return made;
    }();
    return profile;
}

VisualizeEnginePage::VisualizeEnginePage(Bridge bridge, QObject* parent) : QWebEnginePage(sharedProfile(), parent) {
    restrict(settings());
    // With the bridge off the page keeps the restrictions but gets no channel and no script.
    if (bridge == Bridge::off) return;
    // The page owns the channel and the channel owns the object, so both go away with the page.
    auto* channel = new QWebChannel(this);
    auto* object = new VisualizeScriptBridge(channel);
    channel->registerObject(QLatin1String(bridgeObjectName), object);
    setWebChannel(channel, QWebEngineScript::MainWorld);
    connect(object, &VisualizeScriptBridge::messagePosted, this, &VisualizeEnginePage::scriptMessage);

    QWebEngineScript shim;
    shim.setName(QStringLiteral("tavrix-visualize-bridge"));
    shim.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // Must be the world given to `setWebChannel`, because `qt.webChannelTransport` exists only
    // there.
    shim.setWorldId(QWebEngineScript::MainWorld);
    shim.setRunsOnSubFrames(false);
    // The library comes first because the shim calls `new QWebChannel` as soon as it runs.
    shim.setSourceCode(webChannelLibrary() + QLatin1Char('\n') + bridgeScript());
    scripts().insert(shim);
}

// The navigation type and the main-frame flag are not looked at, so a subframe's request meets the
// same rule as the page's own.
bool VisualizeEnginePage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
    const bool allowed = decider_ ? decider_(url) : VisualizeNavigationPolicy::allows(url);
    Q_EMIT navigationDecided(url, allowed);
    return allowed;
}

} // namespace tavrix
