#pragma once
// The conversation page's session hub (the sub-page dispatchACP): the agent sessions of the saved
// tasks, filtered by client (the chips, the selected one lit), as a list model painted by its
// delegate, or a line saying there are none. It reads the store's sessions and filter; its close
// mark returns to the conversation stream.

#include "app/studio/conversation/StudioSessionHubModel.hpp"

#include <QPointer>
#include <QWidget>
#include <string>

class QListView;

namespace tavrix {

class TavrixStudioStore;

class StudioSessionHubStage : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.studio.dispatch.session-hub";
    static constexpr const char* closeIdentifier = "tavrix.studio.dispatch.session-hub.close";
    static constexpr const char* chipPrefix = "tavrix.studio.dispatch.session-hub.filter.";
    static constexpr const char* emptyText = "연결된 세션이 없습니다.";
    static constexpr const char* listIdentifier = "tavrix.studio.dispatch.session-hub.list";
    static constexpr const char* emptyIdentifier = "tavrix.studio.dispatch.session-hub.empty";
    static constexpr const char* rowPrefix = "tavrix.studio.dispatch.session-hub.row.";

    // A session's status is shown green only when it is exactly "ACTIVE", gray otherwise.
    [[nodiscard]] static bool isActiveSessionStatus(const std::string& status) {
        return StudioSessionHubModel::isActiveStatus(status);
    }

    explicit StudioSessionHubStage(TavrixStudioStore& store, QWidget* parent = nullptr);

    [[nodiscard]] QListView* list() const { return list_; }

  private:
    QPointer<TavrixStudioStore> store_;
    QListView* list_ = nullptr;
};

} // namespace tavrix
