/*
 * zip.cpp - the archive's records, byte by byte as APPNOTE 6.3 lays them
 * out (4.3.7 the local header, 4.3.12 the central directory, 4.3.14 to
 * 4.3.16 the end records, 4.5.3 the zip64 extended information field).
 */
#include "output/zip.h"

#include <string.h>

#include <zlib.h>

#include "system.h"

struct ZipStream {
    z_stream z;
    std::vector<unsigned char> out; /* what it made, before it is written */
    bool in_member;
};

namespace {

const uint32_t kLocalSignature = 0x04034b50, kCentralSignature = 0x02014b50,
               kEndSignature = 0x06054b50, kEnd64Signature = 0x06064b50,
               kLocator64Signature = 0x07064b50;
/* The version needed to read a deflated member (2.0), and one with zip64
   fields (4.5).  "Made by" says NTFS, of Windows, in its high byte: with
   MS-DOS there, unzip takes a UTF-8 name in the local header for its own
   code page once the central record has a zip64 field. */
const uint16_t kVersionDeflate = 20, kVersionZip64 = 45;
const uint16_t kMadeOnNtfs = 10 << 8;
const uint16_t kMethodDeflate = 8;
/* Flag bit 11: the name is UTF-8. */
const uint16_t kFlagUtf8 = 1u << 11;
const uint16_t kZip64Tag = 0x0001;
const uint32_t kAll32 = 0xFFFFFFFFu;
const uint16_t kAll16 = 0xFFFFu;
/* The sizes of the fixed parts of the records. */
const size_t kLocalSize = 30, kEnd64Size = 56;
/* Where the local header's CRC stands, the sizes after it. */
const size_t kLocalCrcAt = 14;
/* Deflated output is written out in pieces of this size. */
const size_t kOutChunk = 64 << 10;
/* zlib counts in unsigned int: input is given in pieces of at most this. */
const size_t kInChunk = 1u << 30;

void put16(std::string &out, uint16_t value)
{
    out += char(value & 0xFF);
    out += char(value >> 8);
}

void put32(std::string &out, uint32_t value)
{
    put16(out, uint16_t(value & 0xFFFF));
    put16(out, uint16_t(value >> 16));
}

void put64(std::string &out, uint64_t value)
{
    put32(out, uint32_t(value & kAll32));
    put32(out, uint32_t(value >> 32));
}

/* A 32-bit field: the value, or all ones when a zip64 field holds it. */
uint32_t field32(uint64_t value, bool in_zip64)
{
    return in_zip64 ? kAll32 : uint32_t(value);
}

/* The most that deflate can make of size bytes that do not compress: its
   stored blocks' headers over them, and the stream's end. */
uint64_t deflated_bound(uint64_t size)
{
    return size + (size >> 12) + (size >> 14) + (size >> 25) + 13;
}

bool fail(ZipWriter &zip, const std::string &reason)
{
    if (!zip.failed) {
        zip.failed = true;
        zip.error = reason;
    }
    return false;
}

bool write_bytes(ZipWriter &zip, const void *data, size_t size)
{
    if (zip.failed)
        return false;
    if (size > 0 && fwrite(data, 1, size, zip.file) != size)
        return fail(zip, last_error_text());
    zip.offset += size;
    return true;
}

bool write_text(ZipWriter &zip, const std::string &bytes)
{
    return write_bytes(zip, bytes.data(), bytes.size());
}

/* Bytes written over what stands at offset, not counted as more of the
   archive: the fields of a header known only after its member. */
bool write_at(ZipWriter &zip, uint64_t offset, const std::string &bytes)
{
    if (!seek_file(zip.file, offset) ||
        fwrite(bytes.data(), 1, bytes.size(), zip.file) != bytes.size())
        return fail(zip, last_error_text());
    return true;
}

/* Runs the deflater over what it was given, with flush Z_FINISH at the
   end, and writes out what it makes. */
bool deflate_all(ZipWriter &zip, int flush)
{
    ZipStream &s = *zip.stream;
    for (;;) {
        s.z.next_out = s.out.data();
        s.z.avail_out = uInt(s.out.size());
        const int result = deflate(&s.z, flush);
        if (result == Z_STREAM_ERROR)
            return fail(zip, "the deflater failed");
        const size_t made = s.out.size() - s.z.avail_out;
        if (!write_bytes(zip, s.out.data(), made))
            return false;
        zip.members.back().packed += made;
        if (flush == Z_FINISH ? result == Z_STREAM_END : s.z.avail_in == 0 && s.z.avail_out > 0)
            return true;
    }
}

void free_stream(ZipWriter &zip)
{
    if (zip.stream == nullptr)
        return;
    deflateEnd(&zip.stream->z);
    delete zip.stream;
    zip.stream = nullptr;
}

bool in_member(const ZipWriter &zip)
{
    return zip.stream != nullptr && zip.stream->in_member;
}

uint16_t flags_of(const ZipMember &member)
{
    for (const char c : member.name)
        if ((unsigned char)c >= 0x80)
            return kFlagUtf8;
    return 0;
}

/* The fields that the local header and the central directory share, from
   the version needed to the name's length. */
void put_common(std::string &out, const ZipMember &member, uint16_t version)
{
    const bool sizes_in_zip64 = member.zip64;
    put16(out, version);
    put16(out, flags_of(member));
    put16(out, kMethodDeflate);
    put16(out, member.dos_time);
    put16(out, member.dos_date);
    put32(out, member.crc);
    put32(out, field32(member.packed, sizes_in_zip64));
    put32(out, field32(member.size, sizes_in_zip64));
    put16(out, uint16_t(member.name.size()));
}

/* MS-DOS date and time, in two-second steps; 1980 at the earliest. */
void dos_time_of(const LocalTime &t, uint16_t &time, uint16_t &date)
{
    if (t.year < 1980 || t.year > 2107) {
        time = 0;
        date = (1 << 5) | 1;
        return;
    }
    time = uint16_t(t.hour << 11 | t.minute << 5 | t.second / 2);
    date = uint16_t((t.year - 1980) << 9 | t.month << 5 | t.day);
}

/* The central directory's record of a member. */
void put_central(std::string &out, const ZipMember &member)
{
    const bool offset_in_zip64 = member.header_offset > ZIP_MAX_32;
    std::string extra;
    if (member.zip64 || offset_in_zip64) {
        /* Only the fields that hold all ones in the record, in this order. */
        const uint16_t size = uint16_t((member.zip64 ? 16 : 0) + (offset_in_zip64 ? 8 : 0));
        put16(extra, kZip64Tag);
        put16(extra, size);
        if (member.zip64) {
            put64(extra, member.size);
            put64(extra, member.packed);
        }
        if (offset_in_zip64)
            put64(extra, member.header_offset);
    }
    const uint16_t version = extra.empty() ? kVersionDeflate : kVersionZip64;
    put32(out, kCentralSignature);
    put16(out, uint16_t(kMadeOnNtfs | version));
    put_common(out, member, version);
    put16(out, uint16_t(extra.size()));
    put16(out, 0); /* comment */
    put16(out, 0); /* disk */
    put16(out, 0); /* internal attributes */
    put32(out, 0); /* external attributes */
    put32(out, field32(member.header_offset, offset_in_zip64));
    out += member.name;
    out += extra;
}

} // namespace

void zip_start(ZipWriter &zip, FILE *file, uint64_t offset)
{
    zip.file = file;
    zip.offset = offset;
    zip.members.clear();
    zip.stream = nullptr;
    zip.failed = false;
    zip.error.clear();
}

bool zip_begin(ZipWriter &zip, const std::string &name, uint64_t size_bound, const LocalTime &time)
{
    if (zip.failed)
        return false;
    if (name.empty() || name.size() > kAll16)
        return fail(zip, "a member's name must be 1 to 65535 bytes");
    ZipMember member = {};
    member.name = name;
    member.header_offset = zip.offset;
    member.zip64 = deflated_bound(size_bound) > ZIP_MAX_32;
    dos_time_of(time, member.dos_time, member.dos_date);

    if (zip.stream == nullptr) {
        zip.stream = new ZipStream();
        zip.stream->out.resize(kOutChunk);
        /* Raw deflate: the archive carries the CRC and sizes itself. */
        if (deflateInit2(&zip.stream->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                         Z_DEFAULT_STRATEGY) != Z_OK) {
            delete zip.stream;
            zip.stream = nullptr;
            return fail(zip, "the deflater cannot be set up");
        }
    } else if (deflateReset(&zip.stream->z) != Z_OK) {
        return fail(zip, "the deflater cannot be set up");
    }
    zip.stream->in_member = true;
    /* The CRC and sizes stay 0 until the member ends (zip_end). */
    std::string header;
    put32(header, kLocalSignature);
    put_common(header, member, member.zip64 ? kVersionZip64 : kVersionDeflate);
    put16(header, uint16_t(member.zip64 ? 20 : 0));
    header += name;
    if (member.zip64) {
        put16(header, kZip64Tag);
        put16(header, 16);
        put64(header, 0);
        put64(header, 0);
    }
    zip.members.push_back(member);
    return write_text(zip, header);
}

bool zip_write(ZipWriter &zip, const void *data, size_t size)
{
    if (zip.failed || !in_member(zip))
        return fail(zip, "no member was begun");
    ZipMember &member = zip.members.back();
    const unsigned char *p = static_cast<const unsigned char *>(data);
    while (size > 0) {
        const size_t piece = size < kInChunk ? size : kInChunk;
        member.crc = uint32_t(crc32(member.crc, p, uInt(piece)));
        member.size += piece;
        z_stream &z = zip.stream->z;
        z.next_in = const_cast<unsigned char *>(p);
        z.avail_in = uInt(piece);
        if (!deflate_all(zip, Z_NO_FLUSH))
            return false;
        p += piece;
        size -= piece;
    }
    if (!member.zip64 && member.size > ZIP_MAX_32)
        return fail(zip, member.name + " passed 4 GiB, more than the size it was begun with");
    return true;
}

bool zip_end(ZipWriter &zip)
{
    if (zip.failed || !in_member(zip))
        return fail(zip, "no member was begun");
    zip.stream->in_member = false;
    if (!deflate_all(zip, Z_FINISH))
        return false;
    const ZipMember &member = zip.members.back();
    if (!member.zip64 && member.packed > ZIP_MAX_32)
        return fail(zip, member.name + " passed 4 GiB deflated");
    std::string fields;
    put32(fields, member.crc);
    put32(fields, field32(member.packed, member.zip64));
    put32(fields, field32(member.size, member.zip64));
    std::string sizes;
    put64(sizes, member.size);
    put64(sizes, member.packed);
    const uint64_t zip64_sizes = member.header_offset + kLocalSize + member.name.size() + 4;
    return write_at(zip, member.header_offset + kLocalCrcAt, fields) &&
           (!member.zip64 || write_at(zip, zip64_sizes, sizes)) &&
           (seek_file(zip.file, zip.offset) || fail(zip, last_error_text()));
}

bool zip_add(ZipWriter &zip, const std::string &name, const std::string &bytes,
             const LocalTime &time)
{
    return zip_begin(zip, name, bytes.size(), time) && zip_write(zip, bytes.data(), bytes.size()) &&
           zip_end(zip);
}

bool zip_finish(ZipWriter &zip)
{
    if (in_member(zip))
        fail(zip, "a member was not ended");
    free_stream(zip);
    if (zip.failed)
        return false;
    const uint64_t directory_offset = zip.offset;
    std::string directory;
    for (const ZipMember &member : zip.members)
        put_central(directory, member);
    if (!write_text(zip, directory))
        return false;
    const uint64_t count = zip.members.size(), directory_size = directory.size();
    const bool zip64 =
        count > ZIP_MAX_16 || directory_size > ZIP_MAX_32 || directory_offset > ZIP_MAX_32;
    std::string end;
    if (zip64) {
        const uint64_t end64_offset = zip.offset;
        put32(end, kEnd64Signature);
        put64(end, kEnd64Size - 12); /* the record's size after this field */
        put16(end, kVersionZip64);
        put16(end, kVersionZip64);
        put32(end, 0); /* this disk */
        put32(end, 0); /* the directory's disk */
        put64(end, count);
        put64(end, count);
        put64(end, directory_size);
        put64(end, directory_offset);
        put32(end, kLocator64Signature);
        put32(end, 0);
        put64(end, end64_offset);
        put32(end, 1); /* disks */
    }
    put32(end, kEndSignature);
    put16(end, 0);
    put16(end, 0);
    const uint16_t count16 = count > ZIP_MAX_16 ? kAll16 : uint16_t(count);
    put16(end, count16);
    put16(end, count16);
    put32(end, field32(directory_size, directory_size > ZIP_MAX_32));
    put32(end, field32(directory_offset, directory_offset > ZIP_MAX_32));
    put16(end, 0); /* comment */
    if (!write_text(zip, end))
        return false;
    if (fflush(zip.file) != 0)
        return fail(zip, last_error_text());
    return true;
}

void zip_abandon(ZipWriter &zip)
{
    free_stream(zip);
    zip.members.clear();
}
