// Pairwise choice of test cases: every pair of levels of any two factors occurs
// in at least one case, with far fewer cases than the full product. Greedy, as
// in the usual all-pairs generators; the seed decides the ties, so a seed gives
// the same cases again.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace corvanta::testing {

struct Factor {
    std::string name;
    std::vector<std::string> levels;
};

// One level index per factor.
using Case = std::vector<std::size_t>;

inline std::vector<Case> pairwise_cases(const std::vector<Factor>& factors, std::uint32_t seed) {
    using Pair =
        std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>;  // factor, level, factor, level
    std::set<Pair> uncovered;
    for (std::size_t f = 0; f < factors.size(); ++f)
        for (std::size_t g = f + 1; g < factors.size(); ++g)
            for (std::size_t a = 0; a < factors[f].levels.size(); ++a)
                for (std::size_t b = 0; b < factors[g].levels.size(); ++b) uncovered.insert({f, a, g, b});
    auto newly_covered = [&](const Case& c, std::size_t upto) {
        int n = 0;
        for (std::size_t f = 0; f < upto; ++f)
            for (std::size_t g = f + 1; g < upto; ++g) n += uncovered.count({f, c[f], g, c[g]}) > 0;
        return n;
    };
    std::mt19937 rng(seed);
    std::vector<Case> cases;
    while (!uncovered.empty()) {
        Case best;
        int best_gain = -1;
        for (int attempt = 0; attempt < 20; ++attempt) {
            // Start from one uncovered pair, then fill the other factors one by
            // one with the level that covers most new pairs.
            auto it = uncovered.begin();
            std::advance(it, static_cast<long>(rng() % uncovered.size()));
            const auto [f0, a0, g0, b0] = *it;
            Case c(factors.size(), 0);
            std::vector<bool> fixed(factors.size(), false);
            c[f0] = a0, c[g0] = b0, fixed[f0] = fixed[g0] = true;
            std::vector<std::size_t> order(factors.size());
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::shuffle(order.begin(), order.end(), rng);
            for (std::size_t f : order) {
                if (fixed[f]) continue;
                int best_level_gain = -1;
                std::size_t best_level = 0;
                for (std::size_t a = 0; a < factors[f].levels.size(); ++a) {
                    c[f] = a;
                    int gain = 0;
                    for (std::size_t g = 0; g < factors.size(); ++g) {
                        if (g == f || !fixed[g]) continue;
                        gain += uncovered.count(f < g ? Pair{f, a, g, c[g]} : Pair{g, c[g], f, a}) > 0;
                    }
                    if (gain > best_level_gain || (gain == best_level_gain && rng() % 2)) {
                        best_level_gain = gain;
                        best_level = a;
                    }
                }
                c[f] = best_level;
                fixed[f] = true;
            }
            const int gain = newly_covered(c, factors.size());
            if (gain > best_gain) best_gain = gain, best = c;
        }
        for (std::size_t f = 0; f < factors.size(); ++f)
            for (std::size_t g = f + 1; g < factors.size(); ++g) uncovered.erase({f, best[f], g, best[g]});
        cases.push_back(best);
    }
    return cases;
}

// "name=level, name=level, ..." of a case.
inline std::string describe_case(const std::vector<Factor>& factors, const Case& c) {
    std::string text;
    for (std::size_t f = 0; f < factors.size(); ++f) {
        text += (text.empty() ? "" : ", ") + factors[f].name + "=" + factors[f].levels[c[f]];
    }
    return text;
}

}  // namespace corvanta::testing
