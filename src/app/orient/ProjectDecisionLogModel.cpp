/*
 * Each method sends the log's worker one closure to run there and a second to receive the result.
 * A ProjectDecisionLog is built over the data root inside each job, so the model holds no state.
 */
#include "app/orient/ProjectDecisionLogModel.hpp"

#include "app/orient/ProjectDecisionLogQueue.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"

#include <exception>
#include <utility>

namespace tavrix {

void ProjectDecisionLogModel::load(QObject* context, std::vector<ProjectDecisionRecord> seed, Loaded loaded) const {
    ProjectDecisionLogQueue::run(
        context,
        [seed = std::move(seed)] { return ProjectDecisionLog(NativeRuntimeDataRoot::tavrixRoot()).loadStored(seed); },
        [loaded = std::move(loaded)](std::optional<std::vector<ProjectDecisionRecord>> stored) {
            // An unset result ends here without a call, so the caller is not told that nothing was
            // read.
            if (stored && loaded) loaded(std::move(*stored));
        });
}

void ProjectDecisionLogModel::append(QObject* context, ProjectDecisionRecord record,
                                     std::function<void(bool recorded)> done) const {
    ProjectDecisionLogQueue::run(
        context,
        [record = std::move(record)] {
            // Caught here so that `done` still gets an answer: a failed append arrives as false.
            try {
                ProjectDecisionLog(NativeRuntimeDataRoot::tavrixRoot()).append(record);
                return true;
            } catch (const std::exception&) {
                GuiWorker::logFailure("decision record append", std::current_exception());
                return false;
            }
        },
        [done = std::move(done)](bool recorded) {
            if (done) done(recorded);
        });
}

} // namespace tavrix
