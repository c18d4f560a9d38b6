/*
 * fuzz_check.h - what the fuzz targets share: a check that reports the
 * broken property and stops the run, so that libFuzzer keeps the input.
 */
#ifndef KIV_FUZZ_CHECK_H
#define KIV_FUZZ_CHECK_H

#include <stdio.h>
#include <stdlib.h>

#define FUZZ_CHECK(condition, ...)                                                                 \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            fprintf(stderr, "%s:%d: check failed: %s\n  ", __FILE__, __LINE__, #condition);        \
            fprintf(stderr, __VA_ARGS__);                                                          \
            fputc('\n', stderr);                                                                   \
            abort();                                                                               \
        }                                                                                          \
    } while (0)

#endif /* KIV_FUZZ_CHECK_H */
