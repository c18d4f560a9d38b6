/*
 * registry_fixture.h - the registry, environment and provider module a test
 * case sets up, the same way on both builds.
 *
 * Registry content comes from the export files in tests/fixtures.  Their
 * keys below "SOFTWARE\KivTest\CASE" are the case's own: that part is
 * replaced by the case's root, a key path no other test process uses, so
 * cases run in parallel.  Keys outside it (the default settings key) are
 * shared by every process of the Windows build and need a lock.
 *
 * Native build: the case's registry is a file of its own, named by
 * KIV_POSIX_REGISTRY for the stand-in.  Windows build: the files go into
 * Wine's real registry with "reg import", and the case's keys are deleted
 * at its end.
 */
#ifndef KIV_REGISTRY_FIXTURE_H
#define KIV_REGISTRY_FIXTURE_H

#include <string>

#include "platform.h"

/* The placeholder of the case's root in the fixture files. */
#define KIV_FIXTURE_CASE_ROOT "SOFTWARE\\KivTest\\CASE"

/* Starts a case with an empty registry of its own (native) and a new root. */
void registry_begin(void);
/* Deletes what the case put in the registry below its root. */
void registry_end(void);

/* The case's root, a key path below HKEY_LOCAL_MACHINE. */
const std::string &registry_root(void);

/* Loads tests/fixtures/<name> into the registry, adding to what the case
   loaded before (natively only "REGEDIT4" files can be added to another). */
void registry_load(const char *name);
/* The same for the text of an export file.  Natively, a file that is not
   one (a malformed one) can be loaded as well, if it is the first. */
void registry_load_text(const std::string &text);

/* Stores a value with exactly these bytes, also data no export file can
   express on Windows (text without its terminator).  path is below
   HKEY_LOCAL_MACHINE.  Natively it is added to the case's file, which must
   be a "REGEDIT4" one or not exist yet; there text without its terminator
   gets one, as from any export file. */
void registry_set_raw(const std::string &path, const char *name, DWORD type, const void *data,
                      DWORD size);

/* Deletes "SOFTWARE\VELNOR" and all below it (Windows; natively each case's
   registry starts empty).  Only for cases that hold the default key's lock. */
void registry_clear_default_key(void);

/* The environment as the module's getenv sees it. */
void env_set(const char *name, const char *value);
void env_unset(const char *name);

/* The stand-in of the provider module, in a folder of its own. */
std::string provider_path(void);
/* Loads it (the loader's reference count goes up by one); 1 on success. */
int provider_load(void);
void provider_unload(void);
/* The key file beside it: written with exactly these bytes, or removed. */
void provider_write_key_file(const std::string &content);
void provider_remove_key_file(void);

#endif /* KIV_REGISTRY_FIXTURE_H */
