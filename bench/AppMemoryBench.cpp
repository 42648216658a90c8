// The program's memory as a person meets it: Tavrix started with a fresh HOME and data root (the
// shipped SDK runtime installed there first, as a person confirms it on the first start, so the
// program opens the Studio and not the first-start dialogue),
// its RSS and PSS (from /proc/<pid>/smaps_rollup) read after start, after a walk of its pages
// (the four workspace pages and every settings category, asked for as a second start does, which
// hands the request to the running program), and after every window but the main one was closed;
// beside a bare Qt Widgets window's (bench/AppMemoryBareWindow.cpp, a program of its own). Goals:
// the idle program at most 80 MB RSS, and at most twice the bare window's RSS on the same display
// (each idle line gives the ratio and the megabytes over the bare window).
// The bare window is what any Qt Widgets program showing this one's first window must hold: a
// window of the size the Studio's is first shown at (1280 by 800; its backing store, 4 bytes a
// pixel, is 4 MB, where a 640 by 480 one is 1.2 MB) with a line of Korean text in the regular and
// the bold weight (fontconfig then opens the Korean faces every Korean screen needs, some 3.5 MB
// resident). Measured against a 640 by 480 window showing "Qt", the ratio counted those too as the
// program's own (2.44-2.48x offscreen). The bare window is a program that links Qt Widgets and
// nothing else: shown by this program (with --bare), it mapped every library this one links
// (OpenSSL, GnuTLS, curl, libsecret, the runtime's code), some 11 MB resident that no bare Qt
// window holds, and so counted them as Qt's.
//
// With DISPLAY set it runs on that display (under Xvfb: `xvfb-run -s '-screen 0 1280x800x24'`),
// and the windows are closed as a window manager does (WM_DELETE_WINDOW, through /usr/bin/python3
// with python3-xlib);
// else offscreen, where nothing can be closed from outside. The scratch folder is removed at exit.
//
//   cmake --preset release && cmake --build --preset release --target Tavrix tavrix_bench_AppMemory
//   xvfb-run -a -s '-screen 0 1280x800x24' build/release/bench/tavrix_bench_AppMemory [path/to/Tavrix]
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "app/shell/TavrixPrimaryWindow.hpp"
#include "runtime/sdk/NativeSDKRuntimeInstaller.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <string>

namespace {

struct Memory {
    double rssMB = 0;
    double pssMB = 0;
};

// RSS and PSS of `pid` in MiB, from smaps_rollup.
Memory memoryOf(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    Memory memory;
    if (!file.open(QIODevice::ReadOnly)) return memory;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const auto take = [&line](const char* key, double& into) {
            if (!line.startsWith(key)) return;
            into = line.mid(static_cast<qsizetype>(qstrlen(key))).trimmed().split(' ').value(0).toDouble() / 1024;
        };
        take("Rss:", memory.rssMB);
        take("Pss:", memory.pssMB);
    }
    return memory;
}

// The mappings of `pid` that hold the most resident memory, summed by file (or [heap], [anon]).
void printLargest(qint64 pid, int count) {
    QFile file(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return;
    QMap<QString, double> byName;
    QString current;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 5 && words.at(0).contains('-') && !line.endsWith(" kB")) {
            current = words.size() >= 6 ? QString::fromUtf8(words.at(5)).section(QLatin1Char('/'), -1)
                                        : QStringLiteral("[anon]");
        } else if (line.startsWith("Rss:")) {
            byName[current] += words.value(1).toDouble() / 1024;
        }
    }
    QList<QPair<double, QString>> sorted;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        sorted.push_back({it.value(), it.key()});
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (int i = 0; i < count && i < sorted.size(); ++i)
        std::printf("    %7.1f MB  %s\n", sorted.at(i).first, qPrintable(sorted.at(i).second));
    const bool engine = std::any_of(byName.keyBegin(), byName.keyEnd(), [](const QString& name) {
        return name.startsWith(QLatin1String("libQt6WebEngineCore"));
    });
    const bool llvm = std::any_of(byName.keyBegin(), byName.keyEnd(),
                                  [](const QString& name) { return name.startsWith(QLatin1String("libLLVM")); });
    std::printf("    web engine mapped: %s, OpenGL driver (libLLVM) mapped: %s\n", engine ? "yes" : "no",
                llvm ? "yes" : "no");
    std::fflush(stdout);
}

constexpr double kIdleGoalMB = 80;
// The idle program at most this many times a bare window's RSS, on the same display.
constexpr double kBareRatioGoal = 2;
// The bare window's RSS, once read.
double bareRSS = 0;

// One figure; an idle one beside the goals (and whether each is met): at most 80 MB, and at most
// twice the bare window's RSS. The figure's line ends before the goals are judged, each on a line
// of its own that `./dev bench` gathers.
void print(const char* what, Memory memory, bool idle = false) {
    std::printf("%-34s RSS %7.1f MB   PSS %7.1f MB", what, memory.rssMB, memory.pssMB);
    const bool met = memory.rssMB <= kIdleGoalMB;
    const double ratio = bareRSS > 0 ? memory.rssMB / bareRSS : 0;
    const bool within = ratio <= kBareRatioGoal;
    if (idle) {
        std::printf("   goal RSS <= %.0f MB: %s", kIdleGoalMB, met ? "met" : "NOT met");
        if (bareRSS > 0)
            std::printf("   %.2fx the bare window (goal <= %.0fx: %s, %.1f MB over it)", ratio, kBareRatioGoal,
                        within ? "met" : "NOT met", memory.rssMB - bareRSS);
    }
    std::printf("\n");
    std::fflush(stdout);
    if (!idle) return;
    (void)tavrix::bench::judgeGoal(std::string(what) + " RSS <= 80 MB", met,
                                   tavrix::bench::figureOf(memory.rssMB, " MB"));
    if (bareRSS > 0)
        (void)tavrix::bench::judgeGoal(std::string(what) + " RSS <= 2x a bare Qt window", within,
                                       tavrix::bench::figureOf(ratio));
}

void settle(int milliseconds) { QThread::msleep(static_cast<unsigned long>(milliseconds)); }

// Asks every top-level window of `pid` but the first mapped one to close, as a window manager
// does; whether it could.
bool closeWindowsButMain(qint64 pid) {
    const QString script = QStringLiteral(R"(
import sys
from Xlib import display, X, protocol
d = display.Display()
pid = int(sys.argv[1])
wm_pid = d.intern_atom('_NET_WM_PID')
protocols = d.intern_atom('WM_PROTOCOLS')
delete = d.intern_atom('WM_DELETE_WINDOW')
mine = []
for w in d.screen().root.query_tree().children:
    p = w.get_full_property(wm_pid, X.AnyPropertyType)
    if p and p.value[0] == pid and w.get_attributes().map_state == X.IsViewable:
        mine.append(w)
for w in mine[1:]:
    w.send_event(protocol.event.ClientMessage(window=w, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0])))
d.flush()
print(len(mine) - 1)
)");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, QString::number(pid)});
    if (!python.waitForFinished(20000) || python.exitCode() != 0) return false;
    std::printf("closed %s window(s)\n", python.readAllStandardOutput().trimmed().constData());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // A program named first; any other argument (a benchmark filter given to every benchmark) is ignored.
    const bool named = argc > 1 && argv[1][0] != '-';
    const QString program = named ? QString::fromLocal8Bit(argv[1])
                                  : QCoreApplication::applicationDirPath() + QStringLiteral("/../src/app/Tavrix");
    if (!QFileInfo(program).isExecutable()) {
        std::fprintf(stderr, "no program at %s\n", qPrintable(program));
        return 1;
    }
    const tavrix::bench::ScratchFolder scratch("tavrix-app-memory-bench");
    const QString home = QString::fromStdString(scratch.path().string());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    environment.insert(QStringLiteral("TAVRIX_TEST_DATA_ROOT"), home + QStringLiteral("/tavrix"));
    const bool display = environment.contains(QStringLiteral("DISPLAY"));
    if (!display) environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QFile::Permissions folder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    for (const char* name : {"/config", "/data", "/cache", "/run", "/tavrix"}) {
        const QString path = home + QString::fromLatin1(name);
        (void)QDir().mkpath(path);
        (void)QFile::setPermissions(path, folder);
    }
    std::printf("%s, %s\n", qPrintable(program), display ? "on the display" : "offscreen");
    {
        // The packet beside this program's resources, into the data folder the program reads.
        tavrix::NativeSDKRuntimeInstaller installer(std::nullopt, scratch.path() / "data" / "Tavrix");
        const auto preview = installer.preview();
        const auto installed = preview.collectionSHA256 ? installer.install(*preview.collectionSHA256, true) : preview;
        std::printf("SDK runtime: %s\n", installed.active ? "installed (the Studio opens)" : installed.message.c_str());
        // Without it the program opens the first-start dialogue, and the figures would be its.
        if (!installed.active)
            tavrix::bench::stepFailed("the SDK runtime was not installed, so the Studio would not open");
    }

    QProcess reference;
    reference.setProcessEnvironment(environment);
    reference.start(QCoreApplication::applicationDirPath() + QStringLiteral("/tavrix_app_memory_bare_window"),
                    {QString::number(tavrix::TavrixPrimaryWindow::idealWidth),
                     QString::number(tavrix::TavrixPrimaryWindow::idealHeight)});
    if (!reference.waitForFinished(30000) || reference.exitStatus() != QProcess::NormalExit ||
        reference.exitCode() != 0) {
        tavrix::bench::stepFailed("the bare window did not give its figures");
        return tavrix::bench::finish();
    }
    const auto figures = reference.readAllStandardOutput().trimmed().split(' ');
    bareRSS = figures.value(0).toDouble();
    print("bare Qt Widgets window", {bareRSS, figures.value(1).toDouble()});

    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(program, {});
    if (!app.waitForStarted(10000)) return 1;
    settle(10000);
    if (app.state() != QProcess::Running) {
        tavrix::bench::stepFailed("Tavrix ended before its memory was read");
        return tavrix::bench::finish();
    }
    print("Tavrix after start (10 s)", memoryOf(app.processId()), true);
    printLargest(app.processId(), 8);

    const auto ask = [&](const QString& option, const QString& value) {
        QProcess second;
        second.setProcessEnvironment(environment);
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.start(program, {option, value});
        // A later start hands the request to the running program and ends with success.
        if (!second.waitForFinished(20000) || second.exitStatus() != QProcess::NormalExit || second.exitCode() != 0)
            tavrix::bench::stepFailed(("the walk's " + option + " " + value + " was not handed over").toStdString());
        settle(1500);
    };
    for (const char* page : {"orient", "dispatch", "pipeline", "knowledge"})
        ask(QStringLiteral("--open-page"), QString::fromLatin1(page));
    for (const char* category : {"aiServices", "physicalFiles", "bridgeInstaller", "agentDictionary", "visualDirector",
                                 "storageSovereignty", "governance", "systemPerformance", "appearance", "updates"})
        ask(QStringLiteral("--open-settings"), QString::fromLatin1(category));
    settle(5000);
    if (app.state() != QProcess::Running) {
        tavrix::bench::stepFailed("Tavrix ended during the walk");
        return tavrix::bench::finish();
    }
    print("Tavrix after the walk", memoryOf(app.processId()));
    printLargest(app.processId(), 8);

    if (display && closeWindowsButMain(app.processId())) {
        settle(8000);
        print("Tavrix after closing the windows", memoryOf(app.processId()), true);
        printLargest(app.processId(), 8);
    } else {
        std::printf("(the windows were not closed: no display or no python3-xlib)\n");
    }
    app.terminate();
    if (!app.waitForFinished(20000)) app.kill();
    return tavrix::bench::finish();
}
