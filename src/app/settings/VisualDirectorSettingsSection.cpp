/*
 * Builds the visual director form, whose controls mirror values held by the hub. Hub signals
 * refresh the controls, and an edit by the person goes to the hub and is saved at once, without an
 * apply step. Refreshes must not count as edits, or showing a value would save it again; signal
 * blockers and user-only Qt signals keep the two directions apart.
 */
#include "app/settings/VisualDirectorSettingsSection.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <utility>

namespace tavrix {

// Matches the raw value exactly, case included: "flow" gives "흐름", while an unlisted family is
// shown under its raw name.
QString VisualDirectorSettingsSection::diagramFamilyTitle(const QString& family) {
    static const std::pair<const char*, const char*> titles[] = {
        {"flow", "흐름"}, {"structure", "구조"}, {"relationship", "관계"}, {"comparison", "비교"},
        {"time", "시간"}, {"cycle", "순환"},     {"spatial", "공간"},      {"none", "없음"}};
    for (const auto& [raw, title] : titles) {
        if (family == QLatin1String(raw)) return QString::fromUtf8(title);
    }
    return family;
}

VisualDirectorSettingsSection::VisualDirectorSettingsSection(Hub& hub, QWidget* parent)
    : SettingsSection(hub, Category::visualDirector, parent) {
    auto* form = titledForm();
    auto* families = new QComboBox(this);
    families->setObjectName(controlName("selectedDiagramFamily"));
    // Serves both the list and the selection signal, because refilling the box loses its current
    // index and the selection must be set again after it.
    const auto showFamilies = [families, hub = hub_] {
        if (!hub) return;
        const QSignalBlocker quiet(families);
        families->clear();
        for (const QString& family : hub->diagramFamilies())
            families->addItem(diagramFamilyTitle(family), family);
        // Looks up the raw value kept as item data, not the title. A selection missing from the
        // list gives -1, which leaves the box with nothing selected.
        families->setCurrentIndex(families->findData(hub->selectedDiagramFamily()));
    };
    connect(&hub, &Hub::diagramFamiliesChanged, families, showFamilies);
    connect(&hub, &Hub::selectedDiagramFamilyChanged, families, showFamilies);
    // activated fires only on a choice by the person, so refilling the box never writes to the
    // hub.
    connect(families, &QComboBox::activated, this, [this, families](int) {
        if (!hub_) return;
        hub_->setSelectedDiagramFamily(families->currentData().toString());
        hub_->saveVisualDirectorSettings();
    });
    showFamilies();
    form->addRow(QStringLiteral("도식 유형"), families);
    // Each choice is kept as it is made.
    auto* balance = boundField("colorPaletteBalance", &Hub::colorPaletteBalance, &Hub::setColorPaletteBalance,
                               &Hub::colorPaletteBalanceChanged);
    // textEdited fires on each edit by the person but not on setText. The save takes no value, so
    // the hub must already hold the new text; slots run in connection order, so keep this after
    // boundField.
    connect(balance, &QLineEdit::textEdited, this, [this] {
        if (hub_) hub_->saveVisualDirectorSettings();
    });
    form->addRow(QStringLiteral("색 배분"), balance);
    auto* masking =
        boundSwitch("labelMaskingGateEnabled", QStringLiteral("라벨 가림 검사"), &Hub::labelMaskingGateEnabled,
                    &Hub::setLabelMaskingGateEnabled, &Hub::labelMaskingGateEnabledChanged);
    // clicked, unlike toggled, is not emitted by setChecked, so a refresh from the hub does not
    // save.
    connect(masking, &QCheckBox::clicked, this, [this] {
        if (hub_) hub_->saveVisualDirectorSettings();
    });
    form->addRow(QString(), masking);
    auto* contrast = new QDoubleSpinBox(this);
    contrast->setObjectName(controlName("minWcagContrastRatio"));
    contrast->setRange(1.0, 21.0);
    contrast->setDecimals(1);
    contrast->setSingleStep(0.5);
    const auto showContrast = [contrast, hub = hub_] {
        if (!hub) return;
        // setValue emits valueChanged, so without the blocker a refresh would write back the shown
        // value, limited to the range and rounded to one decimal: a hub value of 4.54 would become
        // 4.5.
        const QSignalBlocker quiet(contrast);
        contrast->setValue(hub->minWcagContrastRatio());
    };
    connect(&hub, &Hub::minWcagContrastRatioChanged, contrast, showContrast);
    // Runs for steps and for typed digits alike, so typing a number can save intermediate values.
    connect(contrast, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        if (!hub_) return;
        hub_->setMinWcagContrastRatio(value);
        hub_->saveVisualDirectorSettings();
    });
    showContrast();
    form->addRow(QStringLiteral("최소 명암비 (WCAG)"), contrast);
    form->addRow(QString(), boundLine(
                                "visualDirectorFeedback", [](const Hub& h) { return h.visualDirectorFeedback(); },
                                &Hub::visualDirectorFeedbackChanged));
}

} // namespace tavrix
