/*
 * Keeps one request and the latest receipt made from it. observe passes the request to the port,
 * stores the answer and returns the notice text, turning a standard exception into a notice as
 * well.
 */
#include "app/evidence/HostObservationEvidenceModel.hpp"

#include "app/base/GuiWorker.hpp"
#include "runtime/hostconfig/NativeOutsideToolHomes.hpp"
#include "runtime/ports/NativeHostObservationPortRuntime.hpp"

#include <exception>
#include <utility>

namespace tavrix {

// The request is const, so repeated observations differ only in what the port returns.
HostObservationEvidenceModel::HostObservationEvidenceModel(nlohmann::json request) : request_(std::move(request)) {}

nlohmann::json HostObservationEvidenceModel::fixture() {
    // The path hint is built from the literal "~", not from a looked-up home directory.
    return {{"host_id", "codex"},
            {"hook_event", "UserPromptSubmit"},
            {"metadata",
             {{"config_path_hint", NativeOutsideToolHomes::inHome("~").hint(NativeOutsideToolHomes::File::codexHooks)},
              {"config_detected", true}}},
            {"ui_effects",
             {{"foreground_activated", false},
              {"focus_changed", false},
              {"browser_opened", false},
              {"clipboard_changed", false},
              {"input_generated", false},
              {"permission_prompted", false}}},
            {"host_received", false},
            {"provider_effect_verified", false},
            {"instruction_is_grant", false}};
}

QString HostObservationEvidenceModel::observe() {
    try {
        receipt_ = NativeHostObservationPortRuntime::observeReceipt(request_);
        return QStringLiteral("비간섭 metadata만 관찰했습니다. host 수신·provider 효과·실행은 여전히 확인하지 "
                              "않았습니다.");
    } catch (const std::exception& error) {
        // current_exception is only meaningful inside the handler. The reset matters after an
        // earlier success, whose receipt would otherwise stay on show beside a failure notice.
        GuiWorker::logFailure("host observation receipt", std::current_exception());
        receipt_.reset();
        return QStringLiteral("관찰 영수증을 만들지 않았습니다: ") + QString::fromUtf8(error.what());
    }
}

} // namespace tavrix
