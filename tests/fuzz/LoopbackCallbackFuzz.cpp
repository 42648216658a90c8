// Bytes a browser (or anything else on this machine) sends to the login's loopback listener,
// read as the listener reads them:
//  - collecting the request line in pieces ends within the byte bound and never throws;
//  - every request gets one of the fixed answers, whose Content-Length is its body's byte length;
//  - a returned error appears in the page only escaped; a success carries the attempt's state,
//    and its code and state, written into a request of their own, read back the same.
#include "FuzzSupport.hpp"
#include "runtime/auth/LoginProtocol.hpp"
#include "runtime/auth/LoopbackCallback.hpp"

#include <cstdint>
#include <string>

namespace {

namespace fuzz = tavrix::fuzz;
namespace L = tavrix::LoopbackCallback;

void check(const std::string& text) {
    const L::Decision decision = L::decide(text, std::string_view("n0nce"));
    const std::string bytes = L::response(decision.status, decision.body);
    fuzz::require(bytes.find("Content-Length: " + std::to_string(decision.body.size()) + "\r\n") != std::string::npos,
                  "Content-Length differs from the body's bytes");
    switch (decision.outcome) {
    case L::Outcome::returnedError:
        fuzz::require(decision.body.find('<') == std::string::npos, "markup of the error reached the page");
        break;
    case L::Outcome::success: {
        fuzz::require(decision.state == "n0nce", "success with another state");
        const std::string again = "GET /callback?code=" + tavrix::LoginProtocol::queryValue(decision.code) +
                                  "&state=" + tavrix::LoginProtocol::queryValue(decision.state) + " HTTP/1.1\r\n";
        const L::Decision reread = L::decide(again, std::string_view("n0nce"));
        fuzz::require(reread.outcome == L::Outcome::success && reread.code == decision.code,
                      "a written callback reads back otherwise");
        break;
    }
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    L::RequestReader reader;
    const std::size_t step = size == 0 ? 1 : 1 + data[0] % 16;
    for (std::size_t at = 0; at < input.size() && !reader.complete(); at += step) {
        reader.feed(std::string_view(input).substr(at, step));
    }
    reader.finish();
    fuzz::require(reader.text().size() <= L::maximumRequestBytes, "the request grew past its bound");
    check(reader.text());
    check(input);
    return 0;
}
