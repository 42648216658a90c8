// Attempt reservation files: a decoded reservation written again and decoded again gives the
// same reservation and the same bytes; the store, reading the bytes as a task's reservation
// file on a scratch folder, refuses with corruptJournal alone, reads an empty file as the
// task's interrupted attempt (no reservation), and accepts only a file that is exactly the
// written form of the reservation it returns.
#include "FuzzSupport.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/studio/NativeStudioAttemptReservationStore.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace {

using tavrix::NativeStudioAttemptReservation;
using Store = tavrix::NativeStudioAttemptReservationStore;
namespace fuzz = tavrix::fuzz;

std::optional<NativeStudioAttemptReservation> decoded(const std::string& text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    try {
        return NativeStudioAttemptReservation::fromJSON(json);
    } catch (...) {
        fuzz::expectRefusal({tavrix::JSONDecodingError::typeMismatch, tavrix::JSONDecodingError::keyNotFound,
                             tavrix::JSONDecodingError::valueNotFound, tavrix::JSONDecodingError::dataCorrupted});
        return std::nullopt;
    }
}

std::optional<std::string> encoded(const NativeStudioAttemptReservation& reservation) {
    try {
        return reservation.encoded();
    } catch (...) {
        fuzz::expectRefusal({tavrix::PlatformJSONError::invalidNumber});
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto first = decoded(input);
    std::optional<std::string> firstText;
    if (first && (firstText = encoded(*first))) {
        const auto second = decoded(*firstText);
        fuzz::require(second.has_value(), "the written form of a reservation is refused");
        fuzz::require(*second == *first, "the reservation changed on a second read");
        fuzz::require(encoded(*second) == firstText, "writing the reservation again changed its bytes");
    }

    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    const std::string taskID = "task-fuzz";
    folder.write(std::string("attempts/") + std::string(Store::lockFileName), "");
    folder.write("attempts/" + Store::fileName(taskID), input);
    Store::ReadResult stored;
    try {
        stored = std::move(Store(folder.path() / "attempts").read(std::vector<std::string>{taskID}).front());
        if (stored.error) std::rethrow_exception(stored.error);
    } catch (...) {
        fuzz::expectRefusal({tavrix::NativeStudioAttemptReservationError::corruptJournal});
        return 0;
    }
    if (input.empty()) {
        fuzz::require(stored.interrupted && !stored.reservation,
                      "an empty reservation file is not an interrupted attempt");
        return 0;
    }
    fuzz::require(!stored.interrupted, "a reservation file with content reads as an interrupted attempt");
    fuzz::require(stored.reservation.has_value(), "a present reservation file reads as none");
    const auto& reservation = stored.reservation;
    fuzz::require(first == reservation, "the store read another reservation than the bytes hold");
    fuzz::require(firstText == input, "the store accepted a file that is not the written form of its reservation");
    return 0;
}
