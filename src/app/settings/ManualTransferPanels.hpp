#pragma once
// The modal questions of a manual copy or import: folder and file panels and the alerts with
// their buttons. One replaceable layer, so every flow runs the same way with or without a
// display. The Qt form uses file dialogs that leave symbolic links unresolved and carry the
// message as their title, and alert dialogs whose review list is a read-only text box of
// 620 × 180 that scrolls vertically. GUI thread only; every call returns when the person answers.

#include <QString>
#include <QStringList>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace tavrix {

struct ManualTransferAlert {
    QString message;
    QString informativeText;
    QStringList buttons; // first button first
    std::optional<QString> reviewList;
};

class ManualTransferPanels {
  public:
    virtual ~ManualTransferPanels() = default;
    // One folder; none when cancelled.
    virtual std::optional<std::filesystem::path> chooseFolder(const QString& message) = 0;
    // Existing files, several allowed, starting in `start`; none when cancelled.
    virtual std::optional<std::vector<std::filesystem::path>> chooseFiles(const QString& message,
                                                                          const std::filesystem::path& start) = 0;
    // The position of the pressed button, or -1 when the alert was closed without one.
    virtual int runAlert(const ManualTransferAlert& alert) = 0;
};

// Review list box size.
inline constexpr int manualTransferReviewListWidth = 620;
inline constexpr int manualTransferReviewListHeight = 180;

// The Qt form, over the application's active window.
[[nodiscard]] std::shared_ptr<ManualTransferPanels> makeQtManualTransferPanels();

// The alert dialog the Qt form runs (not yet shown); button i finishes it with result i. Also
// used by tests to look at the layout.
[[nodiscard]] QWidget* makeManualTransferAlertDialog(const ManualTransferAlert& alert, QWidget* parent);

} // namespace tavrix
