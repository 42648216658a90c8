#pragma once
// A debug line in the log each time a widget is shown, "[Tavrix] shown: <what>", for a script that
// drives the window and clicks only once its target is there (scripts/screenshots). Written only
// at spdlog's debug level (SPDLOG_LEVEL=debug in the program's environment); nothing else changes.

#include <QWidget>

namespace tavrix::ShownLog {

// Logs `what` (a text of static storage) when `widget` is shown, for the widget's life.
void watch(QWidget& widget, const char* what);

} // namespace tavrix::ShownLog
