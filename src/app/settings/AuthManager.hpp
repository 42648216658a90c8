#pragma once
// The login to the zendry proxy service: OAuth 2 authorization code with PKCE (S256), dynamic
// client registration, the authorize page in the person's browser and a one-attempt HTTP
// listener on 127.0.0.1 for the redirect, then the token exchange. A successful login opens
// a process session that ends at the token's lifetime (on the boot-time clock, which counts
// through suspend), at the next login, or at exit. The access token is kept in the keychain
// only and read from there for each request; the subject of the ID token goes to the user
// defaults under "tavrix.zendry.subject". Nothing restores a session at the next start.
//
// GUI thread only. Requests, the keychain save of a login and the keychain read of
// requestAccessToken run on the worker pool and come back in one queued call tied to this
// object; after every wait an operation goes on only while its attempt is current, so
// a second startLogin drops every late answer of the first. Accepted callback connections
// belong to this object, not to the listener, and outlive it. No token or code is logged.

#include "runtime/auth/KeychainStore.hpp"
#include "runtime/auth/LoginHTTP.hpp"
#include "runtime/auth/LoginProtocol.hpp"
#include "runtime/auth/LoopbackCallback.hpp"
#include "runtime/foundation/Uuid.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QTcpServer;
class QTcpSocket;

namespace tavrix {

class TavrixUserDefaults;

class AuthManager : public QObject {
    Q_OBJECT

  public:
    struct AuthState {
        enum class Kind { idle, starting, awaitingBrowser, exchanging, authenticated, failed };
        Kind kind = Kind::idle;
        QString payload; // the URL, the subject or the failure text

        static AuthState idle() { return {}; }
        static AuthState starting() { return {Kind::starting, {}}; }
        static AuthState awaitingBrowser(QString url) { return {Kind::awaitingBrowser, std::move(url)}; }
        static AuthState exchanging() { return {Kind::exchanging, {}}; }
        static AuthState authenticated(QString subject) { return {Kind::authenticated, std::move(subject)}; }
        static AuthState failed(QString message) { return {Kind::failed, std::move(message)}; }
        friend bool operator==(const AuthState&, const AuthState&) = default;
    };

    // A continuous-clock instant (time since boot, suspend included).
    using Instant = std::chrono::nanoseconds;
    using Clock = std::function<Instant()>;
    using OpenBrowser = std::function<void(const QString& url)>;
    using Transport = std::function<LoginHTTP::Response(const LoginHTTP::Request&)>;

    static constexpr const char* subjectKey = "tavrix.zendry.subject";
    static constexpr const char* expiredMessage = "세션이 만료되었습니다. 다시 로그인하세요.";
    static constexpr const char* unreadableMessage = "저장된 인증을 확인할 수 없습니다. 다시 로그인하세요.";

    // `issuer`: the service's origin. `keychain` and `defaults` must outlive the manager.
    AuthManager(std::string issuer, NativeKeychain& keychain, OpenBrowser openBrowser, TavrixUserDefaults& defaults,
                Clock now = bootTimeNow, Transport transport = LoginHTTP::post, QObject* parent = nullptr);
    ~AuthManager() override;

    // The application's manager: the built-in issuer, the Secret Service, the desktop browser.
    [[nodiscard]] static AuthManager& shared();
    [[nodiscard]] static Instant bootTimeNow();

    [[nodiscard]] const AuthState& state() const { return state_; }
    [[nodiscard]] bool hasActiveProcessSession() const { return hasActiveProcessSession_; }
    [[nodiscard]] bool isAuthenticated() const;
    // Port of the callback listener, 0 when none runs.
    [[nodiscard]] quint16 callbackPort() const { return callbackPort_; }

    // Begins a new attempt; every outcome is reported through state().
    void startLogin();
    // Called once with the login's result: true only when the token is stored and the session open.
    using LoginFinished = std::function<void(bool succeeded)>;
    // Hands the authorization code of the current attempt over; false (nothing changed, and
    // `finished` called with false) unless the attempt waits for the browser with this state
    // value and the code is not empty. When the exchange ends, `finished` gets its result, which
    // state() also reports.
    bool completeLogin(const QString& code, const std::optional<QString>& returnedState, LoginFinished finished = {});
    // The access token for one request to the service, or nothing (which may end the session).
    // Reads the keychain on the calling thread.
    [[nodiscard]] std::optional<std::string> accessTokenForExplicitZendryRequest();
    // The same, with the keychain read on a worker: the deadline is checked before and after
    // the read, and `done` gets the token (or nothing) on the GUI thread. A session that ended
    // or was replaced during the read gives nothing.
    void requestAccessToken(std::function<void(std::optional<std::string>)> done);
    // How long a callback connection may take to deliver its request (tests shorten it).
    void setConnectionTimeLimit(std::chrono::milliseconds limit) { connectionTimeLimit_ = limit; }

  Q_SIGNALS:
    void stateChanged();

  private:
    struct Answer {
        std::optional<LoginHTTP::Response> response;
        std::string error;
    };

    void setState(AuthState state);
    void setSession(bool active);
    void fail(const Uuid& attempt, const QString& message);
    [[nodiscard]] bool isCurrent(const Uuid& attempt) const { return loginAttemptID_ && *loginAttemptID_ == attempt; }
    void clearLoginAttempt();
    void send(LoginHTTP::Request request, std::function<void(Answer)> done);
    void registered(const Uuid& attempt, Answer answer);
    void exchangeToken(const std::string& code, const Uuid& attempt, LoginFinished finished);
    void exchanged(const Uuid& attempt, Instant sentAt, Answer answer, LoginFinished finished);
    void stored(const Uuid& attempt, Instant deadline, std::optional<std::string> subject, const std::string& error,
                const LoginFinished& finished);
    // Keychain and user defaults: runs on a worker. Throws AuthError::keychainFailure.
    static void persistTokens(const KeychainStore& store, NativeKeychain& keychain, TavrixUserDefaults& defaults,
                              const LoginProtocol::TokenResponse& token);
    void expireProcessSession(const QString& message);

    bool startCallbackListener(const Uuid& attempt);
    void stopCallbackListener();
    void handleConnection(QTcpSocket* socket, const Uuid& attempt);
    void processCallback(const std::string& request, QTcpSocket* socket);
    static void respond(QTcpSocket* socket, std::string_view status, std::string_view body);

    std::string issuer_;
    KeychainStore keychainStore_{"me.pelor.tavrix.zendry", "access-token"};
    NativeKeychain& keychain_;
    OpenBrowser openBrowser_;
    TavrixUserDefaults& defaults_;
    Clock now_;
    Transport transport_;

    AuthState state_;
    bool hasActiveProcessSession_ = false;
    std::optional<Instant> processTokenDeadline_;
    std::optional<Uuid> loginAttemptID_;
    std::optional<std::string> pkceVerifier_, stateNonce_, loginClientID_, loginRedirectURI_;
    QPointer<QTcpServer> listener_;
    quint16 callbackPort_ = 0;
    std::chrono::milliseconds connectionTimeLimit_ = LoopbackCallback::connectionTimeLimit;
};

} // namespace tavrix
