/*
 * Drives AuthManager's login end to end against a local fake server, an in-memory keychain and a
 * clock that the tests move by hand. The fixture answers the registration and token requests from
 * fields a test can set before it starts a login, and records the bodies it receives. The manager
 * hands its authorize URL to a callback that stores it in opened; tests take the state value from
 * there and send the callback over a raw loopback socket or call completeLogin directly. Blocking
 * socket calls run on worker threads while the test thread keeps processing Qt events. Tests wait
 * for awaitingBrowser before they use the opened URL or the callback port.
 */
#include "app/base/TavrixUserDefaults.hpp"
#include "app/settings/AuthManager.hpp"
#include "fakes/FakeHTTPServer.hpp"
#include "fakes/InMemoryKeychain.hpp"
#include "runtime/auth/LoginProtocol.hpp"
#include "support/TestSandbox.hpp"

#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <arpa/inet.h>
#include <atomic>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

namespace tavrix::AuthManagerTests {
namespace {

using AuthState = AuthManager::AuthState;

// The browser's side of the callback: sends the pieces (pausing between them) on one
// connection and returns everything the listener answers until it closes.
std::string browserRequest(quint16 port, std::vector<std::string> pieces) {
    // The blocking socket work runs on its own thread because the calling thread has to keep
    // processing Qt events. If this thread blocked in recv instead, event-driven work on it would
    // stall and the answer might never come.
    auto exchange = std::async(std::launch::async, [port, pieces] {
        UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        // A failed connect gives a marker text rather than an empty string, so a test that expects
        // a connection closed without an answer cannot mistake a refused one for it.
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return std::string("(refused)");
        for (const auto& piece : pieces) {
            (void)::send(fd.get(), piece.data(), piece.size(), MSG_NOSIGNAL);
            // The pause makes it likely that the pieces reach the listener as separate reads, so
            // it has to join them itself.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Only an empty request half-closes the connection, which tells the listener that no more
        // input will come. After any other request the sending side stays open, so the listener
        // must see from the bytes alone that the request is complete.
        if (pieces.empty() || pieces.back().empty()) ::shutdown(fd.get(), SHUT_WR);
        std::string answer;
        char buffer[4096];
        while (true) {
            const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
            // Zero means the listener closed the connection and a negative value an error; both
            // end the read, and what arrived before is still returned.
            if (got <= 0) break;
            answer.append(buffer, static_cast<std::size_t>(got));
        }
        return answer;
    });
    // Polling the future with a zero timeout keeps the event loop turning between checks. EXPECT
    // is used since an ASSERT can't return from a function that has a result.
    EXPECT_TRUE(QTest::qWaitFor([&] { return exchange.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                10000));
    return exchange.get();
}

// Returns what follows the first blank line of an HTTP answer, skipping the four separator bytes:
// for "H\r\n\r\nab" the match is at 1 and the body starts at 5, giving "ab". An answer with no
// blank line gives an empty body.
std::string bodyOf(const std::string& answer) {
    const auto end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// Holds one fake server and one manager per test. The routes read the answer fields at each
// request, so a test can change them between logins without building a new manager.
class AuthManagerTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        server.server.Post("/register", [this](const httplib::Request& request, httplib::Response& response) {
            // The handlers run on the server's threads, not on the test's, so the recorded bodies
            // and answer fields are used under the mutex here.
            std::lock_guard lock(mutex);
            registrations.push_back(request.body);
            response.status = registerStatus;
            response.set_content(registerBody, "application/json");
        });
        server.server.Post("/token", [this](const httplib::Request& request, httplib::Response& response) {
            std::string body;
            int delay = 0;
            {
                // The body and the delay are copied inside this block so that the lock is released
                // before the sleep; a delayed token answer then doesn't hold up another request.
                std::lock_guard lock(mutex);
                tokenRequests.push_back(request.body);
                body = tokenBody;
                delay = tokenDelayMs;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            response.status = 200;
            response.set_content(body, "application/json");
        });
        server.start();
        // Built after the server has started, since it takes the server's base address. The two
        // lambdas replace the browser and the system time: one records each URL, the other returns
        // the fixture's current clock value, so moving clock moves time for the manager.
        manager = std::make_unique<AuthManager>(
            server.base(), keychain, [this](const QString& url) { opened.push_back(url); }, defaults,
            [this] { return clock; });
    }

    // Runs the event loop until the manager reaches the given kind, for at most ten seconds. It
    // returns at once if the state already has that kind, and it compares the kind only, not the
    // subject or the message.
    bool waitFor(AuthState::Kind kind) {
        return QTest::qWaitFor([&] { return manager->state().kind == kind; }, 10000);
    }
    // Parses the latest opened URL, so opened must not be empty: wait for awaitingBrowser first.
    QUrlQuery openedQuery() const { return QUrlQuery(QUrl(opened.back())); }
    // Takes the state from the latest opened URL, so the request fits the newest login only; build
    // it again after each startLogin.
    std::string validCallback() const {
        return "GET /callback?code=the-code&state=" + openedQuery().queryItemValue("state").toStdString() +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    }
    // The lifetime goes in unquoted, as a JSON number, and the token goes in as raw text, so a
    // caller can pass JSON escapes in it. The id_token has three parts split by dots, of which
    // only the middle one carries data: the subject user-1 as base64url JSON.
    static std::string tokenJSON(const std::string& type, const std::string& expires,
                                 const std::string& token = "tok-123") {
        const std::string payload = LoginProtocol::base64URL(asBytes(R"({"sub":"user-1"})"));
        return R"({"access_token":")" + token + R"(","token_type":")" + type + R"(","expires_in":)" + expires +
               R"(,"id_token":"h.)" + payload + R"(.s"})";
    }

    test::FakeHTTPServer server;
    std::mutex mutex;
    int registerStatus = 201;
    std::string registerBody = R"({"client_id":"client-7"})";
    std::string tokenBody = tokenJSON("Bearer", "3600");
    int tokenDelayMs = 0;
    std::vector<std::string> registrations, tokenRequests;
    test::InMemoryKeychain keychain;
    // The sandbox comes from the base class, so it exists before this initializer uses its home
    // folder.
    TavrixUserDefaults defaults{sandbox.home() / ".config" / "Tavrix"};
    AuthManager::Instant clock{std::chrono::hours(1)};
    std::vector<QString> opened;
    // Declared last and therefore destroyed first, while the clock and the list of opened URLs
    // that its lambdas use still exist.
    std::unique_ptr<AuthManager> manager;
};

// A full login with the test as the browser: PKCE texts, query order, a request line split in
// two pieces, the subject, the token kept in the keychain only, and the session's expiry.
std::vector<std::string>* capturedMessages = nullptr;

TEST_F(AuthManagerTest, LoginAndSessionExpiry) {
    std::vector<std::string> messages;
    // Qt takes a plain function pointer as its message handler, so the lambda can't capture the
    // local vector and reaches it through this namespace-level pointer.
    capturedMessages = &messages;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            if (capturedMessages) capturedMessages->push_back(text.toStdString());
        });
    manager->startLogin();
    ASSERT_TRUE(waitFor(AuthState::Kind::awaitingBrowser));
    ASSERT_EQ(opened.size(), 1u);
    const QUrl url(opened.back());
    EXPECT_EQ(url.path(), "/authorize");
    const std::string query = url.query(QUrl::FullyEncoded).toStdString();
    const std::string port = std::to_string(manager->callbackPort());
    // The encoded query is compared as text because a parsed query would hide the order and the
    // encoding of its items. The port comes from the manager, as it isn't fixed in advance.
    EXPECT_TRUE(query.starts_with("client_id=client-7&redirect_uri=http://127.0.0.1:" + port +
                                  "/callback&response_type=code&scope=openid%20profile%20email&code_challenge="))
        << query;
    const QUrlQuery items = openedQuery();
    EXPECT_EQ(items.queryItemValue("code_challenge_method"), "S256");
    EXPECT_EQ(items.queryItemValue("state").size(), 43);
    // An S256 challenge is a 32-byte digest: 256 bits at 6 bits a character need 43 characters in
    // base64url without padding.
    EXPECT_EQ(items.queryItemValue("code_challenge").size(), 43);
    // The registered redirect address must carry the same port as the one in the authorize URL, so
    // the listener's port has to be known before registration.
    EXPECT_NE(registrations.at(0).find("\"redirect_uris\":[\"http://127.0.0.1:" + port + "/callback\"]"),
              std::string::npos);

    const std::string request = validCallback();
    // The cut after 20 characters falls inside the code: the first piece is "GET /callback?code=t"
    // and the rest follows after the pause.
    const std::string answer = browserRequest(manager->callbackPort(), {request.substr(0, 20), request.substr(20)});
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    const std::string page = bodyOf(answer);
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(page.size()) + "\r\n"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);

    // The page can reach the browser before the token exchange is over, so the login's end needs
    // its own wait.
    ASSERT_TRUE(waitFor(AuthState::Kind::authenticated));
    EXPECT_EQ(manager->state(), AuthState::authenticated("user-1"));
    EXPECT_TRUE(manager->isAuthenticated());
    // The token request is form-encoded, which lets the query parser read its fields.
    const QUrlQuery form(QString::fromStdString(tokenRequests.at(0)));
    EXPECT_EQ(form.queryItemValue("code_verifier").size(), 86);
    EXPECT_EQ(form.queryItemValue("code"), "the-code");
    EXPECT_EQ(form.queryItemValue("client_id"), "client-7");
    EXPECT_EQ(defaults.string(AuthManager::subjectKey), "user-1");
    EXPECT_EQ(manager->accessTokenForExplicitZendryRequest(), "tok-123");
    // Port 0 means that no listener is open; it has to be closed once the login is done.
    EXPECT_EQ(manager->callbackPort(), 0);

    // The token never lands in a file of ours.
    for (const auto& root : {sandbox.home(), sandbox.root()}) {
        // Reads each regular file below both folders as raw bytes, so the token would be found in
        // a binary or hidden file as well.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string contents((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(contents.find("tok-123"), std::string::npos) << entry.path();
        }
    }

    // The old handler goes back before the pointer is cleared, and both happen before the vector
    // goes out of scope. The messages are checked last, so failures reported there aren't captured
    // in turn.
    qInstallMessageHandler(previous);
    capturedMessages = nullptr;
    for (const auto& message : messages)
        EXPECT_EQ(message.find("tok-123"), std::string::npos) << message;

    // The token answer gave 3600 seconds, so 3601 puts the clock past the end of the session. No
    // events are processed from here on: the expiry has to show through the calls themselves,
    // without a timer.
    clock += std::chrono::seconds(3601);
    EXPECT_FALSE(manager->isAuthenticated());
    EXPECT_EQ(manager->accessTokenForExplicitZendryRequest(), std::nullopt);
    EXPECT_EQ(manager->state(), AuthState::failed(QString::fromUtf8(AuthManager::expiredMessage)));
    EXPECT_FALSE(manager->hasActiveProcessSession());
}

// Registration refusals go on with the static client; other failures end the attempt.
TEST_F(AuthManagerTest, RegistrationAnswers) {
    struct Case {
        int status;
        std::string body;
        // A value means the login goes on with this client id; nullopt means the attempt fails
        // with the failure text. The two 500 rows differ only in the body, so it is the body that
        // decides between them.
        std::optional<QString> client;
        QString failure;
    };
    const Case cases[] = {
        {403, "denied", "mn-app", ""},
        {500, "client limit reached", "mn-app", ""},
        {500, "boom", std::nullopt, "Client registration failed (HTTP 500): boom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        registerStatus = c.status;
        registerBody = c.body;
        // The second and third rows start while the previous login still waits for its browser, so
        // this also relies on startLogin replacing a pending attempt.
        manager->startLogin();
        if (c.client) {
            ASSERT_TRUE(waitFor(AuthState::Kind::awaitingBrowser));
            EXPECT_EQ(openedQuery().queryItemValue("client_id"), *c.client);
        } else {
            ASSERT_TRUE(waitFor(AuthState::Kind::failed));
            EXPECT_EQ(manager->state(), AuthState::failed(c.failure));
            EXPECT_EQ(manager->callbackPort(), 0);
        }
    }
}

// Token answers: "Bearer" passes; "mac", a zero lifetime and a line break in the token fail.
TEST_F(AuthManagerTest, TokenAnswers) {
    struct Case {
        std::string body;
        AuthState expected;
    };
    // In the last row the C++ text "a\\nb" puts a backslash and an n into the body. The JSON stays
    // valid, and the line break appears only once the token is decoded.
    const Case cases[] = {
        {tokenJSON("Bearer", "60"), AuthState::authenticated("user-1")},
        {tokenJSON("mac", "60"), AuthState::failed("Invalid token response")},
        {tokenJSON("bearer", "0"), AuthState::failed("Invalid token response")},
        {tokenJSON("bearer", "60", "a\\nb"), AuthState::failed("Invalid token response")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        tokenBody = c.body;
        manager->startLogin();
        ASSERT_TRUE(waitFor(AuthState::Kind::awaitingBrowser));
        // The browser gets its 200 page in the failing rows too, because the callback itself is
        // valid and only the later exchange fails.
        EXPECT_TRUE(browserRequest(manager->callbackPort(), {validCallback()}).starts_with("HTTP/1.1 200 OK"));
        // Waits for either final state, so a wrong outcome shows as a state mismatch rather than
        // as a timeout.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return manager->state().kind == AuthState::Kind::authenticated ||
                       manager->state().kind == AuthState::Kind::failed;
            },
            10000));
        EXPECT_EQ(manager->state(), c.expected);
    }
}

// The listener answers stray and malformed requests without ending the attempt, ends it on
// a bad state or a returned error, and closes unanswered what is empty or not UTF-8.
TEST_F(AuthManagerTest, ListenerTable) {
    struct Case {
        std::string request;
        std::string answerStart; // empty: closed without an answer
        std::string bodyPart;
        // With nullopt the login must still be waiting afterwards, on the same port.
        std::optional<AuthState> ends;
    };
    // The path is matched with its case, so /Callback is not found. In the last row %3Cb%3E is
    // decoded to <b> for the state, while the page shows it escaped as &lt;b&gt;.
    const Case cases[] = {
        {"GET /favicon.ico HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found", std::nullopt},
        {"GET /Callback?code=c HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found", std::nullopt},
        {"GET\r\n\r\n", "HTTP/1.1 400 Bad Request", "Bad request", std::nullopt},
        {"", "", "", std::nullopt},
        {"GET /callback?code=\xff HTTP/1.1\r\n\r\n", "", "", std::nullopt},
        {"GET /callback?code=c HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "Invalid state or missing code.",
         AuthState::failed("Invalid callback state")},
        {"GET /callback?error=%3Cb%3E HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "&lt;b&gt;",
         AuthState::failed("zendry returned: <b>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // A new login starts only if the previous row ended the last one. The first six rows thus
        // share one listener, which shows that it survives the stray requests, and the seventh
        // needs a second login.
        if (manager->state().kind != AuthState::Kind::awaitingBrowser) {
            manager->startLogin();
            ASSERT_TRUE(waitFor(AuthState::Kind::awaitingBrowser));
        }
        // Kept before the request, since callbackPort gives 0 once an attempt has ended.
        const quint16 port = manager->callbackPort();
        const std::string answer = browserRequest(port, {c.request});
        if (c.answerStart.empty()) {
            EXPECT_EQ(answer, "");
        } else {
            EXPECT_TRUE(answer.starts_with(c.answerStart)) << answer;
            EXPECT_NE(bodyOf(answer).find(c.bodyPart), std::string::npos) << answer;
        }
        if (c.ends) {
            // There is no wait here: the attempt must already be over when the browser has its
            // answer.
            EXPECT_EQ(manager->state(), *c.ends);
            EXPECT_EQ(manager->callbackPort(), 0);
        } else {
            EXPECT_EQ(manager->state().kind, AuthState::Kind::awaitingBrowser);
            EXPECT_EQ(manager->callbackPort(), port);
        }
    }
}

// A callback whose code is empty, with the right state, is a missing code: 400, and the
// attempt ends instead of waiting for the browser.
TEST_F(AuthManagerTest, EmptyCodeEndsTheAttempt) {
    manager->startLogin();
    ASSERT_TRUE(waitFor(AuthState::Kind::awaitingBrowser));
    const std::string request = "GET /callback?code=&state=" + openedQuery().queryItemValue("state").toStdString() +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string answer = browserRequest(manager->callbackPort(), {request});
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request")) << answer;
    EXPECT_EQ(bodyOf(answer), "Invalid state or missing code.");
    EXPECT_EQ(manager->state(), AuthState::failed("Invalid callback state"));
    EXPECT_EQ(manager->callbackPort(), 0);
    // The empty code is turned down before the token endpoint is contacted.
    EXPECT_TRUE(tokenRequests.empty());
}

// A connection that sends nothing, or only part of its request line, is closed unanswered once
// its time is up; the login keeps waiting and a valid callback afterwards still succeeds.
TEST_F(AuthManagerTest, IdleConnectionsAreClosed) {
    // The short limit is set before the login starts, and it keeps the two idle connections below
    // from slowing the test.
    manager->setConnectionTimeLimit(std::chrono::milliseconds(200));
    manager->startLogin();
    ASSERT_TRUE(waitFor(AuthState::Kind::awaitingBrowser));
    const quint16 port = manager->callbackPort();
    // Neither keeps its side closed: only the bound ends the connection.
    for (const std::string piece : {"", "GET /callback?co"}) {
        SCOPED_TRACE(piece);
        const auto started = std::chrono::steady_clock::now();
        // This client isn't browserRequest, because that helper half-closes after an empty piece
        // and the listener would then see the end of input instead of an idle peer. A failed
        // connect returns false, so it can't pass as a closed connection.
        auto exchange = std::async(std::launch::async, [port, piece] {
            UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(port);
            if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
            if (!piece.empty()) (void)::send(fd.get(), piece.data(), piece.size(), MSG_NOSIGNAL);
            char buffer[64];
            return ::recv(fd.get(), buffer, sizeof buffer, 0) <= 0; // closed, nothing answered
        });
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return exchange.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
        EXPECT_TRUE(exchange.get());
        // Five seconds is far above the 200 ms limit, to allow for a slow machine, yet well below
        // the ten-second wait.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_EQ(manager->state().kind, AuthState::Kind::awaitingBrowser);
        EXPECT_EQ(manager->callbackPort(), port);
    }
    EXPECT_TRUE(browserRequest(port, {validCallback()}).starts_with("HTTP/1.1 200 OK"));
    EXPECT_TRUE(waitFor(AuthState::Kind::authenticated));
}

// A second login drops the first's late token answer and closes its listener.
TEST_F(AuthManagerTest, SecondLoginDropsFirst) {
    // The delay keeps the first exchange open long enough for the second login to start in the
    // middle of it.
    tokenDelayMs = 300;
    manager->startLogin();
    ASSERT_TRUE(waitFor(AuthState::Kind::awaitingBrowser));
    EXPECT_TRUE(browserRequest(manager->callbackPort(), {validCallback()}).starts_with("HTTP/1.1 200 OK"));
    ASSERT_TRUE(waitFor(AuthState::Kind::exchanging));
    manager->startLogin();
    ASSERT_TRUE(waitFor(AuthState::Kind::awaitingBrowser));
    // Waits twice the 300 ms delay while processing events, so the first login's answer has time
    // to arrive and would change the state or the keychain if it weren't dropped.
    QTest::qWait(600);
    EXPECT_EQ(manager->state().kind, AuthState::Kind::awaitingBrowser);
    EXPECT_FALSE(manager->hasActiveProcessSession());
    EXPECT_TRUE(keychain.items.empty());
    // The state is the right one for the second login, so the empty code alone causes the refusal.
    EXPECT_FALSE(manager->completeLogin("", openedQuery().queryItemValue("state")));
}

// A connection accepted before the first valid callback outlives the stopped listener: its
// valid request is still answered with the page while the exchange runs, and changes nothing.
TEST_F(AuthManagerTest, AcceptedConnectionOutlivesListener) {
    // The delayed token answer holds the manager in the exchanging state while the early
    // connection sends its request.
    tokenDelayMs = 400;
    manager->startLogin();
    ASSERT_TRUE(waitFor(AuthState::Kind::awaitingBrowser));
    const quint16 port = manager->callbackPort();
    const std::string request = validCallback();
    std::atomic<bool> connected{false}, go{false};
    auto early = std::async(std::launch::async, [&] {
        UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::string();
        // Set only after connect succeeds, so a failed connect makes the wait for it time out
        // instead of letting the test go on.
        connected = true;
        while (!go)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        (void)::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
        std::string answer;
        char buffer[4096];
        for (ssize_t got; (got = ::recv(fd.get(), buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, std::size_t(got));
        return answer;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return connected.load(); }, 10000));
    // connect can succeed while the connection still sits in the system's backlog. Running the
    // event loop here lets the listener take it over; otherwise it could be lost when the listener
    // stops.
    QTest::qWait(100); // the listener accepts it
    EXPECT_TRUE(browserRequest(port, {request}).starts_with("HTTP/1.1 200 OK"));
    ASSERT_TRUE(waitFor(AuthState::Kind::exchanging));
    EXPECT_EQ(manager->callbackPort(), 0);
    // Released only after the port has gone to 0, so the early request is certain to arrive after
    // the listener has stopped.
    go = true;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return early.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
    EXPECT_TRUE(early.get().starts_with("HTTP/1.1 200 OK"));
    ASSERT_TRUE(waitFor(AuthState::Kind::authenticated));
    // Both connections sent the same valid callback, yet only one may lead to a token request, as
    // a code is meant for a single exchange.
    EXPECT_EQ(tokenRequests.size(), 1u);
}

// A keychain that refuses the save ends the login with its status and opens no session; a
// token removed from outside during the session ends it; a new manager has no session.
TEST_F(AuthManagerTest, KeychainFailuresAndRestart) {
    // Makes the next keychain update fail. The second login below succeeds without resetting this,
    // so the setting has to apply to one update only.
    keychain.nextUpdate = NativeKeychain::locked;
    manager->startLogin();
    ASSERT_TRUE(waitFor(AuthState::Kind::awaitingBrowser));
    EXPECT_TRUE(browserRequest(manager->callbackPort(), {validCallback()}).starts_with("HTTP/1.1 200 OK"));
    ASSERT_TRUE(waitFor(AuthState::Kind::failed));
    EXPECT_EQ(manager->state(),
              AuthState::failed("Could not store optional zendry token in Keychain (OSStatus -25308)"));
    EXPECT_FALSE(manager->hasActiveProcessSession());

    manager->startLogin();
    ASSERT_TRUE(waitFor(AuthState::Kind::awaitingBrowser));
    EXPECT_TRUE(browserRequest(manager->callbackPort(), {validCallback()}).starts_with("HTTP/1.1 200 OK"));
    ASSERT_TRUE(waitFor(AuthState::Kind::authenticated));
    // Removes the stored item behind the manager's back. The session is still within its lifetime,
    // so only reading the keychain can reveal the loss.
    keychain.items.clear();
    EXPECT_EQ(manager->accessTokenForExplicitZendryRequest(), std::nullopt);
    EXPECT_EQ(manager->state(), AuthState::failed(QString::fromUtf8(AuthManager::unreadableMessage)));

    // Puts a readable token back, so the new manager's refusal can't be explained by an empty
    // keychain: a stored token alone must not open a session.
    keychain.items[{"me.pelor.tavrix.zendry", "access-token"}] = "tok-123";
    AuthManager restarted(
        server.base(), keychain, [](const QString&) {}, defaults, [this] { return clock; });
    EXPECT_FALSE(restarted.isAuthenticated());
    EXPECT_EQ(restarted.accessTokenForExplicitZendryRequest(), std::nullopt);
    // The new manager is idle rather than failed, since asking for a token without a session is
    // not an error of a login.
    EXPECT_EQ(restarted.state(), AuthState::idle());
}

// completeLogin reports the login's result when the exchange ends: true only once the token is
// stored and the session open; a keychain that refuses the save gives false; a refused code at once.
TEST_F(AuthManagerTest, CompleteLoginReportsTheExchangeResult) {
    // The order matters: the successful round stores a token first, and the failing round then
    // runs with that token still in the keychain.
    for (const bool keychainFails : {false, true}) {
        SCOPED_TRACE(keychainFails);
        manager->startLogin();
        ASSERT_TRUE(waitFor(AuthState::Kind::awaitingBrowser));
        if (keychainFails) keychain.nextUpdate = NativeKeychain::locked;
        std::optional<bool> result;
        bool sessionAtResult = false;
        bool storedAtResult = false;
        // Called directly, without the listener. True here means only that the exchange has
        // started; its outcome comes later through the callback, which samples the session and the
        // keychain as it runs, so both must be settled before it is called.
        EXPECT_TRUE(manager->completeLogin("the-code", openedQuery().queryItemValue("state"), [&](bool succeeded) {
            result = succeeded;
            sessionAtResult = manager->isAuthenticated();
            storedAtResult = keychain.items.count({"me.pelor.tavrix.zendry", "access-token"}) == 1;
        }));
        EXPECT_EQ(result, std::nullopt);
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
        EXPECT_EQ(*result, !keychainFails);
        EXPECT_EQ(sessionAtResult, !keychainFails);
        // Holds in both rounds: the refused update leaves the item of the first round in place.
        EXPECT_TRUE(storedAtResult);
    }
    std::optional<bool> refused;
    EXPECT_FALSE(manager->completeLogin("", std::nullopt, [&](bool succeeded) { refused = succeeded; }));
    // An optional without a value doesn't equal false, so this also proves that the callback ran
    // before completeLogin returned.
    EXPECT_EQ(refused, false);
}

// The asynchronous token: read on a worker, the deadline checked after the read.
TEST_F(AuthManagerTest, RequestAccessTokenChecksTheDeadline) {
    // The outer optional tells whether the callback has run, the inner one whether it brought a
    // token. One level couldn't tell "no answer yet" from "answered without a token".
    std::optional<std::optional<std::string>> token;
    manager->requestAccessToken([&](std::optional<std::string> value) { token = std::move(value); });
    ASSERT_TRUE(token.has_value()); // no session: answered at once
    EXPECT_EQ(*token, std::nullopt);

    manager->startLogin();
    ASSERT_TRUE(waitFor(AuthState::Kind::awaitingBrowser));
    EXPECT_TRUE(browserRequest(manager->callbackPort(), {validCallback()}).starts_with("HTTP/1.1 200 OK"));
    ASSERT_TRUE(waitFor(AuthState::Kind::authenticated));
    // Clears the outer level, so the wait below can't be met by the earlier answer.
    token.reset();
    manager->requestAccessToken([&](std::optional<std::string> value) { token = std::move(value); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return token.has_value(); }, 10000));
    EXPECT_EQ(*token, "tok-123");

    token.reset();
    manager->requestAccessToken([&](std::optional<std::string> value) { token = std::move(value); });
    // The request was made within the session's lifetime, and the clock moves before the event
    // loop runs again. A deadline checked only when the request is made would still hand out the
    // token.
    clock += std::chrono::seconds(3601); // passes while the keychain is read
    ASSERT_TRUE(QTest::qWaitFor([&] { return token.has_value(); }, 10000));
    EXPECT_EQ(*token, std::nullopt);
    EXPECT_EQ(manager->state(), AuthState::failed(QString::fromUtf8(AuthManager::expiredMessage)));
}

} // namespace
} // namespace tavrix::AuthManagerTests
