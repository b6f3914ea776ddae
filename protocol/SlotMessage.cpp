#include "SlotMessage.h"
#include "TextCodec.h"

#include <array>
#include <cstring>
#include <mutex>
#include <random>

#include <time.h>

namespace kv {

namespace {

constexpr int Text1Offset = 8;
constexpr int Text1Width = SlotMessage::Text1Max + 1;
constexpr int Text2Offset = Text1Offset + Text1Width; // 59
constexpr int Text2Width = SlotMessage::Text2Max + 1;
constexpr int Param1Offset = Text2Offset + Text2Width; // 260
constexpr int Param2Offset = Param1Offset + 4;
static_assert(Param2Offset + 4 == SlotMessage::RecordSize);

// The reflected 0xA001 table with the four entries every Korvane program uses instead
// of the textbook values; a peer with the unchanged table would reject our datagrams.
constexpr std::array<uint16_t, 256> MakeChecksumTable()
{
    std::array<uint16_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        uint16_t crc = uint16_t(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
        table[i] = crc;
    }
    table[18] = 0x0080;
    table[26] = 0xC881;
    table[55] = 0x0641;
    table[211] = 0x9041;
    return table;
}
constexpr std::array<uint16_t, 256> ChecksumTable = MakeChecksumTable();

void PutInt32(char *at, int32_t v)
{
    const uint32_t u = uint32_t(v);
    for (int i = 0; i < 4; ++i)
        at[i] = char((u >> (8 * i)) & 0xFF);
}

int32_t GetInt32(const char *at)
{
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i)
        u |= uint32_t(uint8_t(at[i])) << (8 * i);
    return int32_t(u);
}

void PutUInt16(char *at, uint16_t v)
{
    at[0] = char(v & 0xFF);
    at[1] = char(v >> 8);
}

uint16_t GetUInt16(const char *at)
{
    return uint16_t(uint8_t(at[0]) | (uint16_t(uint8_t(at[1])) << 8));
}

// UTF-8, cut at a character boundary to leave room for the terminator. The field
// is zero-filled beforehand, so the terminator is already in place.
void PutText(char *at, const QString &text, int maxBytes)
{
    const QByteArray bytes = Utf8Prefix(text, maxBytes);
    memcpy(at, bytes.constData(), size_t(bytes.size()));
}

// A foreign writer may fill the whole field without a terminator: never read past it.
// Older programs wrote single-byte Latin-1, which is seldom valid UTF-8.
QString GetText(const char *at, int width)
{
    return DecodeText(QByteArrayView(at, qstrnlen(at, uint(width))));
}

uint64_t TickCountMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

} // namespace

QByteArray SlotMessage::toRecord() const
{
    QByteArray record(RecordSize, '\0');
    char *p = record.data();
    PutInt32(p + 0, Code);
    PutInt32(p + 4, Value);
    PutText(p + Text1Offset, Text1, Text1Max);
    PutText(p + Text2Offset, Text2, Text2Max);
    PutInt32(p + Param1Offset, Param1);
    PutInt32(p + Param2Offset, Param2);
    return record;
}

std::optional<SlotMessage> SlotMessage::fromRecord(const QByteArray &record)
{
    if (record.size() != RecordSize)
        return std::nullopt;
    const char *p = record.constData();
    SlotMessage msg;
    msg.Code = GetInt32(p + 0);
    msg.Value = GetInt32(p + 4);
    msg.Text1 = GetText(p + Text1Offset, Text1Width);
    msg.Text2 = GetText(p + Text2Offset, Text2Width);
    msg.Param1 = GetInt32(p + Param1Offset);
    msg.Param2 = GetInt32(p + Param2Offset);
    return msg;
}

uint16_t SlotChecksum(const char *data, int len)
{
    uint16_t crc = 0;
    for (int i = 0; i < len; ++i)
        crc = uint16_t(ChecksumTable[(crc ^ uint8_t(data[i])) & 0xFF] ^ (crc >> 8));
    return crc;
}

uint16_t NextMessageId()
{
    static std::mutex lock;
    static std::mt19937_64 generator{std::random_device{}() ^ TickCountMs()};
    static bool haveLast = false;
    static uint16_t lastId = 0;

    const std::lock_guard guard(lock);
    const uint64_t tick = TickCountMs();
    uint16_t id = 0;
    // A receiver drops a message whose id equals the one before it, so two messages of
    // this process in a row never share an id.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const uint64_t value = tick > 1 ? std::uniform_int_distribution<uint64_t>(0, tick - 1)(generator) : 0;
        id = uint16_t(value & 0xFFFF);
        if (!haveLast || id != lastId)
            break;
    }
    if (haveLast && id == lastId)
        id = uint16_t(id + 1);
    haveLast = true;
    lastId = id;
    return id;
}

QByteArray WrapEnvelope(const SlotMessage &msg, uint16_t id)
{
    QByteArray envelope(4, '\0');
    PutUInt16(envelope.data() + 2, id);
    envelope += msg.toRecord();
    PutUInt16(envelope.data(), SlotChecksum(envelope.constData() + 2, int(envelope.size()) - 2));
    return envelope;
}

QByteArray WrapEnvelope(const SlotMessage &msg)
{
    return WrapEnvelope(msg, NextMessageId());
}

std::optional<SlotMessage> EnvelopeReader::accept(const QByteArray &datagram)
{
    if (datagram.size() != SlotMessage::EnvelopeSize)
        return std::nullopt;
    const char *p = datagram.constData();
    if (GetUInt16(p) != SlotChecksum(p + 2, SlotMessage::EnvelopeSize - 2))
        return std::nullopt;
    const uint16_t id = GetUInt16(p + 2);
    if (m_haveLast && id == m_lastId)
        return std::nullopt;
    m_haveLast = true;
    m_lastId = id;
    return SlotMessage::fromRecord(datagram.mid(4));
}

} // namespace kv
