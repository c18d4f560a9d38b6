/*
 * zip_sample.cpp - kivtrace_zip_sample ZIP KIND: an archive made by the
 * reader's zip writer, for readers of its own to open (check_bundle.py):
 *   plain   a few members: text that deflates well, bytes that do not,
 *           an empty one, a name beyond ASCII;
 *   member  one member begun with a size past 4 GiB, so that it carries
 *           zip64 fields though its bytes are few;
 *   offset  the archive written 4 GiB into the file (the bytes before it
 *           a hole), so that its offsets need the zip64 end records;
 *   many    70,000 members, more than the end record's count holds.
 * The members' bytes are made from their names, so that the reader can
 * make them again to compare.
 */
#include <stdio.h>
#include <string.h>

#include <string>

#include "output/zip.h"
#include "system.h"

namespace {

const uint64_t kFourGiB = 1ull << 32;

/* The bytes of a member: lines of trace text, or bytes that do not
   compress (a fixed sequence of a linear congruential generator). */
std::string member_bytes(const std::string &name, size_t lines)
{
    std::string bytes;
    if (name.find("noise") != std::string::npos) {
        uint32_t x = 12345;
        for (size_t i = 0; i < lines; i++) {
            x = x * 1103515245u + 12345u;
            bytes += char(x >> 24);
        }
        return bytes;
    }
    for (size_t i = 0; i < lines; i++)
        bytes += "TID:1a2c (SQL)   " + name + " line " + std::to_string(i) + "\n";
    return bytes;
}

bool add(ZipWriter &zip, const std::string &name, size_t lines, uint64_t bound = 0)
{
    const LocalTime time = {2024, 3, 5, 14, 7, 9, 0};
    const std::string bytes = member_bytes(name, lines);
    return zip_begin(zip, name, bound ? bound : bytes.size(), time) &&
           zip_write(zip, bytes.data(), bytes.size()) && zip_end(zip);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fputs("usage: kivtrace_zip_sample ZIP plain|member|offset|many\n", stderr);
        return 2;
    }
    const std::string kind = argv[2];
    FILE *file = fopen(argv[1], "wb");
    if (file == nullptr) {
        perror(argv[1]);
        return 2;
    }
    uint64_t start = 0;
    if (kind == "offset") {
        start = kFourGiB + 3;
        if (!seek_file(file, start)) {
            perror("seek");
            return 2;
        }
    }
    ZipWriter zip;
    zip_start(zip, file, start);
    bool ok = true;
    if (kind == "plain" || kind == "offset") {
        ok = add(zip, "traces/TraceLog1a2c.trc", 20000) && add(zip, "noise.bin", 300000) &&
             add(zip, "empty.txt", 0) && add(zip, "traces/f\xc3\xbcr.log", 3);
    } else if (kind == "member") {
        ok = add(zip, "small.txt", 10) && add(zip, "big.trc", 1000, 5 * kFourGiB / 4) &&
             add(zip, "after.txt", 10);
    } else if (kind == "many") {
        for (unsigned i = 0; ok && i < 70000; i++)
            ok = add(zip, "m/" + std::to_string(i), 1);
    } else {
        fprintf(stderr, "kivtrace_zip_sample: unknown kind %s\n", kind.c_str());
        return 2;
    }
    ok = ok && zip_finish(zip);
    if (!ok) {
        fprintf(stderr, "kivtrace_zip_sample: %s\n", zip.error.c_str());
        zip_abandon(zip);
    }
    return fclose(file) == 0 && ok ? 0 : 1;
}
