#include "hosts/StudioPolicyInitializationController.hpp"

#include "design/TavrixDesign.hpp"

#include <QVBoxLayout>

#include <fstream>
#include <iterator>
#include <map>
#include <sys/stat.h>

namespace tavrix {

namespace CP = NativeControlPlaneInitialization;

StudioPolicyInitializationController::StudioPolicyInitializationController(std::filesystem::path root,
                                                                           Prepare prepare, Apply apply,
                                                                           QObject* parent)
    : QObject(parent), root_(std::move(root)), prepare_(std::move(prepare)), apply_(std::move(apply)) {
    if (!prepare_) {
        prepare_ = [](const std::filesystem::path& at, const std::string& mode) { return CP::prepareBundled(at, mode); };
    }
    if (!apply_) {
        apply_ = [](const CP::Plan& plan, const std::string& digest) { return CP::apply(plan, digest); };
    }
}

void StudioPolicyInitializationController::refresh() {
    try {
        inspection_ = CP::inspect(root_);
        message_.reset();
    } catch (const std::exception&) {
        inspection_.reset();
        message_ = unreadableMessage;
    }
    emit changed();
}

const CP::Plan& StudioPolicyInitializationController::previewPlan(const std::string& mode) {
    preview_ = prepare_(root_, mode);
    emit changed();
    return *preview_;
}

void StudioPolicyInitializationController::cancelPreview() {
    preview_.reset();
    emit changed();
}

CP::Receipt StudioPolicyInitializationController::approve(const std::string& digest) {
    if (!preview_) throw Error<CP::Failure>(CP::Failure::approvalRequired);
    CP::Receipt receipt = apply_(*preview_, digest);
    lastReceipt_ = receipt;
    emit changed();
    return receipt;
}

StudioPolicyInitializationPanel::StudioPolicyInitializationPanel(StudioPolicyInitializationController& controller,
                                                                 std::string mode, QWidget* parent)
    : QWidget(parent), controller_(controller), mode_(std::move(mode)) {
    setObjectName(QStringLiteral("tavrix.policy-initialization.panel"));
    auto* layout = new QVBoxLayout(this);
    title_ = new QLabel(QStringLiteral("운영 계약 배치"), this);
    title_->setObjectName(QStringLiteral("tavrix.policy-initialization.title"));
    state_ = new QLabel(this);
    state_->setObjectName(QStringLiteral("tavrix.policy-initialization.state"));
    state_->setWordWrap(true);
    layout->addWidget(title_);
    layout->addWidget(state_);
    layout->addStretch(1);
    connect(&controller_, &StudioPolicyInitializationController::changed, this,
            &StudioPolicyInitializationPanel::render);
    render();
}

void StudioPolicyInitializationPanel::render() {
    QString text = QStringLiteral("모드: %1").arg(QString::fromStdString(mode_));
    if (controller_.message()) {
        text += QStringLiteral("\n") + QString::fromStdString(*controller_.message());
    } else if (const auto& inspection = controller_.inspection()) {
        text += QStringLiteral("\n상태: ") + QString::fromUtf8(CP::rawValue(inspection->status).data());
    }
    state_->setText(text);
    state_->setAccessibleName(text);
}

namespace StudioPolicyInitializationFixture {

namespace {

using Failure = StudioPolicyInitializationFixtureFailure;

[[noreturn]] void fail(Failure failure, const std::string& why) { throw Error<Failure>(failure, why); }

void require(bool condition, const std::string& why) {
    if (!condition) fail(Failure::failedInvariant, why);
}

bool entryExists(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The bytes of every file below `root` by relative path (nothing when it does not exist).
std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> files;
    if (!entryExists(root)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        std::string key = std::filesystem::relative(entry.path(), root).string();
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            files.emplace(std::move(key), std::string(std::istreambuf_iterator<char>(in), {}));
        } else {
            files.emplace(std::move(key) + "/", std::string());
        }
    }
    return files;
}

} // namespace

nlohmann::json exercise(StudioPolicyInitializationController& controller, const std::filesystem::path& dataRoot) {
    const std::filesystem::path root = dataRoot / std::string(CP::rootName);
    if (controller.root() != root) fail(Failure::unsafeRoot, "the controller's root is not the fixture root");
    // Throws the file-system error when the attributes cannot be read.
    const auto status = std::filesystem::symlink_status(dataRoot);
    if (std::filesystem::is_symlink(status) || !std::filesystem::is_directory(status) ||
        (status.permissions() & std::filesystem::perms::all) != std::filesystem::perms::owner_all) {
        fail(Failure::unsafeRoot, "the data root is not a private folder");
    }
    std::filesystem::path normal = dataRoot.lexically_normal();
    if (!normal.has_filename()) normal = normal.parent_path();
    if (std::filesystem::canonical(dataRoot) != normal) {
        fail(Failure::unsafeRoot, "the data root reaches through a symbolic link");
    }
    if (entryExists(root)) fail(Failure::unsafeRoot, "the fixture root exists already");

    controller.refresh();
    require(controller.inspection() && controller.inspection()->status == CP::Status::notInitialized,
            "the fresh root does not inspect as not initialized");

    const CP::Plan shown = controller.previewPlan(std::string(mode));
    controller.cancelPreview();
    require(!entryExists(root), "preview and cancel wrote");

    (void)controller.previewPlan(std::string(mode));
    std::string wrongDigest = controller.preview()->digest;
    wrongDigest.back() = wrongDigest.back() == '0' ? '1' : '0';
    bool refused = false;
    try {
        (void)controller.approve(wrongDigest);
    } catch (const Error<CP::Failure>&) {
        refused = true;
    }
    require(refused, "a wrong approval was accepted");
    require(!entryExists(root), "a wrong approval wrote");

    const std::string digest = controller.preview()->digest;
    require(digest == shown.digest, "the plan changed between previews");
    const CP::Receipt receipt = controller.approve(digest);
    require(receipt.planSHA256 == digest && receipt.mode == mode && !receipt.hostChanged &&
                !receipt.providerDispatched,
            "the approval receipt does not match the plan");

    controller.refresh();
    const auto& readback = controller.inspection();
    require(receipt.readbackVerified && readback && readback->status == CP::Status::validWithMatchingIntent &&
                readback->claimedPlanSHA256 == digest && readback->mode == std::string(mode),
            "the read-back does not show the approved plan");

    const auto before = snapshot(root);
    bool repeatRefused = false;
    try {
        (void)controller.approve(digest);
    } catch (const Error<CP::Failure>&) {
        repeatRefused = true;
    }
    require(repeatRefused && snapshot(root) == before, "a repeated approval changed the contract");

    nlohmann::json report = nlohmann::json::object();
    report["schema"] = schema;
    report["status"] = "pass_fixture_exercise";
    report["root"] = root.string();
    report["plan_sha256"] = digest;
    report["mode"] = mode;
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

nlohmann::json failureReport(std::string_view description) {
    nlohmann::json report = nlohmann::json::object();
    report["schema"] = schema;
    report["status"] = "failed_fixture_exercise";
    report["error"] = description;
    return report;
}

} // namespace StudioPolicyInitializationFixture

} // namespace tavrix
