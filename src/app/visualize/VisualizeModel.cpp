/*
 * Keeps the screen's state and changes it through setters that signal only real changes. `refresh`
 * lists the widgets and may select one, and selecting, changing the theme or changing the mode
 * leads to `loadSelection`, which fetches the widget and its document together. Both requests run
 * on a worker and carry a serial number; a result whose serial is no longer the latest is dropped.
 * Page messages and exports use their own fields and do not touch the selection.
 */
#include "app/visualize/VisualizeModel.hpp"

#include "app/base/GuiWorker.hpp"
#include "runtime/visualization/NativeVisualizationThemes.hpp"

#include <exception>
#include <string>
#include <variant>

namespace tavrix {
namespace {

// The text for a failed runtime call, with the case's name when it was a visualization case.
QString failureText(const char* what, const std::exception_ptr& failure) {
    // Rethrows the stored exception because that is the way to learn its type. A null pointer
    // throws nothing and leaves the plain text.
    QString text = QString::fromUtf8(what);
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const Error<NativeVisualizationError>& error) {
        text +=
            QStringLiteral(" (%1)").arg(QString::fromUtf8(error.caseName().data(), qsizetype(error.caseName().size())));
    } catch (...) {
        // Another component's failure: the text alone (the worker logged its case).
        return text;
    }
    return text;
}

// One result for both runtime calls, so a widget and its document arrive together or not at all.
struct Detail {
    NativeVisualizationWidget widget;
    NativeVisualizationRenderDocument document;
};

} // namespace

VisualizeModel::VisualizeModel(NativeVisualizationClientAdapter adapter, QObject* parent)
    : VisualizeModel(std::move(adapter), nullptr, parent) {}

VisualizeModel::VisualizeModel(NativeVisualizationClientAdapter adapter, NativeVisualizationRasterizer* rasterizer,
                               QObject* parent)
    : QObject(parent), adapter_(std::move(adapter)),
      rasterizer_(rasterizer ? rasterizer : new NativeVisualizationRasterizer(this)),
      selectedThemeID_(QString::fromUtf8(NativeVisualizationRules::defaultTheme.data(),
                                         qsizetype(NativeVisualizationRules::defaultTheme.size()))) {
    // A rasterizer passed in without a parent is adopted by the model. One that has a parent stays
    // with it and must outlive the model, which keeps a plain pointer.
    if (rasterizer_->parent() == nullptr) rasterizer_->setParent(this);
}

void VisualizeModel::refresh() {
    // The themes are set at once, before the worker starts, so they are there even if the listing
    // fails.
    setThemeOptions(VisualizeThemeOption::catalog());
    setBusy(true);
    const quint64 serial = ++listingSerial_;
    // The worker gets its own copy of this handle and does not read the model's members from
    // another thread.
    auto runtime = adapter_.runtime;
    GuiWorker::runCatching(
        this, "visualization widget list", [runtime] { return runtime->listWidgets(listingLimit); },
        [this, serial](Outcome<std::vector<NativeVisualizationWidgetSummary>> outcome) {
            // Returns before clearing `busy`: with refreshes 1 and 2 under way, the result of 1 is
            // dropped and `busy` stays true until 2 arrives.
            if (serial != listingSerial_) return;
            setBusy(false);
            if (!outcome.value) {
                setError(failureText("시각화 위젯 목록을 읽지 못했습니다.", outcome.error));
                return;
            }
            setWidgets(VisualizeWidgetSummaries(outcome.value->begin(), outcome.value->end()));
            const bool stillListed = selectedID_ && std::any_of(widgets_.begin(), widgets_.end(), [&](const auto& w) {
                                         return QString::fromStdString(w.widget_id) == *selectedID_;
                                     });
            // The selection is kept and its document is not loaded again.
            if (stillListed) return;
            if (widgets_.isEmpty()) {
                setSelectedID(std::nullopt);
                setSelectedWidget(std::nullopt);
                setRenderDocument(std::nullopt);
                return;
            }
            select(QString::fromStdString(widgets_.front().widget_id));
        });
}

// Selecting the id already selected emits no change signal but still loads it again.
void VisualizeModel::select(const QString& widgetID) {
    setSelectedID(widgetID);
    loadSelection();
}

void VisualizeModel::selectTheme(const QString& themeID) {
    const auto options = VisualizeThemeOption::catalog();
    // Checked against a fresh catalog, not `themeOptions_`, so a theme can be chosen before the
    // first `refresh`.
    if (std::none_of(options.begin(), options.end(), [&](const auto& option) { return option.id == themeID; })) return;
    if (themeID == selectedThemeID_) return;
    setSelectedThemeID(themeID);
    if (selectedID_) loadSelection();
}

// The mode has no change signal; what shows is the new document, loaded at once if a widget is
// selected and otherwise with the next selection.
void VisualizeModel::setRenderMode(const QString& mode) {
    if (mode != QLatin1String("light") && mode != QLatin1String("dark")) return;
    if (mode == renderMode_) return;
    renderMode_ = mode;
    if (selectedID_) loadSelection();
}

void VisualizeModel::loadSelection() {
    if (!selectedID_) return;
    setDetailBusy(true);
    const quint64 serial = ++detailSerial_;
    auto runtime = adapter_.runtime;
    GuiWorker::runCatching(
        this, "visualization widget",
        [runtime, id = selectedID_->toStdString(), theme = selectedThemeID_.toStdString(),
         mode = renderMode_.toStdString()] {
            return Detail{runtime->loadWidget(id), runtime->renderDocument(id, theme, mode)};
        },
        [this, serial](Outcome<Detail> outcome) {
            // If the theme changes while request 4 runs, request 5 starts, the result of 4 is
            // dropped here and `detailBusy` stays true until 5 arrives.
            if (serial != detailSerial_) return;
            setDetailBusy(false);
            if (!outcome.value) {
                setError(failureText("시각화 위젯을 불러오지 못했습니다.", outcome.error));
                return;
            }
            // Two signals follow in this order, so a slot on `selectedWidgetChanged` still reads
            // the previous document.
            setSelectedWidget(std::move(outcome.value->widget));
            setRenderDocument(std::move(outcome.value->document));
        });
}

void VisualizeModel::exportRenderDocument() {
    // Without a document, or during the model's own export, the call does nothing. The rasterizer
    // can also be reached through `rasterizer()`, so it may still answer busy, which then shows as
    // an error.
    if (!renderDocument_ || exportBusy_) return;
    setExportBusy(true);
    QPointer<VisualizeModel> self(this);
    rasterizer_->exportPNG(*renderDocument_, [self](NativeVisualizationRasterResult result) {
        if (!self) return;
        // Cleared before the outcome is announced, so a slot on `exported` can start the next
        // export; the rasterizer is idle again by then.
        self->setExportBusy(false);
        if (const auto* error = std::get_if<NativeVisualizationRasterizerError>(&result)) {
            self->setError(describe(*error));
            return;
        }
        Q_EMIT self->exported(std::get<QByteArray>(result));
    });
}

// A body that is not a map turns into an empty one, finds no type and is ignored. Fields must
// really be strings, as numbers are not converted.
void VisualizeModel::handleBridgeMessage(const QVariant& body) {
    const QVariantMap message = body.toMap();
    const QVariant type = message.value(QStringLiteral("type"));
    if (type.typeId() != QMetaType::QString) return;
    if (type.toString() == QLatin1String("send-prompt")) {
        const QVariant text = message.value(QStringLiteral("text"));
        // The size counts UTF-16 units, not bytes: 65536 are accepted and 65537 are ignored. A new
        // prompt replaces one still waiting.
        if (text.typeId() != QMetaType::QString || text.toString().size() > maximumPromptLength) return;
        setPendingPrompt(text.toString());
        return;
    }
    if (type.toString() == QLatin1String("open-link")) {
        const QVariant address = message.value(QStringLiteral("url"));
        if (address.typeId() != QMetaType::QString || address.toString().size() > maximumLinkLength) return;
        // Strict parsing makes a malformed address invalid instead of repairing it. The scheme is
        // compared in lower case, and a relative address fails for lack of a host.
        const QUrl url(address.toString(), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.host().isEmpty() ||
            (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            return;
        setPendingExternalLink(url);
    }
}

// The text is copied and the field cleared before the signal, so a slot that confirms again finds
// nothing and a prompt that arrives during the signal is not erased.
void VisualizeModel::confirmPendingPrompt() {
    if (!pendingPrompt_) return;
    const QString text = *pendingPrompt_;
    setPendingPrompt(std::nullopt);
    Q_EMIT promptConfirmed(text);
}

void VisualizeModel::dismissPendingPrompt() { setPendingPrompt(std::nullopt); }

// Clears before it emits, for the same reason as `confirmPendingPrompt`.
void VisualizeModel::confirmPendingExternalLink() {
    if (!pendingExternalLink_) return;
    const QUrl url = *pendingExternalLink_;
    setPendingExternalLink(std::nullopt);
    Q_EMIT externalLinkConfirmed(url);
}

void VisualizeModel::dismissPendingExternalLink() { setPendingExternalLink(std::nullopt); }

// `error` is emptied only here; a later success leaves the old text standing.
void VisualizeModel::clearError() { setError(std::nullopt); }

// Each setter emits its own signal once, only when the value changes.
#define TAVRIX_VISUALIZE_SETTER(Name, Type, member, signal)                                                            \
    void VisualizeModel::Name(Type value) {                                                                            \
        if (member == value) return;                                                                                   \
        member = value;                                                                                                \
        Q_EMIT signal();                                                                                               \
    }

// Each member is assigned before its signal, so a slot reads the new value. The comparison needs
// `operator==` on every type used, including the widget and document structs.
TAVRIX_VISUALIZE_SETTER(setWidgets, const VisualizeWidgetSummaries&, widgets_, widgetsChanged)
TAVRIX_VISUALIZE_SETTER(setSelectedID, const VisualizeOptionalText&, selectedID_, selectedIDChanged)
TAVRIX_VISUALIZE_SETTER(setThemeOptions, const VisualizeThemeOptions&, themeOptions_, themeOptionsChanged)
TAVRIX_VISUALIZE_SETTER(setSelectedThemeID, const QString&, selectedThemeID_, selectedThemeIDChanged)
TAVRIX_VISUALIZE_SETTER(setSelectedWidget, const VisualizeOptionalWidget&, selectedWidget_, selectedWidgetChanged)
TAVRIX_VISUALIZE_SETTER(setInspectorMode, VisualizeInspectorMode, inspectorMode_, inspectorModeChanged)
TAVRIX_VISUALIZE_SETTER(setDetailBusy, bool, detailBusy_, detailBusyChanged)
TAVRIX_VISUALIZE_SETTER(setExportBusy, bool, exportBusy_, exportBusyChanged)
TAVRIX_VISUALIZE_SETTER(setRenderDocument, const VisualizeOptionalDocument&, renderDocument_, renderDocumentChanged)
TAVRIX_VISUALIZE_SETTER(setError, const VisualizeOptionalText&, error_, errorChanged)
TAVRIX_VISUALIZE_SETTER(setBusy, bool, busy_, busyChanged)
TAVRIX_VISUALIZE_SETTER(setLastPromptResult, const VisualizeOptionalText&, lastPromptResult_, lastPromptResultChanged)
TAVRIX_VISUALIZE_SETTER(setGenerateIntent, const QString&, generateIntent_, generateIntentChanged)
TAVRIX_VISUALIZE_SETTER(setDispatching, bool, dispatching_, dispatchingChanged)
TAVRIX_VISUALIZE_SETTER(setPendingPrompt, const VisualizeOptionalText&, pendingPrompt_, pendingPromptChanged)
TAVRIX_VISUALIZE_SETTER(setPendingExternalLink, const VisualizeOptionalURL&, pendingExternalLink_,
                        pendingExternalLinkChanged)

#undef TAVRIX_VISUALIZE_SETTER

} // namespace tavrix
