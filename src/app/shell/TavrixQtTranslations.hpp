#pragma once
// Qt's own texts (standard dialog buttons, file dialogs, context menus of text fields) in
// Korean, as the rest of the application is. Reads one catalogue, "qt_ko.qm" from Qt's
// translations folder (Debian: qt6-translations-l10n), with the catalogues it names; called
// once on the GUI thread at start, before any window exists. A missing or unreadable
// catalogue leaves Qt's English texts and is reported on standard error.

#include <QString>

class QCoreApplication;
class QTranslator;

namespace tavrix::TavrixQtTranslations {

// Installs the catalogue into `application` (which owns it) and returns it, or nothing when
// it could not be loaded from `folder` (by default Qt's translations folder).
QTranslator* install(QCoreApplication& application, const QString& folder = {});

} // namespace tavrix::TavrixQtTranslations
