/*
 * dynlib.cpp - the platform's run-time loader, for the loader tests.
 */
#include "dynlib.h"

#if defined(_WIN32)
#include <windows.h>

// Puts the platform's loader behind untyped pointers and one error text; ask for the text straight
// after a failure, before another loader call replaces it.
void *dynlib_open(const std::string &path)
{
    return (void *)LoadLibraryA(path.c_str());
}

void dynlib_close(void *library)
{
    FreeLibrary((HMODULE)library);
}

void *dynlib_symbol(void *library, const char *name)
{
    return (void *)GetProcAddress((HMODULE)library, name);
}

std::string dynlib_error(void)
{
    return "error " + std::to_string(GetLastError());
}
#else
#include <dlfcn.h>

void *dynlib_open(const std::string &path)
{
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void dynlib_close(void *library)
{
    dlclose(library);
}

void *dynlib_symbol(void *library, const char *name)
{
    return dlsym(library, name);
}

std::string dynlib_error(void)
{
    // dlerror also clears the error, so asking twice gives an empty text the second time.
    const char *text = dlerror();
    return text ? text : "";
}
#endif
