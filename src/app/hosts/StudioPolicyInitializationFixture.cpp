/*
 * Drives a controller through the whole placement sequence as a chain of callbacks and reports the
 * first deviation. exercise() creates a run object whose steps each call the controller, wait
 * through afterController() or onWorker(), check the published state and start the next step.
 * step() surrounds the checks, so a throw in one of them ends in finish(), which delivers the
 * outcome. The order matters: the digest recorded at the second preview serves both the real
 * approval and its repetition, and the bytes read after the first approval are the baseline for
 * the last comparison.
 */
#include "app/hosts/StudioPolicyInitializationFixture.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/hosts/StudioPolicyInitializationController.hpp"

#include <QObject>
#include <QPointer>
#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <utility>

namespace tavrix::StudioPolicyInitializationFixture {

namespace {

namespace CP = NativeControlPlaneInitialization;
namespace fs = std::filesystem;
using Failure = StudioPolicyInitializationFixtureFailure;
using ContractBytes = std::array<std::string, CP::policyPaths.size()>;

[[noreturn]] void fail(Failure failure, const std::string& why) { throw Error<Failure>(failure, why); }

void require(bool condition, const std::string& why) {
    if (!condition) fail(Failure::failedInvariant, why);
}

// Uses lstat, so a symbolic link counts as an entry even when its target is missing.
bool entryExists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Steps 2 to 5: a data root reached through no link, without a product folder yet, that is a
// real folder of mode 0700. Throws.
void checkDataRoot(const fs::path& dataRoot, const fs::path& root) {
    std::error_code error;
    // Resolving follows links while normalizing only tidies the text, so the two differ when a
    // link lies on the way. A relative path to an existing folder is refused as well, because its
    // resolved form is absolute.
    fs::path resolved = fs::weakly_canonical(dataRoot, error);
    fs::path given = dataRoot.lexically_normal();
    // Normalizing keeps a trailing slash and canonicalizing does not: "/tmp/x/" would never equal
    // "/tmp/x" without this step.
    if (!given.has_filename()) given = given.parent_path();
    if (error || resolved != given) fail(Failure::unsafeRoot, "the data root reaches through a symbolic link");
    if (entryExists(root)) fail(Failure::unsafeRoot, "the product folder exists already");
    // Throws the file-system error unchanged when the attributes cannot be read.
    const fs::file_status status = fs::symlink_status(dataRoot);
    // symlink_status reports a missing path as a type instead of throwing, so the error is raised
    // by hand here.
    if (status.type() == fs::file_type::not_found) {
        throw fs::filesystem_error("the data root cannot be read", dataRoot,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    }
    // The comparison is exact over all permission bits: 0700 passes, while 0750, 0500 and 01700
    // are refused.
    if (fs::is_symlink(status) || !fs::is_directory(status) ||
        (status.permissions() & fs::perms::mask) != fs::perms::owner_all) {
        fail(Failure::unsafeRoot, "the data root is not a private folder");
    }
}

// The three contract files' bytes, in their table order. Throws the read error unchanged.
ContractBytes readContract(const fs::path& root) {
    ContractBytes bytes;
    for (std::size_t index = 0; index < CP::policyPaths.size(); ++index) {
        const fs::path path = root / std::string(CP::policyPaths[index]);
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            // EIO stands in when errno is zero, so the thrown code never reads as success.
            throw fs::filesystem_error("a contract file cannot be read", path,
                                       std::error_code(errno ? errno : EIO, std::generic_category()));
        }
        // Stream-buffer iterators copy the bytes as they are, without skipping white space, which
        // the later byte comparison relies on.
        bytes[index].assign(std::istreambuf_iterator<char>(in), {});
        if (in.bad()) {
            throw fs::filesystem_error("a contract file cannot be read", path,
                                       std::make_error_code(std::errc::io_error));
        }
    }
    return bytes;
}

// Carries a worker's result to the GUI thread: either the value or the exception it threw, never
// both. The optional lets the value type do without a default constructor.
template <class T>
struct Attempt {
    std::optional<T> value;
    std::exception_ptr error;
};

// One run of the self-test. Owned by the controller, so it ends with it; deletes itself once
// the completion has been called.
class PolicyFixtureRun : public QObject {
  public:
    // The controller becomes the QObject parent, which is what makes the reference to it valid for
    // the life of the run.
    PolicyFixtureRun(StudioPolicyInitializationController& controller, fs::path dataRoot, Completion completion)
        : QObject(&controller), controller_(controller), dataRoot_(std::move(dataRoot)),
          root_(dataRoot_ / std::string(CP::rootName)), completion_(std::move(completion)) {}

    void start() {
        step([this] {
            // Checked before any worker starts, so nothing has been read when it fails. The
            // completion is then called from inside exercise(), before that returns.
            if (controller_.root() != root_) fail(Failure::unsafeRoot, "the controller's root is not the fixture root");
            onWorker(
                [dataRoot = dataRoot_, root = root_] {
                    checkDataRoot(dataRoot, root);
                    // onWorker() stores the result in an optional, which cannot hold void, so a
                    // check without a result returns a dummy value.
                    return true;
                },
                [this](bool) { refreshFirst(); });
        });
    }

  private:
    // Runs `body`, turning what it throws into the outcome.
    template <class Body>
    void step(Body body) {
        // Each callback arrives on a fresh call stack, so each needs this wrapper again; a try
        // block around start() alone would not catch what later steps throw.
        try {
            body();
        } catch (...) {
            finish({.value = std::nullopt, .error = std::current_exception()});
        }
    }

    // Continues with `next` once the controller's operation has landed (at once when it did not
    // start one).
    void afterController(std::function<void()> next) {
        auto wrapped = [this, next = std::move(next)] { step(next); };
        if (controller_.busy()) {
            // Single shot, because later operations emit the same signal and would otherwise run
            // this step again.
            connect(&controller_, &StudioPolicyInitializationController::finished, this, wrapped,
                    Qt::SingleShotConnection);
        } else {
            // Queued even though nothing is pending, so the next step runs from the event loop in
            // both cases and never nested in the current one.
            QMetaObject::invokeMethod(this, wrapped, Qt::QueuedConnection);
        }
    }

    // Runs `work` on the worker pool and continues with its value, or stops with its error.
    template <class Work, class Next>
    void onWorker(Work work, Next next) {
        using Value = decltype(work());
        // The work must capture copies and not the run itself, which belongs to the GUI thread and
        // may be gone before the work ends.
        GuiWorker::run(
            this,
            [work = std::move(work)]() mutable {
                Attempt<Value> attempt;
                try {
                    attempt.value = work();
                } catch (...) {
                    attempt.error = std::current_exception();
                }
                return attempt;
            },
            [this, next = std::move(next)](Attempt<Value> attempt) mutable {
                if (attempt.error) return finish({.value = std::nullopt, .error = attempt.error});
                step([&] { next(std::move(*attempt.value)); });
            });
    }

    // Looks for the product folder itself, so even an empty folder counts as a write. `next` runs
    // inside the step opened by onWorker(), so its throws also end the run.
    void requireNothingPlaced(const std::string& why, std::function<void()> next) {
        onWorker([root = root_] { return entryExists(root); },
                 [why, next = std::move(next)](bool exists) {
                     require(!exists, why);
                     next();
                 });
    }

    void refreshFirst() {
        controller_.refresh();
        afterController([this] {
            const auto& inspection = controller_.inspection();
            require(inspection && inspection->status == CP::Status::notInitialized,
                    "the fresh root does not inspect as not initialized");
            previewAndCancel();
        });
    }

    void previewAndCancel() {
        controller_.preview(std::string(mode));
        afterController([this] {
            require(controller_.plan().has_value(), "no plan was shown");
            requireNothingPlaced("the preview wrote", [this] {
                controller_.cancel();
                // With no plan held, approve() returns before it compares digests, so any text
                // serves. Both calls finish synchronously and the state can be checked on the
                // following line.
                controller_.approve("cancelled");
                require(!controller_.plan() && !controller_.result(), "a cancelled plan was kept");
                requireNothingPlaced("preview and cancel wrote", [this] { previewAgain(); });
            });
        });
    }

    void previewAgain() {
        controller_.preview(std::string(mode));
        afterController([this] {
            require(controller_.plan().has_value(), "no plan was shown again");
            // Kept in the run because the controller drops its plan on approval, while the digest
            // is needed again for the repetition and the report.
            digest_ = controller_.plan()->digest;
            // This time a plan is held, so the call reaches the digest comparison, is refused
            // there without a worker, and must leave the plan in place.
            controller_.approve("wrong");
            require(controller_.plan() && controller_.plan()->digest == digest_ && !controller_.result(),
                    "a wrong approval was accepted");
            requireNothingPlaced("a wrong approval wrote", [this] { approveShown(); });
        });
    }

    void approveShown() {
        controller_.approve(digest_);
        afterController([this] {
            const auto& result = controller_.result();
            const auto& inspection = controller_.inspection();
            // Two separate proofs are wanted: the receipt's own read-back flag, and below it the
            // inspection that the controller makes after applying.
            require(result && result->readbackVerified, "the approval was not read back");
            require(!controller_.plan(), "the approved plan was kept");
            require(inspection && inspection->status == CP::Status::validWithMatchingIntent &&
                        inspection->mode == std::string(mode),
                    "the read-back does not show the approved plan");
            // Taken before the repetition, so that any byte it alters shows up against this copy.
            onWorker([root = root_] { return readContract(root); },
                     [this](ContractBytes placed) { approveAgain(std::move(placed)); });
        });
    }

    void approveAgain(ContractBytes placed) {
        // The first approval used up the plan, so this returns at once. The refresh after it
        // provides a new inspection and also clears the earlier receipt, which is why no result is
        // expected below.
        controller_.approve(digest_);
        controller_.refresh();
        afterController([this, placed = std::move(placed)] {
            onWorker([root = root_] { return readContract(root); },
                     [this, placed](ContractBytes again) {
                         require(again == placed, "a repeated approval changed the contract");
                         const auto& inspection = controller_.inspection();
                         require(!controller_.plan() && !controller_.result() && inspection &&
                                     inspection->intentMatchesCurrentFiles,
                                 "the contract does not read back after a repeated approval");
                         finish({.value = report(), .error = nullptr});
                     });
        });
    }

    [[nodiscard]] nlohmann::json report() const {
        nlohmann::json report = nlohmann::json::object();
        report["schema"] = schema;
        report["status"] = "pass_fixture_exercise";
        report["root"] = root_.string();
        report["plan_sha256"] = digest_;
        report["mode"] = mode;
        // Constants suffice for these checks: report() is reached only when every earlier step has
        // passed, as a failed one ends the run first.
        report["preview_and_cancel_wrote_nothing"] = true;
        report["wrong_approval_wrote_nothing"] = true;
        report["readback_verified"] = true;
        report["repeat_approval_changed_nothing"] = true;
        report["host_configuration_changed"] = false;
        report["provider_called"] = false;
        report["credential_accessed"] = false;
        report["user_policy_initialized"] = false;
        return report;
    }

    void finish(Outcome<nlohmann::json> outcome) {
        // Emptying the member makes a second call harmless, for example when the completion itself
        // throws inside a step and step() calls finish() again.
        if (!completion_) return;
        Completion completion = std::move(completion_);
        completion_ = nullptr;
        // Deferred, because this runs inside callbacks of the object being deleted. The completion
        // comes last and from a local copy, so no member is used after it.
        deleteLater();
        completion(std::move(outcome));
    }

    StudioPolicyInitializationController& controller_;
    fs::path dataRoot_;
    fs::path root_;
    Completion completion_;
    std::string digest_;
};

} // namespace

void exercise(StudioPolicyInitializationController& controller, const fs::path& dataRoot, Completion completion) {
    (new PolicyFixtureRun(controller, dataRoot, std::move(completion)))->start();
}

nlohmann::json failureReport(std::string_view description) {
    nlohmann::json report = nlohmann::json::object();
    report["schema"] = schema;
    report["status"] = "failed_fixture_exercise";
    report["error"] = description;
    return report;
}

// Rethrowing is the way to look inside an exception_ptr. The pointer must not be null; a thrown
// object not derived from std::exception yields the fixed text.
std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return caught.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace tavrix::StudioPolicyInitializationFixture
