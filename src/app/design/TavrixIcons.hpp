#pragma once
// Symbols by the names the views use ("lock.shield"): each maps to a freedesktop icon-theme
// name, looked up in the user's icon theme and backed by the SVG bundled under that name, so
// every symbol drawn here has a picture even with no icon theme installed. A widget showing one
// carries the symbol name in its "tavrixSymbol" property. Symbols that views write as text
// (emoji and signs in labels) come from the installed fonts, a colour emoji font among them.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace tavrix::TavrixIcons {

inline constexpr const char* symbolProperty = "tavrixSymbol";

// Every symbol this table knows, in table order.
[[nodiscard]] QStringList symbolNames();
// The freedesktop name for a symbol, or an empty text for an unknown symbol.
[[nodiscard]] QString themeName(const QString& symbol);
[[nodiscard]] QIcon icon(const QString& symbol);
// The symbol drawn in one colour at `size` logical pixels.
[[nodiscard]] QPixmap tinted(const QString& symbol, const QColor& color, int size);

} // namespace tavrix::TavrixIcons
