#pragma once
// Shows one offline render document and hands the messages its script posts to the owner.
// objectName "tavrix.visualize.web-view". The page follows the visualize navigation policy (only
// the document's own load, requests without a URL or scheme, and "about" load; every link or
// redirect inside it is cancelled), so links reach the owner only as "open-link" messages.
//
// The Coordinator is the engine-free part: the page's script message handler (only messages
// under "tavrixVisualize" reach `onBridgeMessage`, body unchanged) and navigation decider, and the
// digest of the last document it took, so setting the same document again does not reload it.
// Everything runs on the GUI thread.

#include "app/visualize/VisualizeNavigationPolicy.hpp"
#include "runtime/visualization/NativeVisualizationDocuments.hpp"

#include <QVariant>
#include <QWebEngineView>
#include <functional>
#include <optional>
#include <string>

namespace tavrix {

class VisualizeEnginePage;

class VisualizeWebView : public QWebEngineView {
    Q_OBJECT
  public:
    using BridgeMessageHandler = std::function<void(const QVariant& body)>;

    class Coordinator {
      public:
        static constexpr const char* handlerName = "tavrixVisualize";

        explicit Coordinator(BridgeMessageHandler onBridgeMessage = {})
            : onBridgeMessage_(std::move(onBridgeMessage)) {}
        void setOnBridgeMessage(BridgeMessageHandler handler) { onBridgeMessage_ = std::move(handler); }

        // A script message: passed on only under exactly "tavrixVisualize".
        void receiveScriptMessage(const QString& name, const QVariant& body) const;
        // The navigation policy, with the document's own pending load let through once.
        [[nodiscard]] bool decidePolicy(const QUrl& url) { return policy_.accept(url); }
        // True when `document` differs from the last one taken (by digest); takes it and expects
        // its load.
        [[nodiscard]] bool adopt(const NativeVisualizationRenderDocument& document);
        void loadEnded() { policy_.documentLoadEnded(); }
        [[nodiscard]] const std::optional<std::string>& lastDigest() const { return lastDigest_; }

      private:
        BridgeMessageHandler onBridgeMessage_;
        std::optional<std::string> lastDigest_;
        VisualizeNavigationPolicy policy_;
    };

    explicit VisualizeWebView(QWidget* parent = nullptr);
    VisualizeWebView(const NativeVisualizationRenderDocument& document, BridgeMessageHandler onBridgeMessage,
                     QWidget* parent = nullptr);

    // Loads the document unless it is the one already shown.
    void setDocument(const NativeVisualizationRenderDocument& document);
    [[nodiscard]] const std::optional<NativeVisualizationRenderDocument>& document() const { return document_; }
    void setOnBridgeMessage(BridgeMessageHandler handler) { coordinator_.setOnBridgeMessage(std::move(handler)); }
    [[nodiscard]] const Coordinator& coordinator() const { return coordinator_; }
    [[nodiscard]] VisualizeEnginePage* enginePage() const { return enginePage_; }

  private:
    Coordinator coordinator_;
    VisualizeEnginePage* enginePage_ = nullptr;
    std::optional<NativeVisualizationRenderDocument> document_;
};

} // namespace tavrix
