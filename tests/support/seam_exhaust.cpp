/*
 * seam_exhaust.cpp - the exhaustion driver over the fault layer: every
 * fallible call of an operation made to fail in turn, once and for good.
 * Kept apart from the layer, which also goes into the probe library.
 */
#include "seam_harness.h"

#include <gtest/gtest.h>

namespace {
/* More fallible calls than any operation of the module makes. */
constexpr long kExhaustLimit = 10000;
} // namespace

long seam_exhaust(const std::function<void()> &operation,
                  const std::function<void(const SeamRun &)> &check)
{
    long runs = 0;
    for (long n = 1; n <= kExhaustLimit; n++) {
        for (const bool persistent : {false, true}) {
            SeamRun run = {n, persistent, 0, seam_live()};
            const long before = seam_faults();
            seam_fail_at(n, persistent);
            operation();
            seam_fail_at(0, false);
            run.faults = seam_faults() - before;
            runs++;
            check(run);
            if (run.faults == 0 || ::testing::Test::HasFatalFailure())
                return runs;
        }
    }
    ADD_FAILURE() << "the operation still met injected failures at call " << kExhaustLimit;
    return runs;
}
