#pragma once
// One entry of the agent dictionary as the Studio's prompt context reads it.

#include <string>

namespace tavrix {

struct ConnotationParticle {
    std::string term;
    std::string declarative;
    std::string procedural;
    std::string conditional;
    std::string cognitive;
    std::string sha256Hash;

    friend bool operator==(const ConnotationParticle&, const ConnotationParticle&) = default;
};

} // namespace tavrix
