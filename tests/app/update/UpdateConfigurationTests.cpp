// Update configuration, the exact origin test, and the manifest fetch over a fake HTTPS origin.
#include "app/update/UpdateConfiguration.hpp"
#include "app/update/UpdateTestInfo.hpp"
#include "fakes/FakeHTTPSOrigin.hpp"
#include "fakes/FakeHTTPServer.hpp"
#include "support/TestSandbox.hpp"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <stop_token>
#include <thread>

namespace tavrix::UpdateConfigurationTests {
namespace {

using namespace UpdateSettings;

// Tests how an update dictionary becomes a configuration, which URLs belong to its origin, how
// version and build are read, and how the manifest fetch ends for different server answers. The
// table tests start from a valid dictionary and change one thing at a time. The fetch test builds
// its configuration the same way, but on the address of a local HTTPS server whose answer is
// chosen by a shared mode string. Refused fetches are told apart by the code of the UpdateError.
nlohmann::json fixture(const std::string& origin = "https://updates.example.test") {
    return test::configuredUpdateInfo(origin);
}

// Every key is checked for presence, type and value; one fault leaves the build unconfigured.
TEST(UpdateConfigurationTest, TableOfConfigurations) {
    struct Row {
        const char* label;
        std::function<void(nlohmann::json&)> change;
        bool configured;
    };
    // The interval must be text and lie within a range that includes its ends: "3600" from the
    // fixture and "604800" pass, "3599" and "604801" do not, and the JSON number 3600 fails for
    // its type alone. The origin may end in a slash but may not carry a path, user or query.
    const Row rows[] = {
        {"fixture", [](nlohmann::json&) {}, true},
        {"trailing slash", [](nlohmann::json& j) { j["TAVRIXUpdateOrigin"] = "https://updates.example.test/"; }, true},
        {"path", [](nlohmann::json& j) { j["TAVRIXUpdateOrigin"] = "https://updates.example.test/x"; }, false},
        {"user", [](nlohmann::json& j) { j["TAVRIXUpdateOrigin"] = "https://me@updates.example.test"; }, false},
        {"query", [](nlohmann::json& j) { j["TAVRIXUpdateOrigin"] = "https://updates.example.test?a=1"; }, false},
        {"http", [](nlohmann::json& j) { j["TAVRIXUpdateOrigin"] = "http://updates.example.test"; }, false},
        {"3599", [](nlohmann::json& j) { j["TAVRIXUpdateCheckIntervalSeconds"] = "3599"; }, false},
        {"604801", [](nlohmann::json& j) { j["TAVRIXUpdateCheckIntervalSeconds"] = "604801"; }, false},
        {"604800", [](nlohmann::json& j) { j["TAVRIXUpdateCheckIntervalSeconds"] = "604800"; }, true},
        {"number", [](nlohmann::json& j) { j["TAVRIXUpdateCheckIntervalSeconds"] = 3600; }, false},
        {"Stable", [](nlohmann::json& j) { j["TAVRIXUpdateChannel"] = "Stable"; }, false},
        {"k 1", [](nlohmann::json& j) { j["TAVRIXUpdateKeyID"] = "k 1"; }, false},
        {"upper fingerprint",
         [](nlohmann::json& j) {
             // Hex digits in upper case are refused, so the fingerprint is not treated as
             // case-insensitive the way a host name is.
             j["TAVRIXUpdatePublicKeyFingerprint"] = "66687AADF862BD776C8FC18B8E9F8E20089714856EE233B3902A591D0D5F2925";
         },
         false},
        {"feed trailing slash",
         [](nlohmann::json& j) {
             // The slash that is tolerated after the origin is not tolerated after the feed URL.
             j["TAVRIXUpdaterFeedURL"] = "https://updates.example.test/v1/updates/linux/stable/appcast.xml/";
         },
         false},
        {"feed other channel",
         [](nlohmann::json& j) {
             // The channel is part of the feed path and has to agree with the channel entry, so
             // switching channels means changing both.
             j["TAVRIXUpdaterFeedURL"] = "https://updates.example.test/v1/updates/linux/beta/appcast.xml";
         },
         false},
        {"disabled", [](nlohmann::json& j) { j["TAVRIXServerUpdaterEnabled"] = false; }, false},
        {"enabled as text", [](nlohmann::json& j) { j["TAVRIXServerUpdaterEnabled"] = "true"; }, false},
        {"short archive key", [](nlohmann::json& j) { j["TAVRIXUpdaterArchivePublicKey"] = "AAAA"; }, false},
        {"no verify", [](nlohmann::json& j) { j.erase("TAVRIXUpdaterVerifyBeforeExtraction"); }, false},
        {"empty team", [](nlohmann::json& j) { j["TAVRIXMacOSPublisherTeamID"] = ""; }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // A new dictionary for each row, so that no change carries over into the next.
        auto info = fixture();
        row.change(info);
        const auto configuration = updateConfiguration(info);
        EXPECT_EQ(configuration.has_value(), row.configured);
        if (configuration) {
            // Also holds for the trailing slash row: the slash is accepted on input but dropped
            // from the stored origin.
            EXPECT_EQ(configuration->origin, "https://updates.example.test");
        }
    }
    // An upper-case scheme passes when the feed is written alike.
    EXPECT_TRUE(updateConfiguration(fixture("HTTPS://updates.example.test")).has_value());
    const auto configuration = updateConfiguration(fixture());
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->manifestPublicKey, Bytes(32, 0));
    // The interval is text in the dictionary and a number in the configuration.
    EXPECT_EQ(configuration->checkIntervalSeconds, 3600u);
}

// The origin test compares scheme, host in any case and effective port.
TEST(UpdateConfigurationTest, ExactOrigin) {
    const auto configuration = updateConfiguration(fixture());
    // In the first URL the host differs only in case and 443 is the port https implies, so it is
    // inside; path and query play no part. Port 8443 is outside, and a user or a fragment rules a
    // URL out even when host and port match.
    for (auto [label, url, inside] :
         {std::tuple{"case port path query", "https://UPDATES.example.test:443/a/b?c=d", true},
          {"plain", "https://updates.example.test/x.tar", true},
          {"http", "http://updates.example.test/x", false},
          {"port", "https://updates.example.test:8443/x", false},
          {"host", "https://other.example.test/x", false},
          {"user", "https://u@updates.example.test/x", false},
          {"fragment", "https://updates.example.test/x#f", false}}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(exactUpdateOriginContains(configuration, url), inside);
    }
    // Without a configuration no URL is inside.
    EXPECT_FALSE(exactUpdateOriginContains(std::nullopt, "https://updates.example.test/x"));
    EXPECT_EQ(effectivePort("HTTPS://h"), 443);
    // A scheme other than https gets no port at all, not even the usual 80.
    EXPECT_EQ(effectivePort("http://h"), std::nullopt);
}

// Version and build come from the dictionary; a build that is not an integer is 0.
TEST(UpdateConfigurationTest, VersionAndBuild) {
    EXPECT_EQ(currentVersion(nlohmann::json::object()), "0.0.0");
    EXPECT_EQ(currentVersion(nlohmann::json{{"CFBundleShortVersionString", "1.2.3"}}), "1.2.3");
    // The whole text has to be an integer: "20260923.9" gives 0, not 20260923, and "1a" gives 0,
    // not 1. A sign is allowed, and twenty nines, too large even for 64 bits, give 0 instead of a
    // cut-off value.
    for (auto [text, build] : {std::pair{"42", 42},
                               {"+7", 7},
                               {"-3", -3},
                               {"20260923.9", 0},
                               {"", 0},
                               {"99999999999999999999", 0},
                               {"1a", 0}}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(currentBuild(nlohmann::json{{"CFBundleVersion", text}}), build);
    }
    // A JSON number is not read as a build, so 5 gives 0 as well.
    EXPECT_EQ(currentBuild(nlohmann::json{{"CFBundleVersion", 5}}), 0);
}

using test::FakeHTTPSOrigin;
using test::TestCertificate;

// Checks the code and hands back the message, so that callers can compare the text where it
// matters. A fetch that succeeds is recorded as a failure and gives an empty string; an exception
// of another type passes through to the test.
std::string expectFetchError(const UpdateConfiguration& configuration, UpdateHTTPTransport& transport, int code) {
    try {
        (void)fetchSignedManifest(configuration, transport);
    } catch (const UpdateError& error) {
        EXPECT_EQ(error.code(), code);
        return error.localizedDescription();
    }
    ADD_FAILURE() << "no error";
    return {};
}

// The fetch takes at most 1 MiB, follows no redirect and refuses an empty body.
TEST(UpdateManifestFetchTest, FakeHTTPSOrigin) {
    // mkdtemp writes the final name over the X characters, so it needs a writable string, and the
    // path is taken from it only afterwards.
    std::string folderTemplate = (std::filesystem::temp_directory_path() / "tavrix-update-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folderTemplate.data()), nullptr);
    const std::filesystem::path folder(folderTemplate);
    const TestCertificate certificate(folder);
    FakeHTTPSOrigin origin(certificate);
    // These two are atomic because the handlers use them on the server's threads while the test
    // runs on its own.
    std::atomic<int> targetRequests{0};
    std::atomic<bool> released{false};
    // Set before each fetch; the handler compares it at the start of a request.
    std::string mode;
    origin.server.Get("/v1/updates/manifest/stable.json", [&](const httplib::Request&, httplib::Response& response) {
        if (mode == "exact") {
            // 1048576 bytes is exactly 1 MiB, the largest body that is accepted. The next mode
            // sends one byte more and announces its length, so it can be refused from the header.
            response.set_content(std::string(1048576, 'a'), "application/json");
        } else if (mode == "declared") {
            response.set_content(std::string(1048577, 'a'), "application/json");
        } else if (mode == "chunked") {
            response.set_chunked_content_provider("application/json", [](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= 1048577) {
                    sink.done();
                    return true;
                }
                // Sixteen pieces of 65536 bytes make 1048576, and the seventeenth is the single
                // byte over the limit. A chunked answer announces no length, so only counting the
                // received bytes can reveal the excess.
                const std::size_t n = std::min<std::size_t>(65536, 1048577 - offset);
                const std::string chunk(n, 'a');
                return sink.write(chunk.data(), chunk.size());
            });
        } else if (mode == "redirect") {
            response.status = 301;
            response.set_header("Location", "/target");
        } else if (mode == "empty") {
            response.set_content("", "application/json");
        } else if (mode == "stalled") {
            // Sends nothing until the test lets go (well inside the transport's own 20 s limit).
            for (int waited = 0; waited < 200 && !released.load(); ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Reached once released is set, or after 200 waits of 50 ms, which is 10 s.
            response.set_content("{}", "application/json");
        }
    });
    // Would answer normally, so a redirect that was followed would show up both as a successful
    // fetch and in the counter.
    origin.server.Get("/target", [&](const httplib::Request&, httplib::Response& response) {
        ++targetRequests;
        response.set_content("{}", "application/json");
    });
    origin.start();
    auto info = fixture(origin.origin());
    const auto configuration = updateConfiguration(info);
    ASSERT_TRUE(configuration);
    CurlUpdateHTTPTransport transport(CurlUpdateHTTPTransport::Options{certificate.cert, 20, 30});

    mode = "exact";
    EXPECT_EQ(fetchSignedManifest(*configuration, transport).size(), 1048576u);
    mode = "chunked";
    // Code 13 is for a body that grows too large while it is read; the announced excess below ends
    // with 12, the same code as the redirect.
    EXPECT_EQ(expectFetchError(*configuration, transport, 13), "서명 manifest가 허용된 크기를 초과했습니다.");
    mode = "declared";
    (void)expectFetchError(*configuration, transport, 12);
    mode = "redirect";
    (void)expectFetchError(*configuration, transport, 12);
    EXPECT_EQ(targetRequests.load(), 0);
    mode = "empty";
    EXPECT_EQ(expectFetchError(*configuration, transport, 14), "서명 manifest 응답이 비어 있습니다.");

    // A server that answers nothing is left as soon as a stop is requested.
    mode = "stalled";
    std::stop_source stop;
    // The fetch blocks this thread, so the stop has to be requested from another one.
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    try {
        (void)fetchSignedManifest(*configuration, transport, stop.get_token());
        ADD_FAILURE() << "a stopped fetch returned a manifest";
    } catch (const UpdateError& error) {
        EXPECT_EQ(error.code(), 1);
    }
    // The stop comes after 200 ms while the server holds back for up to 10 s, so finishing within
    // 3 s can only be due to the stop.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    stopper.join();
    // Lets the stalled handler go, so that it does not keep a server thread waiting for the rest
    // of its 10 s.
    released = true;

    // Without the test CA the peer is not trusted.
    CurlUpdateHTTPTransport systemRoots;
    // This mode succeeded with the first transport, so a failure now comes from the certificate
    // and not from the answer.
    mode = "exact";
    (void)expectFetchError(*configuration, systemRoots, 1);
    // Removed last, since the folder was handed to the certificate that the server and the first
    // transport use.
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace tavrix::UpdateConfigurationTests
