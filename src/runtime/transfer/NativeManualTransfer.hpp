#pragma once
// The manual transfer's failures and the chosen-folder primitives (files/ChosenFolder) with
// them. A bundle's plan, execution, inspection and import refuse with these cases; their fixed
// Korean texts are what the settings page and the bundle's peers show. A refusal of the
// primitives themselves reaches the transfer as its own case: a refused path, a missing folder
// or file, a link, a special file or a second link as unsafePath, more bytes than the limit as
// sizeLimit, a change as stalePlan, a failed system call as ioFailure.
//
// Stateless; every function below throws Error<Failure> only.

#include "runtime/files/ChosenFolder.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/UniqueFd.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix::NativeManualTransfer {

TAVRIX_ERROR_CASES(Failure, invalidRequest, unsafePath, sizeLimit, unsupportedMode, disabledCategory,
                   sessionConsentRequired, stalePlan, approvalRequired, destinationExists, ioFailure,
                   verificationFailed, invalidBundle, sensitivityBlocked)

// The fixed user-facing text of each case (also the thrown error's message).
[[nodiscard]] std::string_view description(Failure failure) noexcept;
// Throws Error<Failure> carrying the case's description.
[[noreturn]] void raise(Failure failure);

// The transfer's case for a refusal of the chosen-folder primitives.
[[nodiscard]] Failure failureOf(ChosenFolderError failure) noexcept;

using ChosenFolder::ByteRange;
using ChosenFolder::hash;
using ChosenFolder::Identity;
using ChosenFolder::identityOf;
using ChosenFolder::makePresent;
using ChosenFolder::SelectedFile;

// The chosen-folder primitives of the same names, their refusals as failureOf gives them.
[[nodiscard]] Identity identity(int descriptor);
void validateRoot(const std::filesystem::path& root);
void validateRelative(std::string_view relativePath);
[[nodiscard]] UniqueFd openDirectory(const std::filesystem::path& root);
[[nodiscard]] SelectedFile readSelected(std::string_view relativePath, int directory, std::int64_t maximumBytes,
                                        std::optional<ByteRange> selectedRange = std::nullopt,
                                        const std::optional<Identity>& expectedIdentity = std::nullopt);
[[nodiscard]] Identity readSelectedInto(std::string_view relativePath, int directory, std::int64_t maximumBytes,
                                        Bytes& bytes);
[[nodiscard]] bool readSelectedAgain(std::string_view relativePath, int directory, std::int64_t maximumBytes,
                                     const Identity& earlierIdentity, ByteView earlierBytes);
void writeNew(ByteView bytes, const std::string& name, int directory);
[[nodiscard]] bool isWithin(int directory, const Identity& ancestor);

} // namespace tavrix::NativeManualTransfer
