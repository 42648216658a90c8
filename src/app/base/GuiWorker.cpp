/*
 * Holds the shared parts of the worker helpers: the heap trim after an object's end, failure
 * logging and the fallback text.
 */
#include "app/base/GuiWorker.hpp"

#include <atomic>
#include <malloc.h>
#include <spdlog/spdlog.h>

namespace tavrix::GuiWorker {

namespace {
std::atomic<bool> trimPending{false};
std::atomic<int> trimsStarted{0};
} // namespace

void returnFreedMemoryAfter(QObject* gone) {
    if (gone == nullptr) return;
    QObject::connect(gone, &QObject::destroyed, QCoreApplication::instance(), [] {
        // The exchange lets only the first caller through: five objects destroyed before the job
        // starts give one trim.
        if (QCoreApplication::closingDown() || trimPending.exchange(true)) return;
        trimsStarted.fetch_add(1);
        QThreadPool::globalInstance()->start([] {
            // Cleared before trimming, so an object destroyed during the trim still gets a trim of
            // its own.
            trimPending.store(false);
            (void)::malloc_trim(0);
        });
    });
}

int freedMemoryReturns() noexcept { return trimsStarted.load(); }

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
