#pragma once
// A stand-in for a screen that is not ready yet. GUI thread only.

#include <QFrame>
#include <QString>

namespace tavrix {

// Stands in for a screen that is not ready yet: its Korean title over the not-ready line.
class StudioViewPlaceholder : public QFrame {
    Q_OBJECT
  public:
    static constexpr const char* notReadyLine = "이 화면은 아직 준비 중입니다.";

    StudioViewPlaceholder(const QString& identifier, const QString& title, QWidget* parent = nullptr);

    [[nodiscard]] QString title() const { return title_; }

  private:
    QString title_;
};

} // namespace tavrix
