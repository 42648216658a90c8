#pragma once
// The one model choice of the privacy page, kept across launches in the user defaults under
// "tavrix.privacy.model-selection.v1" as a data value: the compact JSON object
// {"connectionID":...,"model":...,"source":...} ("connectionID" left out when absent), at most
// 2,048 bytes. Only a selection PrivacyModelClient::validate accepts is ever written or
// returned; every read checks it again. A failed read removes nothing.
// Blocking (the defaults write their file): the privacy settings model calls it on its worker.

#include "runtime/privacy/PrivacyModelClient.hpp"

#include <optional>

namespace tavrix {

class TavrixUserDefaults;

// A stored value that is not the object form (not JSON, not an object, a missing or mistyped
// "source" or "model").
TAVRIX_ERROR_CASES(PrivacyModelSelectionDecodingError, dataCorrupted)

class PrivacyModelSelectionStore {
  public:
    static constexpr const char* key = "tavrix.privacy.model-selection.v1";
    static constexpr std::size_t maximumBytes = 2048;

    explicit PrivacyModelSelectionStore(TavrixUserDefaults& defaults) : defaults_(&defaults) {}

    // The stored selection or nothing. PrivacyModelClientError::invalidSelection (too long, not
    // data, refused by validate) or PrivacyModelSelectionDecodingError::dataCorrupted.
    [[nodiscard]] std::optional<PrivacyModelSelection> load() const;
    // Writes and reads back. invalidSelection for a refused selection (nothing written), a
    // failed write, or a read-back that differs; read failures pass on.
    void save(const PrivacyModelSelection& selection) const;

    // The stored bytes of a selection.
    [[nodiscard]] static std::string encode(const PrivacyModelSelection& selection);

  private:
    TavrixUserDefaults* defaults_;
};

} // namespace tavrix
