#pragma once
// The shared header of a section inside a page: a bold title over a subtitle line (always
// there, also when empty), and on the right a control the page builds (a button, a menu).
// No background or divider of its own; system colours; no state.

#include <QString>
#include <QWidget>

class QLabel;

namespace tavrix {

class StudioSectionHeader : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.section-header";

    // Takes `actionContent` (may be none) as a child.
    StudioSectionHeader(const QString& title, const QString& subtitle, QWidget* actionContent,
                        QWidget* parent = nullptr);

    [[nodiscard]] QLabel* titleLabel() const { return title_; }
    [[nodiscard]] QLabel* subtitleLabel() const { return subtitle_; }
    [[nodiscard]] QWidget* actionContent() const { return actionContent_; }

  private:
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QWidget* actionContent_ = nullptr;
};

} // namespace tavrix
