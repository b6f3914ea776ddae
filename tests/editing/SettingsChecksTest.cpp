// What the settings dialog checks before it writes anything, without widgets.
#include "SettingsChecks.h"

#include <gtest/gtest.h>

namespace {

TEST(ServiceDatabaseText, JoinsDirectoryAndFileName)
{
    // With or without a trailing slash, exactly one separator joins directory and file name.
    EXPECT_EQ(kv::ServiceDatabaseText(QStringLiteral("K.mdb"), QStringLiteral("/var/lib/korvane/")),
              QStringLiteral("/var/lib/korvane/K.mdb"));
    EXPECT_EQ(kv::ServiceDatabaseText(QStringLiteral("K.mdb"), QStringLiteral("/var/lib/korvane")),
              QStringLiteral("/var/lib/korvane/K.mdb"));
}

struct NumberTextCase {
    const char *text;
    bool ok;
    int value;
};

TEST(NumberBoxValue, ReadsDigitsOnlyAndGivesTheDefaultForNothing)
{
    // Empty text is accepted and gives the default 42. Only ASCII digits are read, with no sign,
    // blank or 0x. 2147483648 exceeds int, and the Arabic-Indic digit is refused.
    const NumberTextCase cases[] = {
        {"", true, 42},           {"0", true, 0},    {"1500", true, 1500}, {"2147483647", true, 2147483647},
        {"2147483648", false, 0}, {"12a", false, 0}, {"-5", false, 0},     {" 5", false, 0},
        {"0x10", false, 0},       {"٣", false, 0},
    };
    for (const NumberTextCase &c : cases) {
        int value = -1;
        EXPECT_EQ(kv::NumberBoxValue(QString::fromUtf8(c.text), 42, &value), c.ok) << c.text;
        // The value is checked only when the text was accepted.
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

} // namespace
