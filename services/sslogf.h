/*
 * sslogf.h - the body of sslogfwrite, for the trace line to write with it
 * inline: each call between a line's code and the file service is one more
 * return after the write's system call, where the processor has lost its
 * track of returns, and costs as much as many instructions.
 */
#ifndef KIV_SSLOGF_H
#define KIV_SSLOGF_H

#include <kivutil.h>

#include "platform.h"

/* What sslogfwrite gives: the count written, or -1. */
[[gnu::always_inline]] inline int32_t kiv_log_write(SSLOGFILE hFile, const void *pvData,
                                                    uint32_t cbData)
{
    DWORD done = 0;
    if (!kiv_os.WriteFile((HANDLE)hFile, pvData, cbData, &done, nullptr))
        return -1;
    return (int32_t)done;
}

/* The same write, made as its caller's last act: its count goes to
   *pdwDone, which outlives the caller's frame, and nothing is done after
   it, so that the compiler can leave the caller's frame before the call. */
[[gnu::always_inline]] inline void kiv_log_write_last(SSLOGFILE hFile, const void *pvData,
                                                      uint32_t cbData, DWORD *pdwDone)
{
    kiv_os.WriteFile((HANDLE)hFile, pvData, cbData, pdwDone, nullptr);
}

#endif /* KIV_SSLOGF_H */
