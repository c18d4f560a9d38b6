/*
 * options.h - kivctl's command line: the command and its options.
 */
#ifndef KIVCTL_OPTIONS_H
#define KIVCTL_OPTIONS_H

#include <string>

#include "explain.h"
#include "switch.h"

enum Command { COMMAND_NONE, COMMAND_STATUS, COMMAND_ON, COMMAND_OFF };

struct Options {
    Command command = COMMAND_NONE;
    bool help = false, version = false, json = false;
    HostView host;         /* status */
    std::string library;   /* status: the library to load */
    SwitchRequest request; /* on, off */
};

/* Reads the command line; false after a usage error has been said. */
bool parse_options(int argc, char **argv, Options &options);

/* The help text, made from the option table. */
void print_help(void);

#endif /* KIVCTL_OPTIONS_H */
