/*
 * sample_trace_main.cpp - kivtrace_sample LOG perthread|shared SEED: the
 * sample workload written to a trace of its own, for tests outside the
 * test programs (the ClickHouse check).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sample_trace.h"

int main(int argc, char **argv)
{
    if (argc != 4 || (strcmp(argv[2], "perthread") != 0 && strcmp(argv[2], "shared") != 0)) {
        fputs("usage: kivtrace_sample LOG perthread|shared SEED\n", stderr);
        return 2;
    }
    if (!write_sample_trace(argv[1], strcmp(argv[2], "perthread") == 0,
                            unsigned(strtoul(argv[3], nullptr, 10)))) {
        fputs("kivtrace_sample: the library could not be set up\n", stderr);
        return 1;
    }
    return 0;
}
