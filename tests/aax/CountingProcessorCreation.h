#pragma once

// Counters kept by this test's own processor creation (see the .cpp).
namespace counting
{
extern int created;
extern int destroyed;
// The next creation throws, as a processor's constructor can.
extern bool failNextCreation;

void reset();

inline int alive() { return created - destroyed; }
} // namespace counting
