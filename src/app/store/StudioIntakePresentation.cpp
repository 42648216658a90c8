/*
 * Wraps a non-blank request under a fresh random id; trimming touches a temporary QString used
 * just for the blank test, not the stored text.
 */
#include "app/store/StudioIntakePresentation.hpp"

#include <QString>
#include <utility>

namespace tavrix {

std::optional<StudioIntakePresentation> StudioIntakePresentation::make(const std::string& request,
                                                                       std::optional<std::string> sessionID) {
    if (QString::fromStdString(request).trimmed().isEmpty()) return std::nullopt;
    return StudioIntakePresentation{QUuid::createUuid(), request, std::move(sessionID)};
}

} // namespace tavrix
