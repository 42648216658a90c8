// `git status --porcelain=v1 -z` output, read by the audit's parser and by the inspection:
//  - the audit refuses bytes only with its four errors, and the inspection never throws;
//  - both accept exactly the same inputs (the inspection's form is "observed" or
//    "malformed_porcelain_z");
//  - entries the audit accepts, written again as records, read back as the same entries, and
//    that text is a fixed point (parse -> write -> parse -> write, byte-identical);
//  - the summary counts every entry once, and the inspection with no scope selects them all.
#include "FuzzSupport.hpp"
#include "runtime/scopedfile/NativeWorktreeStatusAuditRuntime.hpp"
#include "runtime/scopedfile/NativeWorktreeStatusInspectionRuntime.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace Audit = tavrix::NativeWorktreeStatusAuditRuntime;

std::string written(const std::vector<Audit::Entry>& entries) {
    std::string text;
    for (const auto& entry : entries) {
        text += entry.xy + " " + entry.path;
        text.push_back('\0');
        if (entry.sourcePath) {
            text += *entry.sourcePath;
            text.push_back('\0');
        }
    }
    return text;
}

tavrix::ByteView view(std::string_view text) {
    return tavrix::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fuzz = tavrix::fuzz;
    namespace Inspection = tavrix::NativeWorktreeStatusInspectionRuntime;
    using Failure = Audit::AuditError;
    const tavrix::Bytes input(data, data + size);
    nlohmann::json inspected;
    try {
        inspected = Inspection::inspect(input, {});
    } catch (...) {
        fuzz::broken("the inspection threw");
    }
    std::vector<Audit::Entry> entries;
    try {
        entries = Audit::parsePorcelain(tavrix::ByteView(data, size));
    } catch (...) {
        tavrix::fuzz::expectRefusal<Failure>({Failure::incompleteNULTerminator, Failure::malformedEntry,
                                              Failure::invalidUTF8, Failure::missingRenameSource});
        fuzz::require(inspected["status"] == "unavailable" && inspected["reason"] == "malformed_porcelain_z",
                      "the inspection accepts what the audit refuses");
        return 0;
    }
    fuzz::require(inspected["status"] == "observed", "the inspection refuses what the audit accepts");
    fuzz::require(inspected["entry_count"] == entries.size() && inspected["excluded_entry_count"] == 0,
                  "the inspection without scopes does not select every entry");
    const std::string first = written(entries);
    const auto again = Audit::parsePorcelain(view(first));
    fuzz::require(again == entries, "written entries read back otherwise");
    fuzz::require(written(again) == first, "writing again changes the bytes");
    const auto summary = Audit::summarize(entries);
    fuzz::require(summary["entry_count"] == entries.size(), "the summary miscounts");
    std::size_t counted = 0;
    for (const auto& [category, group] : summary["categories"].items())
        counted += group["count"].get<std::size_t>();
    fuzz::require(counted == entries.size(), "the categories do not hold every entry once");
    (void)summary.dump();
    return 0;
}
