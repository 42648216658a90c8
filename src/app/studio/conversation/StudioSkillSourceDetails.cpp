/*
 * Builds a column of five text rows once and afterwards swaps only the texts of the first four.
 * The constructor makes those rows empty, gives each a palette colour through `tints_` and then
 * calls setSelection, so the first fill and a later change take the same path. The static
 * functions derive the texts from a selection alone and need no widget. A theme change re-applies
 * the colours and leaves the texts as they are.
 */
#include "app/studio/conversation/StudioSkillSourceDetails.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/design/TavrixTypography.hpp"
#include "runtime/foundation/FileURL.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace tavrix {

namespace Palette = TavrixDesign::Palette;
using StudioViewKit::text;

namespace {

using Typography = TavrixTypography::Design;

QFont monospacedCaption() {
    return TavrixTypography::font(TavrixTypography::captionSize, QFont::Normal, Typography::monospaced);
}

} // namespace

StudioSkillSourceDetails::StudioSkillSourceDetails(const NativeSkillCatalog::Selection& selection, QWidget* parent)
    : QWidget(parent) {
    heading_ = StudioViewKit::selectableLabel({}, TavrixTypography::font(11, QFont::DemiBold), true);
    path_ = new StudioViewKit::WrappingText({}, monospacedCaption());
    path_->setObjectName(QString::fromLatin1(pathIdentifier));
    sha256_ = new StudioViewKit::WrappingText({}, monospacedCaption());
    sha256_->setObjectName(QString::fromLatin1(sha256Identifier));
    id_ = new StudioViewKit::WrappingText({}, monospacedCaption());
    id_->setObjectName(QString::fromLatin1(idIdentifier));
    auto* note = StudioViewKit::selectableLabel(QString::fromUtf8(noteText), TavrixTypography::caption(), true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // The rows were made without a parent. Adding them to the layout installed on this widget
    // gives them one, so they are deleted with it; the order of this list is the order on screen.
    for (QWidget* row : std::initializer_list<QWidget*>{heading_, path_, sha256_, id_, note})
        column->addWidget(row);
    tints_.add(heading_, Palette::textPrimary);
    for (QWidget* row : std::initializer_list<QWidget*>{path_, sha256_, id_, note})
        tints_.add(row, Palette::textSecondary);

    setSelection(selection);
    // Queued, so the colours are applied from the event loop after the emitting code has returned,
    // not in the middle of the emit.
    connect(&TavrixThemeManager::shared(), &TavrixThemeManager::themeWillChange, this,
            &StudioSkillSourceDetails::applyTheme, Qt::QueuedConnection);
}

void StudioSkillSourceDetails::setSelection(const NativeSkillCatalog::Selection& selection) {
    selection_ = selection;
    heading_->setText(heading(selection));
    path_->setText(skillDocumentPath(selection));
    sha256_->setText(QStringLiteral("SKILL.md SHA-256: ") + text(selection.sha256));
    id_->setText(QStringLiteral("출처 ID: ") + text(selection.id));
}

QString StudioSkillSourceDetails::sourceLabel(NativeSkillCatalog::Kind kind) {
    switch (kind) {
    case NativeSkillCatalog::Kind::bundled:
        return QStringLiteral("제품 포함");
    case NativeSkillCatalog::Kind::owned:
        return QStringLiteral("Tavrix 저장소");
    case NativeSkillCatalog::Kind::configured:
        return QStringLiteral("설정한 경로");
    }
    // Reached by a value that no case names; heading then ends in its bare separator.
    return {};
}

QString StudioSkillSourceDetails::heading(const NativeSkillCatalog::Selection& selection) {
    return QStringLiteral("선택한 스킬: ") + text(selection.name) + QStringLiteral(" · ") +
           sourceLabel(selection.sourceKind);
}

QString StudioSkillSourceDetails::skillDocumentPath(const NativeSkillCatalog::Selection& selection) {
    const auto decoded = FileURL::decode(selection.directoryURL);
    std::string folder = decoded ? decoded->string() : selection.directoryURL;
    // "/a/b//" is cut to "/a/b" and gives "/a/b/SKILL.md". The root "/" is cut to an empty text,
    // which ends the loop and still gives "/SKILL.md".
    while (folder.ends_with('/'))
        folder.pop_back();
    return text(folder) + QStringLiteral("/SKILL.md");
}

void StudioSkillSourceDetails::applyTheme() { tints_.apply(); }

} // namespace tavrix
