/*
 * consumer.c - the smallest host of kivutil: it links the library and writes
 * one trace line.  Whether the line is written, and to which file, is up to
 * the registry settings that the library read when it was loaded.
 */
#include <stdio.h>

#include <kivutil.h>

int main(void)
{
    printf("consumer: TraceLevel %d, TraceCategory %d, TraceOption %d\n", (int)TraceLevel,
           (int)TraceCategory, (int)TraceOption);
    KivTrace(KIV_CAT_SQL, 1, "consumer: SELECT %d\n", 42);
    return 0;
}
