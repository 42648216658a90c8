#pragma once
// The format an outside tool reads one of its configuration files in, and whether new content
// reads in it, so that a transaction never writes a file its host then cannot start with.
//
//   target ends in   format                 read with
//   ".toml"          TOML 1.0               TOMLDocument, the reader the app checks a Codex edit with
//   ".json"          JSON                   the platform JSON reader, strict (RFC 8259): Codex, Claude
//                                           Code and the others parse these files as plain JSON
//   ".json", host    JSON with comments     the same, taking "//" and "/* */" comments: the Gemini
//   "gemini"                                CLI strips them from its settings before parsing
//   anything else    not checked            (GEMINI.md and other text files)
//
// The extension is compared without regard to letter case. JSON is refused with a byte-order
// mark before it (the hosts' readers take none), with a NUL byte, and nested deeper than
// maximumJSONDepth (the app's own reader of these files stops there too). A fault names the line
// and the column (from 1, in characters) where the reader stopped and what it found there.
// Pure functions, safe on any thread.

#include "runtime/foundation/Bytes.hpp"
#include "runtime/hostconfig/NativeHostConfigurationTransaction.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace tavrix::NativeHostConfigurationTransaction {

enum class ContentFormat { json, jsonWithComments, toml, unchecked };

inline constexpr std::size_t maximumJSONDepth = 512;

// The format `hostID` reads `targetURL` in.
[[nodiscard]] ContentFormat contentFormat(std::string_view hostID, const Path& targetURL);

// Where `content` stops reading in `format`; nothing when it reads (always for `unchecked`).
[[nodiscard]] std::optional<ContentFault> contentFault(ContentFormat format, ByteView content);

// Throws Failure::invalidContent with the fault when `content` does not read as `hostID` reads
// `targetURL`.
void requireReadableContent(std::string_view hostID, const Path& targetURL, ByteView content);

} // namespace tavrix::NativeHostConfigurationTransaction
