#!/usr/bin/env python3
"""check_bundle.py ZIP_SAMPLE KIVTRACE KIVCTL WORK [EMULATOR] - the archives
of kivtrace's zip writer opened by two readers of their own, Python's
zipfile and Info-ZIP's unzip -t: every member there with the bytes it was
written with and a good CRC, zip64 records where a member or the archive
needs them and nowhere else.  Then kivtrace --bundle, with kivctl beside it
and without: the redacted copies, the --verify report and the --stats
summary as kivtrace gives them, kivctl status --json, and a manifest whose
sizes and SHA-256 digests are those of the members.  Exits 0 when all
hold."""

import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import zipfile

import checking
from checking import FAILURES, check, exit_status

ZIP_SAMPLE, KIVTRACE, KIVCTL, WORK = sys.argv[1:5]
EMULATOR = sys.argv[5:6]

ZIP64_END = b"PK\x06\x06"
ZIP64_LOCATOR = b"PK\x06\x07"
ZIP64_TAG = 0x0001
FOUR_GIB = 1 << 32


def host_path(path):
    return checking.host_path(path, EMULATOR)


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


# A trace with values to mask: a connection string, SQL literals, a secret
# in an error; a line cut after its prefix, which --verify reports.
TRACE = (b"TIME:3/5/2024-14:7:9:1 TID:1a2c (ENTRY) Open Data Source=db7;Password='hunter2'\n"
         b"TIME:3/5/2024-14:7:9:2 TID:1a2c (SQL)   SELECT * FROM accounts WHERE id = 4711\n"
         b"TIME:3/5/2024-14:7:9:3 TID:  3c (ERROR) login failed: Token=s3cr3t;User=bob\n"
         b"TIME:3/5/2024-14:7:9:4 TID:1a2c (EXIT)  Open Data Source=db7;Password='hunter2'\n"
         b"TIME:3/5/2024-14:7:9:5 TID:  3c (SQL)   ")
SECRETS = [b"hunter2", b"4711", b"s3cr3t"]


def kivtrace(program, *args, env=None):
    return subprocess.run(EMULATOR + [program] + list(args), capture_output=True, timeout=120,
                          env=env)


def make_bundle(program, zip_path, *options):
    result = kivtrace(program, "--bundle", host_path(zip_path), *options,
                      host_path(os.path.join(WORK, "trace")), env=ENV)
    check(result.returncode == 0, "--bundle %s: status %d, %s" %
          (" ".join(options), result.returncode, result.stderr.decode(errors="replace")))
    return result


def check_bundle(zip_path, redacted, with_status):
    trace = os.path.join(WORK, "trace")
    names = sorted(os.listdir(trace))
    expected = ["traces/" + name for name in names] + ["verify.txt", "stats.txt"]
    if with_status:
        expected.append("kivctl-status.json")
    expected.append("manifest.json")
    with zipfile.ZipFile(zip_path) as archive:
        check(archive.namelist() == expected, "bundle: members %s" % archive.namelist())
        check(archive.testzip() is None, "bundle: a bad CRC")
        manifest = json.loads(archive.read("manifest.json"))
        listed = {entry["name"]: entry for entry in manifest["files"]}
        check(list(listed) == expected[:-1], "manifest: files %s" % list(listed))
        for name, entry in listed.items():
            data = archive.read(name)
            check(entry["size"] == len(data), "manifest: the size of " + name)
            check(entry["sha256"] == hashlib.sha256(data).hexdigest(), "manifest: the digest of "
                  + name)
        check(manifest["redacted"] == ("secrets" if redacted else "no"), "manifest: redacted")
        check((manifest["kivctl_status"] is not None) == with_status, "manifest: kivctl_status")
        for name in names:
            data = archive.read("traces/" + name)
            original = open(os.path.join(trace, name), "rb").read()
            if redacted:
                for secret in SECRETS:
                    check(secret not in data, "bundle: %s in traces/%s" % (secret, name))
                check(data.count(b"\n") == original.count(b"\n"), "bundle: the lines of " + name)
            else:
                check(data == original, "bundle: traces/%s as it is" % name)
        verify = kivtrace(KIVTRACE_BESIDE, "--verify", host_path(trace)).stdout.decode()
        folder = host_path(trace) + ("\\" if EMULATOR else "/")
        check(archive.read("verify.txt").decode() == verify.replace(folder, "traces/"),
              "bundle: verify.txt is kivtrace --verify's report")
        stats = kivtrace(KIVTRACE_BESIDE, "--stats", host_path(trace)).stdout
        check(archive.read("stats.txt") == stats, "bundle: stats.txt is kivtrace --stats")
        if with_status:
            status = json.loads(archive.read("kivctl-status.json"))
            check("outcome" in status, "bundle: kivctl status --json")
    unzip_test(zip_path, "bundle")


def check_bundles():
    global KIVTRACE_BESIDE, ENV
    trace = os.path.join(WORK, "trace")
    os.makedirs(trace)
    with open(os.path.join(trace, "TraceLog"), "wb") as out:
        out.write(TRACE)
    registry = os.path.join(WORK, "HKLM.reg")
    with open(registry, "w") as out:
        out.write('REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELNOR\\OLEDB]\n'
                  '"TraceFileName"="%s"\n"TraceLevel"="-1"\n"TraceCategory"="-1"\n'
                  '"TraceOption"="0"\n' % os.path.join(WORK, "kivutil.log"))
    ENV = dict(os.environ, KIV_POSIX_REGISTRY=registry)
    # kivtrace with kivctl beside it, as they are installed, and alone.
    beside, alone = os.path.join(WORK, "bin"), os.path.join(WORK, "alone")
    for folder in (beside, alone):
        os.makedirs(folder)
        shutil.copy(KIVTRACE, folder)
    shutil.copy(KIVCTL, beside)
    KIVTRACE_BESIDE = os.path.join(beside, os.path.basename(KIVTRACE))
    ticket = os.path.join(WORK, "ticket.zip")
    make_bundle(KIVTRACE_BESIDE, ticket)
    check_bundle(ticket, True, True)
    raw = os.path.join(WORK, "raw.zip")
    make_bundle(KIVTRACE_BESIDE, raw, "--no-redact")
    check_bundle(raw, False, True)
    lone = os.path.join(WORK, "lone.zip")
    result = make_bundle(os.path.join(alone, os.path.basename(KIVTRACE)), lone)
    check(b"no kivctl beside kivtrace" in result.stderr, "bundle: says kivctl is not there")
    check_bundle(lone, True, False)
    # Never over what it reads.
    inside = os.path.join(trace, "TraceLog")
    before = open(inside, "rb").read()
    refused = kivtrace(KIVTRACE_BESIDE, "--bundle", host_path(inside), host_path(trace), env=ENV)
    check(refused.returncode == 2 and open(inside, "rb").read() == before,
          "bundle: over its own input")


def main():
    if shutil.which("unzip") is None:
        print("FAILED: unzip missing (scripts/test installs it)", file=sys.stderr)
        return 1
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    for kind in ("plain", "member", "offset", "many"):
        check_sample(kind)
    check_bundles()
    if not FAILURES:
        shutil.rmtree(WORK, ignore_errors=True)
    return exit_status()


if __name__ == "__main__":
    sys.exit(main())
