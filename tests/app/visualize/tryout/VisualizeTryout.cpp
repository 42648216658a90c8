// Tries the visualize view as a person would see it: stores a widget "차트_1" with Korean text in
// the data root below $HOME, shows it in a window through the visualize model and view, writes a
// picture of the window to the first argument and the model's PNG export to the second, then quits.
// Run it with a throw-away HOME, e.g. under Xvfb with QT_QPA_PLATFORM=xcb.
#include "app/visualize/VisualizeModel.hpp"
#include "app/visualize/VisualizeWebView.hpp"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>

namespace {

// The literal needs its html delimiter: the style attribute contains a closing parenthesis
// directly followed by a quote, after --text-secondary, which would end a plain raw string there.
const char* chartCode = R"html(<h2 style="margin:0 0 12px">월별 방문자 차트</h2>
<p style="color:var(--text-secondary)">한글 설명: 지난 네 달 동안의 방문자 수입니다.</p>
<svg viewBox="0 0 400 180" width="400" height="180" xmlns="http://www.w3.org/2000/svg">
  <rect x="20" y="80" width="60" height="90" fill="#0b5c5a"/><text x="50" y="75" text-anchor="middle">일월</text>
  <rect x="110" y="50" width="60" height="120" fill="#0b5c5a"/><text x="140" y="45" text-anchor="middle">이월</text>
  <rect x="200" y="30" width="60" height="140" fill="#0b5c5a"/><text x="230" y="25" text-anchor="middle">삼월</text>
  <rect x="290" y="60" width="60" height="110" fill="#0b5c5a"/><text x="320" y="55" text-anchor="middle">사월</text>
</svg>
<p><a href="https://example.com/report">보고서 열기</a></p>)html";

} // namespace

int main(int argc, char** argv) {
    // Exit status 2 means wrong arguments; later exits give 0 for a fully written export and 1 for
    // everything else.
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <window.png> <export.png>\n", argv[0]);
        return 2;
    }
    // Qt wants this attribute set before the application object exists, so it must stay above the
    // next line.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    const QString viewFile = QString::fromLocal8Bit(argv[1]);
    const QString exportFile = QString::fromLocal8Bit(argv[2]);

    const std::filesystem::path root = QDir::home().filePath(QStringLiteral("visualize-tryout")).toStdString();
    std::filesystem::create_directories(root);
    // Replaces the folder's mode with owner-only access, also when the folder is left from an
    // earlier run; create_directories alone would leave the mode to the umask.
    std::filesystem::permissions(root, std::filesystem::perms::owner_all);
    // The store request below and the model's adapter share this one runtime, so the widget is
    // stored before the model refreshes.
    auto runtime = std::make_shared<const tavrix::NativeVisualizationRuntime>(root);
    const tavrix::NativeVisualizationRequest store("visualization.widget.store", "explicit_user_decision",
                                                   "visualize-tryout-1", "visualize-tryout-1", std::nullopt,
                                                   "publication", std::nullopt, std::nullopt, "차트_1", chartCode,
                                                   std::vector<std::string>{}, std::nullopt, true);
    (void)runtime->request(store);

    tavrix::VisualizeModel model(tavrix::NativeVisualizationClientAdapter{runtime});
    model.setRenderMode(QStringLiteral("light"));
    QWidget window;
    window.setWindowTitle(QStringLiteral("시각화"));
    auto* layout = new QVBoxLayout(&window);
    auto* title = new QLabel(&window);
    auto* view = new tavrix::VisualizeWebView(&window);
    layout->addWidget(title);
    layout->addWidget(view, 1);
    window.resize(1000, 700);
    window.show();
    view->setOnBridgeMessage([&model](const QVariant& body) { model.handleBridgeMessage(body); });

    // Stays 1 until the export is written, so the error and timeout paths need not set it.
    int status = 1;
    // The signal also covers a document that went away; there is then nothing to show, and the
    // dereferences below would be invalid.
    QObject::connect(&model, &tavrix::VisualizeModel::renderDocumentChanged, &window, [&] {
        if (!model.renderDocument()) return;
        title->setText(QString::fromStdString(model.selectedWidget()->title));
        view->setDocument(*model.renderDocument());
    });
    QObject::connect(view->page(), &QWebEnginePage::loadFinished, &window, [&](bool ok) {
        if (!ok) return;
        // A finished load does not mean a painted page, so the picture waits 1.5 seconds. The
        // window is grabbed before the export starts, because the exported signal ends the
        // program.
        QTimer::singleShot(1500, &window, [&] {
            window.grab().save(viewFile);
            model.exportRenderDocument();
        });
    });
    QObject::connect(&model, &tavrix::VisualizeModel::exported, &window, [&](const QByteArray& png) {
        QFile file(exportFile);
        // A short write counts as failure too: the status is 0 only if the file opened and took
        // every byte.
        status = file.open(QIODevice::WriteOnly) && file.write(png) == png.size() ? 0 : 1;
        application.quit();
    });
    QObject::connect(&model, &tavrix::VisualizeModel::errorChanged, &window, [&] {
        if (!model.error()) return;
        std::fprintf(stderr, "%s\n", qPrintable(*model.error()));
        application.quit();
    });
    // Upper bound of 60 seconds: if neither an export nor an error arrives, the loop still ends,
    // with status 1.
    QTimer::singleShot(60000, &application, &QApplication::quit);
    // Starts the chain of document, load, picture and export, so it comes after all connections
    // are made.
    model.refresh();
    application.exec();
    return status;
}
