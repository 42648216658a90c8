#pragma once
// Agent health from the agent monitor file, a JSON-lines log of dispatch outcomes that processes
// outside the system append to. The tally is fed the file's bytes in pieces of any size and keeps
// one line and the per-agent counts, never the file: the log only grows.
//
// Lines: the text splits at LF, VT, FF, CR, CR LF, NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR
// (where unicode::forEachLine splits, across the pieces' ends too); empty lines are dropped and
// lines are not trimmed. A line counts when it is one JSON object (nesting within
// NativeJSONSetting::maximumDepth) whose "agent_id" is a string matching
// "^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$" and whose "event" is "dispatched", "succeeded", "failed",
// "timeout" or "empty_output"; any other line is skipped, as is a line over maximumLineBytes
// (unread, but still checked as UTF-8). "duration_ms" counts toward the average when it is a
// number with a whole value above 0 within 64 bits. A repeated key counts with its last value.
// Agents are reported in the order of their first counted line. Text that is not valid UTF-8
// anywhere gives no report at all.

#include "runtime/catalog/NativeAgentSkillRecords.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavrix {

class NativeAgentMonitorTally {
  public:
    __extension__ typedef __int128 WideInteger;

    // A line longer than this is skipped like a line that does not parse.
    static constexpr std::size_t maximumLineBytes = std::size_t{1} << 20;

    // The next bytes of the file.
    void feed(std::string_view bytes);
    // The reports once every byte was fed: one per agent in the order of its first counted line,
    // or none when the text was not valid UTF-8.
    [[nodiscard]] std::vector<NativeAgentHealthReport> finish();

    // The report of one agent's counts: the average of the positive durations to one decimal
    // (ties to even), failures and time-outs per dispatch to three decimals (ties away from zero),
    // and the status those give. Exact: sums are wider than 64 bits and no ratio is rounded
    // before its last step.
    struct Counts {
        std::int64_t dispatched = 0;
        std::int64_t succeeded = 0;
        std::int64_t failed = 0;
        std::int64_t timedOut = 0;
        std::int64_t emptyOutput = 0;
        WideInteger durationSum = 0;    // of the durations above 0
        std::int64_t durationCount = 0; // how many were above 0
    };
    [[nodiscard]] static NativeAgentHealthReport report(const std::string& agentID, const Counts& counts);

  private:
    void take(std::string_view line);
    void endLine();
    void append(std::string_view bytes);
    void validate(std::string_view bytes);

    // Line assembly: the bytes of the current line and the start of a break not yet complete
    // (0xC2, 0xE2 or 0xE2 0x80), which may end in the next piece.
    std::string line_;
    std::string pendingBreak_;
    bool overlong_ = false;
    // UTF-8 check over every byte: a scalar cut at a piece's end waits here.
    std::string pendingScalar_;
    bool valid_ = true;

    std::unordered_map<std::string, std::size_t> index_;
    std::vector<std::string> order_;
    std::vector<Counts> counts_;
    std::string agentScratch_;
    std::string eventScratch_;
    std::string scratch_; // values passed over; never the line being read
};

} // namespace tavrix
