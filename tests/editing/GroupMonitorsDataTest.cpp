// What the group windows and the dependency picker show, without widgets.
#include "GroupMonitorsData.h"

#include <gtest/gtest.h>

namespace {

// The rating depends on where the candidate interval sits against half the edited one, using
// integer division. For 7 the half is 3: 2 is Valid, 3 At Risk and 4 Invalid. For 99999 the half
// is 49999, and for 1 it is 0.
TEST(DependencyRatingTable, AnIntervalIsRatedAgainstHalfTheEditedOne)
{
    const struct {
        int candidate, edited;
        const char *rating;
    } cases[] = {{2, 7, "Valid"},   {3, 7, "At Risk"},       {4, 7, "Invalid"},         {0, 1, "At Risk"},
                 {1, 1, "Invalid"}, {49998, 99999, "Valid"}, {49999, 99999, "At Risk"}, {2, 5, "At Risk"}};
    for (const auto &c : cases)
        EXPECT_EQ(kv::DependencyRating(c.candidate, c.edited), QLatin1String(c.rating)) << c.candidate << " of " << c.edited;
}

} // namespace
