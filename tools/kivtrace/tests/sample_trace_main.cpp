/*
 * sample_trace_main.cpp - kivtrace_sample LOG perthread|shared SEED
 * [slower|statement|reversed|LINES]: the sample workload written to a trace
 * of its own, as it is or with one change, for tests outside the test
 * programs (the ClickHouse check, the page's diff panel); with a number of
 * LINES, the large workload of so many lines in one shared file, for the
 * reader's benchmark.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sample_trace.h"

namespace {

const struct {
    const char *name;
    SampleChange change;
} kChanges[] = {
    {"slower", SAMPLE_FETCH_SLOWER},
    {"statement", SAMPLE_NEW_STATEMENT},
    {"reversed", SAMPLE_THREADS_REVERSED},
};

/* A count of lines, or 0 for a word that is none. */
uint64_t count_of(const char *text)
{
    char *end;
    const unsigned long long count = strtoull(text, &end, 10);
    return *end == '\0' && text[0] >= '0' && text[0] <= '9' ? count : 0;
}

} // namespace

int main(int argc, char **argv)
{
    SampleChange change = SAMPLE_AS_IS;
    const uint64_t lines = argc == 5 ? count_of(argv[4]) : 0;
    bool known = argc == 4 || (lines > 0 && strcmp(argv[2], "shared") == 0);
    for (const auto &each : kChanges)
        if (argc == 5 && strcmp(argv[4], each.name) == 0) {
            change = each.change;
            known = true;
        }
    if (!known || (strcmp(argv[2], "perthread") != 0 && strcmp(argv[2], "shared") != 0)) {
        fputs("usage: kivtrace_sample LOG perthread|shared SEED [slower|statement|reversed], "
              "or LOG shared SEED LINES\n",
              stderr);
        return 2;
    }
    const unsigned seed = unsigned(strtoul(argv[3], nullptr, 10));
    const bool written =
        lines > 0 ? write_large_sample_trace(argv[1], lines, seed)
                  : write_sample_trace(argv[1], strcmp(argv[2], "perthread") == 0, seed, change);
    if (!written) {
        fputs("kivtrace_sample: the library could not be set up\n", stderr);
        return 1;
    }
    return 0;
}
