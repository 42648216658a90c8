#include "runtime/json/NlohmannInstances.hpp"

// An unoptimised build declares them in every source and defines them here (optimised or not).
#if !defined(__OPTIMIZE__) || defined(TAVRIX_NLOHMANN_DEFINE_INSTANCES)
#define TAVRIX_NLOHMANN_DEFINE(...) template class __VA_ARGS__;
TAVRIX_NLOHMANN_INSTANCES(TAVRIX_NLOHMANN_DEFINE)
#undef TAVRIX_NLOHMANN_DEFINE
#endif
