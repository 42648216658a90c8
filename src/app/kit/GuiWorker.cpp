#include "app/kit/GuiWorker.hpp"

#include <spdlog/spdlog.h>

namespace tavrix::GuiWorker {

void logFailure(std::string_view where, const std::exception_ptr& error) noexcept {
    try {
        spdlog::warn("{} failed: {}", where, errorForLog(error));
    } catch (...) {
        // Logging is best effort: a line that cannot be written changes nothing the caller does.
        return;
    }
}

QString fallbackText() { return QStringLiteral("작업을 마치지 못했습니다. 잠시 후 다시 시도하세요."); }

} // namespace tavrix::GuiWorker
