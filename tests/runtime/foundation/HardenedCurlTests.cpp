// The set-up every HTTP client gives its libcurl handle: a proxy in the environment is not used,
// a redirect is not followed, a scheme outside the allowed ones is refused, and an encoded body
// arrives as the server sent it.
#include "fakes/FakeHTTPServer.hpp"
#include "runtime/foundation/HardenedCurl.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace tavrix {
namespace {

struct CurlHandleDeleter {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};

std::size_t keepCurlBody(char* data, std::size_t size, std::size_t count, void* context) {
    static_cast<std::string*>(context)->append(data, size * count);
    return size * count;
}

struct CurlAnswer {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
};

CurlAnswer fetchHardened(const std::string& url, const char* schemes, curl_slist* headers = nullptr) {
    EXPECT_TRUE(HardenedCurl::initialiseOnce());
    std::unique_ptr<CURL, CurlHandleDeleter> easy(curl_easy_init());
    EXPECT_TRUE(easy);
    CurlAnswer answer;
    EXPECT_TRUE(HardenedCurl::apply(easy.get(), schemes));
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    if (headers != nullptr) curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers);
    // A proxy that was used would accept and never answer: the bound turns that into a failure.
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, 20000L);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &keepCurlBody);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, static_cast<void*>(&answer.body));
    answer.code = curl_easy_perform(easy.get());
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

// A proxy named in the environment (one nothing listens on) is passed by: the request reaches
// the server itself. A redirect comes back as it is, the server asked once.
TEST(HardenedCurlTest, NoProxyAndNoRedirect) {
    test::FakeHTTPServer server;
    server.server.Get("/moved",
                      [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/target"); });
    server.server.Get("/target", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("target", "text/plain");
    });
    server.start();
    test::ListeningSocket proxy;
    const std::string proxyURL = "http://127.0.0.1:" + std::to_string(proxy.port());
    ASSERT_EQ(::setenv("http_proxy", proxyURL.c_str(), 1), 0);
    ASSERT_EQ(::setenv("ALL_PROXY", proxyURL.c_str(), 1), 0);
    const auto answer = fetchHardened(server.url("/moved"), "http");
    ::unsetenv("http_proxy");
    ::unsetenv("ALL_PROXY");
    EXPECT_EQ(answer.code, CURLE_OK);
    EXPECT_EQ(answer.status, 302);
    EXPECT_EQ(server.requests(), 1);
    EXPECT_EQ(proxy.pendingConnections(), 0);
}

// A handle for https alone refuses a plain http address before connecting.
TEST(HardenedCurlTest, AnotherSchemeIsRefused) {
    test::FakeHTTPServer server;
    server.server.Get(
        "/", [](const httplib::Request&, httplib::Response& response) { response.set_content("plain", "text/plain"); });
    server.start();
    const auto answer = fetchHardened(server.url("/"), "https");
    EXPECT_EQ(answer.code, CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(server.requests(), 0);
}

// A body the server marks as encoded is handed over byte for byte, not decoded.
TEST(HardenedCurlTest, TheBodyIsNotDecoded) {
    test::FakeHTTPServer server;
    const std::string encoded = "not really gzip";
    server.server.Get("/", [&encoded](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Encoding", "gzip");
        response.set_content(encoded, "application/octet-stream");
    });
    server.start();
    const auto answer = fetchHardened(server.url("/"), "http");
    EXPECT_EQ(answer.code, CURLE_OK);
    EXPECT_EQ(answer.body, encoded);
}

// The header list holds each header in order ("Name;" for an empty value, which libcurl sends as
// an empty header), then "Expect:": no "Expect" header reaches the server.
TEST(HardenedCurlTest, TheHeaderLinesAreTheCallersOwn) {
    const auto headers = HardenedCurl::headerLines({{"X-Planted-A", "one"}, {"X-Planted-Empty", ""}});
    ASSERT_TRUE(headers);
    std::vector<std::string> lines;
    for (const curl_slist* line = headers.get(); line != nullptr; line = line->next)
        lines.emplace_back(line->data);
    EXPECT_EQ(lines, (std::vector<std::string>{"X-Planted-A: one", "X-Planted-Empty;", "Expect:"}));

    test::FakeHTTPServer server;
    std::string seen;
    server.server.Get("/", [&seen](const httplib::Request& request, httplib::Response& response) {
        seen = "a=" + request.get_header_value("X-Planted-A") +
               ";expect=" + (request.has_header("Expect") ? "present" : "absent");
        response.set_content("ok", "text/plain");
    });
    server.start();
    const auto answer = fetchHardened(server.url("/"), "http", headers.get());
    EXPECT_EQ(answer.code, CURLE_OK);
    EXPECT_EQ(seen, "a=one;expect=absent");
}

} // namespace
} // namespace tavrix
