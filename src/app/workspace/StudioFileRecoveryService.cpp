/*
 * Turns asynchronous calls into jobs on one queue, which a single thread pool task empties in
 * order. Each public request packs its arguments into a closure; `call` adds the error capture and
 * the way back to the GUI thread, and `enqueue` starts a pool task only when none is draining the
 * queue. The lock guards just the queue and the draining flag. The runtime needs no lock because
 * one job runs at a time.
 */
#include "app/workspace/StudioFileRecoveryService.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/onboarding/DesktopSessionReadiness.hpp"
#include "runtime/dashboard/AppPaths.hpp"
#include "runtime/skill/NativeSkillCatalog.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <deque>
#include <mutex>
#include <utility>

namespace tavrix {

namespace fs = std::filesystem;

// Can outlive the service: each queued job holds a share of the state that holds the queue, a
// cycle that ends as the jobs are popped and run.
struct StudioFileRecoveryService::State {
    std::optional<fs::path> selectedProductRoot;
    RootResolver resolver;
    // Touched only by the job that runs.
    std::shared_ptr<NativeScopedFileRecoveryRuntime> runtime;

    std::mutex lock;
    std::deque<std::function<void()>> jobs;
    bool draining = false;

    NativeScopedFileRecoveryRuntime& ownedRuntime() {
        // `runtime` is assigned only after its constructor has succeeded, so a throw from there or
        // from the resolver leaves it null and the next job starts over. The resolver is not
        // called when a root was given.
        if (!runtime) {
            const fs::path root = selectedProductRoot ? *selectedProductRoot : resolver();
            runtime = std::make_shared<NativeScopedFileRecoveryRuntime>(root);
        }
        return *runtime;
    }
};

namespace {

// Queues `job` behind the service's earlier calls; one pool task runs the queue until it is empty.
template <class ServiceState>
void enqueue(const std::shared_ptr<ServiceState>& state, std::function<void()> job) {
    {
        std::lock_guard guard(state->lock);
        state->jobs.push_back(std::move(job));
        // Three quick calls start one task: the first sets the flag, and the other two only add
        // their job and return here.
        if (state->draining) return;
        state->draining = true;
    }
    QThreadPool::globalInstance()->start([state] {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard guard(state->lock);
                // The empty check and the flag reset share one lock. Otherwise a job added between
                // them would see `draining` still set, start no task and lie in the queue until
                // another call came.
                if (state->jobs.empty()) {
                    state->draining = false;
                    return;
                }
                next = std::move(state->jobs.front());
                state->jobs.pop_front();
            }
            // Runs without the lock, so the GUI thread can queue further calls during a long job.
            next();
        }
    });
}

// Runs `work` on the service's queue and hands its result to `done` in one queued call on the
// GUI thread, unless `context` is gone by then.
template <class T, class ServiceState, class Work>
void call(const std::shared_ptr<ServiceState>& state, QObject* context, Work work,
          std::function<void(StudioFileRecoveryResult<T>)> done) {
    QPointer<QObject> guard(context);
    enqueue(state, [state, guard, work = std::move(work), done = std::move(done)]() mutable {
        auto result = std::make_shared<StudioFileRecoveryResult<T>>();
        // Building the runtime is inside the try too, so its failure reaches `done` as an error.
        // An exception that left the job would also leave the drain loop with `draining` still
        // set, and later jobs would not start.
        try {
            result->value = work(state->ownedRuntime());
        } catch (...) {
            result->error = std::current_exception();
        }
        // Copying this closure copies only the pointer to the result; the result itself is moved
        // out when `done` runs.
        GuiWorker::post(guard, [result, done = std::move(done)]() mutable { done(std::move(*result)); });
    });
}

} // namespace

StudioFileRecoveryService::StudioFileRecoveryService(std::optional<fs::path> productRoot, RootResolver resolver)
    : state_(std::make_shared<State>()) {
    // Nothing is resolved here. The resolver runs later on a pool thread, inside the first job, so
    // one passed in must not touch widgets.
    state_->selectedProductRoot = std::move(productRoot);
    state_->resolver =
        resolver ? std::move(resolver) : RootResolver(&StudioFileRecoveryService::applicationProductRoot);
}

// Gives up this object's share of the state without waiting for queued or running jobs.
StudioFileRecoveryService::~StudioFileRecoveryService() = default;

fs::path StudioFileRecoveryService::applicationProductRoot() {
    const fs::path executable = QCoreApplication::applicationFilePath().toStdString();
    const bool installed = DesktopSessionReadiness::applicationIsInstalled(executable);
    return AppPaths::resolve(std::nullopt, NativeSkillCatalog::applicationResources(), installed, std::nullopt)
        .projectRoot;
}

void StudioFileRecoveryService::prepare(
    QObject* context, fs::path workspace, std::string target, fs::path replacement,
    std::function<void(StudioFileRecoveryResult<NativeScopedFileRecoveryProposal>)> done) {
    call<NativeScopedFileRecoveryProposal>(
        state_, context,
        [workspace = std::move(workspace), target = std::move(target), replacement = std::move(replacement)](
            NativeScopedFileRecoveryRuntime& runtime) { return runtime.prepare(workspace, target, replacement); },
        std::move(done));
}

void StudioFileRecoveryService::apply(
    QObject* context, NativeScopedFileRecoveryProposal proposal, std::string digest, bool writersStopped,
    std::function<void(StudioFileRecoveryResult<NativeScopedFileRecoveryOutcome>)> done) {
    call<NativeScopedFileRecoveryOutcome>(
        state_, context,
        [proposal = std::move(proposal), digest = std::move(digest),
         writersStopped](NativeScopedFileRecoveryRuntime& runtime) {
            // Confirming and committing are one job, so no other call of this service runs between
            // them. If confirm throws, commit is not reached and the exception becomes the
            // result's error.
            const NativeScopedFileRecoveryApproval approval = runtime.confirm(proposal, digest, true, writersStopped);
            return runtime.commit(proposal, approval);
        },
        std::move(done));
}

void StudioFileRecoveryService::inspect(
    QObject* context, fs::path workspace, std::string digest,
    std::function<void(StudioFileRecoveryResult<NativeScopedFileRecoveryObservation>)> done) {
    call<NativeScopedFileRecoveryObservation>(
        state_, context,
        [workspace = std::move(workspace), digest = std::move(digest)](NativeScopedFileRecoveryRuntime& runtime) {
            return runtime.inspect(workspace, digest);
        },
        std::move(done));
}

} // namespace tavrix
