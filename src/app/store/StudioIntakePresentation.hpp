#pragma once
// A request offered to the agent workflow sheet for review: the conversation page and the tool
// lifecycle panel's review step both hand one over. Each presentation has an identity of its
// own, so the same text offered twice is two presentations.

#include <QUuid>
#include <optional>
#include <string>

namespace tavrix {

struct StudioIntakePresentation {
    QUuid id;
    std::string text;
    std::optional<std::string> sessionID;

    // Nothing for a request that is empty once white space and line breaks are trimmed; the
    // text is kept as given.
    [[nodiscard]] static std::optional<StudioIntakePresentation> make(const std::string& request,
                                                                      std::optional<std::string> sessionID);
};

} // namespace tavrix
