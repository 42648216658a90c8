// Absolute http-style URLs read by the strict splitter: whatever it accepts, written again from
// its components, reads back as the same record, and that text is a fixed point of reading and
// writing (parse -> write -> parse -> write, byte-identical).
#include "FuzzSupport.hpp"
#include "runtime/foundation/HttpURL.hpp"

#include <cstdint>
#include <string>

namespace {

std::string written(const tavrix::HttpURL& url) {
    std::string text = url.scheme + "://";
    if (url.user) {
        text += *url.user;
        if (url.password) text += ":" + *url.password;
        text += "@";
    }
    text += url.host;
    if (url.port) text += ":" + std::to_string(*url.port);
    text += url.path;
    if (url.query) text += "?" + *url.query;
    if (url.fragment) text += "#" + *url.fragment;
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fuzz = tavrix::fuzz;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto url = tavrix::HttpURL::parse(input);
    if (!url) return 0;
    fuzz::require(!url->port || (*url->port >= 0 && *url->port <= 99999), "a port outside five digits");
    const std::string first = written(*url);
    const auto again = tavrix::HttpURL::parse(first);
    fuzz::require(again.has_value(), "a written URL is refused");
    fuzz::require(*again == *url, "a written URL reads back otherwise");
    fuzz::require(written(*again) == first, "writing again changes the text");
    return 0;
}
