#include "runtime/foundation/Error.hpp"

#include "runtime/foundation/ErrorLog.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

namespace tavrix::detail {

std::vector<std::string> splitCaseNames(std::string_view list) {
    std::vector<std::string> names;
    std::string current;
    for (char c : list) {
        if (c == ',') {
            names.push_back(current);
            current.clear();
        } else if (c != ' ' && c != '\t' && c != '\n') {
            current.push_back(c);
        }
    }
    if (!current.empty()) {
        names.push_back(current);
    }
    return names;
}

} // namespace tavrix::detail

namespace tavrix {

std::string errorForLog(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const TypedError& typed) {
        std::string text = std::string(typed.component()) + "." + std::string(typed.caseName());
        if (typed.errorNumber() != 0) text += " (errno " + std::to_string(typed.errorNumber()) + ")";
        if (!typed.message().empty()) text += ": " + typed.message();
        return text;
    } catch (const nlohmann::json::exception& json) {
        // A parse error quotes the bytes it read last, which may be part of a stored secret: the
        // line keeps the error's id and place only.
        std::string text = json.what();
        if (const auto quoted = text.find("; last read:"); quoted != std::string::npos) text.erase(quoted);
        return text;
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return "unknown exception";
    }
}

void noteDroppedError(std::string_view where) noexcept {
    try {
        // Nothing is formatted unless debug lines are kept.
        if (!spdlog::should_log(spdlog::level::debug)) return;
        if (const std::exception_ptr error = std::current_exception()) {
            spdlog::debug("{} dropped {}", where, errorForLog(error));
        }
    } catch (...) {
        // Logging is best effort: a note that cannot be written changes nothing the caller does.
        return;
    }
}

void logOutcome(std::string_view what, const std::exception_ptr& error) noexcept {
    try {
        if (error) {
            spdlog::warn("{}: {}", what, errorForLog(error));
        } else {
            spdlog::info("{}", what);
        }
    } catch (...) {
        // Logging is best effort: a line that cannot be written changes nothing the caller does.
        return;
    }
}

} // namespace tavrix
