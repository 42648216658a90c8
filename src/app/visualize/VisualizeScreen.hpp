#pragma once
// The visualization screen: the stored widgets listed on the leading side (newest first, as
// the model lists them, at most 50), the selected one rendered in a VisualizeWebView, and one
// line above them for the model's error or, when nothing is stored, the reason the page is
// empty. Everything the screen shows comes from its VisualizeModel, which reads the runtime on
// workers; the screen asks for the listing when it is first shown. GUI thread only.

#include "app/visualize/NativeVisualizationClientAdapter.hpp"

#include <QWidget>

class QLabel;
class QListWidget;

namespace tavrix {

class VisualizeModel;
class VisualizeWebView;

class VisualizeScreen : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.visualize.screen";

    explicit VisualizeScreen(NativeVisualizationClientAdapter adapter, QWidget* parent = nullptr);
    ~VisualizeScreen() override;

    [[nodiscard]] VisualizeModel& model() const { return *model_; }
    [[nodiscard]] VisualizeWebView& webView() const { return *webView_; }
    [[nodiscard]] QListWidget& list() const { return *list_; }
    [[nodiscard]] QString notice() const;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void showWidgets();
    void showNotice();

    VisualizeModel* model_;
    QListWidget* list_;
    VisualizeWebView* webView_;
    QLabel* notice_;
    bool listed_ = false;
};

} // namespace tavrix
