"""Classic pcap files of Ethernet frames, written without any capture tool."""

import struct

LINKTYPE_ETHERNET = 1


def write_pcap(path, frames, start_seconds=1_700_000_000):
    """Writes `frames` (bytes each) one millisecond apart."""
    with open(path, "wb") as f:
        # Magic, version 2.4, GMT offset, accuracy, snapshot length, link type.
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, LINKTYPE_ETHERNET))
        for number, frame in enumerate(frames):
            f.write(struct.pack("<IIII", start_seconds, number * 1000, len(frame), len(frame)))
            f.write(frame)


def read_pcap(path):
    """The frames of a classic pcap file, in file order, either byte order."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 24:
        return []
    endian = "<" if struct.unpack("<I", data[:4])[0] in (0xA1B2C3D4, 0xA1B23C4D) else ">"
    frames, offset = [], 24
    while offset + 16 <= len(data):
        caplen = struct.unpack(endian + "IIII", data[offset:offset + 16])[2]
        frames.append(data[offset + 16:offset + 16 + caplen])
        offset += 16 + caplen
    return frames


if __name__ == "__main__":
    import sys
    # pcap_file.py hex FILE: one line of hex per frame, for shell tests.
    if len(sys.argv) != 3 or sys.argv[1] != "hex":
        sys.exit("usage: pcap_file.py hex FILE")
    for frame in read_pcap(sys.argv[2]):
        print(frame.hex())
