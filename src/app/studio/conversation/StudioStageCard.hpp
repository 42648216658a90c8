#pragma once
// What the conversation page's two side stages (the session hub and the AI chooser) share: the
// centred column they are laid out in and the header card at its top.

#include <QString>
#include <functional>

class QVBoxLayout;
class QWidget;

namespace tavrix::StudioStageCard {

// In `holder`, a column at most 820 wide, centred, padded 16; its layout.
[[nodiscard]] QVBoxLayout* centredColumn(QWidget* holder);
// The header card: a title, a subtitle and a close mark named `closeIdentifier` that runs `close`.
[[nodiscard]] QWidget* header(const QString& title, const QString& subtitle, const QString& closeIdentifier,
                              std::function<void()> close, QWidget* parent);

} // namespace tavrix::StudioStageCard
