/*
 * sample_trace_main.cpp - kivtrace_sample LOG perthread|shared SEED
 * [slower|statement|reversed]: the sample workload written to a trace of
 * its own, as it is or with one change, for tests outside the test
 * programs (the ClickHouse check, the page's diff panel).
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

} // namespace

int main(int argc, char **argv)
{
    SampleChange change = SAMPLE_AS_IS;
    bool known = argc == 4;
    for (const auto &each : kChanges)
        if (argc == 5 && strcmp(argv[4], each.name) == 0) {
            change = each.change;
            known = true;
        }
    if (!known || (strcmp(argv[2], "perthread") != 0 && strcmp(argv[2], "shared") != 0)) {
        fputs("usage: kivtrace_sample LOG perthread|shared SEED [slower|statement|reversed]\n",
              stderr);
        return 2;
    }
    if (!write_sample_trace(argv[1], strcmp(argv[2], "perthread") == 0,
                            unsigned(strtoul(argv[3], nullptr, 10)), change)) {
        fputs("kivtrace_sample: the library could not be set up\n", stderr);
        return 1;
    }
    return 0;
}
