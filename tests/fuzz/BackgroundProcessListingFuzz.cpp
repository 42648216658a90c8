// A `ps -axo pid,ppid,pcpu,pmem,rss,state,command` listing read as the background process view
// reads it: the parser never throws, every record it admits is written as JSON and read back as
// the same record, and that JSON is a fixed point (parse -> write -> parse -> write,
// byte-identical).
#include "FuzzSupport.hpp"
#include "runtime/background/NativeBackgroundProcessRuntime.hpp"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fuzz = tavrix::fuzz;
    using tavrix::BackgroundProcessRecord;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<BackgroundProcessRecord> records;
    try {
        records = tavrix::NativeBackgroundProcessRuntime::parsePsOutput(input);
    } catch (const std::exception& error) {
        fuzz::broken(std::string("the listing parser threw: ") + error.what());
    }
    for (const auto& record : records) {
        const std::string first = record.toJSON().dump();
        BackgroundProcessRecord again = record;
        try {
            again = BackgroundProcessRecord::fromJSON(nlohmann::json::parse(first));
        } catch (const std::exception& error) {
            fuzz::broken("a written record does not read back: " + first + ": " + error.what());
        }
        fuzz::require(again == record, "a written record reads back otherwise: " + first);
        fuzz::require(again.toJSON().dump() == first, "writing again changes the JSON: " + first);
    }
    return 0;
}
