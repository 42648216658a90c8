/*
 * Shows a given page or the built-in one in a web host and acts on two kinds of message from it.
 * Loads start in the constructor, in setURL, or after a provisional failure, which falls back to
 * the built-in page. url_ and webFolder_ record which pages belong to the view, and the
 * coordinator asks isOwnPage before it looks into a message, so both must stay in step with what
 * is loaded.
 */
#include "app/dashboard/TavrixNativeWebView.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/settings/UpdateCheckController.hpp"
#include "runtime/skill/NativeSkillCatalog.hpp"

#include <QJsonObject>
#include <QVBoxLayout>
#include <spdlog/spdlog.h>
#include <system_error>

namespace tavrix {
namespace {

namespace fs = std::filesystem;

// For /a/b/page.html this gives /a/b, used both as the folder passed with a file load and as the
// limit for that page's messages.
QString folderOf(const QUrl& fileURL) { return QFileInfo(fileURL.toLocalFile()).absolutePath(); }

// A missing port counts as the scheme's usual one, so https without a port equals https with 443
// but not with 8443.
bool sameOrigin(const QUrl& left, const QUrl& right) {
    return left.scheme().compare(right.scheme(), Qt::CaseInsensitive) == 0 &&
           left.host().compare(right.host(), Qt::CaseInsensitive) == 0 &&
           left.port(left.scheme() == QLatin1String("https") ? 443 : 80) ==
               right.port(right.scheme() == QLatin1String("https") ? 443 : 80);
}

} // namespace

TavrixNativeWebView::Coordinator::Coordinator(TavrixNativeWebView& parent) : QObject(&parent), parent_(parent) {}

void TavrixNativeWebView::Coordinator::handleMessage(const QString& handler, const QJsonValue& body,
                                                     const QUrl& frameURL) {
    if (handler != QLatin1String(handlerName) || !parent_.isOwnPage(frameURL) || !body.isObject()) return;
    const QJsonObject message = body.toObject();
    const QJsonValue action = message.value(QStringLiteral("action"));
    if (!action.isString()) return;
    if (action.toString() == QLatin1String("checkUpdates")) {
        // After this handler has returned.
        QMetaObject::invokeMethod(
            &parent_, [check = parent_.options_.checkUpdates] { check(); }, Qt::QueuedConnection);
    } else if (action.toString() == QLatin1String("notify")) {
        // A message that is missing or not a string is still logged, with nothing after the
        // prefix.
        const QJsonValue text = message.value(QStringLiteral("message"));
        parent_.options_.log("[TavrixNativeBridge] Notification: " +
                             (text.isString() ? text.toString().toStdString() : std::string()));
    }
}

void TavrixNativeWebView::Coordinator::provisionalLoadFailed() { parent_.loadBuiltInPage(); }

TavrixNativeWebView::TavrixNativeWebView(WebPageHost* host, std::optional<QUrl> url, Options options, QWidget* parent)
    : QWidget(parent), host_(host), url_(std::move(url)), options_(std::move(options)) {
    setObjectName(QStringLiteral("tavrix.native-web-view"));
    if (!options_.resources) options_.resources = &NativeSkillCatalog::applicationResources;
    if (!options_.checkUpdates)
        options_.checkUpdates = [] { UpdateCheckController::shared().checkForUpdatesWithPermissions(); };
    if (!options_.log) options_.log = [](const std::string& line) { spdlog::info("{}", line); };
    coordinator_ = new Coordinator(*this);
    host->setParent(this);
    host->addMessageHandler(QLatin1String(handlerName));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(host->widget());
    connect(host, &WebPageHost::messageReceived, coordinator_,
            [this](const QString& name, const QJsonValue& body, const QUrl& frame) {
                coordinator_->handleMessage(name, body, frame);
            });
    connect(host, &WebPageHost::provisionalLoadFailed, coordinator_, [this] { coordinator_->provisionalLoadFailed(); });
    // Last, so the handler and both connections are in place before a page can post or fail.
    loadPage();
}

TavrixNativeWebView::~TavrixNativeWebView() = default;

void TavrixNativeWebView::loadPage() {
    if (!url_) {
        loadBuiltInPage();
        return;
    }
    loadURL(*url_);
}

void TavrixNativeWebView::loadURL(const QUrl& url) {
    if (url.isLocalFile()) {
        host_->loadFile(url.toLocalFile(), folderOf(url));
    } else {
        host_->loadURL(url, networkTimeoutMilliseconds);
    }
}

void TavrixNativeWebView::setURL(std::optional<QUrl> url) {
    // Returns before url_ is touched, so the earlier address also stays in force for the message
    // check.
    if (!url) return;
    const QUrl current = host_->currentURL();
    // Stored even when no reload follows, because isOwnPage judges senders by it.
    url_ = std::move(url);
    if (url_->isLocalFile()) {
        // Files compare by path alone, so going from page.html#a to page.html#b does not reload;
        // network URLs compare whole, so the same change does.
        if (current.isValid() && !current.isEmpty() && current.path() == url_->path()) return;
    } else if (current.isValid() && !current.isEmpty() && current.toString() == url_->toString()) {
        return;
    }
    loadURL(*url_);
}

void TavrixNativeWebView::loadBuiltInPage() {
    // Existence checks on a worker; the load itself on the GUI thread.
    GuiWorker::run(
        this,
        [resources = options_.resources]() -> std::optional<fs::path> {
            const std::optional<fs::path> folder = resources();
            if (!folder) return std::nullopt;
            // Given an error code, exists returns false instead of throwing, so a folder that
            // cannot be examined counts as a missing page.
            std::error_code error;
            const fs::path web = *folder / "web";
            if (!fs::exists(web, error)) return std::nullopt;
            const fs::path index = web / "index.html";
            if (!fs::exists(index, error)) return std::nullopt;
            return index;
        },
        [this](std::optional<fs::path> index) {
            if (!index || !host_) return;
            // Set before the load, so the page's first message can already pass isOwnPage.
            webFolder_ = QString::fromStdString(index->parent_path().string());
            host_->loadFile(QString::fromStdString(index->string()), webFolder_);
        });
}

bool TavrixNativeWebView::isOwnPage(const QUrl& frameURL) const {
    if (!frameURL.isValid() || frameURL.isEmpty()) return false;
    if (frameURL.isLocalFile()) {
        if (WebPageHost::isFileUnder(frameURL, webFolder_)) return true;
        return url_ && url_->isLocalFile() && WebPageHost::isFileUnder(frameURL, folderOf(*url_));
    }
    // A network frame can match only a given network URL; a view given a file or no URL accepts
    // none.
    if (!url_ || url_->isLocalFile()) return false;
    const QString scheme = url_->scheme().toLower();
    // Other schemes get no messages, so the port 80 fallback in sameOrigin serves http alone.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
    return sameOrigin(frameURL, *url_);
}

} // namespace tavrix
