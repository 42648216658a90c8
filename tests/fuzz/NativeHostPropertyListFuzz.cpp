// The application bundle property-list reader never throws or recurses without bound, and an
// identifier it reads comes back unchanged from a plain list written around it.
#include "runtime/host/NativeHostIntegration.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<std::string> identifier;
    try {
        identifier = tavrix::propertyListBundleIdentifier(text);
    } catch (...) {
        std::abort();
    }
    if (!identifier) {
        return 0;
    }
    const std::string plain =
        "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" +
        escaped(*identifier) + "</string></dict></plist>";
    if (tavrix::propertyListBundleIdentifier(plain) != identifier) {
        std::abort();
    }
    return 0;
}
