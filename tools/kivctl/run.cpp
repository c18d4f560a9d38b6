/*
 * run.cpp - kivctl's commands (run.h).
 */
#include "run.h"

#include <stdio.h>

#include "explain.h"
#include "fixes.h"
#include "loaded.h"
#include "messages.h"
#include "options.h"
#include "report.h"
#include "system.h"

#ifndef KIVCTL_VERSION
// A build may define the version itself; "0" is printed when it does not.
#define KIVCTL_VERSION "0"
#endif

namespace {

int status(const Options &o)
{
    HostView host = o.host;
    if (!host.provider.empty()) {
        if (!path_exists(host.provider)) {
            fail("--provider %s: no such file or folder", host.provider.c_str());
            return EXIT_TROUBLE;
        }
        host.provider = absolute_path(host.provider);
        if (is_folder(host.provider))
            host.provider = join_folder(host.provider, KIV_PROVIDER_MODULE);
    }
    Explanation e;
    explain(host, e);
    load_library(o.library, host, e);
    gather_fixes(e);
    if (o.json)
        print_json(e);
    else
        print_text(e);
    if (e.unreadable)
        return EXIT_TROUBLE;
    return e.on ? EXIT_ON : EXIT_OFF;
}

} // namespace

int kivctl_main(int argc, char **argv)
{
    Options o;
    if (!parse_options(argc, argv, o))
        return EXIT_TROUBLE;
    if (o.help) {
        print_help();
        return 0;
    }
    if (o.version) {
        printf("kivctl %s\n", KIVCTL_VERSION);
        return 0;
    }
    if (o.command == COMMAND_STATUS)
        return status(o);
    return switch_tracing(o.request);
}
