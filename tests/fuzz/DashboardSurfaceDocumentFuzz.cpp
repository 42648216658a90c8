// The dashboard's three surface documents (operations summary, apply-ready summary, completion
// state), read from bytes of a project's state folder:
//  - reading refuses only with DashboardDocumentError;
//  - the parsed document, written again, is a fixed point of parsing and writing
//    (parse -> write -> parse -> write, byte-identical), and each decoder gives it the same
//    outcome as the bytes it came from.
#include "FuzzSupport.hpp"
#include "runtime/dashboard/DashboardSurfaceDocuments.hpp"

#include <cstdint>
#include <string>

namespace {

namespace Documents = tavrix::DashboardSurfaceDocuments;
using Failure = tavrix::DashboardDocumentError;

// "ok", or the error case a decoder refused the document with.
std::string decoded(const nlohmann::json& document, int which) {
    try {
        switch (which) {
        case 0:
            (void)Documents::decodeOperationsSummary(document);
            break;
        case 1:
            (void)Documents::decodeApplyReadySummary(document);
            break;
        default:
            (void)Documents::decodeCompletionState(document);
            break;
        }
        return "ok";
    } catch (const tavrix::Error<Failure>& error) {
        return std::string(error.caseName());
    } catch (...) {
        tavrix::fuzz::expectRefusal<Failure>({});
        return "";
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fuzz = tavrix::fuzz;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    nlohmann::json document;
    try {
        document = Documents::parse(input);
    } catch (...) {
        fuzz::expectRefusal<Failure>({Failure::dataCorrupted});
        return 0;
    }
    const std::string first = document.dump();
    nlohmann::json again;
    try {
        again = Documents::parse(first);
    } catch (...) {
        fuzz::broken("a written document is refused");
    }
    fuzz::require(again.dump() == first, "writing again changes the document");
    for (int which = 0; which < 3; ++which) {
        fuzz::require(decoded(document, which) == decoded(again, which), "a written document decodes otherwise");
    }
    return 0;
}
