#pragma once
// Turns one offline render document into PNG bytes, one export at a time: the document is loaded
// into an offscreen page `requestedWidth` (1200) points wide under the visualize navigation policy,
// its height is measured by a script (a non-number gives 800; clamped to 480..16,000 points), the
// page is resized to that height and laid out, and after a frame its image is encoded as PNG.
//
// States: idle (no continuation, no page) or exporting (both). `exportPNG` while exporting is
// refused with busy and leaves the running export alone. `finish` returns to idle before it
// delivers, so the continuation may start the next export at once; a late or second callback
// (a navigation failure after the end, say) finds no continuation and is ignored.
// Each export is bounded (30 s unless the owner gives another bound): one that has not finished
// loading by then ends navigationFailed, one that has, snapshotFailed, so a widget script that
// never yields cannot keep every later export busy.
// Everything runs on the GUI thread; nothing here blocks it. Dropping the rasterizer while
// exporting drops the export without delivering.

#include "app/visualize/VisualizeNavigationPolicy.hpp"
#include "app/visualize/VisualizePageHost.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/visualization/NativeVisualizationDocuments.hpp"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <variant>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeVisualizationRasterizerError, busy, navigationFailed, snapshotFailed, pngEncodingFailed)

// The user-facing description of each case.
[[nodiscard]] QString describe(NativeVisualizationRasterizerError error);

// The PNG bytes of an export, or why it failed.
using NativeVisualizationRasterResult = std::variant<QByteArray, NativeVisualizationRasterizerError>;

class NativeVisualizationRasterizer : public QObject {
    Q_OBJECT
  public:
    using Completion = std::function<void(NativeVisualizationRasterResult)>;

    static constexpr std::chrono::milliseconds defaultBound{30000};
    static constexpr int minimumHeight = 480;
    static constexpr int maximumHeight = 16000;
    static constexpr int fallbackHeight = 800;

    // The real engine's offscreen page, bounded by 30 s.
    explicit NativeVisualizationRasterizer(QObject* parent = nullptr);
    NativeVisualizationRasterizer(VisualizePageHostFactory pages, std::chrono::milliseconds bound,
                                  QObject* parent = nullptr);
    ~NativeVisualizationRasterizer() override;

    [[nodiscard]] double requestedWidth() const { return requestedWidth_; }
    [[nodiscard]] bool exporting() const { return static_cast<bool>(continuation_); }

    // Delivers exactly once, always after this call has returned (busy on the next turn).
    void exportPNG(const NativeVisualizationRenderDocument& document, Completion done);

    // The measuring expression evaluated in the loaded page.
    [[nodiscard]] static QString measuringScript();
    // The capture height of a measuring result: the number clamped to 480..16,000, else 800.
    [[nodiscard]] static int captureHeight(const QVariant& measured);

  private:
    void loadFinished(quint64 exportID, bool ok);
    void measured(quint64 exportID, const QVariant& result);
    void captured(quint64 exportID, const QImage& image);
    void boundReached(quint64 exportID);
    void finish(NativeVisualizationRasterResult result);

    VisualizePageHostFactory pages_;
    double requestedWidth_ = 1200.0;
    std::unique_ptr<VisualizePageHost> webView_;
    Completion continuation_;
    VisualizeNavigationPolicy policy_;
    QTimer bound_;
    quint64 exportID_ = 0;
    bool loaded_ = false;
};

} // namespace tavrix
