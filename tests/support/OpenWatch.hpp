#pragma once
// Whether any process opened or read a file while the test looked away: an inotify watch on each
// file, asked once the step that must not touch them is done. A verdict from what the kernel saw,
// not from timing.

#include "runtime/foundation/UniqueFd.hpp"

#include <array>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace tavrix::test {

class OpenWatch {
  public:
    // Watches each file (which must exist) for opens and reads from now on.
    explicit OpenWatch(const std::vector<std::filesystem::path>& files)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_TRUE(fd_.valid()) << "inotify_init1 failed";
        for (const auto& file : files) {
            const int watch = ::inotify_add_watch(fd_.get(), file.c_str(), IN_OPEN | IN_ACCESS);
            EXPECT_GE(watch, 0) << "cannot watch " << file;
            names_[watch] = file.filename().string();
        }
    }

    // The names of the watched files opened or read since the watch began (or the last call),
    // one entry per event.
    [[nodiscard]] std::vector<std::string> touched() {
        std::vector<std::string> names;
        alignas(inotify_event) std::array<char, 4096> buffer{};
        for (;;) {
            const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
            if (n <= 0) return names; // EAGAIN: nothing more
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                if ((event->mask & (IN_OPEN | IN_ACCESS)) != 0) names.push_back(names_[event->wd]);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

  private:
    UniqueFd fd_;
    std::map<int, std::string> names_;
};

} // namespace tavrix::test
