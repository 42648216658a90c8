/*
 * Displays the outcome of a registry read that has already happened, and provides a placeholder
 * widget that arranges the read. slot returns at once with an empty widget; the worker step
 * locates and reads the file, and the follow-up step builds the panel from the Result. Failures
 * travel as an exception_ptr inside that Result instead of being thrown, so the constructor only
 * has to choose between two layouts. tints_ holds the secondary lines for recolouring after a
 * theme change.
 */
#include "app/evidence/ProductPortRegistryPanel.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixPublication.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "runtime/bundle/NativeCanonicalBundle.hpp"

#include <QLabel>
#include <QPalette>
#include <QStringList>
#include <QVBoxLayout>

namespace tavrix {

namespace {

using TavrixTypography::Design;

// An identifier is optional; a null one leaves the label unnamed.
QLabel* line(const QString& content, const QFont& font, const char* identifier = nullptr) {
    auto* label = new QLabel(content);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(true);
    if (identifier) StudioViewKit::identify(label, QString::fromLatin1(identifier));
    return label;
}

// A line in the theme's secondary colour.
QLabel* secondaryLine(const QString& content, const QFont& font, StudioViewKit::Tints& tints,
                      const char* identifier = nullptr) {
    auto* label = line(content, font, identifier);
    tints.add(label, TavrixDesign::Palette::textSecondary);
    return label;
}

QFont monospaced() { return TavrixTypography::font(10, QFont::Normal, Design::monospaced); }

} // namespace

// The result parameter is moved from in the initialiser list, so the body must read result_
// instead.
ProductPortRegistryPanel::ProductPortRegistryPanel(Result result, QWidget* parent)
    : QWidget(parent), result_(std::move(result)) {
    setObjectName(QStringLiteral("product-ports.registry"));
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    // get_if gives null when the variant holds an exception, which selects the unavailable line.
    if (const auto* projection = std::get_if<NativeProductPortEvidenceProjection>(&result_)) {
        QStringList ids;
        for (const auto& id : projection->functionIDs)
            ids << QString::fromStdString(id);
        stack->addWidget(line(countLine(*projection), TavrixTypography::font(14, QFont::DemiBold)));
        stack->addWidget(line(ids.join(QStringLiteral(" · ")), monospaced(), "product-ports.function-ids"));
        stack->addWidget(
            secondaryLine(QString::fromStdString(projection->claimBoundary), TavrixTypography::font(11), tints_));
        // This line is constant text and isn't taken from the projection.
        stack->addWidget(line(QStringLiteral("runtime=false · provider=false · human=false"), monospaced(),
                              "product-ports.claim-boundary"));
    } else {
        // The stored exception isn't examined here; it stays reachable through result().
        stack->addWidget(secondaryLine(QString::fromUtf8(unavailableText), TavrixTypography::font(13), tints_,
                                       "product-ports.unavailable"));
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new TavrixPublicationSection(TavrixContentRole::evidenceRecord,
                                                   QStringLiteral("Tavrix 제품 포트 registry"), content));
    // The theme is stored just after it is announced.
    connect(
        &TavrixThemeManager::shared(), &TavrixThemeManager::themeWillChange, this, [this] { tints_.apply(); },
        Qt::QueuedConnection);
}

ProductPortRegistryPanel::Result ProductPortRegistryPanel::read(const std::optional<std::filesystem::path>& location) {
    try {
        return NativeProductPortEvidenceReader::load(location);
    } catch (...) {
        // Catching everything keeps the function usable as a plain value source on a worker: the
        // caller gets either a projection or the captured exception.
        return std::current_exception();
    }
}

// The cast turns the size_t into a type that arg has an exact overload for. With 12 ports and 3
// ids the line is "12개 source port · 3개 기능".
QString ProductPortRegistryPanel::countLine(const NativeProductPortEvidenceProjection& projection) {
    return QStringLiteral("%1개 source port · %2개 기능")
        .arg(projection.portCount)
        .arg(static_cast<qlonglong>(projection.functionIDs.size()));
}

// The returned widget has no parent, so the caller must place it in a layout or otherwise own it.
QWidget* ProductPortRegistryPanel::slot(std::function<std::optional<std::filesystem::path>()> locate) {
    auto* slot = new QWidget;
    slot->setObjectName(QStringLiteral("product-ports.registry-slot"));
    auto* layout = new QVBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    // The first callable does the blocking work and touches no widgets; the second creates the
    // panel. The captured layout belongs to slot, so the second may only run while slot exists.
    GuiWorker::run(
        slot,
        [locate = std::move(locate)] {
            std::optional<std::filesystem::path> location;
            // read catches its own failures, but locating happens before it. A throw here is
            // therefore turned into a Result too, and ends in the same unavailable line.
            try {
                // An empty std::function tests false, which selects the bundle's file; calling it
                // would throw bad_function_call.
                location =
                    locate ? locate() : NativeCanonicalBundle::file(NativeProductPortEvidenceReader::resourceName);
            } catch (...) {
                return Result(std::current_exception());
            }
            return read(location);
        },
        [layout](Result result) { layout->addWidget(new ProductPortRegistryPanel(std::move(result))); });
    return slot;
}

} // namespace tavrix
