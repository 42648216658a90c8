/*
 * Keeps one model selection in the user defaults as JSON and reads it back as outside input.
 * Loading checks in a fixed order: presence, size, JSON shape, field types, then validate. Saving
 * validates, encodes, writes and flushes, then runs load itself and compares, so a save that
 * returns has survived a full round trip. Errors leave through fail, and the lines after each call
 * rely on it not returning.
 */
#include "app/settings/PrivacyModelSelectionStore.hpp"

#include "app/base/TavrixUserDefaults.hpp"
#include "runtime/json/OutsideJSON.hpp"
#include "runtime/json/PlatformJSON.hpp"

namespace tavrix {

std::string PrivacyModelSelectionStore::encode(const PrivacyModelSelection& selection) {
    nlohmann::json object{{"source", selection.source}, {"model", selection.model}};
    if (selection.connectionID) object["connectionID"] = *selection.connectionID;
    return PlatformJSON::compactSorted(object);
}

std::optional<PrivacyModelSelection> PrivacyModelSelectionStore::load() const {
    const auto bytes = defaults_->data(key);
    if (!bytes) {
        // A key that exists but holds no data value is an error; nullopt is kept for a key with
        // nothing stored.
        if (defaults_->contains(key)) fail(PrivacyModelClientError::invalidSelection);
        return std::nullopt;
    }
    // Checked before parsing, so an oversized value never reaches the parser. Exactly 2,048 bytes
    // still passes.
    if (bytes->size() > maximumBytes) fail(PrivacyModelClientError::invalidSelection);
    const nlohmann::json object = OutsideJSON::parse(toString(*bytes), 8);
    if (object.is_discarded() || !object.is_object()) fail(PrivacyModelSelectionDecodingError::dataCorrupted);
    const auto source = object.find("source");
    const auto model = object.find("model");
    const auto connection = object.find("connectionID");
    // A null "connectionID" is accepted and loads as absent, although encode leaves the key out
    // instead.
    if (source == object.end() || !source->is_string() || model == object.end() || !model->is_string() ||
        (connection != object.end() && !connection->is_string() && !connection->is_null())) {
        fail(PrivacyModelSelectionDecodingError::dataCorrupted);
    }
    PrivacyModelSelection selection{source->get<std::string>(), model->get<std::string>(), std::nullopt};
    if (connection != object.end() && connection->is_string()) selection.connectionID = connection->get<std::string>();
    PrivacyModelClient::validate(selection);
    return selection;
}

void PrivacyModelSelectionStore::save(const PrivacyModelSelection& selection) const {
    PrivacyModelClient::validate(selection);
    const std::string bytes = encode(selection);
    try {
        defaults_->setData(key, asBytes(bytes));
        // Saved means on disk: this runs on a worker, which waits for the write.
        defaults_->flush();
    } catch (const Error<TavrixUserDefaultsError>&) {
        fail(PrivacyModelClientError::invalidSelection);
    }
    const auto readBack = load();
    if (!readBack || *readBack != selection) fail(PrivacyModelClientError::invalidSelection);
}

} // namespace tavrix
