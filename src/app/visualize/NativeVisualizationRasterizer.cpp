/*
 * Runs an export as a chain of asynchronous steps: `exportPNG` opens a page and loads the html,
 * `loadFinished` asks for the height, `measured` resizes the page and asks for an image, and
 * `captured` encodes it. Each step carries the id its export started with and gives up when
 * `exportID_` has moved on, so callbacks of an ended export do nothing. Whichever step fails, or
 * the timer if it fires first, ends in `finish`, the one place where a started export is
 * delivered.
 */
#include "app/visualize/NativeVisualizationRasterizer.hpp"

#include "app/visualize/VisualizeOffscreenPage.hpp"

#include <QBuffer>
#include <QPointer>
#include <algorithm>
#include <cmath>

namespace tavrix {

QString describe(NativeVisualizationRasterizerError error) {
    switch (error) {
    case NativeVisualizationRasterizerError::busy:
        return QStringLiteral("다른 시각화 내보내기가 진행 중입니다.");
    case NativeVisualizationRasterizerError::navigationFailed:
        return QStringLiteral("오프라인 렌더 문서를 열지 못했습니다.");
    case NativeVisualizationRasterizerError::snapshotFailed:
        return QStringLiteral("오프라인 렌더 문서를 이미지로 만들지 못했습니다.");
    case NativeVisualizationRasterizerError::pngEncodingFailed:
        return QStringLiteral("렌더 이미지를 PNG로 인코딩하지 못했습니다.");
    }
    // The switch has no default, so a compiler that warns about unhandled enum values can point
    // out a case without a text; such a case falls back to its name here.
    return QString::fromUtf8(tavrixCaseName(error).data());
}

NativeVisualizationRasterizer::NativeVisualizationRasterizer(QObject* parent)
    : NativeVisualizationRasterizer(VisualizeOffscreenPage::factory(), defaultBound, parent) {}

NativeVisualizationRasterizer::NativeVisualizationRasterizer(VisualizePageHostFactory pages,
                                                             std::chrono::milliseconds bound, QObject* parent)
    : QObject(parent), pages_(std::move(pages)) {
    bound_.setSingleShot(true);
    bound_.setInterval(bound);
}

NativeVisualizationRasterizer::~NativeVisualizationRasterizer() = default;

QString NativeVisualizationRasterizer::measuringScript() {
    // Takes the tallest of the root element, the body and 480; a document without a body counts as
    // 0 there. A root of 300 and a body of 900 give 900.
    return QStringLiteral("Math.max(\n  document.documentElement.scrollHeight || 0,\n"
                          "  document.body ? document.body.scrollHeight : 0,\n  480\n)");
}

// Looks at the stored type instead of trying a conversion, so the string "900" gives 800, not 900.
// Fractions round up so the last row is kept: 1234.2 gives 1235.
int NativeVisualizationRasterizer::captureHeight(const QVariant& measured) {
    switch (measured.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        break;
    default:
        return fallbackHeight;
    }
    const double points = measured.toDouble();
    // NaN has to be caught before the clamp, which would pass it on to an undefined cast to int.
    // Infinity needs no check: it clamps to 16000.
    if (std::isnan(points)) return fallbackHeight;
    return static_cast<int>(std::ceil(std::clamp(points, double(minimumHeight), double(maximumHeight))));
}

void NativeVisualizationRasterizer::exportPNG(const NativeVisualizationRenderDocument& document, Completion done) {
    if (continuation_) {
        // Queued so that `done` does not run inside the caller's own call. The id is left as it
        // is, so the running export's callbacks still match.
        QMetaObject::invokeMethod(
            this, [done = std::move(done)] { done(NativeVisualizationRasterizerError::busy); }, Qt::QueuedConnection);
        return;
    }
    const quint64 exportID = ++exportID_;
    continuation_ = std::move(done);
    loaded_ = false;
    // The page starts at the minimum height because a root element's scrollHeight is never below
    // its viewport; a taller start would make short documents measure too tall.
    webView_ = pages_(QSize(static_cast<int>(requestedWidth_), minimumHeight));
    QPointer<NativeVisualizationRasterizer> self(this);
    // Announced before `loadHTML`, so the policy already expects the document when the page asks
    // about its navigation.
    policy_.expectDocumentLoad();
    webView_->setHandlers(
        VisualizePageHost::Handlers{[self](const QUrl& url) { return self ? self->policy_.accept(url) : false; },
                                    [self, exportID](bool ok) {
                                        if (self) self->loadFinished(exportID, ok);
                                    }});
    // Drops the connection of the previous export; otherwise each export would add one more
    // timeout handler to the shared timer.
    bound_.disconnect();
    connect(&bound_, &QTimer::timeout, this, [this, exportID] { boundReached(exportID); });
    bound_.start();
    webView_->loadHTML(QString::fromStdString(document.html));
}

void NativeVisualizationRasterizer::loadFinished(quint64 exportID, bool ok) {
    if (exportID != exportID_ || !continuation_) return;
    policy_.documentLoadEnded();
    if (!ok) {
        finish(NativeVisualizationRasterizerError::navigationFailed);
        return;
    }
    if (loaded_) return; // a later load inside the page (about:blank) is not measured again
    loaded_ = true;
    // The page answers later, so the callback holds a guarded pointer and does nothing once the
    // rasterizer is gone.
    QPointer<NativeVisualizationRasterizer> self(this);
    webView_->evaluate(measuringScript(), [self, exportID](const QVariant& result) {
        if (self) self->measured(exportID, result);
    });
}

void NativeVisualizationRasterizer::measured(quint64 exportID, const QVariant& result) {
    if (exportID != exportID_ || !continuation_ || !webView_) return;
    webView_->resizeAndLayout(QSize(static_cast<int>(requestedWidth_), captureHeight(result)));
    QPointer<NativeVisualizationRasterizer> self(this);
    // The image is asked for on a later turn of the event loop, after this callback has returned.
    // The export may end in between, for example at its bound, so the id and the page are checked
    // again there.
    QMetaObject::invokeMethod(
        this,
        [self, exportID] {
            if (!self || exportID != self->exportID_ || !self->webView_) return;
            self->webView_->snapshotAfterFrame([self, exportID](const QImage& image) {
                if (self) self->captured(exportID, image);
            });
        },
        Qt::QueuedConnection);
}

void NativeVisualizationRasterizer::captured(quint64 exportID, const QImage& image) {
    if (exportID != exportID_ || !continuation_) return;
    if (image.isNull()) {
        finish(NativeVisualizationRasterizerError::snapshotFailed);
        return;
    }
    QByteArray png;
    QBuffer buffer(&png);
    // A PNG counts as made only if the buffer opened, the encoder reported success and bytes were
    // written.
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") || png.isEmpty()) {
        finish(NativeVisualizationRasterizerError::pngEncodingFailed);
        return;
    }
    finish(std::move(png));
}

void NativeVisualizationRasterizer::boundReached(quint64 exportID) {
    if (exportID != exportID_ || !continuation_) return;
    finish(loaded_ ? NativeVisualizationRasterizerError::snapshotFailed
                   : NativeVisualizationRasterizerError::navigationFailed);
}

// The order matters. The continuation is taken out and the page dropped first, so that `done`,
// called last, may start a new export without its state being overwritten here. The id moves too:
// export 1 leaves `exportID_` at 2 and the next export takes 3, so a late callback carrying 1
// matches neither.
void NativeVisualizationRasterizer::finish(NativeVisualizationRasterResult result) {
    if (!continuation_) return;
    Completion done = std::move(continuation_);
    continuation_ = nullptr;
    bound_.stop();
    policy_.documentLoadEnded();
    ++exportID_; // whatever the old page still reports is ignored
    webView_.reset();
    done(std::move(result));
}

} // namespace tavrix
