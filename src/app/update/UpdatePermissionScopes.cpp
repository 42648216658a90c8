/*
 * Decides whether the update permissions stand for the current configuration and asks for those
 * that do not. `ensureRequiredPermissions` computes a digest for each permission, compares it with
 * the policy's status, and prompts and records a grant where they differ. Its answer comes from
 * `allPermissionsActive`, which reads the status afresh. Failures during the asking walk go
 * through `storeFailed` to the log and the person, while the final check only logs and answers
 * false.
 */
#include "app/update/UpdatePermissionScopes.hpp"

#include "app/base/GuiWorker.hpp"
#include "runtime/foundation/Cancellation.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/update/NativeUpdatePolicyRuntime.hpp"

#include <exception>

namespace tavrix::UpdatePermissions {

namespace {

// `rootCount` tells how many of the two `roots` slots are filled; the unused ones are empty and
// must stay out of the scope document.
struct Fixed {
    std::string_view permission;
    const char* label;
    std::string_view effect;
    std::array<std::string_view, 2> roots;
    std::size_t rootCount;
};

// `permission`, `effect` and the roots enter the hashed scope, so changing a single word makes
// recorded grants stop matching and the person is asked again. `label` is only displayed and can
// change freely.
constexpr std::array<Fixed, 3> fixedValues{{
    {"updates.check", "업데이트 확인", "read signed release metadata from the exact configured origin", {}, 0},
    {"updates.download",
     "업데이트 내려받기",
     "download one bounded immutable artifact into update staging",
     {"user-data://updates/staging", ""},
     1},
    {"updates.apply",
     "앱 교체와 복구",
     "stop, back up, replace, restart, validate, and roll back the desktop app",
     {"app-install://Tavrix", "user-data://updates/backup"},
     2},
}};

// Null for an unknown permission; otherwise a pointer into the static table, so it never dangles.
const Fixed* fixedFor(std::string_view permission) {
    for (const auto& fixed : fixedValues) {
        if (fixed.permission == permission) return &fixed;
    }
    return nullptr;
}

// What the person reads when a policy call or a scope fails.
std::string describe(const std::exception& error) {
    // An `UpdateError` brings its own sentence; anything else gets a general one, and its details
    // go to the log only.
    if (const auto* update = dynamic_cast<const UpdateError*>(&error)) return update->localizedDescription();
    return "로컬 업데이트 정책 장부를 읽거나 쓰지 못했습니다.";
}

// An active grant is not enough: its recorded scope must equal the digest computed now, so a
// changed origin, channel or key makes it count as missing. A status without permissions holds
// none.
bool holds(const NativeUpdatePolicyResponse& status, std::string_view permission, const std::string& digest) {
    if (!status.permissions || status.permissions->empty()) return false;
    const auto found = status.permissions->find(std::string(permission));
    return found != status.permissions->end() && found->second.active && found->second.scope == digest;
}

// Call it only from inside a catch block, since the log entry takes its exception from
// `std::current_exception()`.
void storeFailed(UpdatePrompts& prompts, const std::exception& error) {
    // A wait ended by quitting is no failure to tell anyone about.
    if (dynamic_cast<const Error<CancellationError>*>(&error) != nullptr) return;
    GuiWorker::logFailure("update permission store", std::current_exception());
    prompts.showMessage(QStringLiteral("업데이트 권한을 저장하지 못했습니다"), QString::fromStdString(describe(error)));
}

} // namespace

nlohmann::json permissionScope(std::string_view permissionID, const UpdateConfiguration& configuration) {
    const Fixed* fixed = fixedFor(permissionID);
    if (!fixed) throw updateError(10, "알 수 없는 업데이트 권한 범위를 거부했습니다.");
    // Made an array explicitly because a default json value is null: "updates.check", with no
    // roots, must give [] and not null, which would hash differently.
    nlohmann::json roots = nlohmann::json::array();
    for (std::size_t i = 0; i < fixed->rootCount; ++i)
        roots.push_back(std::string(fixed->roots[i]));
    // Each key and value below is part of the digest, so adding, renaming or retyping a field
    // invalidates existing grants. The archive key's fingerprint is taken over its base64 text,
    // not the decoded bytes. The artifact limit is the same figure as
    // `UpdatePackageStager::maximumBytes`, and the two should move together.
    return nlohmann::json{
        {"schema", "tavrix.update_permission_scope.v1"},
        {"permission_id", std::string(permissionID)},
        {"scope_version", 1},
        {"origin", configuration.origin},
        {"channel", configuration.channel},
        {"platform", "macos"},
        {"key_id", configuration.keyID},
        {"public_key_fingerprint", configuration.publicKeyFingerprint},
        {"macos_publisher_team_id", configuration.macOSPublisherTeamID},
        {"windows_publisher", ""},
        {"native_update_key_fingerprint", sha256Hex(std::string_view(configuration.archivePublicKeyBase64))},
        {"resource_roots", roots},
        {"max_artifact_bytes", std::int64_t{2147483648}},
        {"effect", std::string(fixed->effect)},
        {"persistence", "until_revoked_or_scope_changed"},
        {"os_owned_prompts_reused", false},
    };
}

std::string permissionScopeDigest(std::string_view permissionID, const UpdateConfiguration& configuration) {
    return PlatformJSON::compactSortedSHA256(permissionScope(permissionID, configuration));
}

// "status-after-updates.check" becomes "update-status-after-updates.check.00000000". It works byte
// by byte, so one three-byte UTF-8 character turns into three dashes, and labels differing only in
// case or replaced characters share a key.
std::string nativeKey(std::string_view label) {
    std::string key = "update-";
    for (const char raw : label) {
        char c = raw >= 'A' && raw <= 'Z' ? static_cast<char>(raw - 'A' + 'a') : raw;
        const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        key.push_back(kept ? c : '-');
    }
    return key + ".00000000";
}

QString approvalTitle(const QString& label) { return label + QStringLiteral(" 권한을 허용할까요?"); }

QString approvalText(const QString& effect) {
    return effect +
           QStringLiteral("\n\n같은 서버·채널·공개키·게시자 범위에서는 한 번만 묻고, 범위가 바뀌거나 취소되면 다시 "
                          "확인합니다.");
}

// Unlike `permissionScope`, an unknown ID is no error here and is shown as it is.
QString label(std::string_view permissionID) {
    const Fixed* fixed = fixedFor(permissionID);
    return fixed ? QString::fromUtf8(fixed->label)
                 : QString::fromUtf8(permissionID.data(), qsizetype(permissionID.size()));
}

bool approve(UpdatePrompts& prompts, std::string_view permissionID, std::string_view effect) {
    return prompts.approve(label(permissionID), QString::fromUtf8(effect.data(), qsizetype(effect.size())));
}

void grant(const NativeUpdatePolicyRuntime& policy, std::string_view permissionID, const std::string& scopeSignature) {
    // The first 16 characters of the digest are part of the key, so a grant for a changed scope
    // normally goes out under a different key.
    const std::string key = nativeKey("grant-" + std::string(permissionID) + "-" + scopeSignature.substr(0, 16));
    const auto response = policy.grant(permissionID, scopeSignature, true, key);
    // A call that returns without throwing is not proof enough: permission, scope and active state
    // must all match the request.
    if (response.permission_id != std::string(permissionID) || response.scope_digest != scopeSignature ||
        response.active != true) {
        throw updateError(17, "로컬 권한 장부가 요청한 범위를 정확히 확인하지 않았습니다.");
    }
}

bool ensureRequiredPermissions(const NativeUpdatePolicyRuntime& policy,
                               const std::optional<UpdateConfiguration>& configuration, UpdatePrompts& prompts) {
    if (!configuration) {
        prompts.showMessage(
            QStringLiteral("업데이트 설정을 확인해 주세요"),
            QStringLiteral("서버 주소, 채널, 공개키와 게시자 범위가 완전하지 않아 안전하게 중단했습니다."));
        return false;
    }
    NativeUpdatePolicyResponse status;
    try {
        status = policy.status(nativeKey("status-before-grant"));
    } catch (const std::exception& error) {
        storeFailed(prompts, error);
        return false;
    }
    // The first refusal or error ends the walk, but grants already made stay recorded. Someone who
    // allows the check and declines the download is not asked about the check again while its
    // scope is unchanged.
    for (const std::string_view permission : requiredPermissions) {
        std::string digest;
        nlohmann::json scope;
        try {
            // The document is built here only for its effect text, so the person reads the same
            // wording that the digest covers.
            scope = permissionScope(permission, *configuration);
            digest = permissionScopeDigest(permission, *configuration);
        } catch (const std::exception& error) {
            storeFailed(prompts, error);
            return false;
        }
        if (holds(status, permission, digest)) continue;
        if (!approve(prompts, permission, scope.at("effect").get<std::string>())) return false;
        try {
            grant(policy, permission, digest);
            // Read again so that the next round judges the policy's state after this grant.
            status = policy.status(nativeKey("status-after-" + std::string(permission)));
        } catch (const std::exception& error) {
            storeFailed(prompts, error);
            return false;
        }
    }
    // A fresh read rather than the status at hand, so a grant that was revoked or never took hold
    // still gives false.
    return allPermissionsActive(policy, configuration);
}

bool allPermissionsActive(const NativeUpdatePolicyRuntime& policy,
                          const std::optional<UpdateConfiguration>& configuration) {
    if (!configuration) return false;
    try {
        // One status answers for all permissions. Digests are computed inside the try too, so an
        // error there also means "not active".
        const auto status = policy.status(nativeKey("status-all"));
        for (const std::string_view permission : requiredPermissions) {
            if (!holds(status, permission, permissionScopeDigest(permission, *configuration))) return false;
        }
        return true;
    } catch (const std::exception&) {
        GuiWorker::logFailure("update permission status", std::current_exception());
        return false;
    }
}

} // namespace tavrix::UpdatePermissions
