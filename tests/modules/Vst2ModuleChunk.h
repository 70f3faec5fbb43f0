#pragma once

// The chunk that the built VST 2.4 module hands a host for its program, after
// the host has set its four parameters: what a .fxp preset of that module
// carries. Kept apart from the VST3 host's source, so that the two interfaces'
// names never meet.

#include <cstdint>
#include <string>
#include <vector>

namespace harlune::test
{
// False, with `error` saying why, when the module cannot be loaded or gives no chunk.
bool vst2ModuleProgramChunk (const float (&parameters)[4], std::vector<uint8_t>& chunk, std::string& error);
} // namespace harlune::test
