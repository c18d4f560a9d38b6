/*
 * main.cpp - kivtrace, the reader of kivutil trace files.
 */
#include "cli/run.h"

int main(int argc, char **argv)
{
    return kivtrace_main(argc, argv);
}
