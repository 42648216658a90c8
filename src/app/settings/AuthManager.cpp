/*
 * Signs the user in through the browser with the OAuth authorization code flow and PKCE, then
 * hands out the access token while the session lasts. One chain carries a login: open a loopback
 * listener, register a client, open the browser, take the callback, exchange the code, store the
 * tokens, mark the session active. Requests and token writes run on workers and their answers
 * continue the chain here. Each attempt has a random ID, and answers for an attempt that is no
 * longer current are dropped. The deadline is kept in memory only, so a stored token alone does
 * not make a session.
 */
#include "app/settings/AuthManager.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/base/TavrixUserDefaults.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/settings/SecretServiceKeychain.hpp"
#include "runtime/auth/LoginProtocol.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <QDesktopServices>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <time.h>

#ifndef TAVRIX_ZENDRY_ISSUER
#define TAVRIX_ZENDRY_ISSUER "https://zendry.pelor.me"
#endif

namespace tavrix {

// Worker jobs reach the keychain and the defaults through pointers, so both must outlive the
// manager and any job still running.
AuthManager::AuthManager(std::string issuer, NativeKeychain& keychain, OpenBrowser openBrowser,
                         TavrixUserDefaults& defaults, Clock now, Transport transport, QObject* parent)
    : QObject(parent), issuer_(std::move(issuer)), keychain_(keychain), openBrowser_(std::move(openBrowser)),
      defaults_(defaults), now_(std::move(now)), transport_(std::move(transport)) {}

AuthManager::~AuthManager() { stopCallbackListener(); }

// The first call builds the manager and nothing deletes it, so it is not destroyed after the Qt
// application has gone. A QObject belongs to the thread that makes it, so that first call has to
// come from the GUI thread.
AuthManager& AuthManager::shared() {
    static SecretServiceKeychain keychain;
    static auto* manager = new AuthManager(
        TAVRIX_ZENDRY_ISSUER, keychain, [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); },
        TavrixUserDefaults::standard());
    return *manager;
}

// This clock keeps counting while the machine sleeps and ignores changes to the wall clock, so a
// deadline measured with it passes during suspend and cannot be moved by setting the time.
AuthManager::Instant AuthManager::bootTimeNow() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// At the exact deadline the session already counts as over. This only reports; the token requests
// are what expire the session.
bool AuthManager::isAuthenticated() const {
    return hasActiveProcessSession_ && processTokenDeadline_ && now_() < *processTokenDeadline_;
}

void AuthManager::setState(AuthState state) {
    state_ = std::move(state);
    Q_EMIT stateChanged();
}

// Sends the same signal as setState, since isAuthenticated depends on this flag too. Set the
// deadline first, so that listeners read a matching pair.
void AuthManager::setSession(bool active) {
    hasActiveProcessSession_ = active;
    Q_EMIT stateChanged();
}

// A failure from a superseded attempt is ignored; otherwise it would overwrite the newer attempt's
// state and wipe its values.
void AuthManager::fail(const Uuid& attempt, const QString& message) {
    if (!isCurrent(attempt)) return;
    setState(AuthState::failed(message));
    clearLoginAttempt();
}

// Drops everything that belongs to one attempt, so no verifier, nonce or client carries over to
// the next. The session and the shown state are left alone, which lets this run after success as
// well as after failure.
void AuthManager::clearLoginAttempt() {
    loginAttemptID_.reset();
    stopCallbackListener();
    pkceVerifier_.reset();
    stateNonce_.reset();
    loginClientID_.reset();
    loginRedirectURI_.reset();
}

// Ends any running session before the new login begins, even if that login later fails. Calling it
// during a login replaces that attempt, whose late answers then no longer match the current ID.
void AuthManager::startLogin() {
    clearLoginAttempt();
    processTokenDeadline_.reset();
    setSession(false);
    const Uuid attempt = Uuid::random();
    loginAttemptID_ = attempt;
    setState(AuthState::starting());
    try {
        // The verifier stays here until the token exchange, and only its challenge goes into the
        // browser's URL. The nonce does go out and must come back unchanged in the callback.
        pkceVerifier_ = LoginProtocol::randomURLSafe(64);
        stateNonce_ = LoginProtocol::randomURLSafe(32);
    } catch (const std::exception& error) {
        fail(attempt, StudioViewKit::text(error.what()));
        return;
    }
    if (!startCallbackListener(attempt)) {
        fail(attempt, QStringLiteral("Could not start local callback listener"));
        return;
    }
    // Built only once the listener is up, because the system picks the port: port 40123 gives an
    // address ending in ":40123/callback". Registration, authorization and exchange all use this
    // one string.
    loginRedirectURI_ = "http://127.0.0.1:" + std::to_string(callbackPort_) + "/callback";
    send({LoginProtocol::endpoint(issuer_, "register"), "application/json",
          LoginProtocol::registrationRequestBody(*loginRedirectURI_)},
         [this, attempt](Answer answer) {
             // Without the test, a late answer would give its client ID to the login that replaced
             // it.
             if (isCurrent(attempt)) registered(attempt, std::move(answer));
         });
}

// Runs the transport on a worker with its own copy of the function. A std::exception becomes an
// Answer with no response and the error's text, so the receivers test the response before they
// read it.
void AuthManager::send(LoginHTTP::Request request, std::function<void(Answer)> done) {
    GuiWorker::run(
        this,
        [transport = transport_, request = std::move(request)]() -> Answer {
            try {
                return {transport(request), {}};
            } catch (const std::exception& error) {
                return {std::nullopt, error.what()};
            }
        },
        std::move(done));
}

// The client is registered anew for each attempt, because its redirect address contains that
// attempt's port.
void AuthManager::registered(const Uuid& attempt, Answer answer) {
    if (!answer.response) {
        fail(attempt, StudioViewKit::text(answer.error));
        return;
    }
    std::string clientID;
    try {
        clientID = LoginProtocol::clientIDFromRegistration(answer.response->status, answer.response->body);
    } catch (const std::exception& error) {
        fail(attempt, StudioViewKit::text(error.what()));
        return;
    }
    loginClientID_ = clientID;
    const auto url = LoginProtocol::authorizeURL(issuer_, clientID, *loginRedirectURI_,
                                                 LoginProtocol::codeChallenge(*pkceVerifier_), *stateNonce_);
    if (!url) {
        fail(attempt, QStringLiteral("Invalid authorization URL"));
        return;
    }
    // The state has to change before the browser opens, since completeLogin takes a code only in
    // awaitingBrowser.
    setState(AuthState::awaitingBrowser(StudioViewKit::text(*url)));
    openBrowser_(StudioViewKit::text(*url));
}

// Accepts a code once: the state moves on to exchanging, so a repeated call is refused. The
// returned state must equal this attempt's nonce, which ties the code to the login begun here. A
// refusal changes nothing in the attempt. True means only that the code was accepted; the outcome
// of the exchange goes to finished.
bool AuthManager::completeLogin(const QString& code, const std::optional<QString>& returnedState,
                                LoginFinished finished) {
    if (state_.kind != AuthState::Kind::awaitingBrowser || !loginAttemptID_ || !stateNonce_ || !returnedState ||
        returnedState->toStdString() != *stateNonce_ || code.isEmpty()) {
        if (finished) finished(false);
        return false;
    }
    setState(AuthState::exchanging());
    stopCallbackListener();
    exchangeToken(code.toStdString(), *loginAttemptID_, std::move(finished));
    return true;
}

namespace {

// An empty callback is allowed, for callers that need no result.
void report(const AuthManager::LoginFinished& finished, bool succeeded) {
    if (finished) finished(succeeded);
}

} // namespace

void AuthManager::exchangeToken(const std::string& code, const Uuid& attempt, LoginFinished finished) {
    if (!isCurrent(attempt)) return report(finished, false);
    if (!pkceVerifier_ || !loginClientID_ || !loginRedirectURI_) {
        fail(attempt, QStringLiteral("Missing login session state"));
        return report(finished, false);
    }
    setState(AuthState::exchanging());
    // An OAuth server compares the redirect address with the one used for authorization and the
    // verifier with the challenge sent then, so both must come from the same attempt as the code.
    const std::string body = LoginProtocol::formEncodedBody({{"grant_type", "authorization_code"},
                                                             {"code", code},
                                                             {"redirect_uri", *loginRedirectURI_},
                                                             {"client_id", *loginClientID_},
                                                             {"code_verifier", *pkceVerifier_}});
    // Read before sending, so the round trip counts against the token's lifetime: 3600 seconds
    // with an answer after 5 leaves 3595. The session can end a little early, but not late.
    const Instant sentAt = now_();
    // The attempt is tested in exchanged rather than here, so that a superseded login still gets
    // its finished callback.
    send({LoginProtocol::endpoint(issuer_, "token"), "application/x-www-form-urlencoded", body},
         [this, attempt, sentAt, finished = std::move(finished)](Answer answer) mutable {
             exchanged(attempt, sentAt, std::move(answer), std::move(finished));
         });
}

void AuthManager::exchanged(const Uuid& attempt, Instant sentAt, Answer answer, LoginFinished finished) {
    if (!isCurrent(attempt)) return report(finished, false); // a superseded attempt's answer is dropped unread
    if (!answer.response) {
        fail(attempt, StudioViewKit::text(answer.error));
        return report(finished, false);
    }
    const QString invalid = QStringLiteral("Invalid token response");
    std::optional<LoginProtocol::TokenResponse> token;
    try {
        token = LoginProtocol::tokenFromAnswer(answer.response->status, answer.response->body);
    } catch (const std::exception& error) {
        fail(attempt, StudioViewKit::text(error.what()));
        return report(finished, false);
    }
    const Instant deadline = sentAt + std::chrono::seconds(*token->expiresIn);
    // Refuses a lifetime of zero, or one already used up by the round trip, before anything is
    // stored.
    if (!(now_() < deadline)) {
        fail(attempt, invalid);
        return report(finished, false);
    }
    // Read before the token is moved into the job below. A login without a subject goes on and is
    // shown as "unknown".
    const auto subject = token->idToken ? LoginProtocol::decodedSubject(*token->idToken) : std::nullopt;
    // The keychain and the defaults file are written on a worker; the GUI thread goes on.
    GuiWorker::run(
        this,
        [store = keychainStore_, keychain = &keychain_, defaults = &defaults_, token = std::move(*token)]() {
            // stored takes an empty string as success, so an exception travels back as its text.
            try {
                persistTokens(store, *keychain, *defaults, token);
                return std::string();
            } catch (const std::exception& error) {
                return std::string(error.what());
            }
        },
        [this, attempt, deadline, subject, finished = std::move(finished)](std::string error) {
            stored(attempt, deadline, subject, error, finished);
        });
}

// A new login may have begun, or the token run out, while the worker was writing, so both are
// tested again. The session becomes active only here, after the write has finished.
void AuthManager::stored(const Uuid& attempt, Instant deadline, std::optional<std::string> subject,
                         const std::string& error, const LoginFinished& finished) {
    if (!isCurrent(attempt)) return report(finished, false);
    if (!error.empty()) {
        fail(attempt, StudioViewKit::text(error));
        return report(finished, false);
    }
    if (!(now_() < deadline)) {
        fail(attempt, QStringLiteral("Invalid token response"));
        return report(finished, false);
    }
    // Deadline and flag are set before setState sends its signal, so a listener that asks
    // isAuthenticated gets the new answer.
    processTokenDeadline_ = deadline;
    hasActiveProcessSession_ = true;
    setState(AuthState::authenticated(StudioViewKit::text(subject.value_or("unknown"))));
    clearLoginAttempt();
    report(finished, true);
}

// Runs on a worker, so it works on its arguments and must not touch the manager's state. A failed
// access token write ends the login.
void AuthManager::persistTokens(const KeychainStore& store, NativeKeychain& keychain, TavrixUserDefaults& defaults,
                                const LoginProtocol::TokenResponse& token) {
    try {
        store.save(keychain, token.accessToken);
    } catch (const Error<KeychainStoreError>& error) {
        // Only a failed keychain operation carries a status; other store errors are reported as
        // badArgument, so the message has a number in either case.
        const auto* failed = dynamic_cast<const KeychainOperationFailed*>(&error);
        const NativeKeychain::Status status = failed != nullptr ? failed->status() : NativeKeychain::badArgument;
        throw Error(AuthError::keychainFailure,
                    "Could not store optional zendry token in Keychain (OSStatus " + std::to_string(status) + ")");
    }
    if (token.idToken) {
        if (const auto subject = LoginProtocol::decodedSubject(*token.idToken)) {
            try {
                defaults.setString(subjectKey, *subject);
            } catch (const std::exception&) {
                // The subject is a label only; a defaults file that cannot be written keeps the login.
                GuiWorker::logFailure("login subject label", std::current_exception());
            }
        }
    }
}

// Reads the keychain on the calling thread and so can block it; requestAccessToken does the same
// work on a worker. An empty result means there is no usable session, and a missing or empty token
// ends the session.
std::optional<std::string> AuthManager::accessTokenForExplicitZendryRequest() {
    if (!hasActiveProcessSession_ || !processTokenDeadline_) return std::nullopt;
    if (!(now_() < *processTokenDeadline_)) {
        expireProcessSession(QString::fromUtf8(expiredMessage));
        return std::nullopt;
    }
    auto token = keychainStore_.read(keychain_);
    // Tested again because the read takes time and the deadline may have passed meanwhile.
    if (!(now_() < *processTokenDeadline_)) {
        expireProcessSession(QString::fromUtf8(expiredMessage));
        return std::nullopt;
    }
    if (!token || token->empty()) {
        expireProcessSession(QString::fromUtf8(unreadableMessage));
        return std::nullopt;
    }
    return token;
}

// Without a live session done is called before this returns, otherwise later with the worker's
// answer, so callers must cope with both orders.
void AuthManager::requestAccessToken(std::function<void(std::optional<std::string>)> done) {
    if (!hasActiveProcessSession_ || !processTokenDeadline_) return done(std::nullopt);
    if (!(now_() < *processTokenDeadline_)) {
        expireProcessSession(QString::fromUtf8(expiredMessage));
        return done(std::nullopt);
    }
    // The deadline also identifies the session: if it differs when the answer comes, another login
    // has taken its place and the token is not handed out.
    const Instant deadline = *processTokenDeadline_;
    GuiWorker::run(
        this, [store = keychainStore_, keychain = &keychain_] { return store.read(*keychain); },
        [this, deadline, done = std::move(done)](std::optional<std::string> token) {
            // A new login or an expiry while the keychain was read: this session is over.
            if (!hasActiveProcessSession_ || processTokenDeadline_ != deadline) return done(std::nullopt);
            if (!(now_() < deadline)) {
                expireProcessSession(QString::fromUtf8(expiredMessage));
                return done(std::nullopt);
            }
            if (!token || token->empty()) {
                expireProcessSession(QString::fromUtf8(unreadableMessage));
                return done(std::nullopt);
            }
            done(std::move(token));
        });
}

// The session is cleared before any signal goes out, so listeners see it ended. Only an
// authenticated state turns into failed; another state, such as a login under way, is kept and
// just the change is announced.
void AuthManager::expireProcessSession(const QString& message) {
    processTokenDeadline_.reset();
    hasActiveProcessSession_ = false;
    if (state_.kind == AuthState::Kind::authenticated) {
        setState(AuthState::failed(message));
    } else {
        Q_EMIT stateChanged();
    }
}

// Port 0 asks the system for a free port, which is read back once listening works. The attempt is
// copied into the handler, so each connection is tied to the login that opened the listener.
bool AuthManager::startCallbackListener(const Uuid& attempt) {
    stopCallbackListener();
    auto* server = new QTcpServer(this);
    // Loopback IPv4 only: the redirect names 127.0.0.1, and nothing off this machine may call back.
    if (!server->listen(QHostAddress(QHostAddress::LocalHost), 0) || server->serverPort() == 0) {
        delete server;
        return false;
    }
    connect(server, &QTcpServer::newConnection, this, [this, server, attempt] {
        // One signal can stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            socket->setParent(this); // outlives the listener, which closes at the first valid callback
            handleConnection(socket, attempt);
        }
    });
    listener_ = server;
    callbackPort_ = server->serverPort();
    return true;
}

// May be called when nothing is listening. deleteLater keeps the server alive until control is
// back in the event loop, so stopping from inside a signal handler works.
void AuthManager::stopCallbackListener() {
    if (listener_) {
        listener_->close();
        listener_->deleteLater();
        listener_ = nullptr;
    }
    callbackPort_ = 0;
}

// Collects one request from the socket and answers it at most once. The socket deletes itself when
// it disconnects, and the timer, as its child, goes with it.
void AuthManager::handleConnection(QTcpSocket* socket, const Uuid& attempt) {
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    if (!isCurrent(attempt)) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    auto reader = std::make_shared<LoopbackCallback::RequestReader>();
    // Shared by the timeout and the read handlers, which outlive this call: whichever sets it
    // first decides, and the others then do nothing.
    auto handled = std::make_shared<bool>(false);
    // A connection that keeps its request back is closed unanswered after the bound.
    auto* patience = new QTimer(socket);
    patience->setSingleShot(true);
    connect(patience, &QTimer::timeout, socket, [socket, handled] {
        if (*handled) return;
        *handled = true;
        socket->abort();
        socket->deleteLater();
    });
    patience->start(connectionTimeLimit_);
    const auto proceed = [this, socket, attempt, reader, handled, patience] {
        // Runs after each piece of data, so a request that arrives in two parts waits here until
        // the reader has it whole.
        if (*handled || !reader->complete()) return;
        *handled = true;
        patience->stop();
        const std::string& request = reader->text();
        // The attempt is tested again, since a new login may have started while the request was
        // arriving.
        if (request.empty() || !unicode::isValidUtf8(request) || !isCurrent(attempt)) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        processCallback(request, socket);
    };
    connect(socket, &QTcpSocket::readyRead, this, [socket, reader, proceed] {
        const QByteArray bytes = socket->readAll();
        reader->feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        proceed();
    });
    // The peer can close its sending side with no further data, so the reader is told that the
    // input has ended and the request is judged once more.
    connect(socket, &QTcpSocket::readChannelFinished, this, [reader, proceed] {
        reader->finish();
        proceed();
    });
}

// Answers the browser first, then acts on the outcome. A bad request or an unknown path leaves the
// login waiting, so a stray request does not end it; a returned error or a wrong state does.
void AuthManager::processCallback(const std::string& request, QTcpSocket* socket) {
    using LoopbackCallback::Outcome;
    const auto decision =
        LoopbackCallback::decide(request, stateNonce_ ? std::optional<std::string_view>(*stateNonce_) : std::nullopt);
    respond(socket, decision.status, decision.body);
    switch (decision.outcome) {
    case Outcome::badRequest:
    case Outcome::notFound:
        return;
    case Outcome::returnedError:
        setState(AuthState::failed("zendry returned: " + StudioViewKit::text(decision.error)));
        clearLoginAttempt();
        return;
    case Outcome::invalidState:
        setState(AuthState::failed(QStringLiteral("Invalid callback state")));
        clearLoginAttempt();
        return;
    case Outcome::success: {
        stopCallbackListener();
        const QString code = StudioViewKit::text(decision.code);
        const QString state = StudioViewKit::text(decision.state);
        // Starts the exchange from the event loop, outside the socket's read handler.
        // completeLogin compares the state with the nonce again, so if a new login began in
        // between, this code is refused.
        QTimer::singleShot(0, this, [this, code, state] { (void)completeLogin(code, state); });
        return;
    }
    }
}

void AuthManager::respond(QTcpSocket* socket, std::string_view status, std::string_view body) {
    const std::string bytes = LoopbackCallback::response(status, body);
    // The bytes are copied into the socket's buffer, so the local string may go before they are
    // sent.
    socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
    socket->disconnectFromHost(); // after the pending bytes are written
}

} // namespace tavrix
