/*
 * host.h - the library's own settings load and trace calls, run in this
 * process in the host's situation (its "KIV_KEY", its provider module, the
 * key named with --key), with what each step did.
 */
#ifndef KIVCTL_HOST_H
#define KIVCTL_HOST_H

#include <string>
#include <vector>

#include "explain.h"

/* One load of the settings as the host would run it, without its
   "KIV_KEY" when hideEnvironment; the module's settings are left as the
   load made them, and the platform table as it was. */
void load_as_host(const HostView &host, bool hideEnvironment, SettingsTrail &trail);

/* The files that the host's trace calls, one per category at every level,
   would open, in the order they tried; none when the gates stop them. */
std::vector<std::string> files_a_host_opens(const HostView &host);

/* The host's "KIV_KEY": --env-key's, else this environment's; NULL when
   unset. */
const char *host_env_key(const HostView &host);

#endif /* KIVCTL_HOST_H */
