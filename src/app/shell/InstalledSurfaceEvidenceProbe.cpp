/*
 * Turns the first showing of a fixture widget into a picture and a receipt on disk. The show event
 * arms one delayed step, which checks the environment, then the folder, then the window, and
 * returns at the first condition that fails. Both files go through publishNewFixtureFile on one
 * folder descriptor, the picture first, so a receipt is written only after its picture was
 * published.
 */
#include "app/shell/InstalledSurfaceEvidenceProbe.hpp"

#include "app/base/GuiWorker.hpp"
#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPixmap>
#include <QTimer>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#ifndef TAVRIX_CHECKOUT_ROOT
#error "TAVRIX_CHECKOUT_ROOT must name the source checkout"
#endif

namespace tavrix {

bool publishNewFixtureFile(int folderFd, const std::string& name, ByteView bytes) {
    try {
        struct stat existing {};
        // Links are not followed, so even a dangling link counts as an existing name. Only ENOENT
        // lets the write go on; any other error means the state of the name is unknown and counts
        // as a refusal.
        if (::fstatat(folderFd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return false;
        AtomicFileWriter writer(folderFd, TemporaryPrefix{".tavrix-"}, name);
        writer.write(bytes);
        writer.sync();
        writer.publishNew();
        // By now the file stands under its final name, so a failed flush is logged and the call
        // still succeeds. Returning false here would make writeEvidence skip the receipt for a
        // picture that exists.
        try {
            writer.flushFolder();
        } catch (const Error<AtomicFileWriterError>&) {
            // Published; only the folder flush failed.
            GuiWorker::logFailure("evidence fixture folder flush", std::current_exception());
        }
        return true;
    } catch (const std::exception&) {
        GuiWorker::logFailure("evidence fixture file", std::current_exception());
        return false;
    }
}

namespace {

// The path with "." and ".." resolved and no trailing "/".
std::string standardised(const std::string& path) {
    // Works on the text alone and resolves no links: "/a/b/../runs/x/" becomes "/a/runs/x/", then
    // "/a/runs/x". The size test in the loop keeps the root "/" from becoming empty.
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

} // namespace

std::filesystem::path InstalledSurfaceEvidenceProbe::buildCheckoutRoot() { return TAVRIX_CHECKOUT_ROOT; }

InstalledSurfaceEvidenceProbe::InstalledSurfaceEvidenceProbe(std::string surface, Options options, QWidget* parent)
    : QWidget(parent), surface_(std::move(surface)), options_(std::move(options)) {
    setObjectName(QStringLiteral("tavrix.installed-surface-probe"));
    // With no area, no mouse events and no focus, the probe adds nothing to the picture and takes
    // no input from the surface that carries it.
    setFixedSize(0, 0);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QString());
}

void InstalledSurfaceEvidenceProbe::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    capture();
}

void InstalledSurfaceEvidenceProbe::capture() {
    // One attempt per probe: hiding and showing it again does not retry, even when the delayed
    // step refused to write. Direct calls to writeEvidence do not pass this flag.
    if (attempted_) return;
    attempted_ = true;
    // Tied to this widget: a probe (or window) gone within the delay writes nothing.
    QTimer::singleShot(options_.delay, this, [this] { writeEvidence(); });
}

void InstalledSurfaceEvidenceProbe::writeEvidence() {
    const Environment environment = options_.environment ? options_.environment() : processEnvironment();
    const auto surface = lookup(environment, "TAVRIX_TEST_SURFACE");
    if (!surface || *surface != surface_) return;
    if (!options_.testDataRoot) return;
    const auto requested = lookup(environment, evidenceEnvironmentKey);
    if (!requested || !requested->starts_with('/')) return;
    const std::string folder = standardised(*requested);
    const std::filesystem::path checkout = options_.checkoutRoot.value_or(buildCheckoutRoot());
    // The closing "/" makes this a test on whole folder names: with checkout "/src/app",
    // "/src/app/runs/one" passes, while "/src/app/runs-old/one" and "/src/app/runs" itself do not.
    const std::string runsPrefix = standardised((checkout / "runs").string()) + "/";
    if (!folder.starts_with(runsPrefix) || folder.size() == runsPrefix.size()) return;
    char resolved[PATH_MAX];
    // The prefix test saw only text. The resolved path must equal that text, so a missing folder,
    // or a link anywhere on the way that leads elsewhere, ends the step.
    if (::realpath(folder.c_str(), resolved) == nullptr || folder != resolved) return;
    const auto components = DescriptorWalk::absoluteComponents(folder);
    if (!components) return;
    // From here the files are placed through this descriptor and not the path, so picture and
    // receipt land in the same folder even if it is renamed meanwhile.
    const UniqueFd folderFd = DescriptorWalk::openFromRoot(*components);
    if (!folderFd) return;
    struct stat existing {};
    // Asked before the picture is taken, so a folder that already has its receipt does not gain a
    // new picture.
    if (::fstatat(folderFd.get(), receiptName, &existing, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return;

    QWidget* host = window();
    // A probe without a parent is its own window and has no surface to record.
    if (host == nullptr || host == this) return;
    QWidget* content = host;
    // In a main window only the central widget is pictured, without menu bar, tool bars or docks.
    if (auto* main = qobject_cast<QMainWindow*>(host)) content = main->centralWidget();
    if (content == nullptr) return;
    const QPixmap picture = content->grab(content->rect());
    if (picture.isNull()) return;
    QByteArray png;
    QBuffer buffer(&png);
    // Encoded in memory first, so a failed encoding leaves no file in the folder.
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG") || png.isEmpty()) return;
    const auto* pngBytes = reinterpret_cast<const std::uint8_t*>(png.constData());
    // A picture left by an earlier run that wrote no receipt also makes this fail, and the folder
    // then stays without a receipt.
    if (!publishNewFixtureFile(folderFd.get(), pictureName, ByteView(pngBytes, static_cast<std::size_t>(png.size())))) {
        return;
    }

    nlohmann::json receipt = nlohmann::json::object();
    receipt["schema"] = schema;
    receipt["status"] = "rendered_fixture_surface";
    receipt["surface"] = surface_;
    receipt["bundle_identifier"] = QGuiApplication::desktopFileName().toStdString();
    receipt["app_bundle"] = QCoreApplication::applicationFilePath().toStdString();
    receipt["isolated_data_root"] = options_.testDataRoot->string();
    // Read after the delay, so it can be false if the window was hidden in the meantime.
    receipt["window_visible"] = host->isVisible();
    receipt["window_title"] = host->windowTitle().toStdString();
    receipt["host_configuration_changed"] = false;
    receipt["provider_called"] = false;
    receipt["credential_accessed"] = false;
    receipt["mcp_enabled"] = false;
    receipt["rootview_started"] = false;
    // The JSON text is built before publishNewFixtureFile is entered, so an exception from
    // serialising is not caught by that function's own handler and needs this one.
    try {
        (void)publishNewFixtureFile(folderFd.get(), receiptName, asBytes(PlatformJSON::prettySorted(receipt)));
    } catch (const std::exception&) {
        // A receipt that cannot be serialised is not written.
        GuiWorker::logFailure("evidence fixture receipt", std::current_exception());
    }
}

} // namespace tavrix
