#pragma once
// The strip that tells which skill is attached to the next prompt and lets the person detach
// it. It draws nothing while no skill is attached or while an execution approval is pending
// (the approval panel shows the attached skill then): the strip widget
// "tavrix.skill-selection.strip" exists only while it is shown.
//
// "스킬 첨부 해제" ("tavrix.skill-selection.detach") is disabled while a task executes or an
// approval is pending. Pressed, it acts only if the model still holds the selection the strip
// was drawn with and neither of those holds; then it asks the model to clear the selection.
// Detaching touches no skill folder or file.

#include "runtime/skill/NativeSkillCatalog.hpp"

#include <QPointer>
#include <QWidget>
#include <optional>

namespace tavrix {

class AccessibleActionButton;
class StudioConversationModel;
class StudioSkillSourceDetails;

class StudioSkillSelectionStrip : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* stripIdentifier = "tavrix.skill-selection.strip";
    static constexpr const char* detachIdentifier = "tavrix.skill-selection.detach";
    static constexpr const char* detachTitle = "스킬 첨부 해제";

    explicit StudioSkillSelectionStrip(StudioConversationModel& model, QWidget* parent = nullptr);

    // Follows the model: builds, updates or removes the strip.
    void refresh();
    [[nodiscard]] bool isPresent() const { return strip_ != nullptr; }

  Q_SIGNALS:
    void presenceChanged(bool present);

  protected:
    bool event(QEvent* change) override;

  private:
    void detach();

    StudioConversationModel& model_;
    std::optional<NativeSkillCatalog::Selection> shown_;
    QPointer<QWidget> strip_;
    QPointer<StudioSkillSourceDetails> details_;
    QPointer<AccessibleActionButton> detach_;
};

} // namespace tavrix
