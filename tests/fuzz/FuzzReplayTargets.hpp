#pragma once
// The fuzz targets the replay program holds: each target's entry (its LLVMFuzzerTestOneInput,
// renamed after it when compiled into the replay program) under the target's name. The table is
// generated with the build (FuzzTargetTable.cpp).

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrix::fuzz {

struct ReplayTarget {
    const char* name;
    int (*entry)(const std::uint8_t* data, std::size_t size);
};

const std::span<const ReplayTarget> replayTargets();

} // namespace tavrix::fuzz
