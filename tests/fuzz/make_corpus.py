#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the seed corpora of the fuzz targets into corpus/<target>/.

    make_corpus.py [target ...]     (default: every target)

settings_decode_fuzz: the program's own 50-byte example, files of the
reference writer in every protocol, and a few damaged or hostile ones.
settings_number_fuzz: panel texts and doubles at the edges.
link_frame_fuzz: what boards send, well and badly.
board_frame_fuzz: what hosts send, well and badly, after the byte that sets
how often a servo period passes."""
import os
import pickle
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))


def writer(target):
    out = os.path.join(here, "corpus", target)
    os.makedirs(out, exist_ok=True)

    def put(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    return put


def settings_decode():
    put = writer("settings_decode_fuzz")
    example = bytes.fromhex(
        "80035D7100285804000000434F4D3371014B164B50473FF0000000000000894B504B64473FF8000000000000894B0088652E")
    put("example_50", example)
    record = ["COM3", 22, 80, 1.0, False, 80, 100, 1.5, False, 0, True]
    inverted = ["/dev/ttyACM0", 80, 22, 0.1, True, 100, 80, 2.5e-05, True, 2, False]
    varied = ["caf\u00e9 \U0001F600", 2**70, -2**40, -1, 65536, 5e-324, float("inf"), True, "x" * 300,
              "caf\u00e9 \U0001F600"]
    for proto in range(6):
        put("record_p%d" % proto, pickle.dumps(record, protocol=proto))
        put("inverted_p%d" % proto, pickle.dumps(inverted, protocol=proto))
        put("varied_p%d" % proto, pickle.dumps(varied, protocol=proto))
    put("truncated", example[:30])
    put("global", b"cos\nsystem\n(S'true'\ntR.")
    put("nested", pickle.dumps(["COM3", [1, 2]], protocol=2))
    put("dict", pickle.dumps({"port": "COM3"}, protocol=3))
    put("huge_length", bytes.fromhex("80035D710028") + b"X\xff\xff\xff\xff" + b"abc" + b"e.")
    put("missing_mark", bytes.fromhex("80035D4B01652E"))
    put("unknown_ref", bytes.fromhex("80035D7100286805652E"))


def settings_number():
    put = writer("settings_number_fuzz")
    texts = ["1.5", " -2_000 ", "0.1", "1e308", "1e309", "-1e-400", "-0.0", "5e-324", ".5", "5.", "+7",
             "1_0.2_5e1_0", "1__0", "_1", "1_", "nan", "inf", "-Infinity", "1,5", "0x10", "1e", "e5",
             "2147483647", "-2147483648", "2147483648", "00000000000000012", "\t+7\t", "12345678901",
             "9" * 400, "0." + "0" * 400 + "1"]
    for i, text in enumerate(texts):
        put("text_%02d" % i, text.encode())
    doubles = [0.1, -0.0, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 1e16, 1e-5,
               123456789012345680.0, float("inf"), float("nan")]
    for i, value in enumerate(doubles):
        put("double_%02d" % i, struct.pack("<d", value))


def link_frame():
    put = writer("link_frame_fuzz")
    put("handshake", b"zarvo board sim\r\n<booting><Zarvo servos ready!><88,47>")
    put("replies", b"<90,45>\r\npan 90 tilt 45 mode 1\r\n<91,44><92,43,1>")
    put("stray_start", b"a<b<90,45><<90,45>")
    put("high_bytes", b"\xff\x80<9\xb0<1,2><servo check \xb0><3,4>")
    put("control_bytes", b"<two\r\nlines\t\x00\x1b[2J\x1b]0;owned\x07\x7f>")
    put("nul_fields", b"<1\x002\x00,\x003>")
    put("empty_and_one_field", b"<><90><,>")
    put("overlong", b"<" + b"7" * 4097 + b"><1,2>")
    put("start_markers", b"<" * 5000 + b">")
    put("noise", b"~" * 300 + b"\r\n<90,45>" + b"~" * 300 + b"\r\n<90,45>")
    put("high_then_overlong", b"<ab\x80" + b"7" * 20 + b"<1,2>" + b"8" * 4100 + b"<3,4>")
    put("backslashes", b"<\\x1b\x1b\\\\><a\\,\\b>")


def board_frame():
    put = writer("board_frame_fuzz")
    put("commands", b"\x00<90,45,1><100,80,2><-12,200,3>")
    put("with_periods", b"\x03<90,45,1>" + b"\r\n" * 40 + b"<0,180,0>")
    put("restart", b"\x01<ab<90,45,1>tail<1,2,4>")
    put("bad_commands", b"\x00<1,2,5><1,2><1,2,3,4>< 1,2,3><+1,2,3><1,2,-3><,,><1,,2>")
    put("saturating", b"\x00<9999999,-99999,0><-0,00012,4>")
    put("overlong", b"\x02<" + b"9" * 60 + b"><1,2,3>")
    put("high_bytes", b"\x00<9\xb0,1,2>\xff<1,2,3>")
    put("host_extremes", b"\x07<-9223372036854775808,9223372036854775807,4>")
    put("wrapping_magnitude", b"\x00<99909,-99909,1><32768,0,0>")


corpora = {
    "settings_decode_fuzz": settings_decode,
    "settings_number_fuzz": settings_number,
    "link_frame_fuzz": link_frame,
    "board_frame_fuzz": board_frame,
}
for target in sys.argv[1:] or corpora:
    corpora[target]()
