#pragma once

#include <algorithm>
#include <cstdio>
#include <vector>

namespace velnote::test
{

// What the benchmarks quote of repeated runs: the median and the range. Two
// programs compared are run in turn and compared pair by pair (the ratios'
// spread), so a machine whose speed drifts meanwhile weighs on both alike.
struct Spread {
    double median = 0;
    double low = 0;
    double high = 0;
};

inline Spread spreadOf(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

// "  <label>  median <m> (<low> to <high>)", each figure printed with `format`.
inline void printSpread(const char *label, const std::vector<double> &values, const char *format)
{
    const Spread spread = spreadOf(values);
    std::printf("  %-40s median ", label);
    std::printf(format, spread.median);
    std::printf(" (");
    std::printf(format, spread.low);
    std::printf(" to ");
    std::printf(format, spread.high);
    std::printf(")\n");
}

} // namespace velnote::test
