/*
 * Allocates a zero-filled ring, returning null instead of throwing on failure.
 */
#include "MultibandDynamics.h"

#include <new>

namespace harlune
{
double* allocateRmsWindow (int32_t length) noexcept
{
    return new (std::nothrow) double[(size_t) length]();
}
} // namespace harlune
