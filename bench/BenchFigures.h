#pragma once
// Figures of a benchmark: the smallest, middle and largest of its timings.
#include <algorithm>
#include <cstdio>
#include <vector>

namespace kvbench {

struct Figures {
    double min, median, max;
};

inline Figures Summarise(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms.front(), ms[ms.size() / 2], ms.back()};
}

inline void Print(const char *what, const Figures &f, const char *unit = "ms")
{
    std::printf("%-44s min %9.3f  median %9.3f  max %9.3f %s\n", what, f.min, f.median, f.max, unit);
}

} // namespace kvbench
