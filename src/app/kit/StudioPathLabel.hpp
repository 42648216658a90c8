#pragma once
// A plain-text label for a line that names a file or folder: a path is one word a label cannot
// break, so each word with a slash that is wider than the label is shown cut in the middle
// ("/home/…/settings.json"), re-cut at every width; the rest of the line wraps as the label is
// set. A label that does not wrap keeps its line whole in width: its paths share what the other
// words leave, each cut in the middle, and a line still too wide ends in "…". The whole line is
// the tool tip and the accessible name, so nothing is lost to a narrow window, and the label never
// asks for more width than its words without paths. Until it is given a width it shows the whole
// line. text() is what is shown; wholeText() is what was given.

#include <QLabel>

namespace tavrix {

class StudioPathLabel : public QLabel {
    Q_OBJECT
  public:
    explicit StudioPathLabel(const QString& whole = QString(), QWidget* parent = nullptr);

    void setWholeText(const QString& whole);
    [[nodiscard]] const QString& wholeText() const { return whole_; }
    // The whole line with each too-wide path word cut in the middle to `room` points in `font`;
    // `oneLine`: the whole line made to fit `room` as above.
    [[nodiscard]] static QString fitted(const QString& whole, const QFont& font, int room, bool oneLine = false);

    [[nodiscard]] QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void refit();

    QString whole_;
};

} // namespace tavrix
