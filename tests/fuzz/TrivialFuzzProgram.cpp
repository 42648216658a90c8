// The trivial target of the fuzz tree's link check (`./dev test`): it copies its input and does
// nothing else, so what a run costs beside the copy is libFuzzer's own work, most of it the walk
// over the program's coverage counters after each input. Built twice: alone
// (tavrix_fuzz_trivial_alone) and linked as the runtime's targets are (tavrix_fuzz_trivial_linked,
// TAVRIX_FUZZ_TRIVIAL_LINKED), where it also calls one function of the runtime once at start, so
// that the program takes the module of the runtime holding it, as a target's program takes the
// code it reads.
#include <cstddef>
#include <cstdint>
#include <string>

#ifdef TAVRIX_FUZZ_TRIVIAL_LINKED
#include "runtime/foundation/Uuid.hpp"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    return tavrix::Uuid::parse("00000000-0000-0000-0000-000000000000") ? 0 : 1;
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string copy(reinterpret_cast<const char*>(data), size);
    static_cast<void>(copy);
    return 0;
}
