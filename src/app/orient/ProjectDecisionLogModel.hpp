#pragma once
// What the orient page asks of its decision log (ProjectDecisionLog under the data root): the
// stored records, and one record appended. Both run on the log's one worker
// (ProjectDecisionLogQueue), in the order asked, and answer in one queued call tied to
// `context` (dropped once it is gone; the write itself still happens). The page keeps the list
// it shows; this model only reads and writes.

#include "runtime/orient/ProjectDecisionLog.hpp"

#include <functional>
#include <optional>
#include <vector>

class QObject;

namespace tavrix {

class ProjectDecisionLogModel {
  public:
    // The stored records merged with `shown` at the time of the answer (ProjectDecisionLog::merge);
    // no call when the log could not be read (the page keeps what it shows).
    using Loaded = std::function<void(std::vector<ProjectDecisionRecord> stored)>;
    void load(QObject* context, std::vector<ProjectDecisionRecord> seed, Loaded loaded) const;

    // True when the record reached the log; a failure is logged.
    void append(QObject* context, ProjectDecisionRecord record, std::function<void(bool recorded)> done) const;
};

} // namespace tavrix
