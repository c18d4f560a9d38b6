#!/usr/bin/env python3
"""check_bundle.py ZIP_SAMPLE WORK [EMULATOR] - the archives of kivtrace's
zip writer opened by two readers of their own, Python's zipfile and
Info-ZIP's unzip -t: every member there with the bytes it was written
with and a good CRC, zip64 records where a member or the archive needs
them and nowhere else.  Exits 0 when all hold."""

import os
import shutil
import struct
import subprocess
import sys
import zipfile

ZIP_SAMPLE = sys.argv[1]
WORK = sys.argv[2]
EMULATOR = sys.argv[3:4]
FAILURES = []

ZIP64_END = b"PK\x06\x06"
ZIP64_LOCATOR = b"PK\x06\x07"
ZIP64_TAG = 0x0001
FOUR_GIB = 1 << 32


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAILED: " + what, file=sys.stderr)


def host_path(path):
    """A path as the program sees it: under Wine, on drive Z:."""
    return "Z:" + path.replace("/", "\\") if EMULATOR else path


def member_bytes(name, lines):
    """What zip_sample.cpp writes into a member of that name."""
    if "noise" in name:
        x, out = 12345, bytearray()
        for _ in range(lines):
            x = (x * 1103515245 + 12345) & 0xFFFFFFFF
            out.append(x >> 24)
        return bytes(out)
    return b"".join(b"TID:1a2c (SQL)   %s line %d\n" % (name.encode(), i) for i in range(lines))


SAMPLES = {
    "plain": {"traces/TraceLog1a2c.trc": 20000, "noise.bin": 300000, "empty.txt": 0,
              "traces/f\u00fcr.log": 3},
    "member": {"small.txt": 10, "big.trc": 1000, "after.txt": 10},
    "many": {"m/%d" % i: 1 for i in range(70000)},
}
SAMPLES["offset"] = SAMPLES["plain"]


def zip64_fields(info):
    """The tags of a member's extra fields."""
    tags, extra = [], info.extra
    while len(extra) >= 4:
        tag, size = struct.unpack("<HH", extra[:4])
        tags.append(tag)
        extra = extra[4 + size:]
    return ZIP64_TAG in tags


def unzip_test(path, what):
    result = subprocess.run(["unzip", "-tq", path], capture_output=True, timeout=300)
    check(result.returncode == 0, "%s: unzip -t says %d: %s%s" %
          (what, result.returncode, result.stdout.decode(errors="replace"),
           result.stderr.decode(errors="replace")))


def check_sample(kind):
    path = os.path.join(WORK, kind + ".zip")
    result = subprocess.run(EMULATOR + [ZIP_SAMPLE, host_path(path), kind], capture_output=True,
                            timeout=300)
    check(result.returncode == 0, "zip_sample %s: %d %s" %
          (kind, result.returncode, result.stderr.decode(errors="replace")))
    if result.returncode != 0:
        return
    expected = SAMPLES[kind]
    with zipfile.ZipFile(path) as archive:
        infos = archive.infolist()
        check([i.filename for i in infos] == list(expected), kind + ": the members in order")
        check(archive.testzip() is None, kind + ": zipfile finds a bad CRC")
        for info in infos[:50]:
            check(archive.read(info) == member_bytes(info.filename, expected[info.filename]),
                  "%s: the bytes of %s" % (kind, info.filename))
        zip64_members = [i.filename for i in infos if zip64_fields(i)]
        beyond_ascii = [i for i in infos if any(ord(c) > 127 for c in i.filename)]
        for info in beyond_ascii:
            check(info.flag_bits & 0x800, "%s: %s has the UTF-8 flag" % (kind, info.filename))
        if kind == "plain":
            check(zip64_members == [], "plain: no zip64 fields, has %s" % zip64_members)
            check(all(i.extract_version == 20 for i in infos), "plain: version 2.0 needed")
        if kind == "member":
            check(zip64_members == ["big.trc"], "member: zip64 fields on big.trc alone, on %s"
                  % zip64_members)
        if kind == "offset":
            check(all(i.header_offset > FOUR_GIB for i in infos), "offset: offsets past 4 GiB")
            check(zip64_members == [i.filename for i in infos],
                  "offset: every member's offset in a zip64 field")
    with open(path, "rb") as archive:
        archive.seek(max(0, os.path.getsize(path) - (1 << 20)))
        tail = archive.read()
    end64 = ZIP64_END in tail and ZIP64_LOCATOR in tail
    check(end64 == (kind in ("offset", "many")),
          "%s: zip64 end records %s" % (kind, "missing" if not end64 else "where none belong"))
    unzip_test(path, kind)
    os.remove(path)


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    for kind in ("plain", "member", "offset", "many"):
        check_sample(kind)
    if FAILURES:
        print("%d checks failed" % len(FAILURES), file=sys.stderr)
        return 1
    shutil.rmtree(WORK, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
