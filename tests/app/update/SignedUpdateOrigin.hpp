/*
 * Gives updater tests a signed release to fetch and a controller wired to fetch it. The origin
 * starts its HTTPS server, then signs a manifest and feed describing one in-memory archive, and
 * info() hands out the public keys that match. Request handlers and test code share the served
 * texts through one mutex, while the request counters are atomic. controllerOptions() copies what
 * it needs from a constructed origin, and runPersonsCheck() then pumps the Qt event loop until the
 * controller signals the end of the check.
 */
#pragma once
// A fake update origin over HTTPS on 127.0.0.1 serving a signed manifest (the test's own
// manifest key), the Linux feed and one package signed by the test's own archive key, and the
// information dictionary of a build configured for it (running 1.0.0, build 1, arm64). Also a
// controller whose person's check has bound a user-initiated transaction for that manifest.

#include "app/update/TavrixServerUpdateController.hpp"
#include "fakes/FakeClock.hpp"
#include "fakes/FakeHTTPSOrigin.hpp"
#include "runtime/foundation/Base64.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "support/TestSandbox.hpp"
#include "support/update/UpdateTestKeys.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace tavrix::test {

// Polls on the calling thread, so queued Qt events are delivered while the test waits. The
// predicate runs at least twice even when it is true at once, so it must have no side effects and
// must stay true once it is.
template <class Predicate>
bool spinEventsUntil(Predicate predicate, int milliseconds = 20000) {
    QElapsedTimer timer;
    timer.start();
    // The 10 ms limits how long one pass handles events; with nothing pending the call returns at
    // once and the predicate is tested again.
    while (!predicate() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asking again, and not returning the timer's verdict, lets a condition met during the last
    // pass count as success.
    return predicate();
}

// The names in `folder`, sorted; none when it does not exist.
inline std::vector<std::string> sortedNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    // directory_iterator throws on a missing folder, and a staging folder that was never created
    // must read as empty.
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Version and build are plain text so that a test can write an item with a malformed build, such
// as "x".
struct FeedEntry {
    std::string version;
    std::string build;
    std::string url;
    std::uint64_t length = 0;
    std::string signature; // Base64
};

// Values go into the XML unescaped, so they must hold no quotes, ampersands or angle brackets. An
// empty list still gives a well-formed feed with a channel and no items.
inline std::string rssFeed(const std::vector<FeedEntry>& entries) {
    std::string xml = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:tavrix="urn:tavrix:update"><channel><title>Tavrix</title>)";
    for (const auto& entry : entries) {
        xml += "<item><title>Tavrix " + entry.version + "</title><enclosure url=\"" + entry.url + "\" length=\"" +
               std::to_string(entry.length) + "\" type=\"application/vnd.debian.binary-package\" tavrix:build=\"" +
               entry.build + "\" tavrix:version=\"" + entry.version + "\" tavrix:ed25519=\"" + entry.signature +
               "\"/></item>";
    }
    return xml + "</channel></rss>";
}

class SignedUpdateOrigin {
  public:
    // The driver tests spell these two values out in the staged name tavrix_1.3.0_3_arm64.deb, so
    // a change here must be made there too.
    static constexpr const char* targetVersion = "1.3.0";
    static constexpr std::int64_t targetBuild = 3;

    // The routes capture `this` and are registered before start(). sign() comes last because the
    // URLs it writes are built from origin.origin().
    explicit SignedUpdateOrigin(const TestSandbox& sandbox, std::size_t archiveBytes = 65536)
        : certificate(sandbox.work()), origin(certificate) {
        archive.resize(archiveBytes);
        // A fixed pattern keeps the bytes, and so the digest, the same for a given size: they
        // begin 7, 138, 13. As 131 is odd, each full run of 256 bytes holds every byte value once.
        for (std::size_t i = 0; i < archive.size(); ++i)
            archive[i] = static_cast<char>((i * 131 + 7) & 0xff);
        origin.server.Get("/v1/updates/manifest/stable.json", [this](const httplib::Request&, httplib::Response& r) {
            const std::lock_guard lock(mutex);
            r.set_content(manifest, "application/json");
        });
        origin.server.Get("/v1/updates/linux/stable/appcast.xml",
                          [this](const httplib::Request&, httplib::Response& r) {
                              const std::lock_guard lock(mutex);
                              ++feedRequests;
                              r.set_content(feed, "application/rss+xml");
                          });
        // The pattern ignores the file name, so a request for the 1.2.0 package is counted too and
        // gets the same bytes as one for 1.3.0.
        origin.server.Get(R"(/v1/artifacts/.*)", [this](const httplib::Request&, httplib::Response& r) {
            const std::lock_guard lock(mutex);
            ++archiveRequests;
            r.set_content(served.empty() ? archive : served, "application/vnd.debian.binary-package");
        });
        origin.start();
        sign();
    }

    [[nodiscard]] std::string archiveURL(const std::string& version = targetVersion) const {
        return origin.origin() + "/v1/artifacts/tavrix_" + version + ".deb";
    }
    // Signs the raw bytes with the archive key, not the manifest key; the manifest and the feed
    // carry the same Base64 form.
    [[nodiscard]] std::string archiveSignature(const std::string& bytes) const {
        return Base64::encode(archiveKey.sign(asBytes(bytes)));
    }

    // The manifest names the archive as it is now; the feed offers builds 2 and 3.
    void sign() {
        // Held to the end so that no request sees a new manifest beside an old feed. The mutex is
        // not recursive, so nothing called from here may lock it; archiveURL() and
        // archiveSignature() do not.
        const std::lock_guard lock(mutex);
        ManifestFixture fixture;
        fixture.signedPart()["version"] = {{"semver", targetVersion}, {"build", targetBuild}};
        auto& artifact = fixture.artifact();
        artifact["url"] = archiveURL();
        artifact["sha256"] = sha256Hex(asBytes(archive));
        artifact["size_bytes"] = archive.size();
        artifact["native_signature"] = archiveSignature(archive);
        // Signing follows the last edit, since a signature covers the content as it was when
        // signed; dump() then takes the finished document.
        fixture.signWith(manifestKey);
        manifest = fixture.document.dump();
        // Build 2 exists in the feed alone: 32768 bytes of 'o' for the default archive of 65536.
        // Its length and signature agree with each other but not with what the artifact route
        // answers, so choosing it by mistake cannot pass verification.
        const std::string older(archive.size() / 2, 'o');
        feed = rssFeed(
            {{"1.2.0", "2", archiveURL("1.2.0"), older.size(), archiveSignature(older)},
             {targetVersion, std::to_string(targetBuild), archiveURL(), archive.size(), archiveSignature(archive)}});
    }
    void setFeed(std::string text) {
        const std::lock_guard lock(mutex);
        feed = std::move(text);
    }
    // The bytes the archive address answers with from now on (empty: the signed archive).
    void serve(std::string bytes) {
        const std::lock_guard lock(mutex);
        served = std::move(bytes);
    }

    // Returns a fresh value, so a test can change one key, such as the running build, without
    // touching the origin. The fingerprint is taken over the raw key bytes, not over their Base64
    // text.
    [[nodiscard]] nlohmann::json info() const {
        const Bytes publicKey = manifestKey.publicKey();
        return nlohmann::json{
            {"TAVRIXServerUpdaterEnabled", true},
            {"TAVRIXUpdateOrigin", origin.origin()},
            {"TAVRIXUpdaterFeedURL", origin.origin() + "/v1/updates/linux/stable/appcast.xml"},
            {"TAVRIXUpdaterArchivePublicKey", Base64::encode(archiveKey.publicKey())},
            {"TAVRIXUpdaterVerifyBeforeExtraction", true},
            {"TAVRIXUpdateManifestPublicKey", Base64::encode(publicKey)},
            {"TAVRIXUpdateChannel", "stable"},
            {"TAVRIXUpdateKeyID", ManifestFixture::keyID},
            {"TAVRIXUpdatePublicKeyFingerprint", sha256Hex(ByteView(publicKey))},
            {"TAVRIXMacOSPublisherTeamID", ManifestFixture::teamID},
            {"TAVRIXUpdateCheckIntervalSeconds", "3600"},
            {"CFBundleShortVersionString", "1.0.0"},
            {"CFBundleVersion", "1"},
        };
    }
    [[nodiscard]] std::shared_ptr<UpdateHTTPTransport> transport() const {
        return std::make_shared<CurlUpdateHTTPTransport>(CurlUpdateHTTPTransport::Options{certificate.cert, 20, 60});
    }

    // The transaction an automatic cycle binds for this manifest, its check authorized `now`.
    [[nodiscard]] TavrixServerUpdateController::UpdateTransaction automaticTransaction(WallTime now) const {
        // The ID and the manifest digest are fixed fillers, not derived from the served manifest,
        // while the artifact fields are computed from the archive. A test that compares the digest
        // must set its own.
        TavrixServerUpdateController::UpdateTransaction transaction;
        transaction.transactionID = "update-0123456789abcdef01234567";
        transaction.manifestDigest = std::string(64, 'd');
        transaction.targetVersion = targetVersion;
        transaction.targetBuild = targetBuild;
        transaction.manifestExpiresAt = now + std::chrono::hours(24);
        transaction.artifactURL = archiveURL();
        transaction.artifactSHA256 = sha256Hex(asBytes(archive));
        transaction.artifactSize = static_cast<std::int64_t>(archive.size());
        transaction.nativeSignature = archiveSignature(archive);
        transaction.userInitiated = false;
        // Only the check phase is authorized. In the driver tests a download accepted under this
        // transaction is blocked before any archive request.
        transaction.authorizedAt[TavrixServerUpdateController::Phase::check] = now;
        return transaction;
    }

    // Members are initialized in declaration order and the origin is built from the certificate,
    // so the certificate must stay first.
    TestCertificate certificate;
    FakeHTTPSOrigin origin;
    Ed25519TestKey manifestKey;
    Ed25519TestKey archiveKey;
    // Filled before the server starts and left alone afterwards, which is why tests compare
    // against it without the lock.
    std::string archive;
    std::mutex mutex;
    std::string manifest; // guarded by mutex
    std::string feed;     // guarded by mutex
    std::string served;   // guarded by mutex
    // Incremented by request handlers and read by tests without the mutex, hence atomic.
    std::atomic<int> feedRequests{0};
    std::atomic<int> archiveRequests{0};
};

// Every approval granted; every alert recorded.
struct GrantingPrompts final : UpdatePrompts {
    std::mutex mutex;
    std::vector<QString> alerts;
    bool approve(const QString&, const QString&) override { return true; }
    void showMessage(const QString& title, const QString& message) override {
        const std::lock_guard lock(mutex);
        // Title and message are joined by "|", so a test can match a whole title with a prefix
        // that ends in the bar.
        alerts.push_back(title + "|" + message);
    }
    // Returns a copy made under the lock and does not clear the list, so repeated calls see the
    // earlier alerts again.
    std::vector<QString> taken() {
        const std::lock_guard lock(mutex);
        return alerts;
    }
};

// A driver that only records what the controller asks of it.
struct ScriptedDriver final : TavrixUpdaterDriver {
    // Holds "start", "check" and "background" in call order; the two setters leave no entry. No
    // cycle runs behind these calls.
    std::vector<std::string> calls;
    void start() override { calls.push_back("start"); }
    void setAutomaticallyChecksForUpdates(bool) override {}
    void setAutomaticallyDownloadsUpdates(bool) override {}
    void checkForUpdates() override { calls.push_back("check"); }
    void checkForUpdatesInBackground() override { calls.push_back("background"); }
};

// Controller options over the origin, inside the sandbox, with a fake clock.
inline TavrixServerUpdateController::Options controllerOptions(const SignedUpdateOrigin& origin,
                                                               const TestSandbox& sandbox,
                                                               std::shared_ptr<FakeClock> clock,
                                                               std::shared_ptr<UpdatePrompts> prompts) {
    TavrixServerUpdateController::Options options;
    // Captured by value below, so later calls of the info function do not reach back into the
    // origin.
    const nlohmann::json info = origin.info();
    options.info = [info] { return info; };
    options.dataRoot = sandbox.dataRoot();
    options.clock = std::move(clock);
    options.transport = origin.transport();
    options.prompts = std::move(prompts);
    // Fixed to match the arm64 build the origin describes, whatever machine runs the tests.
    options.architecture = "arm64";
    options.makeDriver = [] { return std::make_unique<ScriptedDriver>(); };
    // Drops the callback, so no scheduled work fires during a test; a test starts its checks
    // itself.
    options.schedule = [](std::chrono::seconds, std::function<void()>) {};
    return options;
}

// Runs the person's check to its end; true when it bound a transaction.
inline bool runPersonsCheck(TavrixServerUpdateController& controller) {
    bool finished = false;
    // Connected before the check starts so that an early signal is not missed.
    const auto connection =
        QObject::connect(&controller, &TavrixServerUpdateController::userCheckFinished, [&] { finished = true; });
    controller.checkForUpdatesWithPermissions();
    const bool ended = spinEventsUntil([&] { return finished; });
    // The lambda refers to the local `finished`, so after a timeout a late signal must not find it
    // still connected.
    QObject::disconnect(connection);
    return ended && controller.activeTransaction().has_value();
}

} // namespace tavrix::test
