#pragma once
// Builds bootstrap observations and checks control-plane policy documents. Stateless.
//
// observe() looks for outside tools' configuration paths where each tool keeps them (`tools`:
// Codex, Claude Code and Gemini CLI where their home variables put them, the other tools below
// the home), for the local resources under the data root (`workspace`), reads the data root's
// activation and ownership documents, and asks the host registration inventory with the same
// `tools`; it never fails: whatever cannot be read becomes "unknown", "configuration_unverified"
// or an absent item. An evidence item's "path_hint" is the path relative to the home
// (".codex/hooks.json") when the file lies at its usual place there, else the whole path; a
// program whose home variable is unusable has its items absent, hinted "$CODEX_HOME/hooks.json".
// safeObject() and validatedActivation() never fail either; they give nothing instead.
// readPolicy() reads a policy file twice through the safe file primitives and throws.

#include "runtime/bootstrap/NativeBootstrapObservation.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/hostconfig/NativeOutsideToolHomes.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix::NativeBootstrapObservationReader {

inline constexpr std::string_view activationPath = "contracts/control-plane-activation-v2.json";
inline constexpr std::string_view ownershipPath = "state/control-plane-ownership-v2.json";
inline constexpr std::size_t maximumPolicyBytes = 65536;

[[nodiscard]] NativeBootstrapObservation observe(const NativeOutsideToolHomes& tools,
                                                 const std::optional<std::filesystem::path>& workspace, WallTime now,
                                                 bool accessibilityTrusted);

// A JSON object of at most 64 KiB of UTF-8, nested at most 32 deep, strict (one top-level
// object, no duplicate keys); nothing otherwise.
[[nodiscard]] std::optional<nlohmann::json> safeObject(ByteView bytes);

// The activation's mode ("connected" or "keep_detached") when the activation has exactly
// the expected members and values, names the ownership document by its SHA-256, and the
// ownership document is exactly the fixed ownership contract; nothing otherwise.
[[nodiscard]] std::optional<std::string> validatedActivation(ByteView activation, ByteView ownership);

// The fixed ownership contract the activation check compares against.
[[nodiscard]] const nlohmann::json& fixedOwnershipDocument();

// The bytes of `folder`/`path`, read twice and required to agree. Throws
// NativeBootstrapObservationStoreFailure::invalidObservation (missing file, reads disagree)
// or ChosenFolderError (unsafe path, folder replaced: changed, ...).
[[nodiscard]] Bytes readPolicy(const std::filesystem::path& folder, std::string_view path);

} // namespace tavrix::NativeBootstrapObservationReader
