#pragma once
// The frame the four evidence panels of the fixture surfaces share, and their summary rows.
//
// Frame: an "evidence" publication section with the panel's title holding, 16 points apart, a
// trust-boundary note, the row of action buttons (12 apart), the notice line when the panel has
// one (system 12, medium) and the summary box: the rows 8 apart, padded 16 on every edge, over
// panelBackground with a 1-point borderSubtle outline of corner radius 8, named by the panel's
// summary identifier (objectName and accessible name).
// Row: the label in a column 90 wide, 12 points, then the value; monospaced 10 in textSecondary.
// Rows either align to the top with a value that wraps to its full height, or take the value's
// natural size, aligned to the top or centred.
// Colours are read again after every theme change.

#include "app/design/TavrixDesign.hpp"
#include "app/kit/StudioViewKit.hpp"

#include <QString>
#include <QWidget>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace tavrix {

class EvidenceRow : public QWidget {
    Q_OBJECT
  public:
    enum class Layout { topWrapping, topNatural, centredNatural };

    EvidenceRow(const QString& label, const QString& value, Layout layout, StudioViewKit::Tints& tints,
                QWidget* parent = nullptr);

    void setValue(const QString& value);
    [[nodiscard]] QString label() const;
    [[nodiscard]] QString value() const;

  private:
    QLabel* label_;
    QLabel* value_;
};

class EvidencePanelFrame : public QWidget {
    Q_OBJECT
  public:
    struct Texts {
        QString sectionTitle;
        QString noteTitle;
        QString noteDetail;
        QString summaryIdentifier;
        // Present for the panels that show a notice line.
        std::optional<QString> notice;
    };

    explicit EvidencePanelFrame(const Texts& texts, QWidget* parent = nullptr);

    // Appends a button to the row of action buttons, after those added before.
    void addButton(QWidget* button);
    EvidenceRow* addRow(const QString& label, const QString& value, EvidenceRow::Layout layout);

    [[nodiscard]] const std::vector<EvidenceRow*>& rows() const { return rows_; }
    [[nodiscard]] QString notice() const;
    void setNotice(const QString& notice);

  private:
    StudioViewKit::Tints tints_;
    QHBoxLayout* buttons_;
    QLabel* notice_ = nullptr;
    QVBoxLayout* summary_;
    std::vector<EvidenceRow*> rows_;
};

// Reading receipt fields the way every panel shows them.
namespace EvidenceReceipt {
// The member when it is a string; otherwise, and without a receipt, `fallback`.
[[nodiscard]] QString string(const std::optional<nlohmann::json>& receipt, const char* key, const char* fallback);
// True only for the JSON literal true (a string or number never counts).
[[nodiscard]] bool isTrue(const std::optional<nlohmann::json>& receipt, const char* key);
[[nodiscard]] QString flag(const std::optional<nlohmann::json>& receipt, const char* key);
} // namespace EvidenceReceipt

} // namespace tavrix
