#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace kv {

// The one record every program sends: 268 bytes, little-endian, no gaps.
struct SlotMessage {
    int32_t Code = 0;
    int32_t Value = 0;
    // Texts go out as UTF-8, cut at a character boundary to at most 50 and 200
    // bytes; a received text that is not valid UTF-8 is read as Latin-1.
    QString Text1;
    QString Text2;
    int32_t Param1 = 0;
    int32_t Param2 = 0;

    static constexpr int RecordSize = 268;
    static constexpr int EnvelopeSize = 272;
    static constexpr int Text1Max = 50;
    static constexpr int Text2Max = 200;

    QByteArray toRecord() const;                                            // 268 bytes; texts cut to fit
    static std::optional<SlotMessage> fromRecord(const QByteArray &record); // needs exactly 268 bytes
};

// CRC-16 with the system's own table (the reflected 0xA001 table with four entries changed).
uint16_t SlotChecksum(const char *data, int len);
inline uint16_t SlotChecksum(const QByteArray &b)
{
    return SlotChecksum(b.constData(), int(b.size()));
}

// A fresh message id: a pseudo-random value below the millisecond tick count, low 16 bits.
uint16_t NextMessageId();

// checksum(2) + id(2) + record(268)
QByteArray WrapEnvelope(const SlotMessage &msg, uint16_t id);
QByteArray WrapEnvelope(const SlotMessage &msg); // with NextMessageId()

// Receive rules of one slot: exact length, checksum, and the id of the last accepted message.
class EnvelopeReader {
public:
    // The message when the datagram is accepted; nothing for a damaged, foreign or repeated one.
    std::optional<SlotMessage> accept(const QByteArray &datagram);

private:
    bool m_haveLast = false;
    uint16_t m_lastId = 0;
};

} // namespace kv
