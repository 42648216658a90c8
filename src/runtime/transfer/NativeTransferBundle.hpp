#pragma once
// Reading a transfer bundle folder: the listing of its entry names, used to check that
// a bundle holds exactly its payloads, "manifest.json", "SHA256SUMS" and "receipt.json".
// Stateless; failures are those of the manual transfer primitives.

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::NativeTransferBundle {

// 128 payloads plus "manifest.json", "SHA256SUMS" and "receipt.json".
inline constexpr std::size_t maximumEntryNames = 131;

// The names in the open folder other than "." and "..". Works on a duplicate of
// `directory` (never closed or moved). ioFailure when it cannot be duplicated, read as
// a directory stream or read to the end; sizeLimit past maximumEntryNames names.
[[nodiscard]] std::set<std::string> inventory(int directory);

// The parts of a "/"-separated text, empty parts dropped.
[[nodiscard]] std::vector<std::string> nonEmptyParts(std::string_view text);

} // namespace tavrix::NativeTransferBundle
