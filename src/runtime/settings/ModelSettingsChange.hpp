#pragma once
// A save of one writer's keys of the model settings file that starts from what the file holds
// now, not from what the writer read earlier.
//
// A writer (ModelSettings for the base keys, the settings hub for its three sections) keeps a
// baseline: the file's bytes when it last read them (none when there was no file) and its
// values as read from them. Its values are then edited, and its save is planned under the
// writers' lock (NativePreservingJSONFile::writePlannedMerge) from the bytes read there:
//   - the file still holds the baseline's bytes (or no baseline was taken yet): every key of the
//     writer is written, as when it was read;
//   - the file changed since: only the keys whose values were edited since the baseline are
//     written, and only when none of them differs between the file and the baseline (no other
//     writer changed that key too); otherwise the save is refused with changedMeanwhile ("다른
//     작업이 설정을 바꿨습니다. 다시 읽은 뒤 저장해 주세요.") and nothing is written;
//   - the file is gone since: refused the same way.
// So a save never writes back the old value of a key it did not change, and of two writers that
// both started from one read and changed the same key, the second is refused.
// A writer's keys are given as an update document whose leaves are its keys; a value that is an
// object is a section of leaves. Stateless.

#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/json/NativePreservingJSONFile.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>

namespace tavrix {

TAVRIX_ERROR_CASES(ModelSettingsChangeError, changedMeanwhile)

namespace ModelSettingsChange {

using Updates = NativePreservingJSONFile::Updates;

inline constexpr std::string_view changedMeanwhileText = "다른 작업이 설정을 바꿨습니다. 다시 읽은 뒤 저장해 주세요.";

// What a writer last read of the file.
template <class Values>
struct Baseline {
    bool known = false;         // false until the file has been read (or found missing)
    std::optional<Bytes> bytes; // the file's bytes as read; none when there was no file
    Values values;              // the writer's values read from them
};

// The leaves of `edited` whose values differ from those of `from` (a leaf `from` lacks counts as
// edited).
[[nodiscard]] Updates edits(const Updates& edited, const Updates& from);

// The updates of a save whose file changed since `base` was read and now reads as `theirs`: the
// leaves of `ours` edited since `base`. Refused with changedMeanwhile when `theirs` differs from
// `base` at any of them.
[[nodiscard]] Updates sinceChanged(const Updates& ours, const Updates& base, const Updates& theirs);

// `onto`, with every leaf where `edited` differs from `from` taken from `edited`: edits made
// since `from` was shown, put onto what was read since.
[[nodiscard]] Updates withEdits(const Updates& edited, const Updates& from, const Updates& onto);

// The plan of a writer's save (see above). `updatesOf(values)` is the writer's update document of
// its values; `readOf(document, start)` reads the writer's values from a parsed file as its load
// does, starting from `start` for what the file does not hold. The baseline and the values are
// held by reference: the plan runs before the caller's save returns.
template <class Values, class UpdatesOf, class ReadOf>
[[nodiscard]] NativePreservingJSONFile::Plan plan(const Baseline<Values>& baseline, const Values& values,
                                                  UpdatesOf updatesOf, ReadOf readOf) {
    return [&baseline, &values, updatesOf = std::move(updatesOf),
            readOf = std::move(readOf)](const std::optional<Bytes>& current) -> Updates {
        Updates ours = updatesOf(values);
        if (!baseline.known || current == baseline.bytes) return ours;
        if (!current) fail(ModelSettingsChangeError::changedMeanwhile, std::string(changedMeanwhileText));
        NativeJSONSetting::validateObject(*current);
        const auto document = nlohmann::json::parse(current->begin(), current->end());
        return sinceChanged(ours, updatesOf(baseline.values), updatesOf(readOf(document, baseline.values)));
    };
}

} // namespace ModelSettingsChange
} // namespace tavrix
