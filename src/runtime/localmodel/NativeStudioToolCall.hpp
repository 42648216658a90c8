#pragma once
// One call of an offered tool that a local model asked for: its call id, the tool's name
// and the arguments as the JSON text the model gave. A plain value; construction checks
// nothing. The rules (id "^[A-Za-z0-9][A-Za-z0-9._:-]{2,127}$", name
// "^[A-Za-z_][A-Za-z0-9_.-]{0,127}$", arguments a JSON object text of at most 32,768 UTF-8
// bytes) are enforced where calls enter or leave a conversation. Equality compares the
// arguments as text: the same object spelled differently is a different call.

#include <string>

namespace tavrix {

struct NativeStudioToolCall {
    std::string id;
    std::string name;
    std::string argumentsJSON;

    friend bool operator==(const NativeStudioToolCall&, const NativeStudioToolCall&) = default;
};

} // namespace tavrix
