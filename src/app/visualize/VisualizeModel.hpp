#pragma once
// The observable state behind a visualization screen, on the GUI thread. Each property below is a
// Q_PROPERTY with its own notify signal, emitted once per actual change.
//
// Listing and loading go through the client adapter on the worker pool (GuiWorker::run), one
// queued result each; a result for a selection, theme or listing that has since been replaced is
// dropped, and the GUI thread never waits on the runtime. A failure becomes `error` (a fixed
// Korean text naming what failed; the case name follows in parentheses).
// The page's messages only fill fields: a "send-prompt" fills `pendingPrompt` (at most 64 KiB
// of text), an "open-link" with an absolute http(s) address fills `pendingExternalLink` (at most
// 8 KiB); anything else is ignored. Nothing is sent or opened here: the owner asks the person,
// then takes the value with `confirmPendingPrompt` / `confirmPendingExternalLink` (which emit
// `promptConfirmed` / `externalLinkConfirmed`) or drops it with the matching dismiss call.
// Export: one at a time through the model's own rasterizer; `exported` carries the PNG bytes.
// Generation is not available in this application (`canGenerate` false).

#include "app/visualize/NativeVisualizationClientAdapter.hpp"
#include "app/visualize/NativeVisualizationRasterizer.hpp"
#include "app/visualize/VisualizeInspectorMode.hpp"
#include "app/visualize/VisualizeThemeOption.hpp"
#include "runtime/visualization/NativeVisualizationDocuments.hpp"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <optional>

namespace tavrix {

using VisualizeWidgetSummaries = QList<NativeVisualizationWidgetSummary>;
using VisualizeThemeOptions = QList<VisualizeThemeOption>;
using VisualizeOptionalText = std::optional<QString>;
using VisualizeOptionalURL = std::optional<QUrl>;
using VisualizeOptionalWidget = std::optional<NativeVisualizationWidget>;
using VisualizeOptionalDocument = std::optional<NativeVisualizationRenderDocument>;

class VisualizeModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavrix::VisualizeWidgetSummaries widgets READ widgets NOTIFY widgetsChanged)
    Q_PROPERTY(tavrix::VisualizeOptionalText selectedID READ selectedID NOTIFY selectedIDChanged)
    Q_PROPERTY(tavrix::VisualizeThemeOptions themeOptions READ themeOptions NOTIFY themeOptionsChanged)
    Q_PROPERTY(QString selectedThemeID READ selectedThemeID NOTIFY selectedThemeIDChanged)
    Q_PROPERTY(tavrix::VisualizeOptionalWidget selectedWidget READ selectedWidget NOTIFY selectedWidgetChanged)
    Q_PROPERTY(tavrix::VisualizeInspectorMode inspectorMode READ inspectorMode WRITE setInspectorMode NOTIFY
                   inspectorModeChanged)
    Q_PROPERTY(bool detailBusy READ detailBusy NOTIFY detailBusyChanged)
    Q_PROPERTY(bool exportBusy READ exportBusy NOTIFY exportBusyChanged)
    Q_PROPERTY(tavrix::VisualizeOptionalDocument renderDocument READ renderDocument NOTIFY renderDocumentChanged)
    Q_PROPERTY(tavrix::VisualizeOptionalText error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(tavrix::VisualizeOptionalText lastPromptResult READ lastPromptResult WRITE setLastPromptResult NOTIFY
                   lastPromptResultChanged)
    Q_PROPERTY(QString generateIntent READ generateIntent WRITE setGenerateIntent NOTIFY generateIntentChanged)
    Q_PROPERTY(bool generating READ generating NOTIFY generatingChanged)
    Q_PROPERTY(tavrix::VisualizeOptionalText pendingPrompt READ pendingPrompt NOTIFY pendingPromptChanged)
    Q_PROPERTY(
        tavrix::VisualizeOptionalURL pendingExternalLink READ pendingExternalLink NOTIFY pendingExternalLinkChanged)
    Q_PROPERTY(bool dispatching READ dispatching WRITE setDispatching NOTIFY dispatchingChanged)

  public:
    static constexpr qsizetype maximumPromptLength = 64 * 1024;
    static constexpr qsizetype maximumLinkLength = 8 * 1024;
    static constexpr std::int64_t listingLimit = 50;

    // `rasterizer` defaults to the real engine's offscreen page.
    explicit VisualizeModel(NativeVisualizationClientAdapter adapter, QObject* parent = nullptr);
    VisualizeModel(NativeVisualizationClientAdapter adapter, NativeVisualizationRasterizer* rasterizer,
                   QObject* parent = nullptr);

    [[nodiscard]] const VisualizeWidgetSummaries& widgets() const { return widgets_; }
    [[nodiscard]] const VisualizeOptionalText& selectedID() const { return selectedID_; }
    [[nodiscard]] const VisualizeThemeOptions& themeOptions() const { return themeOptions_; }
    [[nodiscard]] const QString& selectedThemeID() const { return selectedThemeID_; }
    [[nodiscard]] const VisualizeOptionalWidget& selectedWidget() const { return selectedWidget_; }
    [[nodiscard]] VisualizeInspectorMode inspectorMode() const { return inspectorMode_; }
    [[nodiscard]] bool detailBusy() const { return detailBusy_; }
    [[nodiscard]] bool exportBusy() const { return exportBusy_; }
    [[nodiscard]] const VisualizeOptionalDocument& renderDocument() const { return renderDocument_; }
    [[nodiscard]] const VisualizeOptionalText& error() const { return error_; }
    [[nodiscard]] bool busy() const { return busy_; }
    [[nodiscard]] const VisualizeOptionalText& lastPromptResult() const { return lastPromptResult_; }
    [[nodiscard]] const QString& generateIntent() const { return generateIntent_; }
    [[nodiscard]] bool generating() const { return generating_; }
    [[nodiscard]] const VisualizeOptionalText& pendingPrompt() const { return pendingPrompt_; }
    [[nodiscard]] const VisualizeOptionalURL& pendingExternalLink() const { return pendingExternalLink_; }
    [[nodiscard]] bool dispatching() const { return dispatching_; }

    [[nodiscard]] bool canGenerate() const { return false; }
    [[nodiscard]] const NativeVisualizationClientAdapter& adapter() const { return adapter_; }
    [[nodiscard]] NativeVisualizationRasterizer& rasterizer() const { return *rasterizer_; }
    [[nodiscard]] const QString& renderMode() const { return renderMode_; }

    // Lists the stored widgets (newest first, at most 50) and the themes; keeps the selection when
    // it is still listed, else selects the first widget (or none) and loads it.
    void refresh();
    // Selects a widget and loads its packet and render document.
    void select(const QString& widgetID);
    // Chooses a theme of the catalog (an unknown id is ignored) and renders the selection again.
    void selectTheme(const QString& themeID);
    // "light" or "dark" (anything else is ignored) for the next render.
    void setRenderMode(const QString& mode);
    void setInspectorMode(VisualizeInspectorMode mode);
    void setLastPromptResult(const VisualizeOptionalText& text);
    void setGenerateIntent(const QString& text);
    void setDispatching(bool dispatching);
    void clearError();

    // Exports the document shown; `exported` or `error` follows.
    void exportRenderDocument();

    // A message from the page (VisualizeWebView's onBridgeMessage).
    void handleBridgeMessage(const QVariant& body);
    void confirmPendingPrompt();
    void dismissPendingPrompt();
    void confirmPendingExternalLink();
    void dismissPendingExternalLink();

  Q_SIGNALS:
    void widgetsChanged();
    void selectedIDChanged();
    void themeOptionsChanged();
    void selectedThemeIDChanged();
    void selectedWidgetChanged();
    void inspectorModeChanged();
    void detailBusyChanged();
    void exportBusyChanged();
    void renderDocumentChanged();
    void errorChanged();
    void busyChanged();
    void lastPromptResultChanged();
    void generateIntentChanged();
    void generatingChanged();
    void pendingPromptChanged();
    void pendingExternalLinkChanged();
    void dispatchingChanged();

    void exported(const QByteArray& png);
    void promptConfirmed(const QString& text);
    void externalLinkConfirmed(const QUrl& url);

  private:
    void loadSelection();
    void setWidgets(const VisualizeWidgetSummaries& widgets);
    void setSelectedID(const VisualizeOptionalText& id);
    void setThemeOptions(const VisualizeThemeOptions& options);
    void setSelectedThemeID(const QString& id);
    void setSelectedWidget(const VisualizeOptionalWidget& widget);
    void setDetailBusy(bool busy);
    void setExportBusy(bool busy);
    void setRenderDocument(const VisualizeOptionalDocument& document);
    void setError(const VisualizeOptionalText& error);
    void setBusy(bool busy);
    void setPendingPrompt(const VisualizeOptionalText& text);
    void setPendingExternalLink(const VisualizeOptionalURL& url);

    NativeVisualizationClientAdapter adapter_;
    NativeVisualizationRasterizer* rasterizer_;
    QString renderMode_ = QStringLiteral("dark");

    VisualizeWidgetSummaries widgets_;
    VisualizeOptionalText selectedID_;
    VisualizeThemeOptions themeOptions_;
    QString selectedThemeID_;
    VisualizeOptionalWidget selectedWidget_;
    VisualizeInspectorMode inspectorMode_ = VisualizeInspectorMode::preview;
    bool detailBusy_ = false;
    bool exportBusy_ = false;
    VisualizeOptionalDocument renderDocument_;
    VisualizeOptionalText error_;
    bool busy_ = false;
    VisualizeOptionalText lastPromptResult_;
    QString generateIntent_;
    bool generating_ = false;
    VisualizeOptionalText pendingPrompt_;
    VisualizeOptionalURL pendingExternalLink_;
    bool dispatching_ = false;

    quint64 listingSerial_ = 0;
    quint64 detailSerial_ = 0;
};

} // namespace tavrix
