/*
 * loaded.h - the real library loaded into kivctl, and what it read.
 */
#ifndef KIVCTL_LOADED_H
#define KIVCTL_LOADED_H

#include "explain.h"

/* Loads the library (path, or the one beside kivctl when empty) pointed at
   the key the explanation names, reads its exported settings, and compares
   them with the explanation's. */
void load_library(const std::string &path, const HostView &host, Explanation &out);

#endif /* KIVCTL_LOADED_H */
