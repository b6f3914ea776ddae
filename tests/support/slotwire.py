"""The slot envelope written by hand, for test scripts that forge datagrams from an
address of their choosing: checksum(2) id(2) and the 268-byte record, little-endian."""
import random
import struct


def _table():
    table = []
    for i in range(256):
        crc = i
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
        table.append(crc)
    # The system's own four entries.
    table[18], table[26], table[55], table[211] = 0x0080, 0xC881, 0x0641, 0x9041
    return table


TABLE = _table()


def checksum(data):
    crc = 0
    for b in data:
        crc = TABLE[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc


def envelope(code, value=0, text1="", text2=""):
    def text(s, width):
        raw = s.encode("latin-1")[:width - 1]
        return raw + b"\0" * (width - len(raw))
    record = struct.pack("<ii", code, value) + text(text1, 51) + text(text2, 201) + struct.pack("<ii", 0, 0)
    body = struct.pack("<H", random.randrange(0x10000)) + record
    return struct.pack("<H", checksum(body)) + body


def send(source, destination, port, code, value=0, text1="", text2="", count=1):
    """Sends count envelopes over UDP from the address source (bound first)."""
    import socket
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((source, 0))
        for _ in range(count):
            s.sendto(envelope(code, value, text1, text2), (destination, port))


if __name__ == "__main__":
    # slotwire.py SOURCE DESTINATION PORT CODE VALUE TEXT1 TEXT2 [COUNT]: run inside a namespace.
    import sys
    a = sys.argv[1:]
    send(a[0], a[1], int(a[2]), int(a[3]), int(a[4]), a[5], a[6], int(a[7]) if len(a) > 7 else 1)
