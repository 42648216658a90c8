#pragma once
// What a benchmark that shows widgets sets before it makes its QApplication: the offscreen
// platform (unless one is named) and HOME and the XDG config and data folders inside a temporary
// folder, so the shared ones are never made.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

namespace tavrix::bench {

inline void useOffscreenHome(const QTemporaryDir& home) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
}

} // namespace tavrix::bench
