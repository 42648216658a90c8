#pragma once
// The lines the app logs while a capture lives, for a test that checks how a failure was logged
// (its place, component and case) or that an expected answer was only noted. While it lives the
// default logger keeps debug lines too and still writes where it wrote before; lines from worker
// threads are kept as well. One capture at a time; the work it watches has ended before it goes.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::test {

class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every line so far as "<level>: <text>", level as spdlog names it ("warning", "debug").
    [[nodiscard]] std::vector<std::string> lines() const;
    // The lines of one level that contain `text`.
    [[nodiscard]] std::vector<std::string> matching(std::string_view level, std::string_view text) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace tavrix::test
