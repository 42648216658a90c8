#pragma once
// A fake HTTP server on 127.0.0.1 (cpp-httplib) on a free port, running on its own thread
// from construction to destruction, counting the requests it sees. Tests register routes on
// `server` before calling start(); a route that calls dropConnection(request) closes the
// connection before any byte of an answer is written, as a server that crashes would.
// ListeningSocket is a bare listener that only counts the connections made to it, for proving
// that nothing connected at all.

#include "runtime/foundation/UniqueFd.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

namespace tavrix::test {

class FakeHTTPServer {
  public:
    FakeHTTPServer() {
        server.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
            ++requests_;
            return httplib::Server::HandlerResponse::Unhandled;
        });
    }
    ~FakeHTTPServer() {
        server.stop();
        if (thread_.joinable()) thread_.join();
    }
    FakeHTTPServer(const FakeHTTPServer&) = delete;
    FakeHTTPServer& operator=(const FakeHTTPServer&) = delete;

    void start() {
        port_ = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    [[nodiscard]] std::string url(const std::string& path) const { return base() + path; }
    [[nodiscard]] int requests() const { return requests_.load(); }

    // Shuts down both directions of the server's socket of `request` (the one whose own port and
    // peer port are the request's), so the client reads the end of the stream with no answer;
    // what the route then writes goes nowhere.
    static void dropConnection(const httplib::Request& request) {
        const auto port = [](const sockaddr_in& address) { return static_cast<int>(ntohs(address.sin_port)); };
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            const int fd = std::atoi(entry.path().filename().c_str());
            struct stat status {};
            if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) continue;
            sockaddr_in own{};
            sockaddr_in peer{};
            socklen_t ownLength = sizeof own;
            socklen_t peerLength = sizeof peer;
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0 || own.sin_family != AF_INET ||
                ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
                continue;
            }
            if (port(own) == request.local_port && port(peer) == request.remote_port) {
                ASSERT_EQ(::shutdown(fd, SHUT_RDWR), 0);
                return;
            }
        }
        ADD_FAILURE() << "no socket of the request to drop";
    }

    httplib::Server server;

  private:
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> requests_{0};
};

class ListeningSocket {
  public:
    ListeningSocket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_.get(), 16), 0);
        socklen_t length = sizeof address;
        EXPECT_EQ(::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
    }
    [[nodiscard]] int port() const { return port_; }
    // Connections waiting to be accepted right now (accepts and drops them).
    [[nodiscard]] int pendingConnections() {
        int count = 0;
        while (true) {
            UniqueFd connection(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection) return count;
            ++count;
        }
    }

  private:
    UniqueFd fd_;
    int port_ = 0;
};

} // namespace tavrix::test
