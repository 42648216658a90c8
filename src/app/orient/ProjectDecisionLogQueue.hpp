#pragma once
// The one worker of the decision log: every read and write of <data root>/state/project-decisions.jsonl
// runs on it, in the order asked, across all orient pages the process makes (a page shown anew
// reads after the previous page's appends). Each result comes back in one queued call tied to a
// context object; once the context is gone the result is dropped, but the work itself still runs.
// The worker belongs to the application object. Quitting (aboutToQuit) waits, bounded, for the
// work already asked for, so an append reaches the disk; otherwise the GUI thread never waits on it.

#include "app/base/GuiWorker.hpp"

#include <QObject>
#include <QThreadPool>
#include <utility>

namespace tavrix::ProjectDecisionLogQueue {

// The worker (one thread), made on first use as a child of the application object.
[[nodiscard]] QThreadPool& pool();

// Waits until the work asked for has run; for tests and the quitting path only.
bool waitForIdle(int milliseconds);

template <class Work, class Done>
void run(QObject* context, Work work, Done done) {
    GuiWorker::run(pool(), context, std::move(work), std::move(done));
}

} // namespace tavrix::ProjectDecisionLogQueue
