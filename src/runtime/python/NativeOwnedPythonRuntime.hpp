#pragma once
// Runs the product's own Python scripts with the interpreter the product owns, never one
// found on PATH. The root's links are resolved first. A root at or below the installed
// resource folder (<prefix>/share/tavrix) has one interpreter only, <root>/python/bin/python3,
// whose resolved path must stay inside <root>/python/ (externalBundledInterpreter otherwise,
// so a link to /usr/bin/python3 is never run). Any other root (a development checkout) uses
// <root>/python/bin/python3, else <root>/native/runtime/python-arm64/python/bin/python3,
// else <root>/.venv/bin/python3 (on Linux a real file, e.g. a venv made with --copies; a
// venv whose interpreter links outside the root is refused by the excerpt runner).
//
// Every run starts the interpreter with "-I" "-B" through the broker's process driver in
// a new process group, with search folders /usr/bin and /bin, a fixed minimal environment,
// capped standard output and error and a monotonic deadline of at most 10 s, and ends
// with the process found ended or its group stopped. Two kinds of run:
//   transcript excerpt: "semantic/observe/transcript_excerpt.py --excerpt-stdin" reads a
//     JSON request on standard input and answers with a packet checked field by field;
//   validator: any script of the caller's, answering with one JSON object.
// Stateless; failures are raised once and never retried; lower layers' errors pass through.

#include "runtime/broker/NativeTaskExecutionProcessDriver.hpp"
#include "runtime/files/NativeScopedFileReadResult.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::NativeOwnedPythonRuntime {

TAVRIX_ERROR_CASES(Failure, unavailable, externalBundledInterpreter, invalidDeadline, outputLimit, validatorExit,
                   validatorTimeout, incompleteOutput, invalidPacket)

enum class TranscriptHost { codex, claude, gemini };
// "codex", "claude", "gemini".
[[nodiscard]] std::string_view rawValue(TranscriptHost host);

inline constexpr std::string_view excerptScript = "semantic/observe/transcript_excerpt.py";
inline constexpr std::string_view excerptSchema = "tavrix.transcript_excerpt.v1";
inline constexpr std::size_t maximumHeaderBytes = 65536;
inline constexpr std::size_t maximumExcerptBytes = 131072;
inline constexpr std::size_t maximumRequestBytes = 524288;
inline constexpr double maximumValidatorSeconds = 10;

using DriverFactory = std::function<std::shared_ptr<NativeTaskExecutionProcessDriver>(const Environment&)>;

// The owned interpreter below `root`, links resolved (unavailable, externalBundledInterpreter).
[[nodiscard]] std::filesystem::path executable(const std::filesystem::path& root);

// The excerpt packet for an approved header/excerpt pair; host "claude" and pairs whose
// same-source check is false are refused (invalidPacket) before anything starts.
[[nodiscard]] Bytes pairedExcerpt(const std::filesystem::path& root, const NativeTranscriptSourcePair& pair,
                                  TranscriptHost host, std::string_view expectedCWD);
[[nodiscard]] Bytes codexExcerpt(const std::filesystem::path& root, const NativeTranscriptSourcePair& pair,
                                 std::string_view expectedCWD);
// Claude transcripts have no separate header: the excerpt alone, with an empty header.
[[nodiscard]] Bytes claudeExcerpt(const std::filesystem::path& root, const NativeScopedFileReadResult& excerpt,
                                  std::string_view sessionID, std::int64_t byteStart, std::string_view expectedCWD);

// Runs `arguments` (normally a script path first) with HOME = `home`, TMPDIR = `dataRoot`
// and LANG = C, and returns standard output, which holds one JSON object.
[[nodiscard]] Bytes validatorPacket(const std::filesystem::path& root, const std::filesystem::path& home,
                                    const std::filesystem::path& dataRoot, const std::vector<std::string>& arguments,
                                    double timeoutSeconds, const DriverFactory& driverFactory = {});

} // namespace tavrix::NativeOwnedPythonRuntime
