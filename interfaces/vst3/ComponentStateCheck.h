#pragma once

// Decides whether a component state that a host restores into the VST3 module
// can be handed to JUCE 7's VST3 client layer. That layer reads the VST 2.4
// headers of a state ("VstW", the "CcnK"/"FBCh" bank record, a whole "VST3"
// preset file), the trailing "JUCEPrivateData" block and the value tree inside
// it without checking any offset, length or count against the data, so a few
// bytes of a hostile or damaged state are enough to make it read outside the
// buffer. This reader walks exactly the forms the layer reads, with every field
// checked against the bytes that are really there, and accepts a state only
// when the layer's reading stays inside it and ends at a processor chunk.
//
// Plain C++ with no framework and no SDK, so that it can be tested on its own.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace harlune::vst3
{
// The forms a restored state may take, outermost first:
//
//   "VST3" preset file -> its "List" of entries -> every "Comp" entry a "VstW" block
//   "VstW" block       -> header of the stated size (version 1) -> a "CcnK" bank record
//   "CcnK" bank record -> "FBCh", version 1 or 2, this plug-in's code -> its chunk
//   chunk              -> optionally followed by the client layer's private block
//                         (8 bytes, a value tree, its 64-bit length, "JUCEPrivateData")
//   what remains       -> the processor's chunk: "VC2!", a positive text length, text
//
// The processor reads the text of its chunk itself; this check ends at its header.
struct ComponentStateLimits
{
    // The largest state read at all. Far above any state the plug-in writes,
    // and the largest the client layer reads in one piece.
    static constexpr std::size_t maxStateSize = 100 * 1024 * 1024;

    // How deep value trees and arrays may nest inside the private block. The
    // client layer writes a single tree with one property.
    static constexpr int maxPrivateTreeDepth = 8;
};

// pluginCode is the plug-in's four-character code as a number, first character
// in the most significant byte: the code that a bank record must carry.
bool isRestorableComponentState (const unsigned char* data, std::size_t size, std::uint32_t pluginCode) noexcept;

// A VST 2.4 program record ("CcnK", "FPCh": the form of a preset file), alone or
// behind a "VstW" header, carries its chunk after a shorter set of fields than
// a bank record; the client layer reads every "CcnK" record as a bank and so
// would take its chunk from the wrong place. Given such a record for this
// plug-in, whose stated chunk lies within it, this returns the bank record that
// carries the same chunk (and, like the layer's own, no bypass: the layer reads
// none from the header either). Anything else gives an empty result. The bank
// record still has to pass isRestorableComponentState.
std::vector<unsigned char> bankRecordForProgramRecord (const unsigned char* data, std::size_t size, std::uint32_t pluginCode);
} // namespace harlune::vst3
