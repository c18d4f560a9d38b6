/*
 * peer_none.cpp - where the peer library is not built (Windows): no peer
 * benchmarks.
 */
#include "bench.h"

void register_peer_benchmarks(const std::string &)
{
}

void release_peer(void)
{
}
