#pragma once
// One entry of the agent dictionary as the Studio reads it (the record lives in the runtime).

#include "runtime/dictionary/ConnotationParticle.hpp"
