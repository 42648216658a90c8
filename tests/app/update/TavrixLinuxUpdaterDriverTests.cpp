// The Linux updater against a fake HTTPS origin, driven by the real controller: which feed item
// it offers, what it stages where, what it refuses and leaves behind, what it never requests,
// that it runs nothing, and that quitting ends a waiting cycle. Also the feed reader.
#include "app/update/SignedUpdateOrigin.hpp"
#include "app/update/TavrixLinuxUpdaterDriver.hpp"
#include "app/update/TavrixServerUpdateController.hpp"
#include "app/update/UpdateFeed.hpp"

#include <QElapsedTimer>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tavrix::TavrixLinuxUpdaterDriverTests {
namespace {

namespace fs = std::filesystem;
using Controller = TavrixServerUpdateController;

struct FakeDriverPrompts final : TavrixUpdaterDriverPrompts {
    bool answers = true;                              // false: the offer is left open
    bool download = true;                             // the answer given
    std::vector<std::pair<std::string, bool>> offers; // build, modal
    std::vector<fs::path> handOffs;
    std::function<void(bool)> open;
    void offerUpdate(const TavrixUpdateItem& item, bool modal, std::function<void(bool)> answer) override {
        offers.emplace_back(item.buildNumber, modal);
        if (answers) {
            answer(download);
        } else {
            open = std::move(answer);
        }
    }
    void showInstallHandOff(const fs::path& package) override { handOffs.push_back(package); }
};

// Programs a hand-off might reach for, each leaving a mark when run; PATH points only at them.
struct MarkingPath {
    fs::path folder;
    fs::path marks;
    std::string previous;
    explicit MarkingPath(const fs::path& work) : folder(work / "bin"), marks(work / "marks") {
        fs::create_directories(folder);
        for (const char* name : {"sudo", "apt", "apt-get", "dpkg", "pkexec", "xdg-open", "gio"}) {
            const fs::path program = folder / name;
            std::ofstream(program) << "#!/bin/sh\necho " << name << " >> '" << marks.string() << "'\n";
            fs::permissions(program, fs::perms::owner_all);
        }
        if (const char* path = std::getenv("PATH")) previous = path;
        ::setenv("PATH", folder.c_str(), 1);
    }
    ~MarkingPath() { ::setenv("PATH", previous.c_str(), 1); }
    [[nodiscard]] bool anyRan() const { return fs::exists(marks); }
};

struct DriverFixture {
    test::TestSandbox sandbox;
    test::SignedUpdateOrigin origin{sandbox};
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
    std::shared_ptr<test::GrantingPrompts> prompts = std::make_shared<test::GrantingPrompts>();
    std::shared_ptr<FakeDriverPrompts> driverPrompts = std::make_shared<FakeDriverPrompts>();
    nlohmann::json info = origin.info();
    std::optional<Controller> controller;

    void make() {
        auto options = test::controllerOptions(origin, sandbox, clock, prompts);
        const nlohmann::json given = info;
        options.info = [given] { return given; };
        TavrixLinuxUpdaterDriver::Options driverOptions;
        driverOptions.info = options.info;
        driverOptions.transport = origin.transport();
        driverOptions.dataRoot = sandbox.dataRoot();
        driverOptions.prompts = driverPrompts;
        driverOptions.architecture = "arm64";
        options.makeDriver = [driverOptions] { return std::make_unique<TavrixLinuxUpdaterDriver>(driverOptions); };
        controller.emplace(options);
    }
    [[nodiscard]] TavrixLinuxUpdaterDriver& driver() const {
        return *dynamic_cast<TavrixLinuxUpdaterDriver*>(controller->driver());
    }
    [[nodiscard]] fs::path staging() const { return sandbox.dataRoot() / "updates" / "staging"; }
    [[nodiscard]] std::vector<std::string> stagedNames() const { return test::sortedNames(staging()); }
    // Waits for the end of the cycle the person's check started.
    bool cycleEnded() {
        return test::spinEventsUntil([&] { return !driver().cycleRunning() && !controller->isBusy(); });
    }
};

// Builds 2 and 3 over a running build 1: build 3 is offered (modal, the person asked), staged
// 0600 in a 0700 folder as tavrix_1.3.0_3_arm64.deb with exactly the signed bytes, the older
// package is removed, the hand-off is shown and nothing is run.
TEST(TavrixLinuxUpdaterDriverTest, StagesTheNewestVerifiedPackage) {
    DriverFixture f;
    const MarkingPath path(f.sandbox.work());
    fs::create_directories(f.staging());
    std::ofstream(f.staging() / "tavrix_1.1.0_1_arm64.deb") << "old";
    f.make();
    ASSERT_TRUE(test::runPersonsCheck(*f.controller));
    ASSERT_TRUE(f.cycleEnded());
    EXPECT_TRUE(f.prompts->taken().empty()) << f.prompts->taken()[0].toStdString();
    EXPECT_EQ(f.driverPrompts->offers, (std::vector<std::pair<std::string, bool>>{{"3", true}}));
    const fs::path package = f.staging() / "tavrix_1.3.0_3_arm64.deb";
    ASSERT_EQ(f.driverPrompts->handOffs, std::vector<fs::path>{package});
    EXPECT_EQ(f.stagedNames(), std::vector<std::string>{"tavrix_1.3.0_3_arm64.deb"});
    EXPECT_EQ(test::readFile(package), f.origin.archive);
    struct stat file {
    }, folder{};
    ASSERT_EQ(::lstat(package.c_str(), &file), 0);
    ASSERT_EQ(::lstat(f.staging().c_str(), &folder), 0);
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(f.controller->statusText(), QStringLiteral("검증된 업데이트 설치 중"));
    EXPECT_TRUE(f.controller->activeTransaction()); // handed over, the cycle keeps it
    EXPECT_EQ(f.origin.archiveRequests.load(), 1);
    EXPECT_FALSE(path.anyRan());
    EXPECT_EQ(QtUpdaterDriverPrompts::installCommand(package),
              QString::fromStdString("sudo apt install " + package.string()));
}

// The hand-off command pastes as one argument whatever the data root holds: a path with a blank,
// a quote or another shell character is single-quoted.
TEST(TavrixLinuxUpdaterDriverTest, InstallCommandQuotesThePath) {
    const std::pair<const char*, const char*> cases[] = {
        {"/home/u/.local/share/Tavrix/updates/staging/tavrix_1.3.0_3_arm64.deb",
         "sudo apt install /home/u/.local/share/Tavrix/updates/staging/tavrix_1.3.0_3_arm64.deb"},
        {"/home/u/My Data/Tavrix/t.deb", "sudo apt install '/home/u/My Data/Tavrix/t.deb'"},
        {"/home/u/it's/t.deb", "sudo apt install '/home/u/it'\\''s/t.deb'"},
        {"/home/u/$(x)/t;y.deb", "sudo apt install '/home/u/$(x)/t;y.deb'"},
    };
    for (const auto& [path, command] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(QtUpdaterDriverPrompts::installCommand(path), QString::fromUtf8(command));
    }
}

// No item above the running build ends the cycle cleanly: nothing offered, fetched or shown.
TEST(TavrixLinuxUpdaterDriverTest, NothingAboveTheRunningBuild) {
    DriverFixture f;
    f.info["CFBundleVersion"] = "3";
    f.make();
    // A preflight would refuse a manifest that is not newer, so the cycle runs under the
    // transaction an automatic check bound.
    f.controller->startIfConfigured();
    f.controller->adoptTransactionForTesting(f.origin.automaticTransaction(f.clock->now()));
    f.driver().checkForUpdatesInBackground();
    ASSERT_TRUE(
        test::spinEventsUntil([&] { return f.controller->statusText() == QStringLiteral("자동 업데이트 확인 완료"); }));
    EXPECT_EQ(f.origin.feedRequests.load(), 1);
    EXPECT_TRUE(f.driverPrompts->offers.empty());
    EXPECT_EQ(f.origin.archiveRequests.load(), 0);
    EXPECT_FALSE(f.controller->activeTransaction());
}

// A package that is not exactly the signed one is refused and nothing stays in the folder.
TEST(TavrixLinuxUpdaterDriverTest, RefusedPackagesLeaveNothing) {
    const std::vector<std::pair<const char*, std::function<void(DriverFixture&)>>> rows = {
        {"flipped byte",
         [](DriverFixture& f) {
             std::string bytes = f.origin.archive;
             bytes[bytes.size() / 2] ^= 0x01;
             f.origin.serve(bytes);
         }},
        {"short body",
         [](DriverFixture& f) { f.origin.serve(f.origin.archive.substr(0, f.origin.archive.size() - 100)); }},
        {"long body", [](DriverFixture& f) { f.origin.serve(f.origin.archive + "x"); }},
        {"signed by another key",
         [](DriverFixture& f) {
             const test::Ed25519TestKey other;
             f.info["TAVRIXUpdaterArchivePublicKey"] = Base64::encode(other.publicKey());
         }},
    };
    for (const auto& [label, edit] : rows) {
        SCOPED_TRACE(label);
        DriverFixture f;
        edit(f);
        f.make();
        ASSERT_TRUE(test::runPersonsCheck(*f.controller));
        ASSERT_TRUE(f.cycleEnded());
        EXPECT_EQ(f.controller->statusText(), QStringLiteral("업데이트 확인 실패 · 현재 앱 계속 사용"));
        EXPECT_FALSE(f.controller->activeTransaction());
        EXPECT_TRUE(f.driverPrompts->handOffs.empty());
        EXPECT_TRUE(f.stagedNames().empty()) << f.stagedNames().front();
    }
}

// After an automatic check the person's "내려받기" meets the blocked address: the origin never
// sees an archive request and the cycle ends without a package.
TEST(TavrixLinuxUpdaterDriverTest, BlockedAddressReachesNoOrigin) {
    DriverFixture f;
    f.make();
    f.controller->startIfConfigured();
    f.controller->adoptTransactionForTesting(f.origin.automaticTransaction(f.clock->now()));
    f.driver().checkForUpdatesInBackground();
    ASSERT_TRUE(
        test::spinEventsUntil([&] { return !f.driver().cycleRunning() && !f.controller->activeTransaction(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(f.driverPrompts->offers, (std::vector<std::pair<std::string, bool>>{{"3", false}}));
    EXPECT_EQ(f.origin.archiveRequests.load(), 0);
    EXPECT_TRUE(f.stagedNames().empty());
    ASSERT_FALSE(f.prompts->taken().empty());
    EXPECT_TRUE(f.prompts->taken()[0].startsWith(QStringLiteral("업데이트 내려받기를 차단했습니다|")));
}

// Quitting while the updater waits for the person's answer ends the cycle at once and asks
// nothing more.
TEST(TavrixLinuxUpdaterDriverTest, StopEndsAWaitingCycle) {
    DriverFixture f;
    f.driverPrompts->answers = false;
    f.make();
    ASSERT_TRUE(test::runPersonsCheck(*f.controller));
    ASSERT_TRUE(test::spinEventsUntil([&] { return !f.driverPrompts->offers.empty(); }));
    QElapsedTimer timer;
    timer.start();
    f.controller->stopWorker();
    EXPECT_FALSE(f.driver().cycleRunning());
    EXPECT_LT(timer.elapsed(), 5000);
    f.driverPrompts->open(true); // answered too late: nothing happens
    QCoreApplication::processEvents();
    EXPECT_EQ(f.origin.archiveRequests.load(), 0);
}

// The feed reader: complete items in order, incomplete ones left out, anything else refused.
TEST(TavrixLinuxUpdaterDriverTest, FeedReader) {
    const std::string feed = test::rssFeed({{"1.2.0", "2", "https://o/a.deb", 10, "c2ln"},
                                            {"1.3.0", "3", "https://o/b.deb", 20, "c2ln"},
                                            {"1.3.1", "x", "https://o/c.deb", 20, "c2ln"}});
    const auto items = UpdateFeed::parse(feed);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].displayVersion, "1.3.0");
    EXPECT_EQ(items[1].archiveURL, "https://o/b.deb");
    EXPECT_EQ(items[1].archiveLength, 20u);
    EXPECT_EQ(items[1].properties["enclosure"]["ed25519"], "c2ln");
    EXPECT_EQ(UpdateFeed::newestAbove(items, 1)->buildNumber, "3");
    EXPECT_EQ(UpdateFeed::newestAbove(items, 2)->buildNumber, "3");
    EXPECT_FALSE(UpdateFeed::newestAbove(items, 3));
    // Attributes outside the update namespace do not count.
    std::string foreign = feed;
    for (std::size_t at = foreign.find("tavrix:"); at != std::string::npos; at = foreign.find("tavrix:", at)) {
        foreign.replace(at, 7, "other:");
    }
    foreign.replace(foreign.find("xmlns:tavrix"), 12, "xmlns:other");
    EXPECT_TRUE(UpdateFeed::parse(foreign).empty());
    std::string deep = R"(<rss version="2.0"><channel>)";
    for (int i = 0; i < 20; ++i)
        deep += "<x>";
    for (int i = 0; i < 20; ++i)
        deep += "</x>";
    deep += "</channel></rss>";
    for (const auto& [label, text] :
         {std::pair<const char*, std::string>{"not XML", "<rss version=\"2.0\"><channel>"},
          {"not RSS", "<feed/>"},
          {"RSS 0.91", "<rss version=\"0.91\"/>"},
          {"document type", "<!DOCTYPE rss [<!ENTITY a \"b\">]><rss version=\"2.0\"><channel>&a;</channel></rss>"},
          {"too deep", deep},
          {"empty", ""}}) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE((void)UpdateFeed::parse(text), UpdateFeedError::malformedFeed);
    }
}

} // namespace
} // namespace tavrix::TavrixLinuxUpdaterDriverTests
