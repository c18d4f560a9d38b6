/*
 * source.cpp - reading a trace file in chunks.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE /* memrchr */
#endif
#include "input/source.h"

#include <string.h>

#include "input/generations.h"
#include "system.h"

namespace {

/* Looks for a file read that cycles keep renaming meanwhile. */
const int kFindTries = 4;

bool is_stdin(const Source &s)
{
    return s.path == STDIN_PATH;
}

/* The bytes that begin and end count in. */
const char *bytes(const Source &s)
{
    return s.mapped ? s.map.data : s.buffer.data();
}

/* The next window of a mapped file; false at its end.  A file found cut
   short under the mapping ends where it was cut (the zeros that stand for
   the lost bytes are left out), and the source has failed. */
bool next_window(Source &s)
{
    const uint64_t cut = mapped_file_cut(s.map);
    if (cut != MAPPED_NOT_CUT) {
        size_t end = s.end < cut ? s.end : size_t(cut);
        while (end > s.begin && s.map.data[end - 1] == '\0')
            end--;
        s.end = end > s.begin ? end : s.begin;
        s.offset = s.end;
        s.failed = true;
        s.error = "the file was cut short while it was read";
        return false;
    }
    const size_t limit = size_t(s.stop < s.map.size ? s.stop : s.map.size);
    if (s.end >= limit)
        return false;
    /* What lies before the record being cut is done with. */
    release_mapped_before(s.map, s.begin);
    const size_t from = s.end;
    s.end = limit - s.end > SOURCE_MAP_WINDOW ? s.end + SOURCE_MAP_WINDOW : limit;
    load_mapped(s.map, from, s.end);
    s.offset = s.end;
    return true;
}

void release_mapping(Source &s)
{
    if (!s.mapped)
        return;
    unmap_file(s.map);
    s.mapped = false;
    s.begin = s.end = 0;
}

/* Maps the file just opened, to read it from memory; false when it is
   read instead. */
bool map_opened(Source &s)
{
    if (!s.map_whole || s.offset != s.start || is_stdin(s) || !map_file(s.file, s.map))
        return false;
    s.mapped = true;
    source_close(s);
    if (s.start >= s.map.size) {
        release_mapping(s);
        return false;
    }
    s.begin = s.end = size_t(s.start);
    release_mapped_before(s.map, s.start); /* a part's bytes before it are another's */
    const size_t head = size_t(s.map.size - s.start);
    s.head.assign(s.map.data + s.start, head < SOURCE_HEAD_KEPT ? head : size_t(SOURCE_HEAD_KEPT));
    return true;
}

/* Room for one more chunk after the bytes not given out yet, which move to
   the front of the buffer. */
void make_room(Source &s)
{
    const size_t pending = s.end - s.begin;
    if (s.begin > 0) {
        memmove(s.buffer.data(), s.buffer.data() + s.begin, pending);
        s.begin = 0;
        s.end = pending;
    }
    if (s.buffer.size() < pending + s.chunk)
        s.buffer.resize(pending + s.chunk > 2 * s.buffer.size() ? pending + s.chunk
                                                                : 2 * s.buffer.size());
}

/* The live file of the history the source's file belongs to. */
std::string live_of(const Source &s)
{
    std::string live = s.path;
    generation_of(s.path, live);
    return live;
}

} // namespace

FILE *source_open(Source &s, std::string &error)
{
    std::string name = s.found_as.empty() ? s.path : s.found_as;
    for (int tries = 0;; tries++) {
        FILE *file = open_for_reading(name, error);
        if (file != nullptr && !s.identified)
            s.identified = open_file_identity(file, s.identity);
        else if (file != nullptr && !open_file_is(file, s.identity)) {
            fclose(file);
            file = nullptr;
            error = "the file read was replaced under its name, and is in none of its "
                    "generations: it is read up to byte " +
                    std::to_string(s.offset);
        }
        if (file != nullptr) {
            s.found_as = name == s.path ? std::string() : name;
            return file;
        }
        if (!s.identified || tries == kFindTries)
            return nullptr;
        const CatchUp up = catch_up_after_cycle(live_of(s), s.identity);
        if (up.files.empty())
            return nullptr;
        name = up.files.front();
    }
}

namespace {

/* Opens the file at the offset reached; false (with error set) when it
   cannot be opened. */
bool open_at_offset(Source &s)
{
    if (is_stdin(s)) {
        s.file = stdin;
        return true;
    }
    s.file = source_open(s, s.error);
    if (s.file == nullptr) {
        s.failed = true;
        return false;
    }
    setvbuf(s.file, nullptr, _IONBF, 0);
    if (s.offset > 0 && !seek_file(s.file, s.offset)) {
        s.failed = true;
        s.error = last_error_text();
        source_close(s);
        return false;
    }
    return true;
}

/* Reads the next chunk; false at the end of the file or on failure. */
bool fill(Source &s)
{
    if (s.mapped)
        return next_window(s);
    if (s.file == nullptr && !open_at_offset(s))
        return false;
    if (map_opened(s))
        return next_window(s);
    make_room(s);
    size_t room = s.buffer.size() - s.end;
    if (s.stop != SOURCE_WHOLE && s.stop - s.offset < room)
        room = size_t(s.stop - s.offset); /* a part ends where the next begins */
    const size_t got = room > 0 ? fread(s.buffer.data() + s.end, 1, room, s.file) : 0;
    if (s.offset < SOURCE_HEAD_KEPT)
        s.head.append(s.buffer.data() + s.end, got < SOURCE_HEAD_KEPT - s.offset
                                                   ? got
                                                   : size_t(SOURCE_HEAD_KEPT - s.offset));
    s.end += got;
    s.offset += got;
    if (got > 0) {
        if (s.close_after_read)
            source_close(s);
        return true;
    }
    if (ferror(s.file)) {
        s.failed = true;
        s.error = last_error_text();
    }
    if (!is_stdin(s))
        source_close(s);
    return false;
}

/* The last line break in the first size bytes of data, or nullptr. */
const char *last_break(const char *data, size_t size)
{
#if defined(__GLIBC__)
    return (const char *)memrchr(data, '\n', size);
#else
    while (size > 0)
        if (data[--size] == '\n')
            return data + size;
    return nullptr;
#endif
}

/* Whether the splitter stands at the start of a record that it may be
   moved from. */
bool at_record_start(const Splitter &sp)
{
    return (!sp.classified || sp.scan == 0) && !sp.cut_here && !sp.continuing;
}

/* Moves the start of the next record past the records that cannot hold
   the required bytes: to the last line ahead of their next occurrence (or
   of what was read, when none is there) that starts with a prefix.  Such
   a line starts a record, since no prefix holds a line break, so the
   records from there are cut as they would be without the move.  With
   tag_counts, when what was found is the tag of the record it stands at,
   that record's head is made into head and true returned: it is counted
   without being cut out. */
bool skip_to_candidate(Source &s, Record &head)
{
    const char *data = bytes(s) + s.begin;
    const size_t size = s.end - s.begin;
    const uint64_t base = s.offset - size; /* the offset of data[0] */
    size_t limit;
    bool found = true;
    if (s.hit_at != SOURCE_NO_HIT && s.hit_at >= base) {
        limit = size_t(s.hit_at - base);
    } else {
        s.hit_at = SOURCE_NO_HIT;
        const size_t from = s.clean_until <= base         ? 0
                            : s.clean_until - base < size ? size_t(s.clean_until - base)
                                                          : size;
        const char *hit = find_needles(data + from, size - from, s.required);
        if (hit != nullptr) {
            limit = size_t(hit - data);
            s.hit_at = base + limit;
        } else {
            /* One may still start in the last bytes, unless the file ended. */
            const size_t tail = s.at_end ? 0 : s.required.longest - 1;
            limit = size > tail ? size - tail : 0;
            s.clean_until = base + limit;
            found = false;
        }
    }
    PrefixInfo info;
    size_t start = 0;
    for (size_t line = limit; line > 0;) {
        const char *brk = last_break(data, line);
        if (brk == nullptr)
            break;
        const size_t at = size_t(brk - data) + 1;
        if (parse_prefix(data + at, data + size, info, &s.splitter.memo) == PREFIX_YES) {
            start = at;
            break;
        }
        line = size_t(brk - data);
    }
    if (start > 0) {
        s.begin += start;
        splitter_start_at(s.splitter, info);
        s.counted = SOURCE_NO_HIT;
    } else if (!s.splitter.classified || !s.splitter.at_prefix) {
        return false; /* the record here is cut as it comes */
    } else {
        info = s.splitter.next;
    }
    if (!s.tag_counts || !found || start + info.prefix_size != limit || base + start == s.counted)
        return false;
    head = Record{data + start,
                  info.head_size,
                  info.prefix_size,
                  info.head_size,
                  info.tid,
                  info.has_time,
                  RECORD_LINE,
                  info.category,
                  info.has_time ? info.time : 0,
                  0,
                  s.index,
                  s.operand};
    s.counted = base + start;
    s.clean_until = s.hit_at + 1;
    s.hit_at = SOURCE_NO_HIT;
    return true;
}

} // namespace

void source_init(Source &s, const std::string &path, uint32_t index, size_t chunk)
{
    s.start = 0;
    s.stop = SOURCE_WHOLE;
    s.path = path;
    s.index = index;
    s.operand = 0;
    s.generation = 0;
    s.next_in_history = SOURCE_NONE;
    s.file = nullptr;
    s.identified = false;
    s.found_as.clear();
    s.chunk = chunk;
    s.close_after_read = false;
    s.map_whole = false;
    s.mapped = false;
    s.required = Needles{};
    s.tag_counts = false;
    s.failed = false;
    s.error.clear();
    source_restart(s);
}

void add_sources(std::vector<Source> &sources, const std::vector<OperandFile> &files)
{
    const size_t first = sources.size();
    sources.resize(first + files.size());
    const bool many = sources.size() > 8;
    for (size_t i = 0; i < sources.size(); i++) {
        if (i >= first) {
            const OperandFile &file = files[i - first];
            source_init(sources[i], file.path, uint32_t(i));
            sources[i].operand = file.operand;
            sources[i].generation = file.generation;
            if (file.continues)
                sources[i].next_in_history = uint32_t(i + 1);
            /* As listed: a cycle before its first read is no other file. */
            if (file.path != STDIN_PATH)
                sources[i].identified = file_identity(file.path, sources[i].identity);
        }
        if (many) {
            sources[i].chunk = 64 << 10;
            sources[i].close_after_read = i >= SOURCE_KEPT_OPEN && sources[i].path != STDIN_PATH;
        }
    }
}

void source_close(Source &s)
{
    if (s.file != nullptr && !is_stdin(s))
        fclose(s.file);
    s.file = nullptr;
}

void source_set_part(Source &s, uint64_t start, uint64_t stop)
{
    s.start = start;
    s.stop = stop;
    source_restart(s);
}

void source_restart(Source &s)
{
    source_close(s);
    release_mapping(s);
    s.identified = false;
    s.found_as.clear();
    s.offset = s.start;
    s.begin = s.end = 0;
    s.at_end = false;
    s.clean_until = 0;
    s.hit_at = SOURCE_NO_HIT;
    s.counted = SOURCE_NO_HIT;
    s.head.clear();
    splitter_init(s.splitter);
}

uint64_t source_offset_of(const Source &s, const char *text)
{
    return s.offset - (s.end - size_t(text - bytes(s)));
}

void source_resume_at(Source &s, uint64_t offset)
{
    const FileIdentity identity = s.identity;
    const bool identified = s.identified;
    source_restart(s);
    s.identity = identity;
    s.identified = identified;
    /* The head is the file's first bytes up to offset (and fill adds on
       from there), for the checks of a file that took its name. */
    std::string error;
    if (FILE *file = source_open(s, error)) {
        char head[SOURCE_HEAD_KEPT];
        const size_t want = offset < SOURCE_HEAD_KEPT ? size_t(offset) : size_t(SOURCE_HEAD_KEPT);
        s.head.assign(head, fread(head, 1, want, file));
        fclose(file);
    }
    s.offset = offset;
}

bool source_starts_as_read(const Source &s)
{
    if (s.head.empty() || is_stdin(s))
        return true;
    std::string error;
    FILE *file = open_for_reading(s.path, error);
    if (file == nullptr)
        return true;
    if (s.identified && !open_file_is(file, s.identity)) {
        fclose(file);
        return true;
    }
    char now[SOURCE_HEAD_KEPT];
    const size_t got = fread(now, 1, s.head.size(), file);
    fclose(file);
    return got < s.head.size() || memcmp(now, s.head.data(), got) == 0;
}

namespace {

/* source_next past its common case. */
__attribute__((noinline)) bool next_record(Source &s, Record &record, SplitEnd at_end)
{
    /* A generation is a file a cycle closed: it grows no more. */
    if (s.generation != 0)
        at_end = SPLIT_AT_END;
    for (;;) {
        if (!needles_none(s.required) && at_record_start(s.splitter) &&
            skip_to_candidate(s, record))
            return true;
        const SplitResult result = split_next(s.splitter, bytes(s) + s.begin, s.end - s.begin,
                                              s.at_end ? at_end : SPLIT_NOT_AT_END, record);
        if (result == SPLIT_RECORD) {
            /* A record counted by its head is not given again. */
            const bool again =
                s.counted != SOURCE_NO_HIT && s.counted == s.offset - (s.end - s.begin);
            s.begin += record.size;
            record.source = s.index;
            record.operand = s.operand;
            if (again) {
                s.counted = SOURCE_NO_HIT;
                continue;
            }
            return true;
        }
        if (result == SPLIT_NONE) {
            /* A mapped file is read once: no record of it is in use now. */
            if (s.at_end)
                release_mapping(s);
            return false;
        }
        if (!fill(s))
            s.at_end = true;
    }
}

} // namespace

bool source_next(Source &s, Record &record, SplitEnd at_end)
{
    /* The common case, in few steps: a record out of what was read. */
    if (needles_none(s.required) && !s.at_end &&
        split_next(s.splitter, bytes(s) + s.begin, s.end - s.begin, SPLIT_NOT_AT_END, record) ==
            SPLIT_RECORD) {
        s.begin += record.size;
        record.source = s.index;
        record.operand = s.operand;
        return true;
    }
    return next_record(s, record, at_end);
}

bool source_next_lines(Source &s, LineRun &run)
{
    if (!needles_none(s.required) ||
        !split_lines(s.splitter, bytes(s) + s.begin, s.end - s.begin, run))
        return false;
    s.begin += run.size;
    for (uint64_t i = 0; run.each != nullptr && i < run.lines; i++) {
        run.each[i].source = s.index;
        run.each[i].operand = s.operand;
    }
    return true;
}
