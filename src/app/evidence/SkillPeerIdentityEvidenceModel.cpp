#include "app/evidence/SkillPeerIdentityEvidenceModel.hpp"

#include "app/base/GuiWorker.hpp"
#include "runtime/skill/NativeSkillPeerIdentityRuntime.hpp"

#include <utility>

namespace tavrix {

SkillPeerIdentityEvidenceModel::SkillPeerIdentityEvidenceModel(std::filesystem::path source, QObject* parent)
    : QObject(parent), source_(std::move(source)) {}

void SkillPeerIdentityEvidenceModel::check() {
    ++pending_;
    // The audit reports every file problem inside its receipt; only running out of memory could
    // end it, and then no receipt is shown (the failure is logged).
    GuiWorker::runCatching(
        this, "skill peer identity audit",
        [source = source_] { return NativeSkillPeerIdentityRuntime::audit(source, {source}); },
        [this](Outcome<nlohmann::json> outcome) {
            --pending_;
            result_ = std::move(outcome.value);
            Q_EMIT resultApplied();
        });
}

} // namespace tavrix
