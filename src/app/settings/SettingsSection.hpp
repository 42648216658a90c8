#pragma once
// One page of the settings sheet, over the settings hub. The sheet (StudioSettingsHubView) names it
// "settings.page." + its category's case name and asks before a page that shows an unsaved value
// is left; the page says what it shows as changed, saves it or puts the stored values back. Its
// controls are named "settings." + the case name + "." + the hub property or operation they stand
// for, and the helpers below make the ones several pages share: each follows its hub property
// both ways. A page whose values are kept as they change has nothing unsaved. GUI thread only.

#include "app/settings/TavrixSettingsHubManager.hpp"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string_view>
#include <vector>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tavrix {

class SettingsSection : public QWidget {
    Q_OBJECT
  public:
    using Hub = TavrixSettingsHubManager;
    using Category = Hub::SettingsCategory;

    SettingsSection(Hub& hub, Category category, QWidget* parent);
    ~SettingsSection() override;

    [[nodiscard]] Category category() const { return category_; }
    // The page shows a value that differs from what is stored.
    [[nodiscard]] virtual bool hasUnsavedChanges() const;
    // Starts the saves of what the page shows as changed.
    virtual void saveChanges();
    // Shows what is stored again.
    virtual void discardChanges();
    // Each "저장" of the page is enabled while the page shows something unsaved.
    virtual void refreshSaveButtons();

    // `value` (UTF-8) as a QString.
    [[nodiscard]] static QString utf8(std::string_view value);

  protected:
    // "settings." + the case name + "." + `member`.
    [[nodiscard]] QString controlName(const char* member) const;
    // The page's long title over a form, in a column that ends in a stretch.
    [[nodiscard]] QFormLayout* titledForm();
    // A text field that shows the property and writes every edit into it.
    [[nodiscard]] QLineEdit* boundField(const char* member, const QString& (Hub::*get)() const,
                                        void (Hub::*set)(QString), void (Hub::*changed)());
    [[nodiscard]] QCheckBox* boundSwitch(const char* member, const QString& title, const bool& (Hub::*get)() const,
                                         void (Hub::*set)(bool), void (Hub::*changed)());
    // An editable list over the hub's model list whose text follows the model property; an edit
    // not saved stays over a load or a failed save.
    [[nodiscard]] QComboBox* boundModelList(const char* member, const QString& (Hub::*model)() const,
                                            void (Hub::*modelChanged)(), const QStringList& (Hub::*models)() const,
                                            void (Hub::*modelsChanged)());
    // A wrapped secondary line showing `show(hub)`, in the failure colour when it begins with "❌".
    [[nodiscard]] QLabel* boundLine(const char* member, std::function<QString(const Hub&)> show,
                                    void (Hub::*changed)());
    [[nodiscard]] QPushButton* actionButton(const char* operation, const QString& title, bool destructive = false);
    // The page's "저장" (which calls `save`), kept in step by refreshSaveButtons, and the line that
    // says how the save of the model settings went.
    void addSaveRow(QFormLayout* form, const char* operation, void (Hub::*save)());

    QPointer<Hub> hub_;

  private:
    Category category_;
    std::vector<QPushButton*> saveButtons_;
};

} // namespace tavrix
