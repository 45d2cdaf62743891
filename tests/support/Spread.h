#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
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

// "median <m>, p95 <p>, max <x>": the 95th percentile is the value that
// at least 95 in 100 do not exceed.
inline std::string percentilesText(std::vector<double> values, const char *format)
{
    if (values.empty())
        return "none";
    std::sort(values.begin(), values.end());
    const auto at = [&](double share) {
        return values[std::min(values.size() - 1, size_t(std::ceil(share * values.size())) - 1)];
    };
    char text[160];
    std::string pattern = std::string("median ") + format + ", p95 " + format + ", max " + format;
    std::snprintf(text, sizeof text, pattern.c_str(), spreadOf(values).median, at(0.95), values.back());
    return text;
}

} // namespace velnote::test
