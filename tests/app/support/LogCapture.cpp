/*
 * Swaps spdlog's default logger for one that also keeps messages in memory, and puts the former
 * logger back on destruction. Messages still reach the former sinks, while readers get copies of
 * the kept lines. Captures that overlap must end in reverse order, since each restores the logger
 * it found.
 */
#include "app/support/LogCapture.hpp"

#include <mutex>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace tavrix::test {

namespace {

class KeepingSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    std::vector<std::string> kept() {
        const std::lock_guard held(mutex_);
        return lines_;
    }

  protected:
    // base_sink already holds mutex_ here, so locking it again would deadlock. The payload is a
    // view and must be copied.
    void sink_it_(const spdlog::details::log_msg& message) override {
        const auto level = spdlog::level::to_string_view(message.level);
        lines_.push_back(std::string(level.data(), level.size()) + ": " +
                         std::string(message.payload.data(), message.payload.size()));
    }
    void flush_() override {}

  private:
    std::vector<std::string> lines_;
};

} // namespace

struct LogCapture::State {
    std::shared_ptr<spdlog::logger> previous;
    std::shared_ptr<KeepingSink> sink;
};

LogCapture::LogCapture() : state_(std::make_unique<State>()) {
    state_->previous = spdlog::default_logger();
    state_->sink = std::make_shared<KeepingSink>();
    std::vector<spdlog::sink_ptr> sinks = state_->previous->sinks();
    sinks.push_back(state_->sink);
    auto capturing = std::make_shared<spdlog::logger>(state_->previous->name(), sinks.begin(), sinks.end());
    // Trace messages are dropped before any sink sees them.
    capturing->set_level(spdlog::level::debug);
    spdlog::set_default_logger(std::move(capturing));
}

LogCapture::~LogCapture() { spdlog::set_default_logger(state_->previous); }

std::vector<std::string> LogCapture::lines() const { return state_->sink->kept(); }

std::vector<std::string> LogCapture::matching(std::string_view level, std::string_view text) const {
    // The level must be spdlog's full name: "warning" finds "warning: disk full", "warn" finds
    // nothing.
    const std::string prefix = std::string(level) + ": ";
    std::vector<std::string> found;
    for (auto& line : lines()) {
        if (line.starts_with(prefix) && line.find(text) != std::string::npos) found.push_back(std::move(line));
    }
    return found;
}

} // namespace tavrix::test
