#!/usr/bin/env python3
"""The reference builder and checker that the end-to-end tests lean on.

If this module were wrong, every end-to-end test would agree with a wrong
program, so it is pinned here to a frame written out by hand and made to
notice a fault in any single byte.
"""

import pathlib
import subprocess
import sys
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import settings_frame as sf  # noqa: E402

DEFAULT_HEX = ("FF FF FF FF FF FF 00 00 5E 1C 00 00 08 00 45 00 00 2E 00 00 40 00 40 11 B8 6E"
               " C0 A8 00 01 C0 A8 00 FF 00 08 00 08 00 1A 4A 36 AA 01 01 00 08 00 80 20 00 00"
               " 00 01 00 00 00 00 00 00")
DEFAULT_FRAME = bytes.fromhex(DEFAULT_HEX)

# (name, values as typed, payload offsets 2..12 as they must reach the wire)
PAYLOAD_CASES = (
    ("defaults", [1, 0, 8, 0, 128, 32, 0, 0, 0], "01 00 08 00 80 20 00 00 00 01 00"),
    ("interval_300", [1, 0, 8, 0, 128, 32, 0, 300, 0], "01 00 08 00 80 20 00 2C 01 01 00"),
    ("interval_65535", [1, 0, 8, 0, 128, 32, 0, 65535, 0], "01 00 08 00 80 20 00 FF FF 01 00"),
    ("interval_65536", [1, 0, 8, 0, 128, 32, 0, 65536, 0], "01 00 08 00 80 20 00 00 00 01 00"),
    ("interval_minus_1", [1, 0, 8, 0, 128, 32, 0, -1, 0], "01 00 08 00 80 20 00 FF FF 01 00"),
    ("node_count_256", [1, 0, 256, 0, 128, 32, 0, 0, 0], "01 00 00 00 80 20 00 00 00 01 00"),
    ("local_node_id_minus_1", [1, -1, 8, 0, 128, 32, 0, 0, 0], "01 FF 08 00 80 20 00 00 00 01 00"),
    ("every_row_distinct", [2, 3, 4, 5, 6, 7, 8, 0x0A09, 11], "02 03 04 05 06 07 08 09 0A 01 0B"),
)


class SettingsFrameTest(unittest.TestCase):

    def test_default_frame_byte_for_byte(self):
        self.assertEqual(sf.build_frame(sf.DEFAULT_VALUES), DEFAULT_FRAME)

    def test_checksums_from_first_principles(self):
        self.assertEqual(sf.ipv4_checksum(DEFAULT_FRAME[14:24] + b"\0\0" + DEFAULT_FRAME[26:34]),
                         0xB86E)
        self.assertEqual(sf.decode_frame(DEFAULT_FRAME).udp_checksum, 0x4A36)
        # A correct header sums, checksum included, to all ones.
        self.assertEqual(sf.ones_complement_sum(DEFAULT_FRAME[14:34]), 0xFFFF)

    def test_payload_cases(self):
        for name, values, wire in PAYLOAD_CASES:
            with self.subTest(name):
                frame = sf.build_frame(values)
                self.assertEqual(len(frame), 60)
                self.assertEqual(frame[42:44], b"\xaa\x01")
                self.assertEqual(frame[44:55], bytes.fromhex(wire))
                self.assertEqual(frame[55:60], bytes(5))
                self.assertEqual(frame[:40], DEFAULT_FRAME[:40])
                self.assertEqual(sf.check_frame(frame, values), [])
                self.assertEqual(sf.decode_frame(frame).values, sf.wire_values(values))

    def test_computed_zero_checksum_goes_out_as_ffff(self):
        # Some interval makes the sum all ones; find it rather than trust a constant.
        for interval in range(65536):
            values = [1, 0, 8, 0, 128, 32, 0, interval, 0]
            payload = sf.build_payload(values)
            segment = b"\x00\x08\x00\x08\x00\x1a\x00\x00" + payload
            pseudo = bytes([192, 168, 0, 1, 192, 168, 0, 255, 0, 17, 0, 26])
            if sf.ones_complement_sum(pseudo + segment) == 0xFFFF:
                break
        else:
            self.fail("no interval gives a zero checksum")
        frame = sf.build_frame(values)
        self.assertEqual(frame[40:42], b"\xff\xff")
        self.assertEqual(sf.check_frame(frame, values), [])

    def test_every_single_byte_fault_is_noticed(self):
        for offset in range(60):
            for flip in (0x01, 0x80):
                with self.subTest(offset=offset, flip=flip):
                    frame = bytearray(DEFAULT_FRAME)
                    frame[offset] ^= flip
                    self.assertNotEqual(sf.check_frame(bytes(frame), sf.DEFAULT_VALUES), [])

    def test_other_vendor_identifier_accepted_only_when_asked(self):
        frame = bytearray(DEFAULT_FRAME)
        frame[6:9] = b"\x02\x12\x34"
        self.assertNotEqual(sf.check_frame(bytes(frame)), [])
        self.assertEqual(sf.check_frame(bytes(frame), vendor=None), [])

    def test_wrong_values_are_named(self):
        problems = sf.check_frame(DEFAULT_FRAME, [1, 0, 9, 0, 128, 32, 0, 0, 0])
        self.assertEqual(problems, ["Node Count: 8 on the wire, expected 9"])

    def test_wrong_length_and_missing_tag(self):
        self.assertTrue(sf.check_frame(DEFAULT_FRAME[:59]))
        self.assertTrue(sf.check_frame(DEFAULT_FRAME + b"\0"))
        untagged = bytearray(DEFAULT_FRAME)
        untagged[42:44] = b"\x01\xaa"
        self.assertRaises(ValueError, sf.decode_frame, bytes(untagged))
        self.assertTrue(sf.check_frame(bytes(untagged)))

    def test_spoiled_constant_and_padding_are_reported(self):
        self.assertIn("constant byte is 02, expected 01",
                      sf.check_frame(sf.build_frame(constant=2)))
        self.assertIn("padding is 00 00 07 00 00, expected zeros",
                      sf.check_frame(sf.build_frame(padding=b"\0\0\x07\0\0")))


class CommandLineTest(unittest.TestCase):

    def run_cli(self, *args):
        return subprocess.run([sys.executable, str(HERE / "settings_frame.py"), *args],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def test_expect_prints_the_default_frame(self):
        result = self.run_cli("expect", "1", "0", "8", "0", "128", "32", "0", "0", "0")
        self.assertEqual((result.returncode, result.stdout), (0, DEFAULT_HEX + "\n"))

    def test_check_accepts_a_sound_frame(self):
        result = self.run_cli("check", DEFAULT_HEX.replace(" ", ""))
        self.assertEqual(result.returncode, 0)
        self.assertIn("UDP checksum: 0x4A36\n", result.stdout)
        self.assertTrue(result.stdout.endswith("OK\n"))

    def test_check_against_expected_values(self):
        self.assertEqual(self.run_cli("check", DEFAULT_HEX, *"1 0 8 0 128 32 0 0 0".split())
                         .returncode, 0)
        result = self.run_cli("check", DEFAULT_HEX, *"1 0 8 0 128 32 0 300 0".split())
        self.assertEqual(result.returncode, 1)
        self.assertIn("BAD: Transmit Status Report Interval: 0 on the wire, expected 300",
                      result.stdout)

    def test_check_rejects_a_bad_checksum(self):
        result = self.run_cli("check", DEFAULT_HEX.replace("4A 36", "4A 37"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("BAD: offset 41 (UDP checksum): 37, expected 36", result.stdout)

    def test_usage(self):
        self.assertEqual(self.run_cli("expect", "1").returncode, 2)


if __name__ == "__main__":
    unittest.main()
