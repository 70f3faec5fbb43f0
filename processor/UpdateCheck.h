#pragma once

#include <juce_core/juce_core.h>

namespace harlune
{
// The address that every processor asks once: the maker's server (fixed at
// build time), the update script and the plug-in's version.
juce::String updateCheckAddress();

// Sends one GET request to the address and reports whether the server answered
// with status 202, its way of saying that a newer version exists. Any failure
// (no network, refused, timed out, too many redirects, another status) is a
// plain false. Blocks until the request ends; never call it on the audio or
// message thread.
bool serverReportsNewerVersion (const juce::String& address);
} // namespace harlune
