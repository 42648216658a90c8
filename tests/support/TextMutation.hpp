#pragma once
// Random small edits of valid texts, for tests that hold two readers to the same verdicts.

#include <cstddef>
#include <random>
#include <string>

namespace tavrix::test {

// Calls `visit` with `rounds` variants of `text`, each made by one to three single-byte edits
// (a byte replaced, inserted or erased) with bytes drawn from `alphabet`.
template <class Visit>
void forEachMutation(const std::string& text, const std::string& alphabet, int rounds, std::mt19937& random,
                     Visit&& visit) {
    for (int round = 0; round < rounds; ++round) {
        std::string variant = text;
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int e = 0; e < edits && !variant.empty(); ++e) {
            const std::size_t at = random() % variant.size();
            const char byte = alphabet[random() % alphabet.size()];
            switch (random() % 3) {
            case 0:
                variant[at] = byte;
                break;
            case 1:
                variant.insert(variant.begin() + static_cast<std::ptrdiff_t>(at), byte);
                break;
            default:
                variant.erase(at, 1);
                break;
            }
        }
        visit(variant);
    }
}

} // namespace tavrix::test
