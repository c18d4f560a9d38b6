/*
 * trace_host.cpp - a host as the provider's would be: it loads the
 * provider module first when told where (so that the library finds the key
 * file beside it), then the library, and traces a line in every category
 * at every level from two threads.
 *
 *   kivctl_trace_host LIBRARY [PROVIDER]
 *
 * Exit status 0 when both loaded, 3 when one did not.
 */
#include <stdint.h>
#include <stdio.h>

#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

typedef void (*TraceFunction)(uint32_t, uint32_t, const char *, ...);

void *load(const char *path)
{
#if defined(_WIN32)
    return (void *)LoadLibraryA(path);
#else
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
}

TraceFunction trace_function(void *library)
{
#if defined(_WIN32)
    return (TraceFunction)(void *)GetProcAddress((HMODULE)library, "KivTrace");
#else
    return (TraceFunction)dlsym(library, "KivTrace");
#endif
}

void trace_every_category(TraceFunction trace, int thread)
{
    for (uint32_t category = 1; category <= 0x40; category <<= 1)
        trace(category, 0xFFFFFFFFu, "trace host: thread %d, category %x\n", thread, category);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    if (argc > 2 && load(argv[2]) == nullptr) {
        fprintf(stderr, "trace host: cannot load %s\n", argv[2]);
        return 3;
    }
    void *library = load(argv[1]);
    TraceFunction trace = library ? trace_function(library) : nullptr;
    if (trace == nullptr) {
        fprintf(stderr, "trace host: cannot load %s\n", argv[1]);
        return 3;
    }
    trace_every_category(trace, 0);
    std::thread other(trace_every_category, trace, 1);
    other.join();
    return 0;
}
