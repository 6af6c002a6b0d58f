#!/usr/bin/env python3
"""Writes fuzz seeds from the URL conformance data: one file per case, in the
fuzzer's layout (first byte: 1 + length of the input, or 0 for no base)."""
import hashlib
import json
import pathlib
import sys

data_dir = pathlib.Path(__file__).resolve().parents[2] / "tests" / "data" / "url"
out = pathlib.Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)
count = 0
for name in ["urltestdata.json", "ada_extra_urltestdata.json", "toascii.json"]:
    for case in json.loads((data_dir / name).read_text(encoding="utf-8")):
        if not isinstance(case, dict):
            continue
        text = case["input"].encode("utf-8", "surrogatepass")
        if name == "toascii.json":
            text = b"https://" + text + b"/x"
        base = case.get("base")
        if base is not None and len(text) < 255:
            blob = bytes([len(text) + 1]) + text + base.encode("utf-8", "surrogatepass")
        else:
            blob = b"\0" + text
        (out / hashlib.sha1(blob).hexdigest()).write_bytes(blob)
        count += 1
print(f"{count} seeds in {out}")
