// The decision resolution runtime's readers of stored bytes, fed the same bytes as its receipts
// file and as its state file on a scratch folder:
//  - each receipts line is accepted or not on its own; an accepted line written back is accepted
//    and reads as the same entry, and writing it again gives the same bytes; a seed over the file
//    refuses only with corruptLedger (or EILSEQ for bytes that are not UTF-8);
//  - a state document refuses only with the JSON reader's or decoder's errors; an accepted one is
//    saved back by a seed and reads as the same tables plus the seeded task.
#include "FuzzSupport.hpp"
#include "runtime/decision/NativeDecisionResolutionRuntime.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONReader.hpp"

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

namespace {

using tavrix::NativeDecisionResolutionError;
using tavrix::NativeDecisionResolutionRuntime;
using tavrix::NativeDecisionTask;
using Failure = NativeDecisionResolutionError;
using Runtime = NativeDecisionResolutionRuntime;
namespace fuzz = tavrix::fuzz;

const std::string zero(64, '0');

std::optional<Runtime::State> decodedState(std::string_view text) {
    try {
        tavrix::StrictJSONReader reader(text, 16);
        const auto document = reader.value();
        reader.finish();
        return Runtime::State::fromJSON(document);
    } catch (const tavrix::Error<tavrix::StrictJSONReaderError>&) {
    } catch (const tavrix::Error<tavrix::JSONDecodingError>&) {
    } catch (...) {
        fuzz::broken("a state document was refused with an unexpected error");
    }
    return std::nullopt;
}

// Seeds one task over whatever the folder holds; true when it went through.
bool seeded(Runtime& runtime, bool stateReadable) {
    try {
        runtime.seedTask({"fuzz-task", "reserved", zero});
        return true;
    } catch (const std::system_error& error) {
        fuzz::require(error.code().value() == EILSEQ, "a seed failed with an unexpected system error");
    } catch (const tavrix::Error<tavrix::StrictJSONReaderError>&) {
        fuzz::require(!stateReadable, "a readable state was refused");
    } catch (const tavrix::Error<tavrix::JSONDecodingError>&) {
        fuzz::require(!stateReadable, "a readable state was refused");
    } catch (...) {
        fuzz::expectRefusal({Failure::corruptLedger});
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    Runtime runtime(folder.path());
    const std::string base(Runtime::folderName);

    std::istringstream lines{std::string(input)};
    for (std::string line; std::getline(lines, line);) {
        if (!Runtime::validLine(line)) continue;
        tavrix::StrictJSONReader reader(line, 16);
        const auto entry = Runtime::Ledger::fromJSON(reader.value());
        const std::string text = tavrix::PlatformJSON::compactSorted(entry.json());
        fuzz::require(Runtime::validLine(text), "an accepted receipts line written back is refused");
        tavrix::StrictJSONReader again(text, 16);
        const auto back = Runtime::Ledger::fromJSON(again.value());
        fuzz::require(back == entry, "a receipts line written back reads differently");
        fuzz::require(tavrix::PlatformJSON::compactSorted(back.json()) == text, "writing a line again changed it");
    }
    folder.write(base + "/" + std::string(Runtime::receiptsFileName), input);
    (void)seeded(runtime, true);

    folder.clear();
    folder.write(base + "/" + std::string(Runtime::stateFileName), input);
    const auto state = decodedState(input);
    if (seeded(runtime, state.has_value())) {
        fuzz::require(state.has_value(), "a seed went through over an unreadable state");
        const auto saved = decodedState(folder.read(base + "/" + std::string(Runtime::stateFileName)));
        fuzz::require(saved.has_value(), "a saved state does not read back");
        auto expected = *state;
        expected.tasks.insert_or_assign("fuzz-task", NativeDecisionTask{"fuzz-task", "reserved", zero});
        fuzz::require(saved->tasks == expected.tasks && saved->idempotency == expected.idempotency,
                      "a saved state reads differently");
    }
    return 0;
}
