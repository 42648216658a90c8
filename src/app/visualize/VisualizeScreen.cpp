/*
 * Lays out the notice, the widget list and the web view, and keeps them in step with the model.
 * Model signals rebuild the list, the notice or the shown document; a row picked by the user goes
 * back to the model as a selection. The list is rebuilt with its signals blocked, so that a redraw
 * is not taken for a user's choice. The first listing is requested when the screen is first shown,
 * not when it is built.
 */
#include "app/visualize/VisualizeScreen.hpp"

#include "app/visualize/VisualizeModel.hpp"
#include "app/visualize/VisualizeWebView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QSignalBlocker>
#include <QSplitter>
#include <QVBoxLayout>

namespace tavrix {

VisualizeScreen::VisualizeScreen(NativeVisualizationClientAdapter adapter, QWidget* parent) : QWidget(parent) {
    setObjectName(QLatin1String(identifier));
    model_ = new VisualizeModel(std::move(adapter), this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    notice_ = new QLabel;
    notice_->setObjectName(QStringLiteral("tavrix.visualize.notice"));
    notice_->setWordWrap(true);
    notice_->setContentsMargins(16, 12, 16, 12);
    notice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(notice_);
    auto* split = new QSplitter(Qt::Horizontal);
    list_ = new QListWidget;
    list_->setObjectName(QStringLiteral("tavrix.visualize.widgets"));
    list_->setMinimumWidth(200);
    webView_ = new VisualizeWebView;
    // Messages go straight to the model, which shares this screen as its owner, so the handler
    // does not need `this`.
    webView_->setOnBridgeMessage([model = model_](const QVariant& body) { model->handleBridgeMessage(body); });
    split->addWidget(list_);
    split->addWidget(webView_);
    split->setStretchFactor(1, 1);
    split->setSizes({240, 740});
    column->addWidget(split, 1);

    connect(model_, &VisualizeModel::widgetsChanged, this, &VisualizeScreen::showWidgets);
    connect(model_, &VisualizeModel::selectedIDChanged, this, &VisualizeScreen::showWidgets);
    connect(model_, &VisualizeModel::errorChanged, this, &VisualizeScreen::showNotice);
    connect(model_, &VisualizeModel::busyChanged, this, &VisualizeScreen::showNotice);
    // When the model has no document, the web view keeps the one it last showed.
    connect(model_, &VisualizeModel::renderDocumentChanged, this, [this] {
        if (const auto& document = model_->renderDocument()) webView_->setDocument(*document);
    });
    // The row is -1 when the list has no current item; the check keeps that from indexing the
    // widgets.
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row < model_->widgets().size())
            model_->select(QString::fromStdString(model_->widgets()[row].widget_id));
    });
    showNotice();
}

VisualizeScreen::~VisualizeScreen() = default;

void VisualizeScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (listed_) return;
    // Set before the refresh, so that `showNotice` can tell an empty listing from one that was
    // never requested.
    listed_ = true;
    model_->refresh();
}

void VisualizeScreen::showWidgets() {
    // clear() and setCurrentRow() change the current row; unblocked, each change could call
    // `select` on the model in the middle of the rebuild.
    const QSignalBlocker quiet(list_);
    list_->clear();
    int current = -1;
    for (const NativeVisualizationWidgetSummary& widget : model_->widgets()) {
        const QString id = QString::fromStdString(widget.widget_id);
        auto* item = new QListWidgetItem(QString::fromStdString(widget.title), list_);
        item->setToolTip(id);
        // The item's constructor has already appended it, so its row is the count less one: the
        // third widget gives 2. With no match, -1 leaves no row current.
        if (model_->selectedID() == id) current = list_->count() - 1;
    }
    list_->setCurrentRow(current);
    showNotice();
}

void VisualizeScreen::showNotice() {
    QString text;
    // An error wins over the other texts, and the loading text appears only while there is nothing
    // to list. With no text the label is hidden and takes no space.
    if (const auto& error = model_->error())
        text = *error;
    else if (model_->busy() && model_->widgets().isEmpty())
        text = QStringLiteral("저장된 시각화를 읽는 중입니다.");
    else if (listed_ && !model_->busy() && model_->widgets().isEmpty())
        text = QStringLiteral("저장된 시각화가 없습니다. 에이전트가 시각화를 저장하면 여기에 나타납니다.");
    notice_->setText(text);
    notice_->setVisible(!text.isEmpty());
}

QString VisualizeScreen::notice() const { return notice_->text(); }

} // namespace tavrix
