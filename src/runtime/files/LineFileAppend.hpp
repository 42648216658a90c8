#pragma once
// Adding one line to the end of an existing line file (a ledger, a journal) so that the file
// is either as it was or holds the whole new line after it:
//   - one write() of the bytes on an O_APPEND descriptor opened without following a link and
//     without waiting on a pipe, then fsync;
//   - a file whose last byte is not a line feed (a killed append, a hand edit) gets one first,
//     in the same write, so an old line is never glued to the new one;
//   - a short or failed write or a failed flush is cut back to the old length (ftruncate, then
//     fsync) and reported.
// Failures are thrown as std::system_error with the call's errno (EIO when it set none):
// ENOENT when the file does not exist, so a caller can create it whole instead. The folder
// descriptor stays the caller's. Takes no lock: the caller serialises its writers.

#include <string>
#include <string_view>

namespace tavrix::LineFileAppend {

void appendLine(int directory, const std::string& name, std::string_view line);

} // namespace tavrix::LineFileAppend
