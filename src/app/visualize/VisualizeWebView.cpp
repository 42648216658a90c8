/*
 * Connects the engine page's navigation requests, script messages and load ends to the
 * Coordinator, which holds the state that decides on them. `setDocument` first lets the
 * Coordinator adopt the document, which arms the one-time load permission, and only then hands the
 * html to the page; in the reverse order the load could be refused.
 */
#include "app/visualize/VisualizeWebView.hpp"

#include "app/visualize/VisualizeEnginePage.hpp"

namespace tavrix {

void VisualizeWebView::Coordinator::receiveScriptMessage(const QString& name, const QVariant& body) const {
    if (name != QLatin1String(handlerName) || !onBridgeMessage_) return;
    onBridgeMessage_(body);
}

bool VisualizeWebView::Coordinator::adopt(const NativeVisualizationRenderDocument& document) {
    // Returns without arming the permission: no load follows, and a leftover permission would let
    // the page's next data: navigation through.
    if (lastDigest_ && *lastDigest_ == document.content_digest) return false;
    lastDigest_ = document.content_digest;
    policy_.expectDocumentLoad();
    return true;
}

VisualizeWebView::VisualizeWebView(QWidget* parent) : QWebEngineView(parent) {
    setObjectName(QStringLiteral("tavrix.visualize.web-view"));
    enginePage_ = new VisualizeEnginePage(VisualizeEnginePage::Bridge::on, this);
    enginePage_->setNavigationDecider([this](const QUrl& url) { return coordinator_.decidePolicy(url); });
    connect(enginePage_, &VisualizeEnginePage::scriptMessage, this,
            [this](const QString& name, const QVariant& body) { coordinator_.receiveScriptMessage(name, body); });
    // The result is ignored because a failed load must end the permission too.
    connect(enginePage_, &QWebEnginePage::loadFinished, this, [this](bool) { coordinator_.loadEnded(); });
    setPage(enginePage_);
    // The window's own background shows until a document paints its own (the engine's default
    // is white, a bright block in the dark theme).
    enginePage_->setBackgroundColor(Qt::transparent);
    setContextMenuPolicy(Qt::NoContextMenu);
}

VisualizeWebView::VisualizeWebView(const NativeVisualizationRenderDocument& document,
                                   BridgeMessageHandler onBridgeMessage, QWidget* parent)
    : VisualizeWebView(parent) {
    // Set before the document, so messages posted during its load already have a receiver.
    setOnBridgeMessage(std::move(onBridgeMessage));
    setDocument(document);
}

void VisualizeWebView::setDocument(const NativeVisualizationRenderDocument& document) {
    if (!coordinator_.adopt(document)) return;
    document_ = document;
    enginePage_->setHtml(QString::fromStdString(document.html));
}

} // namespace tavrix
