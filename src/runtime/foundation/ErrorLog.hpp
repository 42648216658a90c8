#pragma once
// Errors on their way to a log line. An edge that logs a failure keeps its component and case;
// a catch block that drops an error on purpose (its comment says why) still notes it here, so no
// error vanishes without a trace. Defined with the typed error itself (Error.cpp).

#include <exception>
#include <string>
#include <string_view>

namespace tavrix {

// The error for a log line: "Component.caseName" (with the errno where one was recorded, and the
// fixed message where there is one); for a JSON error its what() without the bytes it last read
// (they may be part of a secret); for another exception that is no TypedError its what() alone,
// "unknown exception" for one that is no std::exception, "" for none.
[[nodiscard]] std::string errorForLog(const std::exception_ptr& error);

// Notes at debug level that `where` drops the exception being handled. Called inside a catch
// block; outside one it notes nothing. Never throws.
void noteDroppedError(std::string_view where) noexcept;

// Logs at warning level that `what` failed, with the error's component and case (errorForLog);
// at info level when there is no error (a refusal by a rule). Never throws.
void logOutcome(std::string_view what, const std::exception_ptr& error = nullptr) noexcept;

} // namespace tavrix
