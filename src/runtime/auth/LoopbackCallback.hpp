#pragma once
// The loopback end of the login redirect: reading one request per connection, deciding the
// answer and its effect on the login, and the answer's bytes. No I/O here; the listener
// feeds the bytes it receives and writes what comes back.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix::LoopbackCallback {

inline constexpr std::size_t maximumRequestBytes = 8192;
// How long a connection may take to deliver its request line: a browser sends it at once, so a
// connection still incomplete after this is closed unanswered instead of being held for good.
inline constexpr std::chrono::milliseconds connectionTimeLimit{10'000};

// Collects a request until its request line is complete: the first CR LF, the byte bound or
// the peer's close, whichever comes first (a request line may arrive in several pieces).
class RequestReader {
  public:
    // True once the request can be processed.
    bool feed(std::string_view bytes);
    bool finish() {
        complete_ = true;
        return true;
    }
    [[nodiscard]] bool complete() const { return complete_; }
    [[nodiscard]] const std::string& text() const { return text_; }

  private:
    std::string text_;
    bool complete_ = false;
};

enum class Outcome {
    badRequest,    // 400 "Bad request"; nothing changes
    notFound,      // 404 "Not found"; nothing changes
    returnedError, // 400 error page; the login fails with "zendry returned: " + error
    success,       // 200 success page; the listener stops and the code is exchanged
    invalidState,  // 400 "Invalid state or missing code."; the login fails with "Invalid callback state"
};

struct Decision {
    Outcome outcome;
    std::string status; // "400 Bad Request", ...
    std::string body;
    std::string code;  // success only
    std::string state; // success only
    std::string error; // returnedError only, as received (decoded)
};

// The decision for a request text; `stateNonce` is the current attempt's state value.
[[nodiscard]] Decision decide(std::string_view request, std::optional<std::string_view> stateNonce);

// The complete answer: status line, the fixed headers with the body's byte length, the body.
[[nodiscard]] std::string response(std::string_view status, std::string_view body);
[[nodiscard]] std::string htmlEscaped(std::string_view text);
[[nodiscard]] const std::string& successPage();

} // namespace tavrix::LoopbackCallback
