// The rest of the VST 2.4 interface, also from fst-dev (see aeffect.h, which
// brings fst in and renames the placeholders replaced below).
//
// fst leaves the pin flags at 0 and numbers most speakers and speaker
// arrangements with placeholders. The client layer fills a host's pin and
// speaker questions with these names, so with fst's values every pin would
// read as inactive and a mono bus would name a speaker no host knows. Left,
// right, mono, stereo and the empty and user-defined arrangements are right
// in fst and stay as they are.
#pragma once

#include "aeffect.h"

constexpr int kVstPinIsActive = 1 << 0;
constexpr int kVstPinIsStereo = 1 << 1; // the first pin of a stereo pair
constexpr int kVstPinUseSpeaker = 1 << 2;

// Speakers, in the interface's order after left (1) and right (2).
constexpr t_fstSpeakerArrangementType kSpeakerC = static_cast<t_fstSpeakerArrangementType> (3);
constexpr t_fstSpeakerArrangementType kSpeakerLfe = static_cast<t_fstSpeakerArrangementType> (4);
constexpr t_fstSpeakerArrangementType kSpeakerLs = static_cast<t_fstSpeakerArrangementType> (5);
constexpr t_fstSpeakerArrangementType kSpeakerRs = static_cast<t_fstSpeakerArrangementType> (6);
constexpr t_fstSpeakerArrangementType kSpeakerLc = static_cast<t_fstSpeakerArrangementType> (7);
constexpr t_fstSpeakerArrangementType kSpeakerRc = static_cast<t_fstSpeakerArrangementType> (8);
constexpr t_fstSpeakerArrangementType kSpeakerS = static_cast<t_fstSpeakerArrangementType> (9);
constexpr t_fstSpeakerArrangementType kSpeakerSl = static_cast<t_fstSpeakerArrangementType> (10);
constexpr t_fstSpeakerArrangementType kSpeakerSr = static_cast<t_fstSpeakerArrangementType> (11);
constexpr t_fstSpeakerArrangementType kSpeakerTm = static_cast<t_fstSpeakerArrangementType> (12);
constexpr t_fstSpeakerArrangementType kSpeakerTfl = static_cast<t_fstSpeakerArrangementType> (13);
constexpr t_fstSpeakerArrangementType kSpeakerTfc = static_cast<t_fstSpeakerArrangementType> (14);
constexpr t_fstSpeakerArrangementType kSpeakerTfr = static_cast<t_fstSpeakerArrangementType> (15);
constexpr t_fstSpeakerArrangementType kSpeakerTrl = static_cast<t_fstSpeakerArrangementType> (16);
constexpr t_fstSpeakerArrangementType kSpeakerTrc = static_cast<t_fstSpeakerArrangementType> (17);
constexpr t_fstSpeakerArrangementType kSpeakerTrr = static_cast<t_fstSpeakerArrangementType> (18);
constexpr t_fstSpeakerArrangementType kSpeakerLfe2 = static_cast<t_fstSpeakerArrangementType> (19);

// Beyond the range of fst's enumeration, so a plain number.
constexpr int kSpeakerUndefined = 0x7FFFFFFF;

// Arrangements, in the interface's order after stereo (1); the last of them,
// 10.2 (28), is right in fst and confirms the count.
constexpr t_fstSpeakerArrangementType kSpeakerArrStereoSurround = static_cast<t_fstSpeakerArrangementType> (2);
constexpr t_fstSpeakerArrangementType kSpeakerArrStereoCenter = static_cast<t_fstSpeakerArrangementType> (3);
constexpr t_fstSpeakerArrangementType kSpeakerArrStereoSide = static_cast<t_fstSpeakerArrangementType> (4);
constexpr t_fstSpeakerArrangementType kSpeakerArrStereoCLfe = static_cast<t_fstSpeakerArrangementType> (5);
constexpr t_fstSpeakerArrangementType kSpeakerArr30Cine = static_cast<t_fstSpeakerArrangementType> (6);
constexpr t_fstSpeakerArrangementType kSpeakerArr30Music = static_cast<t_fstSpeakerArrangementType> (7);
constexpr t_fstSpeakerArrangementType kSpeakerArr31Cine = static_cast<t_fstSpeakerArrangementType> (8);
constexpr t_fstSpeakerArrangementType kSpeakerArr31Music = static_cast<t_fstSpeakerArrangementType> (9);
constexpr t_fstSpeakerArrangementType kSpeakerArr40Cine = static_cast<t_fstSpeakerArrangementType> (10);
constexpr t_fstSpeakerArrangementType kSpeakerArr40Music = static_cast<t_fstSpeakerArrangementType> (11);
constexpr t_fstSpeakerArrangementType kSpeakerArr41Cine = static_cast<t_fstSpeakerArrangementType> (12);
constexpr t_fstSpeakerArrangementType kSpeakerArr41Music = static_cast<t_fstSpeakerArrangementType> (13);
constexpr t_fstSpeakerArrangementType kSpeakerArr50 = static_cast<t_fstSpeakerArrangementType> (14);
constexpr t_fstSpeakerArrangementType kSpeakerArr51 = static_cast<t_fstSpeakerArrangementType> (15);
constexpr t_fstSpeakerArrangementType kSpeakerArr60Cine = static_cast<t_fstSpeakerArrangementType> (16);
constexpr t_fstSpeakerArrangementType kSpeakerArr60Music = static_cast<t_fstSpeakerArrangementType> (17);
constexpr t_fstSpeakerArrangementType kSpeakerArr61Cine = static_cast<t_fstSpeakerArrangementType> (18);
constexpr t_fstSpeakerArrangementType kSpeakerArr61Music = static_cast<t_fstSpeakerArrangementType> (19);
constexpr t_fstSpeakerArrangementType kSpeakerArr70Cine = static_cast<t_fstSpeakerArrangementType> (20);
constexpr t_fstSpeakerArrangementType kSpeakerArr70Music = static_cast<t_fstSpeakerArrangementType> (21);
constexpr t_fstSpeakerArrangementType kSpeakerArr71Cine = static_cast<t_fstSpeakerArrangementType> (22);
constexpr t_fstSpeakerArrangementType kSpeakerArr71Music = static_cast<t_fstSpeakerArrangementType> (23);
constexpr t_fstSpeakerArrangementType kSpeakerArr80Cine = static_cast<t_fstSpeakerArrangementType> (24);
constexpr t_fstSpeakerArrangementType kSpeakerArr80Music = static_cast<t_fstSpeakerArrangementType> (25);
constexpr t_fstSpeakerArrangementType kSpeakerArr81Cine = static_cast<t_fstSpeakerArrangementType> (26);
constexpr t_fstSpeakerArrangementType kSpeakerArr81Music = static_cast<t_fstSpeakerArrangementType> (27);

static_assert (kSpeakerL == 1 && kSpeakerR == 2 && kSpeakerC == kSpeakerR + 1, "speakers continue after left and right");
static_assert (kSpeakerArrMono == 0 && kSpeakerArrStereo == 1 && kSpeakerArr102 == kSpeakerArr81Music + 1,
               "arrangements run without a gap from mono to 10.2");
