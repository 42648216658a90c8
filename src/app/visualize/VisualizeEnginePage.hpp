#pragma once
// The web engine page every render document is shown in. It asks its navigation decider about
// every request (the visualize navigation policy), opens no windows, and runs off the record in one
// shared profile with no disk cache, cookies or persistent storage; local content reaches neither
// files nor remote addresses.
//
// With the bridge on, a script injected at document creation (before any script of the document)
// defines window.webkit.messageHandlers.tavrixVisualize.postMessage over QWebChannel, so the
// render html is loaded byte for byte and its digest still describes what is shown. A message
// posted before the channel is up waits in the page (at most 64). Each message arrives as
// `scriptMessage(handlerName, body)` with the body as the page posted it.

#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>
#include <functional>

class QWebChannel;
class QWebEngineProfile;

namespace tavrix {

// The object the page's shim posts to over the channel.
class VisualizeScriptBridge : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    Q_INVOKABLE void postMessage(const QString& handlerName, const QVariant& body);
  Q_SIGNALS:
    void messagePosted(const QString& handlerName, const QVariant& body);
};

class VisualizeEnginePage : public QWebEnginePage {
    Q_OBJECT
  public:
    enum class Bridge { off, on };
    explicit VisualizeEnginePage(Bridge bridge, QObject* parent = nullptr);

    // Without a decider the fixed rule of VisualizeNavigationPolicy applies.
    void setNavigationDecider(std::function<bool(const QUrl&)> decider) { decider_ = std::move(decider); }
    // The process's off-the-record profile of render documents.
    [[nodiscard]] static QWebEngineProfile* sharedProfile();
    // The shim, for tests and the bench: injected at document creation in the main world.
    [[nodiscard]] static QString bridgeScript();

  Q_SIGNALS:
    void scriptMessage(const QString& handlerName, const QVariant& body);
    // Every decision taken, in order (tests and diagnostics).
    void navigationDecided(const QUrl& url, bool allowed);

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

  private:
    std::function<bool(const QUrl&)> decider_;
};

} // namespace tavrix
