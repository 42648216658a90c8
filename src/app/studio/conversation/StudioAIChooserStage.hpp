#pragma once
// The conversation page's AI chooser (the sub-page dispatchModelRouter): a card per route that can
// run a prompt, the selected one marked, one that cannot run now disabled with the reason beneath
// its title. Choosing a card makes it the route, clears the notice and returns to the stream; the
// cards follow the route, the routes' availability and the saved tasks' state.

#include <QPointer>
#include <QWidget>

class QGridLayout;

namespace tavrix {

class TavrixStudioStore;

class StudioAIChooserStage : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.studio.dispatch.model-router";
    static constexpr const char* closeIdentifier = "tavrix.studio.dispatch.model-router.close";
    static constexpr const char* cardPrefix = "tavrix.studio.dispatch.model-router.";
    static constexpr const char* localCardDetail = "전송할 때 연결과 모델을 확인합니다.";

    explicit StudioAIChooserStage(TavrixStudioStore& store, QWidget* parent = nullptr);

  private:
    void refresh();

    QPointer<TavrixStudioStore> store_;
    QWidget* cards_ = nullptr;
    QGridLayout* grid_ = nullptr;
};

} // namespace tavrix
