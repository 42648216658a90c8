#include "app/studio/conversation/StudioConversationStream.hpp"

#include "app/kit/StudioViewKit.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/conversation/StudioCheckinRibbon.hpp"
#include "app/studio/conversation/StudioConversationModel.hpp"

#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

namespace tavrix {

StudioConversationStream::StudioConversationStream(TavrixStudioStore& store, TavrixConnotationEngine& connotationEngine,
                                                   StudioConversationModel& model, Hooks hooks, QWidget* parent)
    : QWidget(parent), store_(&store) {
    setObjectName(StudioViewKit::text(identifier));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    tabBar_ = new StudioSessionTabBar(store, this);
    column->addWidget(tabBar_);
    anchorBar_ = new StudioContextAnchorBar(store.navigation(), store.conversations(), std::move(hooks.anchors), this);
    column->addWidget(anchorBar_);
    column->addWidget(new StudioCheckinRibbon(model, this));
    conversation_ = new StudioConversationArea(store, model, std::move(hooks.conversation), this);
    column->addWidget(conversation_, 1);
    composer_ = new StudioDispatchComposer(store, connotationEngine, std::move(hooks.composer), this);
    column->addWidget(composer_);
    // A stream replaced by another may outlive the page for a turn; its hook is the page's.
    if (hooks.rowsChanged) StudioViewKit::followLayout(*this, std::move(hooks.rowsChanged));
    model.refreshLiveCheckinSummary();
    // The stream's first filling opens the conversation at its newest turn, as any other
    // conversation opens.
    conversation_->sync(false);
    composer_->sync();
}

int StudioConversationStream::rowsHeight() const {
    const QLayout* rows = layout();
    int tall = rows->contentsMargins().top() + rows->contentsMargins().bottom();
    for (int index = 0; index < rows->count(); ++index) {
        const QLayoutItem* item = rows->itemAt(index);
        if (item->widget() == conversation_ || item->isEmpty()) continue;
        int row = item->minimumSize().height();
        if (item->hasHeightForWidth()) row = std::max(row, item->heightForWidth(width()));
        tall += row + rows->spacing();
    }
    return tall;
}

void StudioConversationStream::retire() {
    composer_->detach();
    // The store's and its pieces' signals no longer reach the rows going.
    if (store_)
        for (const QObject* row : std::initializer_list<const QObject*>{tabBar_, anchorBar_, conversation_})
            store_->dropListener(*row);
}

} // namespace tavrix
