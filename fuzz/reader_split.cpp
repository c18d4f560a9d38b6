/*
 * reader_split.cpp - kivtrace's line splitter and prefix reader on any
 * bytes: every byte shown exactly once, in order.
 *
 * An input is a flags byte (bits 0-3: the read size, 1 to 16 bytes; bit 4:
 * read as a followed file, whose end is first an end for now; bit 5: also
 * split taking whole lines in runs where it can; bit 6: with each line of
 * a run described, two at most in a run), then the file's bytes.  The
 * splitter is fed as the reader feeds it, a read at a time; each record
 * must start where the one before ended, with a prefix where its kind says
 * so, and be shown as its bytes plus only the marks and the line break the
 * output adds.  All the records together are the input.  Taken in runs,
 * each run is the lines ending in a line break that the records one at a
 * time give in its place (described, they are those records), and the
 * records between the runs are those records.  Read again from a file with
 * bytes required (the first four of the input), the records kept are
 * records of the first reading, in its order, and hold every one that
 * holds those bytes.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "input/source.h"
#include "input/splitter.h"
#include "output/text.h"

namespace {

/* What print_record writes for a record. */
std::string shown(const Record &record)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    Output output = {out, false, nullptr, nullptr, false};
    print_record(output, record);
    fclose(out);
    std::string result(text, size);
    free(text);
    return result;
}

/* The record's own bytes in what is shown of it: the marks and the added
   line break taken away. */
std::string own_bytes(const Record &r, const std::string &out)
{
    std::string expect;
    switch (r.kind) {
    case RECORD_FRAGMENT:
        expect = std::string(r.text, r.head_size) + MARK_NO_MESSAGE "\n";
        FUZZ_CHECK(out == expect, "a fragment shown otherwise");
        return std::string(r.text, r.head_size);
    case RECORD_CUT_PREFIX:
        expect = std::string(r.text, r.size) + " " MARK_CUT_PREFIX "\n";
        FUZZ_CHECK(out == expect, "a cut prefix shown otherwise");
        return std::string(r.text, r.size);
    default:
        expect.assign(r.text, r.size);
        if (r.size == r.head_size || r.text[r.size - 1] != '\n')
            expect += '\n';
        FUZZ_CHECK(out == expect, "a record of %zu bytes shown as %zu", r.size, out.size());
        return std::string(r.text, r.size);
    }
}

void check_record(const Record &r, const char *at)
{
    FUZZ_CHECK(r.text == at, "a record that does not start where the last ended");
    FUZZ_CHECK(r.size > 0, "an empty record");
    FUZZ_CHECK(r.prefix_size <= r.head_size && r.head_size <= r.size, "head %u of %zu", r.head_size,
               r.size);
    if (r.kind == RECORD_LINE || r.kind == RECORD_FRAGMENT) {
        PrefixInfo info;
        FUZZ_CHECK(parse_prefix(r.text, r.text + r.size, info) == PREFIX_YES &&
                       info.head_size == r.head_size && info.tid == r.tid &&
                       info.has_time == r.has_time && (!r.has_time || info.time == r.time),
                   "a line whose prefix does not read back");
        FUZZ_CHECK((r.kind == RECORD_FRAGMENT) == (r.size == r.head_size), "kind %d", r.kind);
    } else {
        FUZZ_CHECK(r.head_size == 0, "a record without a prefix of its own has a head");
    }
}

/* Splits the input a read at a time, in runs of lines where it can when
   asked (with room, each line described); the records' descriptions ("run
   N:" and its bytes for a run whose lines are not described). */
std::vector<std::string> split_all(const uint8_t *data, size_t size, size_t read, bool follow,
                                   bool runs, size_t room = 0)
{
    std::vector<Record> each(room);
    Splitter splitter;
    splitter_init(splitter);
    std::string buffer, all;
    size_t begin = 0, fed = 0;
    bool for_now = follow;
    std::vector<std::string> records;
    for (;;) {
        const SplitEnd end = fed < size ? SPLIT_NOT_AT_END : for_now ? SPLIT_FOR_NOW : SPLIT_AT_END;
        LineRun run;
        run.each = room > 0 ? each.data() : nullptr;
        run.room = room;
        if (runs && split_lines(splitter, buffer.data() + begin, buffer.size() - begin, run)) {
            FUZZ_CHECK(run.text == buffer.data() + begin && run.size > 0 && run.lines > 0 &&
                           run.size <= buffer.size() - begin && (room == 0 || run.lines <= room),
                       "a run of %zu bytes and %llu lines", run.size,
                       (unsigned long long)run.lines);
            all.append(run.text, run.size);
            if (room == 0)
                records.push_back("run " + std::to_string(run.lines) + ":" +
                                  std::string(run.text, run.size));
            size_t at = 0;
            for (size_t i = 0; room > 0 && i < run.lines; at += each[i++].size) {
                const Record &line = each[i];
                check_record(line, run.text + at);
                records.push_back(std::to_string(line.kind) + ":" +
                                  std::string(line.text, line.size));
            }
            FUZZ_CHECK(room == 0 || at == run.size, "lines that are not the run");
            begin += run.size;
            continue;
        }
        Record record;
        const SplitResult result =
            split_next(splitter, buffer.data() + begin, buffer.size() - begin, end, record);
        if (result == SPLIT_RECORD) {
            check_record(record, buffer.data() + begin);
            all += own_bytes(record, shown(record));
            records.push_back(std::to_string(record.kind) + ":" +
                              std::string(record.text, record.size));
            begin += record.size;
        } else if (result == SPLIT_MORE) {
            FUZZ_CHECK(fed < size, "more asked for at the end");
            const size_t take = size - fed < read ? size - fed : read;
            buffer.append((const char *)data + fed, take);
            fed += take;
        } else if (for_now) {
            for_now = false; /* waited long enough: the end is the end */
        } else {
            break;
        }
    }
    FUZZ_CHECK(begin == buffer.size(), "%zu bytes never given out", buffer.size() - begin);
    FUZZ_CHECK(all == std::string((const char *)data, size), "the bytes shown are not the input");
    return records;
}

/* The records taken with runs against those taken one at a time. */
void check_runs(const std::vector<std::string> &in_runs, const std::vector<std::string> &all)
{
    size_t next = 0;
    for (const std::string &entry : in_runs) {
        if (entry.compare(0, 4, "run ") != 0) {
            FUZZ_CHECK(next < all.size() && all[next] == entry, "a record unlike its own");
            next++;
            continue;
        }
        const size_t colon = entry.find(':');
        const unsigned long lines = strtoul(entry.c_str() + 4, nullptr, 10);
        std::string joined;
        for (unsigned long i = 0; i < lines; i++, next++) {
            FUZZ_CHECK(next < all.size(), "a run of more lines than there are");
            const std::string &line = all[next];
            const std::string kind = std::to_string(RECORD_LINE) + ":";
            FUZZ_CHECK(line.compare(0, kind.size(), kind) == 0 && line.back() == '\n',
                       "a run holding what is not a line ending in a line break");
            joined.append(line, kind.size(), std::string::npos);
        }
        FUZZ_CHECK(joined == entry.substr(colon + 1), "a run that is not its lines");
    }
    FUZZ_CHECK(next == all.size(), "records left out by the runs");
}

std::string temp_file_name()
{
    const char *folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(folder) + "/kiv-fuzz-split-" + std::to_string(getpid());
}

/* The records kept when records without the required bytes may be passed
   over, against all records of the input. */
void check_passing_over(const uint8_t *data, size_t size, size_t read,
                        const std::vector<std::string> &all)
{
    if (size < 4)
        return;
    const std::string required((const char *)data, 4);
    static const std::string path = temp_file_name();
    FILE *file = fopen(path.c_str(), "wb");
    fwrite(data, 1, size, file);
    fclose(file);
    Source source;
    source_init(source, path, 0, read);
    source.required = needles_of({exact_needle(required)});
    std::vector<std::string> kept;
    Record record;
    while (source_next(source, record, SPLIT_AT_END))
        kept.push_back(std::to_string(record.kind) + ":" + std::string(record.text, record.size));
    source_close(source);
    size_t at = 0;
    for (const std::string &one : kept) {
        while (at < all.size() && all[at] != one)
            at++;
        FUZZ_CHECK(at < all.size(), "a record kept that is none of the file's");
        at++;
    }
    size_t next = 0;
    for (const std::string &one : all)
        if (one.find(required, one.find(':') + 1) != std::string::npos) { /* after "kind:" */
            while (next < kept.size() && kept[next] != one)
                next++;
            FUZZ_CHECK(next < kept.size(), "a record holding the bytes passed over");
            next++;
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t read = (data[0] & 15) + 1;
    const bool follow = data[0] & 16;
    const std::vector<std::string> all = split_all(data + 1, size - 1, read, follow, false);
    if (data[0] & 32)
        check_runs(split_all(data + 1, size - 1, read, follow, true, data[0] & 64 ? 2 : 0), all);
    if (!follow)
        check_passing_over(data + 1, size - 1, read, all);
    return 0;
}
