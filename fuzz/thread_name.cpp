/*
 * thread_name.cpp - BuildThreadTraceFileName with any trace file name of up
 * to 259 characters and any thread id, and BuildGenerationFileName of the
 * name it makes and of the trace file name, a generation up to 999.
 *
 * An input is the thread id (4 bytes, little-endian) and the name's bytes,
 * up to the first zero byte and at most 259 of them.  The name is written
 * into a heap block of exactly the 272 bytes the function is given, so
 * that a write past it shows; the result is what "%s%x.%s" (before and
 * after the last dot of the file's own name, after the last '\\' or '/')
 * or "%s%x.trc" (no dot there) make.  A generation's name goes into a
 * block of exactly KIV_GENERATION_NAME_SIZE bytes: ".N" before the last
 * dot of the file's own name, or after it when it has none.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "fuzz_check.h"
#include "trace.h"

namespace {

std::string expected_name(const std::string &base, DWORD threadId)
{
    char name[512];
    const size_t folder = base.find_last_of("\\/");
    size_t dot = base.rfind('.');
    if (folder != std::string::npos && dot != std::string::npos && dot < folder)
        dot = std::string::npos;
    if (dot == std::string::npos)
        snprintf(name, sizeof name, "%s%x.trc", base.c_str(), (unsigned)threadId);
    else
        snprintf(name, sizeof name, "%s%x.%s", base.substr(0, dot).c_str(), (unsigned)threadId,
                 base.c_str() + dot + 1);
    return name;
}

/* The dot of the file's own name that a name's extension starts at. */
size_t extension_at(const std::string &path)
{
    const size_t folder = path.find_last_of("\\/");
    const size_t dot = path.rfind('.');
    return dot == std::string::npos || (folder != std::string::npos && dot < folder) ? path.size()
                                                                                     : dot;
}

void check_generation(const std::string &live, uint32_t generation)
{
    std::unique_ptr<char[]> name(new char[KIV_GENERATION_NAME_SIZE]);
    BuildGenerationFileName(live.c_str(), generation, name.get());
    FUZZ_CHECK(memchr(name.get(), 0, KIV_GENERATION_NAME_SIZE) != nullptr, "no terminator");
    const size_t at = extension_at(live);
    const std::string want =
        live.substr(0, at) + "." + std::to_string(generation) + live.substr(at);
    FUZZ_CHECK(want == name.get(), "generation %u of \"%s\" is \"%s\", want \"%s\"",
               (unsigned)generation, live.c_str(), name.get(), want.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    const DWORD threadId =
        (DWORD)data[0] | (DWORD)data[1] << 8 | (DWORD)data[2] << 16 | (DWORD)data[3] << 24;
    const char *text = (const char *)data + 4;
    const std::string base(text, strnlen(text, size - 4 < KIV_TRACE_FILE_NAME_SIZE - 1
                                                   ? size - 4
                                                   : KIV_TRACE_FILE_NAME_SIZE - 1));
    memcpy(gszTraceFileName, base.c_str(), base.size() + 1);

    std::unique_ptr<char[]> name(new char[KIV_THREAD_NAME_SIZE]);
    BuildThreadTraceFileName(threadId, name.get());
    FUZZ_CHECK(memchr(name.get(), 0, KIV_THREAD_NAME_SIZE) != nullptr, "no terminator");
    const std::string want = expected_name(base, threadId);
    FUZZ_CHECK(want == name.get(), "\"%s\" from \"%s\" and %x, want \"%s\"", name.get(),
               base.c_str(), (unsigned)threadId, want.c_str());
    const uint32_t generation = 1 + threadId % KIV_TRACE_FILE_COUNT_MAX;
    check_generation(name.get(), generation);
    check_generation(base, generation);
    return 0;
}
