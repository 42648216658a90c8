/*
 * Puts a theme picker and a feedback line over the shared theme manager, which holds the current
 * theme. A user's choice goes to the manager, and the manager's change signal sets the picker, so
 * a change made elsewhere shows here too. A failed save reaches the feedback line either as an
 * exception from the setter or through the manager's failure signal.
 */
#include "app/settings/AppearanceSettingsSection.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioViewKit.hpp"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QSignalBlocker>

namespace tavrix {

AppearanceSettingsSection::AppearanceSettingsSection(Hub& hub, QWidget* parent)
    : SettingsSection(hub, Category::appearance, parent) {
    auto* form = titledForm();
    auto* picker = new QComboBox(this);
    picker->setObjectName(QString::fromLatin1(themePickerIdentifier));
    picker->setAccessibleName(QStringLiteral("앱 테마"));
    // Each theme's name with whether it is light or dark beside it; the name is the item's data.
    for (const auto theme : TavrixThemes::allCases) {
        const QString name = utf8(TavrixThemes::rawValue(theme));
        const QString scheme = theme == TavrixTheme::dark ? QStringLiteral("어두운 테마") : QStringLiteral("밝은 테마");
        picker->addItem(name + QStringLiteral(" (") + scheme + QStringLiteral(")"), name);
    }
    auto* feedback = new QLabel(this);
    feedback->setObjectName(controlName("themeFeedback"));
    feedback->setWordWrap(true);
    feedback->setFont(TavrixTypography::font(12));
    auto& themes = TavrixThemeManager::shared();
    // Uses the theme's enum value as a row index, so the enum and allCases, which gives the rows
    // their order, must stay in the same order.
    const auto show = [picker, &themes] {
        const QSignalBlocker quiet(picker);
        picker->setCurrentIndex(static_cast<int>(themes.currentTheme()));
    };
    show();
    // Queued, so that show reads currentTheme from the event loop, after the setter that raised
    // the signal has returned.
    connect(&themes, &TavrixThemeManager::themeWillChange, picker, show, Qt::QueuedConnection);
    const auto failed = [feedback] {
        feedback->setText(QStringLiteral("❌ 테마를 저장하지 못했습니다."));
        StudioViewKit::tintText(feedback, TavrixDesign::Palette::criticalText);
    };
    // The theme stays chosen for this run; its file is written again with the next change.
    connect(&themes, &TavrixThemeManager::themeSaveFailed, feedback, failed);
    // activated is raised by a user's choice and not by setCurrentIndex, so show cannot start a
    // save.
    connect(picker, &QComboBox::activated, this, [&themes, feedback, show, failed](int index) {
        if (index < 0 || index >= static_cast<int>(TavrixThemes::allCases.size())) return;
        try {
            themes.setCurrentTheme(TavrixThemes::allCases[static_cast<std::size_t>(index)]);
            feedback->clear();
        } catch (const std::exception&) {
            GuiWorker::logFailure("theme save", std::current_exception());
            failed();
            // The picker already displays the new choice, so it is set again from the theme the
            // manager now holds.
            show();
        }
    });
    form->addRow(QStringLiteral("테마"), picker);
    form->addRow(QString(), feedback);
}

} // namespace tavrix
