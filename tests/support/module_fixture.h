/*
 * module_fixture.h - a test case with the module attached in it, under the
 * tracking layer: process attach with the settings served from memory, and
 * at the case's end the detach (when the case left the module attached),
 * the layer taken away and the real platform table back.
 */
#ifndef KIV_MODULE_FIXTURE_H
#define KIV_MODULE_FIXTURE_H

#include <gtest/gtest.h>

#include "seam_harness.h"
#include "testutil.h"
#include "trace_fixture.h"

class AttachedModuleTest : public ::testing::Test {
protected:
    TempDir dir;
    bool attached = false;

    /* Process attach under the tracking layer (trace_attach_tracked). */
    BOOL attach_tracked(const TraceSettings &settings)
    {
        attached = true;
        return trace_attach_tracked(settings);
    }
    /* Process detach on the calling thread. */
    virtual void detach(void)
    {
        HandleLoaderNotification(nullptr, DLL_PROCESS_DETACH, nullptr);
        attached = false;
    }
    void TearDown() override
    {
        if (attached)
            detach();
        seam_end();
        kiv_os_reset();
        trace_fake_thread_id(0);
    }
};

#endif /* KIV_MODULE_FIXTURE_H */
