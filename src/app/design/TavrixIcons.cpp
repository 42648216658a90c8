#include "app/design/TavrixIcons.hpp"

#include <QPainter>
#include <QPixmapCache>
#include <array>
#include <utility>

namespace tavrix::TavrixIcons {

namespace {
// Sized by its list, so adding a symbol touches one line.
constexpr auto symbols = std::to_array<std::pair<const char*, const char*>>({
    {"arrow.right", "go-next"},
    {"eye", "view-visible"},
    {"person.crop.circle.badge.checkmark", "user-available"},
    {"doc.text.magnifyingglass", "document-preview"},
    {"arrow.triangle.2.circlepath", "view-refresh"},
    {"lock.shield", "security-high"},
    {"wrench.and.screwdriver", "applications-utilities"},
    {"wrench.and.screwdriver.fill", "applications-utilities"},
    {"doc.on.doc", "edit-copy"},
    {"arrow.clockwise", "view-refresh"},
    {"checkmark.circle.fill", "emblem-default"},
    {"exclamationmark.circle.fill", "dialog-warning"},
    {"exclamationmark.triangle.fill", "dialog-warning"},
    {"checkmark.shield.fill", "security-high"},
    {"xmark.shield.fill", "security-low"},
    {"sparkles.rectangle.stack", "view-grid"},
    {"character.bubble", "internet-chat"},
    {"arrow.triangle.branch", "vcs-branch"},
    {"books.vertical", "accessories-dictionary"},
    {"gauge.medium", "utilities-system-monitor"},
    {"checkmark", "object-select"},
    {"link", "insert-link"},
    {"gearshape", "preferences-system"},
    {"person.2.badge.gearshape", "system-users"},
    {"plus", "list-add"},
    {"paperplane.fill", "mail-send"},
    // The settings window's categories.
    {"cpu", "computer"},
    {"doc.text.fill", "text-x-generic"},
    {"doc.text", "text-x-generic"},
    {"bolt.shield.fill", "network-wired"},
    {"character.book.closed.fill", "accessories-dictionary"},
    {"paintpalette.fill", "applications-graphics"},
    {"externaldrive.fill", "drive-harddisk"},
    {"checkmark.seal.fill", "security-high"},
    {"display.2", "video-display"},
    {"circle.lefthalf.filled", "preferences-desktop-theme"},
    // The inspector's deliberation request and the spatial canvas.
    {"bubble.left.and.bubble.right.fill", "internet-group-chat"},
    {"minus.magnifyingglass", "zoom-out"},
    {"plus.magnifyingglass", "zoom-in"},
    {"target", "find-location"},
    {"bolt.horizontal.circle.fill", "system-run"},
    {"brain.head.profile", "applications-science"},
    {"arrow.down", "go-down"},
    {"network", "network-workgroup"},
    {"point.3.connected.trianglepath.dotted", "network-workgroup"},
    // Navigation: the rail, the sub-page menus, the command palette and the page patterns.
    {"chevron.down", "pan-down"},
    {"chevron.right", "pan-end"},
    {"magnifyingglass", "edit-find"},
    {"xmark.circle.fill", "window-close"},
    {"safari", "compass"},
    {"flowchart.fill", "flowchart"},
    {"books.vertical.fill", "accessories-dictionary"},
    {"gearshape.fill", "preferences-system"},
    {"plus.circle.fill", "list-add"},
    {"arrow.right.circle.fill", "go-next"},
    // The skill vault and its categories.
    {"square.stack.3d.up.fill", "view-grid"},
    {"square.stack.3d.up", "view-grid"},
    {"square.grid.2x2", "view-grid"},
    {"pencil.line", "text-x-generic"},
    {"paintpalette", "applications-graphics"},
    {"chevron.left.forwardslash.chevron.right", "applications-utilities"},
    {"cylinder.split.1x2", "drive-harddisk"},
    {"shield.checkered", "security-high"},
    {"doc.badge.plus", "list-add"},
    // The dictionary page's review.
    {"clock.arrow.circlepath", "document-open-recent"},
    {"xmark", "window-close"},
    {"cpu.fill", "computer"},
    {"trash.circle.fill", "edit-delete"},
    {"info.circle.fill", "dialog-warning"},
    {"server.rack", "drive-harddisk"},
    {"gearshape.2.fill", "preferences-system"},
    {"terminal.fill", "utilities-system-monitor"},
    {"terminal", "utilities-system-monitor"},
    {"stop.fill", "window-close"},
    {"pencil", "document-edit"},
    {"trash", "edit-delete"},
    // The knowledge archive's papers and self-healing ledger.
    {"square.3.layers.3d", "view-grid"},
    {"quote.bubble.fill", "internet-chat"},
    {"cross.case.fill", "applications-utilities"},
    {"cross.case", "applications-utilities"},
    {"lightbulb.fill", "dialog-warning"},
    {"internaldrive", "drive-harddisk"},
});
} // namespace

QStringList symbolNames() {
    QStringList names;
    for (const auto& [key, name] : symbols)
        names << QString::fromLatin1(key);
    return names;
}

QString themeName(const QString& symbol) {
    for (const auto& [key, name] : symbols) {
        if (symbol == QLatin1String(key)) return QString::fromLatin1(name);
    }
    return {};
}

QIcon icon(const QString& symbol) {
    const QString name = themeName(symbol);
    if (name.isEmpty()) return {};
    return QIcon::fromTheme(name, QIcon(QStringLiteral(":/icons/") + name + QStringLiteral(".svg")));
}

QPixmap tinted(const QString& symbol, const QColor& color, int size) {
    // Drawn once per symbol, colour and size, then shared from the pixmap cache: a view that makes
    // the same row again (a conversation's bubbles on every switch) takes the picture made before.
    // A caller that paints on its copy detaches it; the cached picture stays as drawn.
    const QString key = QStringLiteral("tavrix.tinted:%1:%2:%3").arg(symbol).arg(color.rgba(), 8, 16).arg(size);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    pixmap = icon(symbol).pixmap(size, size);
    if (pixmap.isNull()) return pixmap;
    {
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), color);
    }
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

} // namespace tavrix::TavrixIcons
