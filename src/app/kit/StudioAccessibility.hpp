#pragma once
// How every Studio control tells assistive technology and automation what it is: the
// identifier becomes the objectName, the label the accessible name (the identifier when there
// is no label), the hint the accessible description, the help the tool tip and the value the
// "accessibilityValue" property. Menu rows (QAction) carry name and description as the
// properties "accessibleName" and "accessibleDescription".

#include <QLabel>
#include <QString>
#include <optional>
#include <utility>

class QObject;

namespace tavrix {

struct StudioAccessibility {
    StudioAccessibility(QString identifier_, std::optional<QString> label_ = std::nullopt,
                        std::optional<QString> hint_ = std::nullopt, std::optional<QString> help_ = std::nullopt,
                        std::optional<QString> value_ = std::nullopt)
        : identifier(std::move(identifier_)), label(std::move(label_)), hint(std::move(hint_)), help(std::move(help_)),
          value(std::move(value_)) {}

    QString identifier;
    std::optional<QString> label;
    std::optional<QString> hint;
    std::optional<QString> help;
    std::optional<QString> value;
};

namespace StudioAccessibilityKeys {
inline constexpr const char* value = "accessibilityValue";
inline constexpr const char* name = "accessibleName";
inline constexpr const char* description = "accessibleDescription";
} // namespace StudioAccessibilityKeys

// Applies every field; an absent hint, help or value clears what was there before.
void applyStudioAccessibility(QObject* target, const StudioAccessibility& accessibility);

// A label that assistive technology reads as a heading: its accessible role is Heading (which
// AT-SPI reports as a heading), its name stays its own.
class StudioHeadingLabel : public QLabel {
    Q_OBJECT
  public:
    explicit StudioHeadingLabel(const QString& text, QWidget* parent = nullptr);
};

// The value a control reports ("선택됨" / "선택 안 됨" for selectable items).
[[nodiscard]] QString studioAccessibilityValue(const QObject* target);
[[nodiscard]] QString selectionValue(bool selected);

} // namespace tavrix
