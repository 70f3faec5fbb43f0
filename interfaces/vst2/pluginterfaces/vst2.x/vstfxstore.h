// The bank record in which VST 2.4 hosts store an effect's chunk. fst-dev does
// not describe it, and JUCE's VST3 client layer needs it to write and read the
// VST 2.4-compatible form of its state. Only the fields that layer touches are
// spelled out; the layout puts the chunk at byte 160, as hosts expect.
#pragma once

// JUCE includes this inside a namespace of its own, so it must not pull in any
// system header; plain int is 32 bits on every platform the plug-in targets.

struct fxBank
{
    int chunkMagic;   // "CcnK", big-endian
    int byteSize;     // size of the record after this field
    int fxMagic;      // "FBCh": a bank holding an opaque chunk
    int version;
    int fxID;         // the effect's unique ID
    int fxVersion;
    int numPrograms;
    char future[128];

    union
    {
        struct
        {
            int size; // bytes in the chunk
            char chunk[8];
        } data;
    } content;
};

static_assert (sizeof (int) == 4, "the record is made of 32-bit fields");
static_assert (sizeof (fxBank) == 168, "the chunk must start at byte 160");
