// The VST 2.4 interface comes from Debian's fst-dev, a clean-room description
// of it; JUCE's VST client layer includes it under this conventional name.
//
// fst has not identified every request number: it gives the ones below
// placeholder values far outside the real range, and a client layer compiled
// against those would never recognise a host's real request (set bypass would
// go unanswered). fst builds its names by token pasting, so defining the names
// first renames fst's placeholders out of the way; the real numbers follow.
#pragma once

#define effSetBypass                fstPlaceholder_effSetBypass
#define effGetTailSize              fstPlaceholder_effGetTailSize
#define effKeysRequired             fstPlaceholder_effKeysRequired
#define effGetNumMidiInputChannels  fstPlaceholder_effGetNumMidiInputChannels
#define effGetNumMidiOutputChannels fstPlaceholder_effGetNumMidiOutputChannels
#define audioMasterIOChanged        fstPlaceholder_audioMasterIOChanged
#define audioMasterVendorSpecific   fstPlaceholder_audioMasterVendorSpecific
#define audioMasterUpdateDisplay    fstPlaceholder_audioMasterUpdateDisplay

// fst is one header for both interface files, and this is where it comes in,
// so the pin flags and speaker numbers it has not identified are renamed here
// too; aeffectx.h, where the interface declares them, gives the real values.
#define kVstPinIsActive           fstPlaceholder_kVstPinIsActive
#define kVstPinIsStereo           fstPlaceholder_kVstPinIsStereo
#define kVstPinUseSpeaker         fstPlaceholder_kVstPinUseSpeaker
#define kSpeakerUndefined         fstPlaceholder_kSpeakerUndefined
#define kSpeakerC                 fstPlaceholder_kSpeakerC
#define kSpeakerLfe               fstPlaceholder_kSpeakerLfe
#define kSpeakerLs                fstPlaceholder_kSpeakerLs
#define kSpeakerRs                fstPlaceholder_kSpeakerRs
#define kSpeakerLc                fstPlaceholder_kSpeakerLc
#define kSpeakerRc                fstPlaceholder_kSpeakerRc
#define kSpeakerS                 fstPlaceholder_kSpeakerS
#define kSpeakerSl                fstPlaceholder_kSpeakerSl
#define kSpeakerSr                fstPlaceholder_kSpeakerSr
#define kSpeakerTm                fstPlaceholder_kSpeakerTm
#define kSpeakerTfl               fstPlaceholder_kSpeakerTfl
#define kSpeakerTfc               fstPlaceholder_kSpeakerTfc
#define kSpeakerTfr               fstPlaceholder_kSpeakerTfr
#define kSpeakerTrl               fstPlaceholder_kSpeakerTrl
#define kSpeakerTrc               fstPlaceholder_kSpeakerTrc
#define kSpeakerTrr               fstPlaceholder_kSpeakerTrr
#define kSpeakerLfe2              fstPlaceholder_kSpeakerLfe2
#define kSpeakerArrStereoSurround fstPlaceholder_kSpeakerArrStereoSurround
#define kSpeakerArrStereoCenter   fstPlaceholder_kSpeakerArrStereoCenter
#define kSpeakerArrStereoSide     fstPlaceholder_kSpeakerArrStereoSide
#define kSpeakerArrStereoCLfe     fstPlaceholder_kSpeakerArrStereoCLfe
#define kSpeakerArr30Cine         fstPlaceholder_kSpeakerArr30Cine
#define kSpeakerArr30Music        fstPlaceholder_kSpeakerArr30Music
#define kSpeakerArr31Cine         fstPlaceholder_kSpeakerArr31Cine
#define kSpeakerArr31Music        fstPlaceholder_kSpeakerArr31Music
#define kSpeakerArr40Cine         fstPlaceholder_kSpeakerArr40Cine
#define kSpeakerArr40Music        fstPlaceholder_kSpeakerArr40Music
#define kSpeakerArr41Cine         fstPlaceholder_kSpeakerArr41Cine
#define kSpeakerArr41Music        fstPlaceholder_kSpeakerArr41Music
#define kSpeakerArr50             fstPlaceholder_kSpeakerArr50
#define kSpeakerArr51             fstPlaceholder_kSpeakerArr51
#define kSpeakerArr60Cine         fstPlaceholder_kSpeakerArr60Cine
#define kSpeakerArr60Music        fstPlaceholder_kSpeakerArr60Music
#define kSpeakerArr61Cine         fstPlaceholder_kSpeakerArr61Cine
#define kSpeakerArr61Music        fstPlaceholder_kSpeakerArr61Music
#define kSpeakerArr70Cine         fstPlaceholder_kSpeakerArr70Cine
#define kSpeakerArr70Music        fstPlaceholder_kSpeakerArr70Music
#define kSpeakerArr71Cine         fstPlaceholder_kSpeakerArr71Cine
#define kSpeakerArr71Music        fstPlaceholder_kSpeakerArr71Music
#define kSpeakerArr80Cine         fstPlaceholder_kSpeakerArr80Cine
#define kSpeakerArr80Music        fstPlaceholder_kSpeakerArr80Music
#define kSpeakerArr81Cine         fstPlaceholder_kSpeakerArr81Cine
#define kSpeakerArr81Music        fstPlaceholder_kSpeakerArr81Music

#include <pluginterfaces/fst/aeffect.h>

#undef effSetBypass
#undef effGetTailSize
#undef effKeysRequired
#undef effGetNumMidiInputChannels
#undef effGetNumMidiOutputChannels
#undef audioMasterIOChanged
#undef audioMasterVendorSpecific
#undef audioMasterUpdateDisplay

#undef kVstPinIsActive
#undef kVstPinIsStereo
#undef kVstPinUseSpeaker
#undef kSpeakerUndefined
#undef kSpeakerC
#undef kSpeakerLfe
#undef kSpeakerLs
#undef kSpeakerRs
#undef kSpeakerLc
#undef kSpeakerRc
#undef kSpeakerS
#undef kSpeakerSl
#undef kSpeakerSr
#undef kSpeakerTm
#undef kSpeakerTfl
#undef kSpeakerTfc
#undef kSpeakerTfr
#undef kSpeakerTrl
#undef kSpeakerTrc
#undef kSpeakerTrr
#undef kSpeakerLfe2
#undef kSpeakerArrStereoSurround
#undef kSpeakerArrStereoCenter
#undef kSpeakerArrStereoSide
#undef kSpeakerArrStereoCLfe
#undef kSpeakerArr30Cine
#undef kSpeakerArr30Music
#undef kSpeakerArr31Cine
#undef kSpeakerArr31Music
#undef kSpeakerArr40Cine
#undef kSpeakerArr40Music
#undef kSpeakerArr41Cine
#undef kSpeakerArr41Music
#undef kSpeakerArr50
#undef kSpeakerArr51
#undef kSpeakerArr60Cine
#undef kSpeakerArr60Music
#undef kSpeakerArr61Cine
#undef kSpeakerArr61Music
#undef kSpeakerArr70Cine
#undef kSpeakerArr70Music
#undef kSpeakerArr71Cine
#undef kSpeakerArr71Music
#undef kSpeakerArr80Cine
#undef kSpeakerArr80Music
#undef kSpeakerArr81Cine
#undef kSpeakerArr81Music

constexpr t_fstPluginOpcode effSetBypass = static_cast<t_fstPluginOpcode> (44);
constexpr t_fstPluginOpcode effGetTailSize = static_cast<t_fstPluginOpcode> (52);
constexpr t_fstPluginOpcode effKeysRequired = static_cast<t_fstPluginOpcode> (57);
constexpr t_fstPluginOpcode effGetNumMidiInputChannels = static_cast<t_fstPluginOpcode> (78);
constexpr t_fstPluginOpcode effGetNumMidiOutputChannels = static_cast<t_fstPluginOpcode> (79);

constexpr t_fstHostOpcode audioMasterIOChanged = static_cast<t_fstHostOpcode> (13);
constexpr t_fstHostOpcode audioMasterVendorSpecific = static_cast<t_fstHostOpcode> (35);
constexpr t_fstHostOpcode audioMasterUpdateDisplay = static_cast<t_fstHostOpcode> (42);
