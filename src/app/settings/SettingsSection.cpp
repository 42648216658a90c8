/*
 * Gives settings pages ready-made controls that mirror hub properties. In each bound helper a
 * small lambda copies hub state into the widget; it runs once while the control is built and again
 * whenever the hub signals a change. Text fields and switches write back through signals that Qt
 * raises for user input alone, so the two directions do not feed each other. Save buttons collect
 * in saveButtons_, and refreshSaveButtons sets them from hasUnsavedChanges, which a page with
 * stored values overrides.
 */
#include "app/settings/SettingsSection.hpp"

#include "app/design/TavrixButtonStyle.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioPathLabel.hpp"
#include "app/kit/StudioViewKit.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <memory>
#include <utility>

namespace tavrix {

SettingsSection::SettingsSection(Hub& hub, Category category, QWidget* parent)
    : QWidget(parent), hub_(&hub), category_(category) {}

SettingsSection::~SettingsSection() = default;

bool SettingsSection::hasUnsavedChanges() const { return false; }

void SettingsSection::saveChanges() {}

void SettingsSection::discardChanges() {}

void SettingsSection::refreshSaveButtons() {
    const bool changed = hasUnsavedChanges();
    for (auto* button : saveButtons_) {
        button->setEnabled(changed);
        tavrixButtonStyle(button, changed, true, false);
    }
}

QString SettingsSection::utf8(std::string_view value) {
    // The size goes along explicitly because a string_view need not end in a null byte.
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

QString SettingsSection::controlName(const char* member) const {
    return QStringLiteral("settings.") + utf8(caseName(category_)) + QLatin1Char('.') + QString::fromLatin1(member);
}

// Installs the page's own layout, and a widget can hold only one, so a page calls this once and
// adds its rows to the returned form.
QFormLayout* SettingsSection::titledForm() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(12);
    auto* title = new QLabel(utf8(rawValue(category_)), this);
    title->setFont(TavrixTypography::font(15, QFont::Bold));
    column->addWidget(title);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    column->addLayout(form);
    column->addStretch(1);
    return form;
}

QLineEdit* SettingsSection::boundField(const char* member, const QString& (Hub::*get)() const,
                                       void (Hub::*set)(QString), void (Hub::*changed)()) {
    auto* field = new QLineEdit(this);
    field->setObjectName(controlName(member));
    const auto show = [field, hub = hub_, get] {
        // Skipping equal text keeps the cursor in place: when an edit in the middle of a word
        // comes back as a change signal, setText would move the cursor to the end.
        if (hub && field->text() != ((*hub).*get)()) field->setText(((*hub).*get)());
    };
    connect(hub_.data(), changed, field, show);
    // textEdited is not raised by setText, so show() cannot write the hub's own value back into
    // it.
    connect(field, &QLineEdit::textEdited, field, [hub = hub_, set](const QString& value) {
        if (hub) ((*hub).*set)(value);
    });
    show();
    return field;
}

QCheckBox* SettingsSection::boundSwitch(const char* member, const QString& title, const bool& (Hub::*get)() const,
                                        void (Hub::*set)(bool), void (Hub::*changed)()) {
    auto* box = new QCheckBox(title, this);
    box->setObjectName(controlName(member));
    const auto show = [box, hub = hub_, get] {
        if (hub) box->setChecked(((*hub).*get)());
    };
    connect(hub_.data(), changed, box, show);
    // clicked, unlike toggled, is not raised by setChecked, so a refresh from the hub does not
    // call the setter.
    connect(box, &QCheckBox::clicked, box, [hub = hub_, set](bool value) {
        if (hub) ((*hub).*set)(value);
    });
    show();
    return box;
}

QComboBox* SettingsSection::boundModelList(const char* member, const QString& (Hub::*model)() const,
                                           void (Hub::*modelChanged)(), const QStringList& (Hub::*models)() const,
                                           void (Hub::*modelsChanged)()) {
    auto* list = new QComboBox(this);
    list->setObjectName(controlName(member));
    list->setEditable(true);
    list->setInsertPolicy(QComboBox::NoInsert);
    // What is typed is what is saved: no completion from the list replaces it unless the person
    // picks an entry.
    list->setCompleter(nullptr);
    // What the file held when the list last showed it (nothing before the first showing): a text
    // that differs from it is the person's edit, kept over a load or a failed save until it is
    // saved or put back.
    auto stored = std::make_shared<QString>();
    // Runs for a new model as well as a new list. Say stored is "a" and the box holds "ab": edited
    // is true, the list is refilled and "ab" is put back. Once the hub's model is "ab" too, stored
    // becomes "ab" and the next run counts the text as unedited. Typed text stays in the box; this
    // helper has no setter to pass it to the hub.
    const auto show = [list, hub = hub_, model, models, stored] {
        if (!hub) return;
        const QString typed = list->currentText();
        const bool edited = typed != *stored;
        *stored = ((*hub).*model)();
        // Clearing and refilling would raise text and index signals that listeners could take for
        // edits. clear() also empties the text, which is why typed is read before it.
        const QSignalBlocker quiet(list);
        list->clear();
        list->addItems(((*hub).*models)());
        list->setCurrentText(edited ? typed : *stored);
    };
    connect(hub_.data(), modelChanged, list, show);
    connect(hub_.data(), modelsChanged, list, show);
    show();
    return list;
}

QLabel* SettingsSection::boundLine(const char* member, std::function<QString(const Hub&)> show,
                                   void (Hub::*changed)()) {
    // A feedback line may name a file: a path wider than the line is cut in the middle.
    auto* line = new StudioPathLabel(QString(), this);
    line->setObjectName(controlName(member));
    line->setWordWrap(true);
    line->setFont(TavrixTypography::font(12));
    // Takes the whole field width and the height its wrapped text needs there.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    line->setSizePolicy(policy);
    const auto refresh = [line, hub = hub_, show = std::move(show)] {
        if (!hub) return;
        const QString value = show(*hub);
        line->setWholeText(value);
        const bool critical = value.startsWith(QStringLiteral("❌"));
        StudioViewKit::tintText(line,
                                critical ? TavrixDesign::Palette::criticalText : TavrixDesign::Palette::textSecondary);
    };
    connect(hub_.data(), changed, line, refresh);
    refresh();
    return line;
}

// The caller connects the click. A plain button gets the style flags true, true, false and a
// destructive one true, false, true.
QPushButton* SettingsSection::actionButton(const char* operation, const QString& title, bool destructive) {
    auto* button = new QPushButton(title, this);
    applyStudioAccessibility(button, {controlName(operation), title});
    tavrixButtonStyle(button, true, !destructive, destructive);
    return button;
}

// The buttons are children of the page, so saveButtons_ keeps plain pointers; deleting one early
// would leave refreshSaveButtons with a dangling pointer.
void SettingsSection::addSaveRow(QFormLayout* form, const char* operation, void (Hub::*save)()) {
    auto* button = actionButton(operation, QStringLiteral("저장"));
    connect(button, &QPushButton::clicked, this, [this, save] {
        if (hub_) ((*hub_).*save)();
    });
    saveButtons_.push_back(button);
    form->addRow(QString(), button);
    form->addRow(QString(),
                 boundLine(
                     "tavrixModelSettingsFeedback", [](const Hub& hub) { return hub.tavrixModelSettingsFeedback(); },
                     &Hub::tavrixModelSettingsFeedbackChanged));
}

} // namespace tavrix
