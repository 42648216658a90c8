// The bare window bench/AppMemoryBench.cpp measures the program against: a Qt Widgets program and
// nothing else (it links Qt Widgets and its own C++ runtime only, so no library of Tavrix's is
// mapped in it), showing a window of the width and height it is given with a line of Korean text
// in the regular and the bold weight. After 3 s it prints its RSS and PSS in MiB, from
// /proc/self/smaps_rollup, on one line ("<rss> <pss>"), and ends.
//
//   build/release/bench/tavrix_app_memory_bare_window <width> <height>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>
#include <cstdio>

namespace {

// Kilobytes of `key` in smaps_rollup's text, in MiB.
double mebibytesOf(const QByteArray& rollup, const char* key) {
    for (const QByteArray& line : rollup.split('\n'))
        if (line.startsWith(key)) return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: %s <width> <height>\n", argv[0]);
        return 2;
    }
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("Qt 빈 창 <b>굵은 글씨</b>")));
    window.resize(arguments.at(1).toInt(), arguments.at(2).toInt());
    window.show();
    QTimer::singleShot(3000, &application, [] {
        QFile file(QStringLiteral("/proc/self/smaps_rollup"));
        const QByteArray rollup = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        std::printf("%f %f\n", mebibytesOf(rollup, "Rss:"), mebibytesOf(rollup, "Pss:"));
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    return QApplication::exec();
}
