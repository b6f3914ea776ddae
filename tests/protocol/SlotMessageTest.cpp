/*
 * Checks the slot message wire format end to end: checksum values, the 268-byte record written by
 * toRecord and read back by fromRecord, the 272-byte envelope built by WrapEnvelope and filtered
 * by EnvelopeReader, message id draws, and the UDP port each slot name maps to. Small helpers read
 * little-endian integers straight from the bytes, so each field's offset is pinned without relying
 * on fromRecord. The port cases run on the SlotTest fixture, which gives each test a temporary
 * home where setSlotPort writes the ini file.
 */
#include "SlotMessage.h"
#include "SlotTestEnv.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using kv::SlotMessage;

namespace {

// Assembles four bytes low byte first, so bytes 04 03 02 01 at offset give 0x01020304. The uint8_t
// cast stops a negative char from sign-extending into the higher bits.
uint32_t U32At(const QByteArray &b, int offset)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(uint8_t(b[offset + i])) << (8 * i);
    return v;
}

// Reads two bytes low byte first in the same way, as used for the envelope's checksum and id.
uint16_t U16At(const QByteArray &b, int offset)
{
    return uint16_t(uint8_t(b[offset]) | (uint8_t(b[offset + 1]) << 8));
}

// ---- checksum ----

struct ChecksumCase {
    QByteArray data;
    uint16_t expected;
};

class SlotChecksumTest : public testing::TestWithParam<ChecksumCase> {};

TEST_P(SlotChecksumTest, MatchesKnownValue)
{
    EXPECT_EQ(kv::SlotChecksum(GetParam().data), GetParam().expected);
}

// The empty input yields 0, so the checksum starts from zero. Each one-byte case depends on a
// single table entry alone.
INSTANTIATE_TEST_SUITE_P(
    Vectors, SlotChecksumTest,
    testing::Values(ChecksumCase{"123456789", 0x7EFC}, // the textbook table gives 0xBB3D
                    ChecksumCase{"abc", 0x9738}, ChecksumCase{"", 0x0000},
                    // single bytes read one table entry: the four changed ones and unchanged neighbours
                    ChecksumCase{QByteArray(1, char(18)), 0x0080}, ChecksumCase{QByteArray(1, char(26)), 0xC881},
                    ChecksumCase{QByteArray(1, char(55)), 0x0641}, ChecksumCase{QByteArray(1, char(211)), 0x9041},
                    ChecksumCase{QByteArray(1, char(1)), 0xC0C1}, ChecksumCase{QByteArray(1, char(19)), 0xCD41},
                    ChecksumCase{QByteArray(1, char(255)), 0x4040}));

// ---- record ----

TEST(SlotMessageRecord, FieldsAtTheirOffsets)
{
    SlotMessage msg;
    msg.Code = 0x01020304;
    // -2 is stored as its two's-complement bits, so offset 4 holds 0xFFFFFFFE.
    msg.Value = -2;
    msg.Text1 = QStringLiteral("Gr\u00FC\u00DFe");
    msg.Text2 = QStringLiteral("two");
    msg.Param1 = 0x7F00AA55;
    msg.Param2 = -1;
    const QByteArray r = msg.toRecord();
    // The layout traced here is Code at 0, Value at 4, Text1 in 51 bytes at 8, Text2 in 201 bytes
    // at 59 (8+51), Param1 at 260 (59+201) and Param2 at 264, which makes 268 bytes in all.
    ASSERT_EQ(r.size(), 268);
    EXPECT_EQ(U32At(r, 0), 0x01020304u);
    EXPECT_EQ(U32At(r, 4), 0xFFFFFFFEu);
    // ü and ß take two UTF-8 bytes each, so the five characters fill seven bytes, followed by the
    // terminator.
    EXPECT_EQ(r.mid(8, 8),
              QByteArray("Gr\xC3\xBC\xC3\x9F"
                         "e\0",
                         8)); // UTF-8, zero-terminated
    // The rest of Text1's field, 59-16 = 43 bytes, is zero-filled.
    EXPECT_EQ(r.mid(16, 43), QByteArray(43, '\0'));
    EXPECT_EQ(r.mid(59, 4), QByteArray("two\0", 4));
    // Text2's field ends at 260, so 260-63 = 197 zero bytes follow "two" and its terminator.
    EXPECT_EQ(r.mid(63, 197), QByteArray(197, '\0'));
    EXPECT_EQ(U32At(r, 260), 0x7F00AA55u);
    EXPECT_EQ(U32At(r, 264), 0xFFFFFFFFu);

    const auto back = SlotMessage::fromRecord(r);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Code, msg.Code);
    EXPECT_EQ(back->Value, msg.Value);
    EXPECT_EQ(back->Text1, msg.Text1);
    EXPECT_EQ(back->Text2, msg.Text2);
    EXPECT_EQ(back->Param1, msg.Param1);
    EXPECT_EQ(back->Param2, msg.Param2);
}

// text1 picks the field, length is the ASCII input length and expectedLength is what survives.
// That is at most 50 for Text1 and 200 for Text2, because one byte of each field is kept for the
// terminator.
struct TextCase {
    bool text1;
    int length;
    int expectedLength;
};

class SlotMessageText : public testing::TestWithParam<TextCase> {};

TEST_P(SlotMessageText, CutToFieldAndTerminated)
{
    const TextCase c = GetParam();
    QString text;
    for (int i = 0; i < c.length; ++i)
        text += QChar('A' + i % 26);
    SlotMessage msg;
    (c.text1 ? msg.Text1 : msg.Text2) = text;
    const QByteArray r = msg.toRecord();
    const int offset = c.text1 ? 8 : 59;
    const int width = c.text1 ? 51 : 201;
    // The input is plain ASCII letters, so Latin-1 gives the same bytes as UTF-8 and can be
    // compared directly.
    EXPECT_EQ(r.mid(offset, c.expectedLength), text.left(c.expectedLength).toLatin1());
    // Everything from the end of the kept text to the end of the field is zero, and that includes
    // the terminator.
    EXPECT_EQ(r.mid(offset + c.expectedLength, width - c.expectedLength), QByteArray(width - c.expectedLength, '\0'));
    // the neighbouring fields stay untouched
    EXPECT_EQ(U32At(r, 4), 0u);
    EXPECT_EQ(U32At(r, 260), 0u);
    const auto back = SlotMessage::fromRecord(r);
    ASSERT_TRUE(back);
    EXPECT_EQ(c.text1 ? back->Text1 : back->Text2, text.left(c.expectedLength));
    // The other text field must decode as empty, which shows that a long text did not run into it.
    EXPECT_EQ(c.text1 ? back->Text2 : back->Text1, QString());
}

INSTANTIATE_TEST_SUITE_P(Lengths, SlotMessageText,
                         testing::Values(TextCase{true, 0, 0}, TextCase{true, 50, 50}, TextCase{true, 51, 50},
                                         TextCase{true, 60, 50}, TextCase{false, 200, 200}, TextCase{false, 201, 200},
                                         TextCase{false, 500, 200}));

// A record from another sender may fill all 51 bytes of Text1 with no zero. fromRecord must stop
// at the end of the field, so Text1 has 51 characters and Text2 starts cleanly at 59.
TEST(SlotMessageRecord, ForeignRecordWithoutTerminatorStaysInItsField)
{
    QByteArray r(268, '\0');
    r.replace(8, 51, QByteArray(51, 'x'));
    r.replace(59, 3, "abc");
    const auto msg = SlotMessage::fromRecord(r);
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->Text1, QString(51, QLatin1Char('x')));
    EXPECT_EQ(msg->Text2, QStringLiteral("abc"));
}

TEST(SlotMessageRecord, TextsOutsideLatin1CrossAsUtf8)
{
    SlotMessage msg;
    msg.Text1 = QStringLiteral("\u0421\u0435\u0440\u0432\u0435\u0440 \u043f\u043e\u0447\u0442\u044b"); // Сервер почты
    msg.Text2 = QStringLiteral("\u6771\u4eac \U0001F600");
    const QByteArray r = msg.toRecord();
    // Eleven Cyrillic letters at two bytes each plus one space make 23 bytes, and the terminator
    // brings it to 24.
    EXPECT_EQ(r.mid(8, 24), msg.Text1.toUtf8() + QByteArray(1, '\0'));
    const auto back = SlotMessage::fromRecord(r);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Text1, msg.Text1);
    EXPECT_EQ(back->Text2, msg.Text2);
}

// A text longer than its field is cut before the character that would not fit whole.
struct Utf8CutCase {
    const char *name;
    bool text1;
    QString text;
    QString arrives;
};

class SlotMessageUtf8Cut : public testing::TestWithParam<Utf8CutCase> {};

TEST_P(SlotMessageUtf8Cut, CutAtCharacterBoundary)
{
    const Utf8CutCase &c = GetParam();
    SlotMessage msg;
    (c.text1 ? msg.Text1 : msg.Text2) = c.text;
    const QByteArray r = msg.toRecord();
    // These widths follow the record layout: 51 bytes for Text1 and 201 for Text2.
    const int width = c.text1 ? 51 : 201;
    const QByteArray field = r.mid(c.text1 ? 8 : 59, width);
    // The last byte of the field stays zero even when every byte before it is used. A multi-byte
    // character that does not fit is therefore dropped whole rather than split.
    EXPECT_EQ(field.at(width - 1), '\0') << "the terminator stays in the field";
    const auto back = SlotMessage::fromRecord(r);
    ASSERT_TRUE(back);
    EXPECT_EQ(c.text1 ? back->Text1 : back->Text2, c.arrives);
    EXPECT_EQ(c.text1 ? back->Text2 : back->Text1, QString()) << "nothing spills into the next field";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SlotMessageUtf8Cut,
    testing::Values(
        // 49 ASCII bytes + a two-byte letter: 51 bytes, the letter does not fit.
        Utf8CutCase{"TwoByteLetterAtTheEnd", true, QString(49, QLatin1Char('a')) + QStringLiteral("\u0436"),
                    QString(49, QLatin1Char('a'))},
        // 25 Cyrillic letters are exactly 50 bytes; a 26th is cut off whole.
        Utf8CutCase{"CyrillicFillsTheField", true, QString(26, QChar(0x0436)), QString(25, QChar(0x0436))},
        // 48 bytes + a three-byte sign cut in its middle.
        Utf8CutCase{"ThreeByteSignCut", true, QString(48, QLatin1Char('b')) + QStringLiteral("\u20ac"),
                    QString(48, QLatin1Char('b'))},
        // 198 bytes + a four-byte character (a surrogate pair in the string).
        Utf8CutCase{"FourByteCharacterInText2", false, QString(198, QLatin1Char('c')) + QStringLiteral("\U0001F600"),
                    QString(198, QLatin1Char('c'))}),
    [](const auto &info) { return std::string(info.param.name); });

// These bytes are not valid UTF-8, yet fromRecord is expected to return them as the Latin-1
// characters ü, ß, é and Ä.
TEST(SlotMessageRecord, Latin1FromOlderSendersStillReads)
{
    QByteArray r(268, '\0');
    r.replace(8, 6,
              QByteArray("Gr\xFC\xDF"
                         "e\0",
                         6));
    r.replace(59, 8, QByteArray("Caf\xE9 \xC4\0", 8));
    const auto msg = SlotMessage::fromRecord(r);
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->Text1, QStringLiteral("Gr\u00FC\u00DFe"));
    EXPECT_EQ(msg->Text2, QStringLiteral("Caf\u00E9 \u00C4"));
}

TEST(SlotMessageRecord, WrongSizeIsRefused)
{
    // Only exactly 268 bytes counts as a record. One byte short, one byte over, or the envelope
    // size of 272 all give an empty result.
    for (int size : {0, 267, 269, 272})
        EXPECT_FALSE(SlotMessage::fromRecord(QByteArray(size, '\0'))) << size;
}

// ---- envelope ----

TEST(SlotEnvelope, ChecksumAndIdBeforeTheRecord)
{
    const SlotMessage msg = kvtest::Message(3, QStringLiteral("T"));
    // The envelope is the checksum (2 bytes), then the id (2 bytes), then the unchanged 268-byte
    // record, which makes 272 bytes.
    const QByteArray env = kv::WrapEnvelope(msg, 0xBEEF);
    ASSERT_EQ(env.size(), 272);
    EXPECT_EQ(U16At(env, 2), 0xBEEF);
    // The checksum covers everything from offset 2, including the id, so changing the id also
    // breaks the checksum.
    EXPECT_EQ(U16At(env, 0), kv::SlotChecksum(env.mid(2)));
    EXPECT_EQ(env.mid(4), msg.toRecord());
}

QByteArray Damaged(QByteArray env, int at)
{
    // Flipping bit 0x40 changes one byte and keeps the length, so only the checksum can catch the
    // damage.
    env[at] = char(env[at] ^ 0x40);
    return env;
}

// Recomputes bytes 0 and 1 with a bitwise CRC over the same range WrapEnvelope covers, from offset
// 2 to the end. The result would be correct only if the table in use were the unchanged one.
QByteArray WithChecksumOfTextbookTable(QByteArray env)
{
    // CRC-16/ARC, the unchanged table
    uint16_t crc = 0;
    for (int i = 2; i < env.size(); ++i) {
        crc ^= uint8_t(env[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    // The checksum is stored low byte first, matching U16At.
    env[0] = char(crc & 0xFF);
    env[1] = char(crc >> 8);
    return env;
}

// datagrams are fed in order to a single reader, and acceptedCodes lists the Code of each message
// the reader returns.
struct ReaderCase {
    const char *name;
    std::vector<QByteArray> datagrams;
    std::vector<int> acceptedCodes;
};

class EnvelopeReaderTest : public testing::TestWithParam<ReaderCase> {};

// One reader serves the whole sequence, so the id it remembers carries over from one datagram to
// the next.
TEST_P(EnvelopeReaderTest, AcceptsOnlyWholeFreshUndamagedEnvelopes)
{
    kv::EnvelopeReader reader;
    std::vector<int> accepted;
    for (const QByteArray &d : GetParam().datagrams)
        if (const auto msg = reader.accept(d))
            accepted.push_back(msg->Code);
    EXPECT_EQ(accepted, GetParam().acceptedCodes);
}

// These envelopes are built once when the program loads; Damaged and WithChecksumOfTextbookTable
// work on copies of them.
const QByteArray A = kv::WrapEnvelope(kvtest::Message(1, QStringLiteral("a")), 100);
const QByteArray B = kv::WrapEnvelope(kvtest::Message(2, QStringLiteral("b")), 200);
// This envelope reuses A's id 100 with different content, and the reader drops it, so a repeat is
// judged by id alone. Since only the last accepted id is compared, A after B is accepted again.
const QByteArray BSameIdAsA = kv::WrapEnvelope(kvtest::Message(2, QStringLiteral("b")), 100);

INSTANTIATE_TEST_SUITE_P(
    Sequences, EnvelopeReaderTest,
    testing::Values(
        ReaderCase{"Good", {A, B}, {1, 2}}, ReaderCase{"RepeatedDatagram", {A, A, B}, {1, 2}},
        ReaderCase{"SameIdDifferentMessage", {A, BSameIdAsA}, {1}}, ReaderCase{"OnlyTheLastIdCounts", {A, B, A}, {1, 2, 1}},
        ReaderCase{"DamagedDoesNotConsumeId", {Damaged(A, 100), A}, {1}},
        ReaderCase{"DamagedChecksum", {Damaged(A, 0), Damaged(A, 1), Damaged(A, 3), Damaged(A, 271), B}, {2}},
        ReaderCase{"TextbookChecksum", {WithChecksumOfTextbookTable(kv::WrapEnvelope(kvtest::Message(0x12), 5)), B}, {2}},
        ReaderCase{"WrongLength",
                   {QByteArray(), QByteArray(1, 'x'), A.left(271), A + QByteArray(1, '\0'), A + A, A + QByteArray(10000, 'z'), B},
                   {2}}),
    [](const testing::TestParamInfo<ReaderCase> &info) { return std::string(info.param.name); });

TEST(SlotEnvelope, TextbookChecksumDiffersForChangedEntries)
{
    // guards the case above: the datagram must really hit a changed entry
    const QByteArray env = kv::WrapEnvelope(kvtest::Message(0x12), 5);
    // If the two checksums agreed, the envelope would come out unchanged and the reader would
    // accept it, so the TextbookChecksum case would prove nothing.
    EXPECT_NE(WithChecksumOfTextbookTable(env), env);
}

TEST(SlotMessageId, ConsecutiveIdsDiffer)
{
    std::set<uint16_t> seen;
    // The first draw is kept so that every later draw, the second included, is compared with the
    // one before it.
    uint16_t last = kv::NextMessageId();
    for (int i = 0; i < 20000; ++i) {
        const uint16_t id = kv::NextMessageId();
        ASSERT_NE(id, last) << "after " << i << " draws";
        seen.insert(id);
        last = id;
    }
    // More than 10000 distinct values in 20001 draws rules out a short repeating cycle of ids.
    EXPECT_GT(seen.size(), 10000u); // drawn, not counted up from a fixed start
}

// ---- UDP ports ----

struct PortCase {
    // offset is added to the port base from the ini file. A value of -1 means SlotUdpPort must
    // return 0.
    const char *slot;
    int offset; // -1: no UDP port
};

class SlotUdpPortTest : public kvtest::SlotTest, public testing::WithParamInterface<PortCase> {};

TEST_P(SlotUdpPortTest, FromTheIniFile)
{
    // SlotPort=9000 in the temporary home's ini is the base, so KVCORE gets 9000 and MonitorN gets
    // 9000+N.
    setSlotPort(9000);
    const PortCase c = GetParam();
    // Names match without regard to case. Monitor needs a positive number with no leading zero, no
    // sign and nothing after it, or the port is 0; Monitor99999 also gives 0.
    EXPECT_EQ(kv::SlotUdpPort(QString::fromLatin1(c.slot)), c.offset < 0 ? 0 : 9000 + c.offset);
}

INSTANTIATE_TEST_SUITE_P(Names, SlotUdpPortTest,
                         testing::Values(PortCase{"KVCORE", 0}, PortCase{"kvcore", 0}, PortCase{"Monitor1", 1},
                                         PortCase{"MONITOR12", 12}, PortCase{"Monitor", -1}, PortCase{"Monitor0", -1},
                                         PortCase{"Monitor01", -1}, PortCase{"Monitor-1", -1}, PortCase{"Monitor1x", -1},
                                         PortCase{"Monitor99999", -1}, PortCase{"KVCORE2", -1}, PortCase{"Tray1", -1},
                                         PortCase{"QRL_GUI", -1}, PortCase{"", -1}));

using SlotUdpPortDefault = kvtest::SlotTest;

TEST_F(SlotUdpPortDefault, WithoutIniFile)
{
    // With no ini file the base is 7137, so Monitor3 gets 7137+3 = 7140.
    EXPECT_EQ(kv::SlotUdpPort(QStringLiteral("KVCORE")), 7137);
    EXPECT_EQ(kv::SlotUdpPort(QStringLiteral("Monitor3")), 7140);
}

} // namespace
