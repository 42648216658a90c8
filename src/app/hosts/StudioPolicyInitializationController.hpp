#pragma once
// Operating-contract placement under one product folder, as the fixture surface uses it:
//   StudioPolicyInitializationController  inspection, preview (plan), approval (apply);
//   StudioPolicyInitializationPanel       shows the controller's state and the chosen mode;
//   StudioPolicyInitializationFixture     a synchronous self-test of placement.
// Creating the controller reads and writes nothing. GUI thread only.

#include "controlplane/NativeControlPlaneInitialization.hpp"
#include "foundation/Error.hpp"

#include <nlohmann/json.hpp>

#include <QLabel>
#include <QObject>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tavrix {

class StudioPolicyInitializationController : public QObject {
    Q_OBJECT
public:
    using Prepare = std::function<NativeControlPlaneInitialization::Plan(const std::filesystem::path& root,
                                                                         const std::string& mode)>;
    using Apply = std::function<NativeControlPlaneInitialization::Receipt(
        const NativeControlPlaneInitialization::Plan& plan, const std::string& approvedDigest)>;

    static constexpr const char* unreadableMessage = "운영 계약을 안전하게 읽지 못했습니다. 아무것도 쓰지 않았습니다.";

    // Default prepare and apply: the runtime's bundled control-plane initialization.
    explicit StudioPolicyInitializationController(std::filesystem::path root, Prepare prepare = {}, Apply apply = {},
                                                  QObject* parent = nullptr);

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }
    [[nodiscard]] const std::optional<NativeControlPlaneInitialization::Inspection>& inspection() const {
        return inspection_;
    }
    [[nodiscard]] const std::optional<std::string>& message() const { return message_; }
    [[nodiscard]] const std::optional<NativeControlPlaneInitialization::Plan>& preview() const { return preview_; }
    [[nodiscard]] const std::optional<NativeControlPlaneInitialization::Receipt>& lastReceipt() const {
        return lastReceipt_;
    }

    // Re-inspects the root; an unreadable contract publishes a message instead. Writes nothing.
    void refresh();
    // Shows the plan for `mode` (throws what prepare throws). Writes nothing.
    const NativeControlPlaneInitialization::Plan& previewPlan(const std::string& mode);
    void cancelPreview();
    // Applies the shown plan with the given digest (throws what apply throws).
    NativeControlPlaneInitialization::Receipt approve(const std::string& digest);

signals:
    void changed();

private:
    std::filesystem::path root_;
    Prepare prepare_;
    Apply apply_;
    std::optional<NativeControlPlaneInitialization::Inspection> inspection_;
    std::optional<std::string> message_;
    std::optional<NativeControlPlaneInitialization::Plan> preview_;
    std::optional<NativeControlPlaneInitialization::Receipt> lastReceipt_;
};

class StudioPolicyInitializationPanel : public QWidget {
    Q_OBJECT
public:
    explicit StudioPolicyInitializationPanel(StudioPolicyInitializationController& controller,
                                             std::string mode = "connected", QWidget* parent = nullptr);
    [[nodiscard]] const std::string& mode() const { return mode_; }

private:
    void render();

    StudioPolicyInitializationController& controller_;
    std::string mode_;
    QLabel* title_;
    QLabel* state_;
};

TAVRIX_ERROR_CASES(StudioPolicyInitializationFixtureFailure, unsafeRoot, failedInvariant)

namespace StudioPolicyInitializationFixture {

inline constexpr std::string_view schema = "tavrix.policy_initialization_fixture.v1";
inline constexpr std::string_view mode = "connected";

// Refreshes, previews "connected" and cancels, tries a wrong digest, approves the shown plan,
// reads it back and approves again, checking after each step that only the approval wrote.
// `controller.root()` must be `dataRoot`/"Tavrix", not yet existing, and `dataRoot` a real
// 0700 folder reached through no link (unsafeRoot); a step that misbehaves: failedInvariant;
// unreadable attributes of the data root: std::filesystem::filesystem_error.
// Returns the thirteen-member report.
[[nodiscard]] nlohmann::json exercise(StudioPolicyInitializationController& controller,
                                      const std::filesystem::path& dataRoot);
// The report written when the self-test throws.
[[nodiscard]] nlohmann::json failureReport(std::string_view description);

} // namespace StudioPolicyInitializationFixture

} // namespace tavrix
