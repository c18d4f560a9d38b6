/*
 * thread_name.cpp - BuildThreadTraceFileName with any trace file name of up
 * to 259 characters and any thread id.
 *
 * An input is the thread id (4 bytes, little-endian) and the name's bytes,
 * up to the first zero byte and at most 259 of them.  The name is written
 * into a heap block of exactly the 272 bytes the function is given, so
 * that a write past it shows; the result is what "%s%x.%s" (before and
 * after the last dot of the file's own name, after the last '\\' or '/')
 * or "%s%x.trc" (no dot there) make.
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
    return 0;
}
