#include "app/shell/TavrixSessionContinuityController.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/kit/QuitBound.hpp"
#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/LockFile.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/session/NativeSessionContinuityBootstrapRuntime.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

namespace tavrix {

TAVRIX_ERROR_CASES(SessionLedgerRecoveryError, unsafeFolder, moveFailed, replacementFailed)

namespace {

std::string describe(const std::exception& error) { return error.what(); }

std::string describeErrno(const std::string& name, int error) { return name + ": " + std::strerror(error); }

} // namespace

TavrixSessionContinuityController::TavrixSessionContinuityController(Options options)
    : runtime_(std::move(options.runtime)), epochSeconds_(std::move(options.epochSeconds)),
      log_(std::move(options.log)),
      correlationID_(options.correlationID.empty() ? "bootstrap:" + Uuid::random().lowercaseString()
                                                   : std::move(options.correlationID)),
      closeWait_(std::move(options.closeWait)) {
    if (!closeWait_) closeWait_ = [] { return QuitBound::lastRecordsLeft(); };
    if (!epochSeconds_) {
        epochSeconds_ = [] {
            return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
    }
}

void TavrixSessionContinuityController::log(const std::string& line) const {
    if (log_) {
        log_(line);
    } else {
        spdlog::warn("{}", line);
    }
}

std::optional<std::string> TavrixSessionContinuityController::sessionID() const {
    std::lock_guard lock(stateMutex_);
    return sessionID_;
}

std::optional<std::string> TavrixSessionContinuityController::previousSessionID() const {
    std::lock_guard lock(stateMutex_);
    return previousSessionID_;
}

std::optional<ShellBootstrapResult>
TavrixSessionContinuityController::bootstrap(const ShellBootstrapReadiness& readiness) {
    std::lock_guard runtimeLock(runtimeMutex_);
    try {
        runtime_->listReceipts();
    } catch (const std::exception& first) {
        log("[Tavrix] ledger corrupt, attempting recovery: " + describe(first));
        recoverCorruptLedger();
        try {
            runtime_->listReceipts();
        } catch (const std::exception& second) {
            log("[Tavrix] session continuity safe default: " + describe(second));
            return std::nullopt;
        }
    }
    ShellBootstrapResult result;
    try {
        result = runtime_->bootstrap(correlationID_, readiness);
    } catch (const std::exception& error) {
        log("[Tavrix] session continuity safe default: " + describe(error));
        return std::nullopt;
    }
    {
        std::lock_guard lock(stateMutex_);
        if (!closing_) {
            sessionID_ = result.session_id;
            previousSessionID_ = result.previous_session_id;
            return result;
        }
    }
    // The application began quitting while this bootstrap ran: the session it just opened is
    // closed at once, still under the runtime lock, so nothing is left open behind the quit.
    try {
        runtime_->closeSession(result.session_id, result.previous_session_id, correlationID_, closedOutcome,
                               closeWait_());
    } catch (const std::exception& error) {
        log("[Tavrix] session close receipt skipped: " + describe(error));
    }
    return result;
}

void TavrixSessionContinuityController::recoverCorruptLedger() {
    const std::filesystem::path root = runtime_->dataRoot();
    std::error_code ignored;
    if (!std::filesystem::exists(std::filesystem::symlink_status(root / ledgerFileName, ignored))) return;

    const std::string moved = std::string(ledgerFileName) + ".corrupt_" + std::to_string(epochSeconds_());
    try {
        const UniqueFd folder = SecureDirectory::openRoot(root, false, 0700, SessionLedgerRecoveryError::unsafeFolder);
        // The runtime's writers' lock: no append runs meanwhile, and the temporary below has the
        // name of the ledger's own, which the runtime's next writer removes should a kill leave it.
        const FileLock writers =
            LockFile::acquire(folder.get(), std::string(NativeSessionContinuityBootstrapRuntime::lockFileName),
                              SessionLedgerRecoveryError::unsafeFolder);
        struct stat status {};
        if (sys::fstatat(folder.get(), ledgerFileName, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return;
            fail(SessionLedgerRecoveryError::moveFailed, describeErrno(ledgerFileName, errno));
        }
        // Never over an earlier moved ledger (two recoveries within one second).
        if (sys::renameat2(folder.get(), ledgerFileName, folder.get(), moved.c_str(), RENAME_NOREPLACE) != 0) {
            fail(SessionLedgerRecoveryError::moveFailed, describeErrno(moved, errno));
        }
        try {
            AtomicFileWriter writer(folder.get(),
                                    std::string(NativeSessionContinuityBootstrapRuntime::ledgerTemporaryPrefix) + "-" +
                                        Uuid::random().lowercaseString() + ".tmp",
                                    ledgerFileName);
            writer.sync();
            writer.publishNew();
            writer.flushFolder();
        } catch (const std::exception& error) {
            GuiWorker::logFailure("session ledger replacement", std::current_exception());
            fail(SessionLedgerRecoveryError::replacementFailed, describe(error));
        }
    } catch (const std::exception& error) {
        log("[Tavrix] ledger recovery failed: " + describe(error));
        return;
    }
    log("[Tavrix] ledger recovery successful: moved to " + (root / moved).string());
}

void TavrixSessionContinuityController::closeSession() {
    std::optional<std::string> session;
    std::optional<std::string> parent;
    {
        std::lock_guard lock(stateMutex_);
        // From here on a bootstrap still running closes what it opens.
        closing_ = true;
        if (!sessionID_ || closed_) return;
        closed_ = true;
        session = sessionID_;
        parent = previousSessionID_;
    }
    // A bootstrap still writing is waited for within the close's own wait; one that outlasts it
    // closes the session it opens itself.
    std::unique_lock runtimeLock(runtimeMutex_, std::defer_lock);
    if (!runtimeLock.try_lock_for(closeWait_())) {
        log("[Tavrix] session close receipt skipped: a start-up step was still writing the ledger");
        return;
    }
    try {
        runtime_->closeSession(*session, parent, correlationID_, closedOutcome, closeWait_());
    } catch (const std::exception& error) {
        log("[Tavrix] session close receipt skipped: " + describe(error));
    }
}

} // namespace tavrix
