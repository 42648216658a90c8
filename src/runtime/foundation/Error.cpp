#include "foundation/Error.hpp"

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
