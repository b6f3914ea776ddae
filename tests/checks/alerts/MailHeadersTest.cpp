// Address lists as mail headers write them.
#include "MailHeaders.h"

#include <gtest/gtest.h>

using kv::MailAddress;

// One row of the address table: name becomes the test's suffix, text is the raw header value,
// expected lists the mailboxes in order, and ok is the flag the parser must report for the whole
// list.
struct AddressCase {
    const char *name;
    const char *text;
    QList<MailAddress> expected;
    bool ok;
};

class MailAddressListTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(MailAddressListTest, Parses)
{
    // ok starts false so a parser that never writes the flag fails every case expecting true; the
    // size is asserted before the loop so a short result fails cleanly instead of indexing past
    // its end.
    bool ok = false;
    const QList<MailAddress> got = kv::ParseMailAddressList(QString::fromUtf8(GetParam().text), &ok);
    EXPECT_EQ(ok, GetParam().ok);
    ASSERT_EQ(got.size(), GetParam().expected.size());
    for (int i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, GetParam().expected[i].name) << i;
        EXPECT_EQ(got[i].address, GetParam().expected[i].address) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Mail, MailAddressListTest,
    ::testing::Values(
        AddressCase{"Bare", "ops@x.test", {{"", "ops@x.test"}}, true},
        AddressCase{"NameAndAngle", "Ops Team <ops@x.test>", {{"Ops Team", "ops@x.test"}}, true},
        AddressCase{
            "QuotedNameWithSeparator", "\"Doe, John\" <j@x.test>; k@x.test", {{"Doe, John", "j@x.test"}, {"", "k@x.test"}}, true},
        AddressCase{"CommentAsName", "a@x.test (night shift)", {{"night shift", "a@x.test"}}, true},
        AddressCase{"CommentWithSeparatorsInside", "a@x.test (one, two; three)", {{"one, two; three", "a@x.test"}}, true},
        AddressCase{"CommaAndSemicolonAndBlanks",
                    " a@x.test ,b@x.test;  c@x.test ",
                    {{"", "a@x.test"}, {"", "b@x.test"}, {"", "c@x.test"}},
                    true},
        AddressCase{"EmptyEntriesSkipped", "a@x.test;;, ;", {{"", "a@x.test"}}, true}, AddressCase{"Empty", "", {}, true},
        AddressCase{"GroupNameDropped", "Team: a@x.test, b@x.test;", {{"", "a@x.test"}, {"", "b@x.test"}}, true},
        AddressCase{"EscapedQuote", "\"say \\\"hi\\\"\" <h@x.test>", {{"say \"hi\"", "h@x.test"}}, true},
        AddressCase{"UnclosedAngleRejected", "a@x.test, Ops <ops@x.test", {{"", "a@x.test"}}, false},
        AddressCase{"BlankInsideAddressRejected", "a b@x.test, c@x.test", {{"", "c@x.test"}}, false},
        AddressCase{"LineBreakRejected", "a@x.test\r\nBcc: e@x.test", {}, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MailHeaderText, NamesAreQuotedOrEncodedAndNeverBreakTheLine)
{
    EXPECT_EQ(kv::MailboxHeaderText({"", "a@x.test"}), QByteArray("a@x.test"));
    EXPECT_EQ(kv::MailboxHeaderText({"Ops \"night\"", "a@x.test"}), QByteArray("\"Ops \\\"night\\\"\" <a@x.test>"));
    EXPECT_EQ(kv::MailboxHeaderText({"Überwachung", "a@x.test"}), QByteArray("=?UTF-8?B?w5xiZXJ3YWNodW5n?= <a@x.test>"));
    // CR and LF each turn into one space, so "a\r\nb" becomes "a  b" and the header cannot be
    // split into a second header.
    EXPECT_EQ(kv::EncodeHeaderText(QStringLiteral("a\r\nb")), QByteArray("a  b"));
    // 45 UTF-8 bytes encode to 60 base64 characters; with the 10-character prefix and the closing
    // "?=" a word is 72 characters, within the 75 checked below.
    const QByteArray longWords = kv::EncodeHeaderText(QString(100, QChar(0x00e9)));
    for (const QByteArray &line : longWords.split('\n'))
        EXPECT_LE(line.trimmed().size(), 75);
    EXPECT_EQ(longWords.count("=?UTF-8?B?"), 5); // 200 bytes of UTF-8 in words of at most 45
}
