#include "app/evidence/SkillPeerIdentityEvidenceModel.hpp"

#include "app/kit/GuiWorker.hpp"
#include "runtime/skill/NativeSkillPeerIdentityRuntime.hpp"

#include <utility>

namespace tavrix {

SkillPeerIdentityEvidenceModel::SkillPeerIdentityEvidenceModel(std::filesystem::path source, QObject* parent)
    : QObject(parent), source_(std::move(source)) {}

void SkillPeerIdentityEvidenceModel::check() {
    ++pending_;
    GuiWorker::run(
        this,
        [source = source_]() -> std::optional<nlohmann::json> {
            // The audit reports every file problem inside its receipt; only running out of
            // memory could end it, and then no receipt is shown.
            try {
                return NativeSkillPeerIdentityRuntime::audit(source, {source});
            } catch (const std::exception&) {
                return std::nullopt;
            }
        },
        [this](std::optional<nlohmann::json> receipt) {
            --pending_;
            result_ = std::move(receipt);
            emit resultApplied();
        });
}

} // namespace tavrix
