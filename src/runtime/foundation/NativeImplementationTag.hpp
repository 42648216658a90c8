#pragma once
// The one short tag that names this native implementation wherever a record states which
// implementation produced it: the `implementation` and `native_implementation` members of
// claim boundaries. Every record takes the text from here, so it is the same everywhere.

#include <string_view>

namespace tavrix {

inline constexpr std::string_view nativeImplementationTag = "native_linux";

} // namespace tavrix
