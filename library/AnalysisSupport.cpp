/*
 * Selects a percentile from a private copy, so the caller's order stays as it was.
 */
#include "library/AnalysisSupport.h"

#include <algorithm>

namespace ql
{
    double getPercentile (std::vector<double> values, double fraction)
    {
        if (values.empty())
            return 0.0;

        const auto last = (int) values.size() - 1;
        // Ten values at 0.5 give 9 x 0.5 = 4.5, so rank 4, the lower middle one.
        const auto rank = std::clamp ((int) (last * fraction), 0, last);
        std::nth_element (values.begin(), values.begin() + rank, values.end());
        return values[(size_t) rank];
    }
}
