#pragma once
// A band at the top of a page that shows another place's content: it names the place the person
// chose and says in a sentence what that place holds now (a count read from the app's data, or
// why it is still empty), so a place never silently shows a neighbour's page. Hidden while no
// place is set; its object name is the place's identifier, so each place reads as its own.

#include <QString>
#include <QWidget>

class QLabel;

namespace tavrix {

class StudioPlaceNote : public QWidget {
    Q_OBJECT
  public:
    explicit StudioPlaceNote(QWidget* parent = nullptr);

    // Shows the band as `identifier` with `title` over `detail`.
    void showPlace(const QString& identifier, const QString& title, const QString& detail);
    // Hides the band; the page below is the place itself.
    void clearPlace();

    [[nodiscard]] QString title() const;
    [[nodiscard]] QString detail() const;

  private:
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
};

} // namespace tavrix
