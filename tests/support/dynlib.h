/*
 * dynlib.h - loading a shared library at run time, on both builds
 * (LoadLibraryA / FreeLibrary / GetProcAddress, or dlopen / dlclose / dlsym).
 */
#ifndef KIV_DYNLIB_H
#define KIV_DYNLIB_H

#include <string>

/* The library handle, or NULL; the error text of the last failure. */
void *dynlib_open(const std::string &path);
void dynlib_close(void *library);
void *dynlib_symbol(void *library, const char *name);
std::string dynlib_error(void);

/* A typed symbol: dynlib_variable<int32_t>(lib, "TraceLevel") for a
   variable's address, dynlib_function<F>(lib, name) for a function. */
template <typename T> T *dynlib_variable(void *library, const char *name)
{
    return (T *)dynlib_symbol(library, name);
}
template <typename F> F dynlib_function(void *library, const char *name)
{
    return (F)dynlib_symbol(library, name);
}

#endif /* KIV_DYNLIB_H */
