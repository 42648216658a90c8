/*
 * Loads Qt's Korean catalogue into a new translator and installs it, handing back either the
 * working translator or null, with one warning logged.
 */
#include "app/shell/TavrixQtTranslations.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <spdlog/spdlog.h>

namespace tavrix::TavrixQtTranslations {

QTranslator* install(QCoreApplication& application, const QString& folder) {
    const QString from = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    auto* translator = new QTranslator(&application);
    // The application speaks Korean whatever the system locale says.
    if (!translator->load(QLocale(QLocale::Korean, QLocale::SouthKorea), QStringLiteral("qt"), QStringLiteral("_"),
                          from) ||
        !QCoreApplication::installTranslator(translator)) {
        spdlog::warn("Qt's Korean translations were not found in {}; Qt's own texts stay English", from.toStdString());
        // Deleting it also takes it off the application's list of children, so a failed attempt
        // leaves no translator behind.
        delete translator;
        return nullptr;
    }
    return translator;
}

} // namespace tavrix::TavrixQtTranslations
