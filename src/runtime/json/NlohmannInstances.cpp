#include "runtime/json/NlohmannInstances.hpp"

#if !defined(__OPTIMIZE__)
#define TAVRIX_NLOHMANN_DEFINE(...) template class __VA_ARGS__;
TAVRIX_NLOHMANN_INSTANCES(TAVRIX_NLOHMANN_DEFINE)
#undef TAVRIX_NLOHMANN_DEFINE
#endif
