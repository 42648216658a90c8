#include "runtime/agreement/NativeActionAgreementJSON.hpp"

#include "runtime/agreement/NativeActionAgreementCanonical.hpp"
#include "runtime/json/OutsideJSON.hpp"

#include <limits>

namespace tavrix {

namespace {

constexpr const char* unsupportedValue = "unsupported JSON number or value";

// Visits every value of a document without recursion; stops at the first one `stop` accepts.
template <class Stop>
bool anyValue(const nlohmann::json& root, Stop&& stop) {
    std::vector<const nlohmann::json*> pending{&root};
    while (!pending.empty()) {
        const nlohmann::json* value = pending.back();
        pending.pop_back();
        if (stop(*value)) return true;
        if (value->is_structured()) {
            for (const auto& child : *value)
                pending.push_back(&child);
        }
    }
    return false;
}

} // namespace

namespace NativeActionAgreementJSONRules {

bool keepsToCases(const nlohmann::json& value) {
    return !anyValue(value, [](const nlohmann::json& v) {
        switch (v.type()) {
        case nlohmann::json::value_t::number_unsigned:
            return v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        case nlohmann::json::value_t::number_float:
        case nlohmann::json::value_t::binary:
        case nlohmann::json::value_t::discarded:
            return true;
        default:
            return false;
        }
    });
}

bool holdsFloatingNumber(const nlohmann::json& value) {
    return anyValue(value, [](const nlohmann::json& v) { return v.is_number_float(); });
}

} // namespace NativeActionAgreementJSONRules

NativeActionAgreementJSON NativeActionAgreementJSON::object(const Object& members) {
    nlohmann::json value = nlohmann::json::object();
    for (const auto& [key, member] : members)
        value[key] = member.value_;
    return NativeActionAgreementJSON(std::move(value));
}

NativeActionAgreementJSON NativeActionAgreementJSON::array(const Array& elements) {
    nlohmann::json value = nlohmann::json::array();
    for (const auto& element : elements)
        value.push_back(element.value_);
    return NativeActionAgreementJSON(std::move(value));
}

NativeActionAgreementJSON NativeActionAgreementJSON::string(std::string text) {
    return NativeActionAgreementJSON(nlohmann::json(std::move(text)));
}

NativeActionAgreementJSON NativeActionAgreementJSON::integer(std::int64_t value) {
    return NativeActionAgreementJSON(nlohmann::json(value));
}

NativeActionAgreementJSON NativeActionAgreementJSON::boolean(bool value) {
    return NativeActionAgreementJSON(nlohmann::json(value));
}

NativeActionAgreementJSON NativeActionAgreementJSON::fromJSON(nlohmann::json document) {
    if (!NativeActionAgreementJSONRules::keepsToCases(document)) failAgreementRecord(unsupportedValue);
    return NativeActionAgreementJSON(std::move(document));
}

NativeActionAgreementJSON NativeActionAgreementJSON::decode(std::string_view text) {
    nlohmann::json document = OutsideJSON::parse(text, maximumDepth);
    if (document.is_discarded()) failAgreementRecord("JSON");
    return fromJSON(std::move(document));
}

std::string NativeActionAgreementJSON::encoded() const { return NativeActionAgreementCanonical::encoded(value_); }

NativeActionAgreementJSON::Case NativeActionAgreementJSON::kind() const noexcept {
    switch (value_.type()) {
    case nlohmann::json::value_t::object:
        return Case::object;
    case nlohmann::json::value_t::array:
        return Case::array;
    case nlohmann::json::value_t::string:
        return Case::string;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
        return Case::integer;
    case nlohmann::json::value_t::boolean:
        return Case::boolean;
    default:
        return Case::null;
    }
}

NativeActionAgreementJSON::Object NativeActionAgreementJSON::members() const {
    if (!value_.is_object()) failAgreementRecord("object");
    Object members;
    for (const auto& [key, member] : value_.items())
        members.emplace(key, NativeActionAgreementJSON(member));
    return members;
}

NativeActionAgreementJSON::Array NativeActionAgreementJSON::elements() const {
    if (!value_.is_array()) failAgreementRecord("array");
    Array elements;
    elements.reserve(value_.size());
    for (const auto& element : value_)
        elements.push_back(NativeActionAgreementJSON(element));
    return elements;
}

const std::string& NativeActionAgreementJSON::text() const {
    if (!value_.is_string()) failAgreementRecord("string");
    return value_.get_ref<const std::string&>();
}

std::int64_t NativeActionAgreementJSON::integerValue() const {
    if (!value_.is_number_integer()) failAgreementRecord("integer");
    return value_.get<std::int64_t>();
}

bool NativeActionAgreementJSON::flag() const {
    if (!value_.is_boolean()) failAgreementRecord("boolean");
    return value_.get<bool>();
}

} // namespace tavrix
