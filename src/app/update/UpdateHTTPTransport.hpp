#pragma once
// How the update controller talks to its origin: one GET, streamed. The transport calls `head`
// once, before any body, with the final response (a redirect is never followed, so a 301 is the
// final response), then `body` with each chunk as it arrives; an exception thrown by either
// ends the request and leaves `get` unchanged. A transport failure throws UpdateError code 1.
// A stop requested on the sink's token ends the request within a fraction of a second, while
// it connects or waits for bytes as well as between chunks (a transport failure).
//
// CurlUpdateHTTPTransport is the real one: HTTPS only, TLS peer and host verified (against the
// system store, or the CA file given), no redirects, no proxy ("*"), no cookies, a fresh
// connection that is not kept, 20 s connect and low-speed limits, 30 s in all. Blocking: call it
// from a worker, never from the GUI thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tavrix {

struct UpdateHTTPResponseHead {
    long status = 0;
    std::string url; // the URL that answered
    std::optional<std::uint64_t> contentLength;
};

class UpdateHTTPTransport {
  public:
    virtual ~UpdateHTTPTransport() = default;
    struct Sink {
        std::function<void(const UpdateHTTPResponseHead&)> head;
        std::function<void(std::string_view chunk)> body;
        std::stop_token stop;
    };
    virtual void get(const std::string& url, const std::string& accept, const Sink& sink) = 0;
};

class CurlUpdateHTTPTransport final : public UpdateHTTPTransport {
  public:
    struct Options {
        std::optional<std::filesystem::path> caFile; // trusted roots instead of the system's
        long lowSpeedSeconds = 20;
        long totalSeconds = 30;
    };
    CurlUpdateHTTPTransport() = default;
    explicit CurlUpdateHTTPTransport(Options options) : options_(std::move(options)) {}
    void get(const std::string& url, const std::string& accept, const Sink& sink) override;

  private:
    Options options_;
};

} // namespace tavrix
