#pragma once

// The JSON library's templates for nlohmann::json, compiled once (NlohmannInstances.cpp) instead of
// in every source that uses them. An unoptimised build spends about a fifth of each source's
// compile time generating these same functions again; the build gives this header to every source
// through the precompiled header. Optimised builds instantiate them as usual, so the compiler can
// still inline them. The parser and lexer are instantiated for the inputs the sources parse from.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

// Each instance, once: the header declares them, NlohmannInstances.cpp defines them.
#define TAVRIX_NLOHMANN_INSTANCES(X)                                                                                   \
    X(nlohmann::basic_json<>)                                                                                          \
    X(std::vector<nlohmann::json>)                                                                                     \
    X(std::map<std::string, nlohmann::json, std::less<>>)                                                              \
    X(nlohmann::detail::serializer<nlohmann::json>)                                                                    \
    X(nlohmann::detail::json_sax_dom_parser<nlohmann::json>)                                                           \
    X(nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>)                                                  \
    X(nlohmann::detail::lexer<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>)                  \
    X(nlohmann::detail::parser<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>)                 \
    X(nlohmann::detail::lexer<nlohmann::json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>)  \
    X(nlohmann::detail::parser<nlohmann::json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>) \
    X(nlohmann::detail::lexer<nlohmann::json,                                                                          \
                              nlohmann::detail::iterator_input_adapter<std::vector<std::uint8_t>::const_iterator>>)    \
    X(nlohmann::detail::parser<nlohmann::json,                                                                         \
                               nlohmann::detail::iterator_input_adapter<std::vector<std::uint8_t>::const_iterator>>)   \
    X(nlohmann::detail::lexer<nlohmann::json,                                                                          \
                              nlohmann::detail::iterator_input_adapter<std::vector<std::uint8_t>::iterator>>)          \
    X(nlohmann::detail::parser<nlohmann::json,                                                                         \
                               nlohmann::detail::iterator_input_adapter<std::vector<std::uint8_t>::iterator>>)         \
    X(nlohmann::detail::lexer<nlohmann::json,                                                                          \
                              nlohmann::detail::iterator_input_adapter<std::span<const std::uint8_t>::iterator>>)      \
    X(nlohmann::detail::parser<nlohmann::json,                                                                         \
                               nlohmann::detail::iterator_input_adapter<std::span<const std::uint8_t>::iterator>>)     \
    X(nlohmann::detail::lexer<nlohmann::json,                                                                          \
                              nlohmann::detail::iterator_input_adapter<std::vector<char>::const_iterator>>)            \
    X(nlohmann::detail::parser<nlohmann::json,                                                                         \
                               nlohmann::detail::iterator_input_adapter<std::vector<char>::const_iterator>>)

#if !defined(__OPTIMIZE__)
#define TAVRIX_NLOHMANN_DECLARE(...) extern template class __VA_ARGS__;
TAVRIX_NLOHMANN_INSTANCES(TAVRIX_NLOHMANN_DECLARE)
#undef TAVRIX_NLOHMANN_DECLARE
#endif
