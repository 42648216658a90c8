/*
 * Runs each question as a nested modal dialog over the active window and turns its outcome into a
 * plain value: a path, a list of paths or a button position. The panel object builds a fresh
 * dialog per call and destroys it before returning, so no state passes from one question to the
 * next. Alerts depend on a private dialog class that keeps closing without an answer apart from
 * pressing the first button.
 */
#include "app/settings/ManualTransferPanels.hpp"

#include "app/design/TavrixButtonStyle.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrix {
namespace {

QFileDialog* makePanel(const QString& message, QFileDialog::FileMode mode) {
    auto* panel = new QFileDialog(QApplication::activeWindow(), message);
    panel->setFileMode(mode);
    panel->setOption(QFileDialog::DontResolveSymlinks, true);
    // ShowDirsOnly has an effect only in Directory mode, so it is set only there.
    if (mode == QFileDialog::Directory) panel->setOption(QFileDialog::ShowDirsOnly, true);
    // The callers hold the panel in a unique_ptr and read its selection after exec() returns. A
    // panel that deleted itself on closing would break that read and then be deleted twice.
    panel->setAttribute(Qt::WA_DeleteOnClose, false);
    return panel;
}

class QtManualTransferPanels final : public ManualTransferPanels {
  public:
    std::optional<std::filesystem::path> chooseFolder(const QString& message) override {
        const std::unique_ptr<QFileDialog> panel(makePanel(message, QFileDialog::Directory));
        // An accepted panel with nothing selected counts as cancelled, which also keeps
        // constFirst() from being called on an empty list.
        if (panel->exec() != QDialog::Accepted || panel->selectedFiles().isEmpty()) return std::nullopt;
        return std::filesystem::path(panel->selectedFiles().constFirst().toStdString());
    }

    std::optional<std::vector<std::filesystem::path>> chooseFiles(const QString& message,
                                                                  const std::filesystem::path& start) override {
        const std::unique_ptr<QFileDialog> panel(makePanel(message, QFileDialog::ExistingFiles));
        panel->setDirectory(QString::fromStdString(start.string()));
        if (panel->exec() != QDialog::Accepted) return std::nullopt;
        std::vector<std::filesystem::path> files;
        for (const QString& file : panel->selectedFiles())
            files.emplace_back(file.toStdString());
        return files;
    }

    int runAlert(const ManualTransferAlert& alert) override {
        const std::unique_ptr<QWidget> dialog(makeManualTransferAlertDialog(alert, QApplication::activeWindow()));
        // The cast holds because makeManualTransferAlertDialog always creates a QDialog subclass;
        // its QWidget return type merely hides that. Keep the two in step.
        const int result = static_cast<QDialog*>(dialog.get())->exec();
        // Only a result that is a real button position gets through. With two buttons, 0 and 1 are
        // returned as they are, and anything else becomes -1.
        return result >= 0 && result < alert.buttons.size() ? result : -1;
    }
};

// Escape or the window's close button answers -1, never the first button.
class ManualTransferAlertDialog final : public QDialog {
  public:
    using QDialog::QDialog;
    // QDialog's own reject() finishes with Rejected, which is 0 and would read as a press of
    // button 0. Both Escape and closing the window arrive here.
    void reject() override { done(-1); }
};

} // namespace

std::shared_ptr<ManualTransferPanels> makeQtManualTransferPanels() {
    return std::make_shared<QtManualTransferPanels>();
}

QWidget* makeManualTransferAlertDialog(const ManualTransferAlert& alert, QWidget* parent) {
    auto* dialog = new ManualTransferAlertDialog(parent);
    dialog->setObjectName(QStringLiteral("manualTransfer.alert"));
    dialog->setWindowTitle(alert.message);
    dialog->setModal(true);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);
    auto* message = new QLabel(alert.message, dialog);
    message->setObjectName(QStringLiteral("manualTransfer.alert.message"));
    message->setFont(TavrixTypography::font(14, QFont::Bold));
    message->setWordWrap(true);
    column->addWidget(message);
    auto* informative = new QLabel(alert.informativeText, dialog);
    informative->setObjectName(QStringLiteral("manualTransfer.alert.informative"));
    informative->setWordWrap(true);
    informative->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Caps the text at the review list's width, so a long explanation wraps instead of stretching
    // the alert beyond the list.
    informative->setMaximumWidth(manualTransferReviewListWidth);
    column->addWidget(informative);
    if (alert.reviewList) {
        auto* list = new QPlainTextEdit(*alert.reviewList, dialog);
        list->setObjectName(QStringLiteral("manualTransfer.alert.reviewList"));
        list->setReadOnly(true);
        // Without wrapping, each line of the list stays on one row, and long lines are reached by
        // scrolling sideways.
        list->setLineWrapMode(QPlainTextEdit::NoWrap);
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        list->setFixedSize(manualTransferReviewListWidth, manualTransferReviewListHeight);
        list->setFont(TavrixTypography::font(11, QFont::Normal, TavrixTypography::Design::monospaced));
        column->addWidget(list);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // The first button sits at the trailing end with the prominent look. With a choice to make it
    // allows or approves something, so Return presses it only when it is the alert's one button.
    for (qsizetype index = alert.buttons.size() - 1; index >= 0; --index) {
        // The loop runs backwards because widgets are added from the leading side: three buttons
        // are added as 2, 1, 0. The signed index also lets an empty list start at -1 and add
        // nothing.
        auto* button = tavrixActionButton(new QPushButton(alert.buttons.at(index), dialog));
        button->setObjectName(QStringLiteral("manualTransfer.alert.button.%1").arg(index));
        tavrixButtonStyle(button, true, index == 0, false);
        button->setDefault(alert.buttons.size() == 1);
        // The index is captured by value, so each button keeps its own position in the caller's
        // list, whatever its place on screen.
        QObject::connect(button, &QPushButton::clicked, dialog,
                         [dialog, index] { dialog->done(static_cast<int>(index)); });
        buttons->addWidget(button);
    }
    column->addLayout(buttons);
    return dialog;
}

} // namespace tavrix
