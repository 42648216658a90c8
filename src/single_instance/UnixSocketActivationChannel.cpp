#include "single_instance/UnixSocketActivationChannel.hpp"

#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "single_instance/SecureInstancePath.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavrix {

namespace {

constexpr int receiveTimeoutMs = 1000;
constexpr int acknowledgeTimeoutMs = 2000;
// An intent is answered by the primary's GUI thread, which may be busy for a moment.
constexpr int replyTimeoutMs = 10000;
constexpr std::size_t digestDigits = 16;

bool socketAddress(int folderFd, const std::string& name, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string path = "/proc/self/fd/" + std::to_string(folderFd) + "/" + name;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return true;
}

bool peerIsUser(int connection, uid_t uid) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           length == sizeof credentials && credentials.uid == uid;
}

// Waits for `fd` to become readable; false on timeout or error.
bool waitReadable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    while (true) {
        const int rc = ::poll(&entry, 1, timeoutMs);
        if (rc > 0) return true;
        if (rc == 0 || errno != EINTR) return false;
    }
}

// True when the sender has closed both directions: it is no longer waiting for our answer.
bool senderHungUp(int connection) {
    pollfd entry{connection, 0, 0};
    while (true) {
        const int rc = ::poll(&entry, 1, 0);
        if (rc >= 0) return rc > 0 && (entry.revents & (POLLHUP | POLLERR)) != 0;
        if (errno != EINTR) return true;
    }
}

enum class Endpoint { live, stale, unknown };

// Whether a listener answers at `name`. Only a refused connection proves the socket is stale;
// the probe closes at once, which the listener does not take as a message.
Endpoint probe(int folderFd, const std::string& name) {
    sockaddr_un address{};
    if (!socketAddress(folderFd, name, address)) return Endpoint::unknown;
    UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!connection) return Endpoint::unknown;
    while (true) {
        if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return Endpoint::live;
        }
        if (errno == EINTR) continue;
        if (errno == ECONNREFUSED) return Endpoint::stale;
        // EAGAIN: a full backlog, so someone listens.
        return errno == EAGAIN ? Endpoint::live : Endpoint::unknown;
    }
}

} // namespace

UnixSocketActivationChannel::UnixSocketActivationChannel(std::filesystem::path folder, uid_t uid,
                                                         const std::filesystem::path& dataRoot)
    : folder_(std::move(folder)), uid_(uid), name_(socketName(uid, dataRoot)) {}

UnixSocketActivationChannel::~UnixSocketActivationChannel() { stopListening(); }

std::filesystem::path UnixSocketActivationChannel::folderFor(const Environment& environment,
                                                             const std::filesystem::path& fallbackFolder) {
    const auto runtime = lookup(environment, "XDG_RUNTIME_DIR");
    if (runtime && !runtime->empty() && std::filesystem::path(*runtime).is_absolute()) {
        return std::filesystem::path(*runtime) / "tavrix";
    }
    return fallbackFolder;
}

std::string UnixSocketActivationChannel::socketName(uid_t uid, const std::filesystem::path& dataRoot) {
    return "activate-primary." + std::to_string(uid) + "." + sha256Hex(dataRoot.string()).substr(0, digestDigits);
}

bool UnixSocketActivationChannel::startServing(Responder responder) {
    std::lock_guard lock(guard_);
    if (listener_) return true;
    const std::string& name = name_;
    UniqueFd folder;
    try {
        folder = SecureInstancePath::ensureOwnedDirectory(folder_, true);
    } catch (const Error<SecureInstancePathError>&) {
        return false;
    }
    // A socket left by an exited primary of this data root. We hold the instance lock, so no
    // other primary of ours can bind this name meanwhile; one that still answers is never removed.
    struct stat existing {};
    if (sys::fstatat(folder.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISSOCK(existing.st_mode) || existing.st_uid != uid_) return false;
        if (probe(folder.get(), name) != Endpoint::stale) return false;
        if (sys::unlinkat(folder.get(), name.c_str(), 0) != 0) return false;
    } else if (errno != ENOENT) {
        return false;
    }

    sockaddr_un address{};
    if (!socketAddress(folder.get(), name, address)) return false;
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) return false;
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    if (::listen(listener.get(), 16) != 0) {
        (void)sys::unlinkat(folder.get(), name.c_str(), 0);
        return false;
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        (void)sys::unlinkat(folder.get(), name.c_str(), 0);
        return false;
    }
    wakeRead_.reset(wake[0]);
    wakeWrite_.reset(wake[1]);
    folderFd_ = std::move(folder);
    listener_ = std::move(listener);
    thread_ = std::jthread([this, responder = std::move(responder)](std::stop_token stop) { serve(stop, responder); });
    return true;
}

void UnixSocketActivationChannel::stopListening() {
    std::lock_guard lock(guard_);
    if (!thread_.joinable()) return;
    thread_.request_stop();
    const char byte = 0;
    (void)sys::write(wakeWrite_.get(), &byte, 1);
    thread_.join();
    (void)sys::unlinkat(folderFd_.get(), name_.c_str(), 0);
    listener_.reset();
    wakeRead_.reset();
    wakeWrite_.reset();
    folderFd_.reset();
}

void UnixSocketActivationChannel::serve(std::stop_token stop, Responder responder) {
    while (!stop.stop_requested()) {
        pollfd entries[2] = {{listener_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
        const int rc = ::poll(entries, 2, -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (entries[1].revents != 0) return;
        if ((entries[0].revents & POLLIN) == 0) continue;
        UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) continue;
        if (!peerIsUser(connection.get(), uid_)) continue;
        receiveOne(connection.get(), responder);
    }
}

void UnixSocketActivationChannel::receiveOne(int connection, const Responder& responder) const {
    std::string payload;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(receiveTimeoutMs);
    char buffer[4096];
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !waitReadable(connection, static_cast<int>(left.count()))) return;
        const ssize_t count = sys::read(connection, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        if (count == 0) break;
        payload.append(buffer, static_cast<std::size_t>(count));
        if (payload.size() > maximumPayloadBytes) return;
    }
    if (senderHungUp(connection)) return;
    std::string reply = responder(payload);
    if (reply.empty() || reply.size() >= maximumReplyBytes || reply.find('\n') != std::string::npos) return;
    reply.push_back('\n');
    std::size_t sent = 0;
    while (sent < reply.size()) {
        const ssize_t count = ::send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (count < 0) {
            if (errno == EINTR) continue;
            return;
        }
        sent += static_cast<std::size_t>(count);
    }
}

bool UnixSocketActivationChannel::post(std::string_view payload, std::string* reply) {
    if (reply) reply->clear();
    const int rawFolder = sys::openat(AT_FDCWD, folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (rawFolder < 0) return false;
    UniqueFd folder(rawFolder);
    struct stat st {};
    if (sys::fstat(folder.get(), &st) != 0 || st.st_uid != uid_ || (st.st_mode & 077) != 0) return false;

    sockaddr_un address{};
    if (!socketAddress(folder.get(), name_, address)) return false;
    UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection) return false;
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    if (!peerIsUser(connection.get(), uid_)) return false;
    std::size_t sent = 0;
    while (sent < payload.size()) {
        const ssize_t count = ::send(connection.get(), payload.data() + sent, payload.size() - sent, MSG_NOSIGNAL);
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        sent += static_cast<std::size_t>(count);
    }
    if (::shutdown(connection.get(), SHUT_WR) != 0) return false;
    // The primary closes once it has taken the message, after its reply line if it gives one.
    std::string answer;
    char buffer[512];
    const int timeoutMs = payload.empty() ? acknowledgeTimeoutMs : replyTimeoutMs;
    while (waitReadable(connection.get(), timeoutMs)) {
        const ssize_t count = sys::read(connection.get(), buffer, sizeof buffer);
        if (count == 0) {
            const auto end = answer.find('\n');
            if (reply && end != std::string::npos) *reply = answer.substr(0, end);
            return true;
        }
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        answer.append(buffer, static_cast<std::size_t>(count));
        if (answer.size() > maximumReplyBytes) return false;
    }
    return false;
}

} // namespace tavrix
