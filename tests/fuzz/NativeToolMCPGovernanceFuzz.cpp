// MCP tool governance requests read from outside bytes:
//  - a request is refused only with the governance error, and with one of its fixed messages'
//    forms (never an empty message);
//  - an accepted request gives canonical receipt bytes (read and written again, the same bytes)
//    that hold no number, whose receipt digest is the digest of the other members and whose
//    request digest is that of the request as read;
//  - the same request again, and the request written in the canonical form, give the same bytes.
#include "FuzzSupport.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/tools/NativeToolMCPGovernanceRuntime.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace {

using namespace tavrix;
using Runtime = NativeToolMCPGovernanceRuntime;
using JSON = nlohmann::json;

std::optional<std::string> process(std::string_view bytes) {
    try {
        return Runtime::process(bytes);
    } catch (const Error<NativeToolMCPGovernanceError>& error) {
        fuzz::require(!error.message().empty(), "a refusal without its message");
    } catch (const std::exception& other) {
        fuzz::broken(std::string("unexpected exception: ") + other.what());
    }
    return std::nullopt;
}

bool numberFree(const JSON& value) {
    if (value.is_number()) return false;
    if (value.is_structured()) {
        for (const auto& element : value) {
            if (!numberFree(element)) return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto receipt = process(input);
    if (!receipt) return 0;
    const JSON document = JSON::parse(*receipt);
    fuzz::require(document.is_object() && PlatformJSON::compactSorted(document) == *receipt,
                  "the receipt bytes are not canonical");
    fuzz::require(numberFree(document), "the receipt holds a number");
    JSON others = document;
    others.erase("receipt_digest");
    fuzz::require(document.at("receipt_digest") == Runtime::canonicalDigest(others),
                  "the receipt digest does not hold");
    const JSON request = JSON::parse(input);
    fuzz::require(document.at("request_digest") == Runtime::canonicalDigest(request),
                  "the request digest does not hold");
    fuzz::require(process(input) == receipt, "the same request gave other bytes");
    fuzz::require(process(PlatformJSON::compactSorted(request)) == receipt, "the canonical request gave other bytes");
    return 0;
}
