#pragma once
// Who a block of content speaks for, said the same way in every panel:
// TavrixPublicationSection frames titled content under a role, TavrixRoleBoundaryNote is a
// compact note with the role, a title and a detail. Colours come from TavrixDesign at paint
// time; assistive technology reads the role with the title.

#include <QString>
#include <QWidget>
#include <array>
#include <optional>
#include <string_view>

class QLabel;

namespace tavrix {

enum class TavrixContentRole {
    operationalLead,
    automaticObservation,
    userDecision,
    evidenceRecord,
    lifecycleTransition,
    trustBoundary,
    recoveryBoundary,
};

namespace TavrixContentRoles {
inline constexpr std::array<TavrixContentRole, 7> allCases = {
    TavrixContentRole::operationalLead, TavrixContentRole::automaticObservation, TavrixContentRole::userDecision,
    TavrixContentRole::evidenceRecord,  TavrixContentRole::lifecycleTransition,  TavrixContentRole::trustBoundary,
    TavrixContentRole::recoveryBoundary};
[[nodiscard]] std::string_view rawValue(TavrixContentRole role);
[[nodiscard]] std::optional<TavrixContentRole> fromRawValue(std::string_view raw);
[[nodiscard]] QString label(TavrixContentRole role);
[[nodiscard]] QString symbol(TavrixContentRole role);
[[nodiscard]] QColor color(TavrixContentRole role);
} // namespace TavrixContentRoles

class TavrixPublicationSection : public QWidget {
    Q_OBJECT
  public:
    // Takes ownership of `content` (may be null for an empty section).
    TavrixPublicationSection(TavrixContentRole role, const QString& title, QWidget* content, QWidget* parent = nullptr);
    [[nodiscard]] TavrixContentRole role() const { return role_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    TavrixContentRole role_;
    QLabel* roleLabel_;
    QLabel* roleSymbol_;
    QLabel* title_;
    QWidget* rule_;
};

class TavrixRoleBoundaryNote : public QWidget {
    Q_OBJECT
  public:
    TavrixRoleBoundaryNote(TavrixContentRole role, const QString& title, const QString& detail,
                           QWidget* parent = nullptr);
    [[nodiscard]] TavrixContentRole role() const { return role_; }

  private:
    TavrixContentRole role_;
    QLabel* symbol_;
    QLabel* roleLabel_;
    QLabel* title_;
    QLabel* detail_;
};

} // namespace tavrix
