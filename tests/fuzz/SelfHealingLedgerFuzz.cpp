// The self-healing ledger (self-healing-ledger.jsonl), whose format belongs to whatever appends
// to it, read as the knowledge archive reads it:
//  - reading never throws;
//  - the events, written again as lines of their own (oldest first, as a ledger grows), read
//    back as the same events, and that text is a fixed point (read -> write -> read -> write,
//    byte-identical).
#include "FuzzSupport.hpp"
#include "runtime/archive/SelfHealingEvent.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using tavrix::SelfHealingEvent;

std::string written(const std::vector<SelfHealingEvent>& events) {
    std::string text;
    // Newest first when read: the last line is the newest.
    for (auto event = events.rbegin(); event != events.rend(); ++event) {
        text += nlohmann::json{{"event_id", event->eventId},
                               {"timestamp", event->timestamp},
                               {"fault_category", event->faultCategory},
                               {"rpd_pattern_id", event->rpdPatternId},
                               {"error_signature", event->errorSignature},
                               {"trigger_source", event->triggerSource},
                               {"actions_taken", event->actionsTaken},
                               {"result", event->result},
                               {"reclaimed_ms_delay", event->reclaimedMs},
                               {"reclaimed_space_bytes", event->reclaimedBytes},
                               {"evidence_refs", event->evidenceRefs}}
                    .dump();
        text += "\n";
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fuzz = tavrix::fuzz;
    namespace Ledger = tavrix::SelfHealingLedger;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<SelfHealingEvent> events;
    try {
        events = Ledger::parse(input);
        (void)Ledger::uniqueCategories(events);
        (void)Ledger::filter(events, Ledger::allCategories, "heal");
    } catch (const std::exception& error) {
        fuzz::broken(std::string("reading the ledger threw: ") + error.what());
    }
    const std::string first = written(events);
    const auto again = Ledger::parse(first);
    fuzz::require(again == events, "written events read back otherwise");
    fuzz::require(written(again) == first, "writing again changes the ledger");
    return 0;
}
