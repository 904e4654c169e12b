#!/usr/bin/env python3
"""Writes the seed corpus of the settings reader's fuzzer into corpus/:
the program's own 50-byte example, files of the reference writer in every
protocol, and a few damaged or hostile ones. Run from this folder."""
import os
import pickle

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "corpus")
os.makedirs(out, exist_ok=True)


def put(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


example = bytes.fromhex(
    "80035D7100285804000000434F4D3371014B164B50473FF0000000000000894B504B64473FF8000000000000894B0088652E")
put("example_50", example)
record = ["COM3", 22, 80, 1.0, False, 80, 100, 1.5, False, 0, True]
inverted = ["/dev/ttyACM0", 80, 22, 0.1, True, 100, 80, 2.5e-05, True, 2, False]
varied = ["caf\u00e9 \U0001F600", 2**70, -2**40, -1, 65536, 5e-324, float("inf"), True, "x" * 300, "caf\u00e9 \U0001F600"]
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
