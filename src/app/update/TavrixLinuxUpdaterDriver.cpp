/*
 * Runs one update cycle at a time on a worker thread, from fetching the feed to showing the
 * command that installs the downloaded package. runCycle reads as straight-line code because its
 * helper ask posts a question to the GUI thread and blocks on a shared Answer, while onGUI posts
 * without waiting. Errors are thrown and turned into the closing report to the delegate at the end
 * of runCycle. mutex_ guards running_ but not worker_, so beginCycle, stop and waitForCycle belong
 * on one thread.
 */
#include "app/update/TavrixLinuxUpdaterDriver.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/design/TavrixButtonStyle.hpp"
#include "app/update/TavrixAppInfo.hpp"
#include "app/update/UpdateConfiguration.hpp"
#include "app/update/UpdateFeed.hpp"
#include "app/update/UpdatePackageStager.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/Base64.hpp"
#include "runtime/foundation/ErrorLog.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <algorithm>
#include <condition_variable>
#include <spdlog/spdlog.h>

namespace tavrix {

namespace {

// One answer from the GUI thread; the first one set counts.
template <class T>
struct Answer {
    std::mutex mutex;
    // The _any variant is needed because its wait takes a stop token, so a stop request wakes the
    // worker without a separate notify.
    std::condition_variable_any changed;
    std::optional<T> value;
    void set(T given) {
        {
            std::lock_guard lock(mutex);
            if (value) return;
            value = std::move(given);
        }
        changed.notify_all();
    }
    // The answer, or nothing once `stop` is requested.
    std::optional<T> wait(std::stop_token stop) {
        std::unique_lock lock(mutex);
        // An answer that arrived before the stop still wins: value is returned as it stands, and
        // it is empty only when nothing was set.
        changed.wait(lock, stop, [this] { return value.has_value(); });
        return value;
    }
};

// Replies "yes" when the continuation is called, "no" when its last copy goes away uncalled.
struct ContinuationLink {
    std::function<void(bool)> reply;
    bool called = false;
    ContinuationLink() = default;
    // A copy's destructor would send its own "no", so copying is deleted and the copyable
    // std::function shares one link through a shared_ptr.
    ContinuationLink(const ContinuationLink&) = delete;
    ContinuationLink& operator=(const ContinuationLink&) = delete;
    ~ContinuationLink() {
        if (!called && reply) reply(false);
    }
    void call() {
        if (called) return;
        called = true;
        reply(true);
    }
};

// Thrown to unwind the worker on a stop. runCycle catches it ahead of std::exception, its base, so
// that stopping is not reported as a failed cycle.
struct CycleEnd : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace

// ---- Dialogs ----------------------------------------------------------------------------------

void QtUpdaterDriverPrompts::offerUpdate(const TavrixUpdateItem& item, bool modal, std::function<void(bool)> answer) {
    auto* box =
        new QMessageBox(QMessageBox::Information, QStringLiteral("Tavrix 업데이트"),
                        QStringLiteral("새 버전 v%1 (%2)을 내려받을 수 있습니다.")
                            .arg(QString::fromStdString(item.displayVersion), QString::fromStdString(item.buildNumber)),
                        QMessageBox::NoButton, QApplication::activeWindow());
    box->setObjectName(QStringLiteral("tavrix.update.offer"));
    box->setInformativeText(QStringLiteral("서명과 SHA-256을 확인한 뒤 업데이트 준비 폴더에 보관합니다. "
                                           "설치는 패키지 관리자로 직접 진행합니다."));
    auto* download = tavrixActionButton(box->addButton(QStringLiteral("내려받기"), QMessageBox::AcceptRole));
    box->setDefaultButton(box->addButton(QStringLiteral("나중에"), QMessageBox::RejectRole));
    // activeWindow may be null, which leaves the box without a parent, so closing it is what frees
    // it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(modal ? Qt::ApplicationModal : Qt::NonModal);
    // Held by pointer so the handler, a const lambda, can empty the function after its first use;
    // another finished signal then finds nothing to call.
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(answer));
    QObject::connect(box, &QMessageBox::finished, box, [box, download, shared] {
        if (*shared) (*shared)(box->clickedButton() == download);
        *shared = nullptr;
    });
    box->open();
}

QString QtUpdaterDriverPrompts::installCommand(const std::filesystem::path& package) {
    // Quoted for the shell unless every character is one a shell word keeps as it is: a data
    // root with a blank or a quote in it still pastes as one argument.
    const QString path = QString::fromStdString(package.string());
    static const QString plain =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./-+@%=:,");
    // An empty path is not bare, so it is quoted and still appears as an argument.
    const bool bare =
        !path.isEmpty() && std::all_of(path.begin(), path.end(), [](QChar c) { return plain.contains(c); });
    if (bare) return QStringLiteral("sudo apt install ") + path;
    QString inner = path;
    // A single quote cannot be escaped inside single quotes, so each one closes the string, adds
    // an escaped quote and opens it again: /d/it's.deb becomes '/d/it'\''s.deb'.
    inner.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QStringLiteral("sudo apt install '") + inner + QLatin1Char('\'');
}

void QtUpdaterDriverPrompts::showInstallHandOff(const std::filesystem::path& package) {
    auto* box = new QMessageBox(
        QMessageBox::Information, QStringLiteral("Tavrix 업데이트"),
        QStringLiteral("검증된 업데이트 패키지가 준비되었습니다.\n%1").arg(QString::fromStdString(package.string())),
        QMessageBox::NoButton, QApplication::activeWindow());
    box->setObjectName(QStringLiteral("tavrix.update.handOff"));
    box->setInformativeText(
        QStringLiteral("Tavrix는 직접 설치하지 않습니다. 터미널에서 다음 명령으로 설치해 주세요:\n%1")
            .arg(installCommand(package)));
    // Lets the person select and copy the install command from the box.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* open = box->addButton(QStringLiteral("폴더 열기"), QMessageBox::ActionRole);
    box->addButton(QStringLiteral("닫기"), QMessageBox::RejectRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    const QUrl folder = QUrl::fromLocalFile(QString::fromStdString(package.parent_path().string()));
    QObject::connect(open, &QPushButton::clicked, box, [folder] { QDesktopServices::openUrl(folder); });
    box->open();
}

// ---- The driver -------------------------------------------------------------------------------

TavrixLinuxUpdaterDriver::TavrixLinuxUpdaterDriver(Options options) : options_(std::move(options)) {
    if (!options_.info) options_.info = [] { return TavrixAppInfo::main(); };
    if (!options_.transport) {
        options_.transport =
            std::make_shared<CurlUpdateHTTPTransport>(CurlUpdateHTTPTransport::Options{std::nullopt, 20, 3600});
    }
    // stagingFolder and runCycle dereference dataRoot without a check, so it has to be filled
    // here.
    if (!options_.dataRoot) options_.dataRoot = NativeRuntimeDataRoot::userTavrixRoot();
    if (!options_.prompts) options_.prompts = std::make_shared<QtUpdaterDriverPrompts>();
    if (options_.architecture.empty()) options_.architecture = UpdateSettings::compilerArchitecture();
}

// The worker uses options_, context_ and mutex_, so it is joined before the members are destroyed.
TavrixLinuxUpdaterDriver::~TavrixLinuxUpdaterDriver() { stop(); }

std::filesystem::path TavrixLinuxUpdaterDriver::stagingFolder() const {
    return UpdatePackageStager(*options_.dataRoot).stagingFolder();
}

// Joining from the GUI thread does not deadlock on an open question, because the stop request
// wakes Answer::wait. After the join worker_ is no longer joinable, so a second call does nothing.
void TavrixLinuxUpdaterDriver::stop() {
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
}

bool TavrixLinuxUpdaterDriver::cycleRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

// Requests no stop. A cycle with an unanswered question needs the GUI event loop, so blocking the
// GUI thread here at that point would never end.
void TavrixLinuxUpdaterDriver::waitForCycle() {
    if (worker_.joinable()) worker_.join();
}

void TavrixLinuxUpdaterDriver::beginCycle(TavrixUpdateCheckKind kind) {
    if (!delegate_) return;
    {
        std::lock_guard lock(mutex_);
        if (running_) {
            spdlog::info("[Tavrix] update check ignored: a cycle is running");
            return;
        }
    }
    // The delegate is called directly here, not through ask, so beginCycle has to run on the GUI
    // thread.
    if (auto refused = delegate_->mayPerformUpdateCheck(kind)) {
        const std::string description = refused->localizedDescription();
        // Queued so that the delegate's own call to checkForUpdates returns before it hears that
        // the cycle has finished.
        QMetaObject::invokeMethod(
            &context_, [this, kind, description] { delegate_->didFinishUpdateCycle(kind, description); },
            Qt::QueuedConnection);
        return;
    }
    if (worker_.joinable()) worker_.join(); // the last cycle has ended
    {
        std::lock_guard lock(mutex_);
        // Set before the thread starts, so cycleRunning has no gap in which a cycle is launched
        // but not yet visible.
        running_ = true;
    }
    worker_ = std::jthread([this, kind](std::stop_token stop) {
        runCycle(stop, kind);
        // Cleared when runCycle returns, which can be before the GUI thread has handled the queued
        // didFinishUpdateCycle.
        std::lock_guard lock(mutex_);
        running_ = false;
    });
}

std::string TavrixLinuxUpdaterDriver::fetchFeed(const std::string& feedURL, std::stop_token stop) const {
    return UpdateSettings::fetchBounded(
        feedURL, "application/rss+xml", *options_.transport, maximumFeedBytes,
        [](int code) {
            // Code 13 selects the "too large" text; any other code gets the address and size text.
            // The code itself is kept in the error.
            return updateError(code, code == 13 ? "업데이트 피드가 허용된 크기를 초과했습니다."
                                                : "업데이트 피드 응답이 정확한 HTTPS 주소와 "
                                                  "크기 조건을 만족하지 않습니다.");
        },
        std::move(stop));
}

void TavrixLinuxUpdaterDriver::runCycle(std::stop_token stop, TavrixUpdateCheckKind kind) {
    // Runs `question(reply)` on the GUI thread and waits for the reply; a stopped cycle ends.
    const auto ask = [&]<class T>(std::function<void(std::function<void(T)>)> question) -> T {
        // Shared because a stopped worker leaves ask while the posted question may still hold the
        // answer.
        auto answer = std::make_shared<Answer<T>>();
        QMetaObject::invokeMethod(
            &context_,
            [stop, answer, question = std::move(question)] {
                // A stop can come between posting and running; the question is then skipped, as
                // nobody waits for its reply any more.
                if (stop.stop_requested()) return;
                question([answer](T value) { answer->set(std::move(value)); });
            },
            Qt::QueuedConnection);
        auto value = answer->wait(stop);
        if (!value) throw CycleEnd("stopped");
        return std::move(*value);
    };
    const auto onGUI = [&](std::function<void()> call) {
        QMetaObject::invokeMethod(
            &context_,
            [stop, call = std::move(call)] {
                if (!stop.stop_requested()) call();
            },
            Qt::QueuedConnection);
    };
    const auto finish = [&](std::optional<std::string> error) {
        onGUI([this, kind, error] { delegate_->didFinishUpdateCycle(kind, error); });
    };

    try {
        // Read once per cycle, so the configuration and the running build compared below come from
        // the same dictionary.
        const nlohmann::json info = options_.info();
        const auto configuration = UpdateSettings::updateConfiguration(info);
        if (!configuration) throw updateError(18, "업데이트 설정이 완전하지 않습니다.");
        // No system profile is ever sent; the delegate is asked all the same.
        (void)ask.operator()<std::vector<std::string>>([this](std::function<void(std::vector<std::string>)> reply) {
            reply(delegate_->allowedSystemProfileKeys());
        });
        const std::string feed = fetchFeed(configuration->feedURL, stop);
        const auto item = UpdateFeed::newestAbove(UpdateFeed::parse(feed), UpdateSettings::currentBuild(info));
        if (!item) {
            finish(std::nullopt);
            return;
        }
        const auto refusal = ask.operator()<std::optional<UpdateError>>(
            [this, item = *item, kind](std::function<void(std::optional<UpdateError>)> reply) {
                delegate_->shouldProceedWithUpdate(item, kind, std::move(reply));
            });
        if (refusal) throw *refusal;
        const bool modal = kind == TavrixUpdateCheckKind::userVisible;
        const bool download = ask.operator()<bool>([this, item = *item, modal](std::function<void(bool)> reply) {
            options_.prompts->offerUpdate(item, modal, std::move(reply));
        });
        if (!download) {
            finish(std::nullopt);
            return;
        }
        TavrixDownloadRequest request;
        request.url = item->archiveURL.value_or("");
        // The answer replaces the whole request. The delegate has no separate way to refuse here:
        // it blocks a download by changing the address and clearing the length and digest.
        request = ask.operator()<TavrixDownloadRequest>(
            [this, item = *item, request](std::function<void(TavrixDownloadRequest)> reply) {
                delegate_->willDownloadUpdate(item, request, std::move(reply));
            });

        UpdatePackageStager::Expectation expectation;
        expectation.version = item->displayVersion;
        expectation.build = item->buildNumber;
        expectation.architecture = options_.architecture;
        expectation.length = request.expectedLength.value_or(0);
        expectation.sha256 = request.expectedSHA256;
        // operator[] on a const JSON object needs the key to exist. The controller's validate has
        // by then required an enclosure object with a string "ed25519"; another delegate must
        // ensure the same. Undecodable Base64 becomes empty bytes and goes to stage with the rest.
        expectation.signature =
            Base64::decode(item->properties["enclosure"].value("ed25519", std::string())).value_or(Bytes{});
        expectation.publicKey = Base64::decode(configuration->archivePublicKeyBase64).value_or(Bytes{});
        UpdatePackageStager stager(*options_.dataRoot);
        const std::filesystem::path package = stager.stage(request.url, *options_.transport, expectation, stop);
        onGUI([this, item = *item] { delegate_->didDownloadUpdate(item); });

        const bool handOff = ask.operator()<bool>([this, item = *item](std::function<void(bool)> reply) {
            // The reply follows the continuation's call, or "no" once its last copy is dropped.
            auto link = std::make_shared<ContinuationLink>();
            link->reply = std::move(reply);
            // False from the delegate means go on at once, so the link is called here. True means
            // the delegate took charge of the continuation, and the worker waits until it is
            // called or dropped.
            if (!delegate_->shouldPostponeRelaunch(item, [link] { link->call(); })) link->call();
        });
        // Unlike the other endings apart from a stop, this one sends no didFinishUpdateCycle. The
        // delegate has to clear its own busy state, as shouldPostponeRelaunch in the controller
        // does.
        if (!handOff) {
            stager.remove(package.filename().string());
            return; // the delegate has said why
        }
        onGUI([this, item = *item, package] {
            delegate_->willInstallUpdate(item);
            options_.prompts->showInstallHandOff(package);
        });
        // Posted after the hand-off call to the same receiver, so willInstallUpdate has set its
        // status by the time didFinishUpdateCycle looks at it.
        finish(std::nullopt);
    } catch (const CycleEnd&) {
        // stopped: nothing more is asked
        noteDroppedError("update cycle stop");
    } catch (const UpdateError& error) {
        finish(error.localizedDescription());
    } catch (const std::exception& error) {
        // An exception that is not an UpdateError was not expected by the steps above, so it is
        // logged as well as reported.
        GuiWorker::logFailure("update cycle", std::current_exception());
        finish(std::string(error.what()));
    }
}

} // namespace tavrix
