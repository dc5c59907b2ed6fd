#!/usr/bin/env python3
"""The Wireshark dissector against frames written here, byte by byte.

Each case is one frame in a pcap file of its own; tshark decodes it with the
dissector and every field, the expert notes and the protocol stack must come
out as the case says. The frames come from tests/lib/settings_frame.py,
which builds them from the header layouts, not from the tool's code.
"""

import pathlib
import sys
import tempfile
import unittest
from typing import Dict, NamedTuple, Optional, Sequence, Tuple

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "lib"))
sys.path.insert(0, str(HERE))

import settings_frame as sf  # noqa: E402
from pcap_file import write_pcap  # noqa: E402
from tshark_run import FIELDS, fields, require_tshark, tshark  # noqa: E402

# A frame of the tool with its default settings, as written down by hand
# from the header layouts; it anchors the builder as well as the dissector.
DEFAULT_FRAME = bytes.fromhex(
    "FF FF FF FF FF FF 00 00 5E 1C 00 00 08 00 45 00 00 2E 00 00 40 00 40 11 B8 6E"
    " C0 A8 00 01 C0 A8 00 FF 00 08 00 08 00 1A 4A 36 AA 01 01 00 08 00 80 20 00 00"
    " 00 01 00 00 00 00 00 00")

CONSTANT_NOTE = "Constant byte is not 0x01"
PADDING_NOTE = "Padding is not zero"
SHORT_NOTE = "Settings payload shorter than 18 bytes"


def shown(values: Sequence[int], constant="0x01", padding="0000000000") -> Dict[str, str]:
    """What tshark's field output holds for a frame of these wire values."""
    texts = ["0x01aa"] + [str(v) for v in values[:7]] + [str(values[7]), constant,
                                                        str(values[8]), padding]
    return dict(zip(FIELDS, texts))


class Case(NamedTuple):
    name: str
    frame: bytes
    fields: Optional[Dict[str, str]]  # None: the frame must not be taken as oxapelorn
    notes: Tuple[str, ...] = ()
    tshark_args: Tuple[str, ...] = ()


def payload_with_tag(tag: bytes) -> bytes:
    return tag + sf.build_payload(sf.DEFAULT_VALUES)[2:]


CASES = (
    Case("default_settings", DEFAULT_FRAME, shown([1, 0, 8, 0, 128, 32, 0, 0, 0])),
    Case("every_setting_changed", sf.build_frame([0, 5, 12, 3, 200, 17, 3, 300, 5]),
         shown([0, 5, 12, 3, 200, 17, 3, 300, 5])),
    Case("largest_values", sf.build_frame([1, 255, 255, 255, 255, 255, 4, 65535, 5]),
         shown([1, 255, 255, 255, 255, 255, 4, 65535, 5])),
    Case("values_cut_to_their_fields", sf.build_frame([-1, -1, 256, 257, 0, 1, 0, 65536, -2]),
         shown([255, 255, 0, 1, 0, 1, 0, 0, 254])),
    Case("interval_high_byte_only", sf.build_frame([1, 0, 8, 0, 128, 32, 0, 0x0100, 0]),
         shown([1, 0, 8, 0, 128, 32, 0, 256, 0])),
    Case("constant_zero", sf.build_frame(constant=0x00),
         shown(sf.DEFAULT_VALUES, constant="0x00"), (CONSTANT_NOTE,)),
    Case("constant_two", sf.build_frame(constant=0x02),
         shown(sf.DEFAULT_VALUES, constant="0x02"), (CONSTANT_NOTE,)),
    Case("padding_first_byte", sf.build_frame(padding=b"\x01\0\0\0\0"),
         shown(sf.DEFAULT_VALUES, padding="0100000000"), (PADDING_NOTE,)),
    Case("padding_last_byte", sf.build_frame(padding=b"\0\0\0\0\x80"),
         shown(sf.DEFAULT_VALUES, padding="0000000080"), (PADDING_NOTE,)),
    Case("constant_and_padding", sf.build_frame(constant=0xFF, padding=b"\xff" * 5),
         shown(sf.DEFAULT_VALUES, constant="0xff", padding="ffffffffff"),
         (CONSTANT_NOTE, PADDING_NOTE)),
    Case("short_payload", sf.frame_around(b"\xaa\x01\x01\x00"),
         {"oxapelorn.tag": "0x01aa", "oxapelorn.plca_enable": ""}, (SHORT_NOTE,)),
    Case("to_port_8_from_elsewhere",
         sf.frame_around(sf.build_payload(sf.DEFAULT_VALUES), source_port=40000),
         shown(sf.DEFAULT_VALUES)),
    Case("found_by_heuristic_first", DEFAULT_FRAME, shown(sf.DEFAULT_VALUES),
         tshark_args=("-o", "udp.try_heuristic_first:TRUE")),
    Case("port_8_without_tag", sf.frame_around(payload_with_tag(b"\x00\x00")), None),
    Case("port_8_tag_byte_swapped", sf.frame_around(payload_with_tag(b"\x01\xaa")), None),
    Case("port_8_one_byte", sf.frame_around(b"\xaa"), None),
    Case("other_port_with_tag",
         sf.frame_around(sf.build_payload(sf.DEFAULT_VALUES), source_port=9, destination_port=9),
         None),
    Case("other_port_heuristic_first",
         sf.frame_around(sf.build_payload(sf.DEFAULT_VALUES), source_port=9, destination_port=9),
         None, tshark_args=("-o", "udp.try_heuristic_first:TRUE")),
)


class DissectorTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="oxapelorn-dissector-")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def pcap_of(self, name, frame):
        path = pathlib.Path(self.folder.name) / f"{name}.pcap"
        write_pcap(path, [frame])
        return path

    def test_builder_reproduces_the_default_frame(self):
        self.assertEqual(sf.build_frame(sf.DEFAULT_VALUES), DEFAULT_FRAME)
        self.assertEqual(sf.check_frame(DEFAULT_FRAME, sf.DEFAULT_VALUES), [])
        self.assertEqual(DEFAULT_FRAME[40:42], b"\x4a\x36")

    def test_interval_is_sent_low_byte_first(self):
        frame = sf.build_frame([1, 0, 8, 0, 128, 32, 0, 300, 0])
        self.assertEqual(frame[51:53], b"\x2c\x01")

    def test_cases(self):
        names = ["frame.protocols", *FIELDS, "_ws.expert.message"]
        for case in CASES:
            with self.subTest(case.name):
                rows = fields(self.pcap_of(case.name, case.frame), names, *case.tshark_args)
                self.assertEqual(len(rows), 1)
                row = rows[0]
                if case.fields is None:
                    self.assertNotIn("oxapelorn", row["frame.protocols"])
                    self.assertEqual([row[f] for f in FIELDS], [""] * len(FIELDS))
                    self.assertEqual(row["_ws.expert.message"], "")
                    continue
                self.assertTrue(row["frame.protocols"].endswith(":udp:oxapelorn"),
                                row["frame.protocols"])
                for field, text in case.fields.items():
                    self.assertEqual(row[field], text, field)
                notes = [n for n in row["_ws.expert.message"].split("|") if n]
                self.assertEqual(sorted(notes), sorted(case.notes))

    def test_labels_are_the_menu_names(self):
        listing = tshark("-r", str(self.pcap_of("labels", DEFAULT_FRAME)), "-V", "-O", "oxapelorn")
        lines = [line.strip() for line in listing.splitlines()]
        start = lines.index("OXA-Pelorn Settings")
        self.assertEqual(lines[start + 1:start + 13], [
            "Tag: 0x01aa",
            "PLCA Enable: Enabled (1)",
            "Local Node Id: 0",
            "Node Count: 8",
            "Burst Count: 0",
            "Burst Timer: 128",
            "Transmit Oppuritunity Timer: 32",
            "Enable Test Mode: 0",
            "Transmit Status Report Interval: 0",
            "Constant: 0x01",
            "Oscilliscope Trigger: Disabled (0)",
            "Padding: 0000000000",
        ])

    def test_expert_summary_names_both_faults(self):
        frames = [DEFAULT_FRAME, sf.build_frame(constant=0x02),
                  sf.build_frame(padding=b"\0\x01\0\0\0")]
        path = pathlib.Path(self.folder.name) / "expert.pcap"
        write_pcap(path, frames)
        summary = tshark("-r", str(path), "-q", "-z", "expert")
        self.assertIn("Warns (2)", summary)
        lines = [" ".join(line.split()) for line in summary.splitlines()]
        self.assertIn(f"1 Malformed OXAPELORN {CONSTANT_NOTE}", lines)
        self.assertIn(f"1 Malformed OXAPELORN {PADDING_NOTE}", lines)


if __name__ == "__main__":
    require_tshark()
    unittest.main()
