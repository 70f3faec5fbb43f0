#pragma once

// The unit and program-list answers, the same on the component's front and on
// the controller's: the client layer's IUnitInfo behind index and pointer
// checks, with no exception let through. Each front derives from it and sets
// `units` to the layer's interface, whose reference it owns.

#include "FrontLinks.h"

#include <pluginterfaces/vst/ivstunits.h>

namespace harlune::vst3
{
inline bool isIndexBelow (Steinberg::int32 index, Steinberg::int32 count) noexcept { return index >= 0 && index < count; }

class CheckedUnitInfo : public Steinberg::Vst::IUnitInfo
{
public:
    using int32 = Steinberg::int32;
    using int16 = Steinberg::int16;
    using tresult = Steinberg::tresult;
    using IBStream = Steinberg::IBStream;

    int32 PLUGIN_API getUnitCount() override { return guardedValue<int32> (0, [&] { return units->getUnitCount(); }); }

    // The layer looks a unit up one below the index, which overflows for the smallest int.
    tresult PLUGIN_API getUnitInfo (int32 unitIndex, Steinberg::Vst::UnitInfo& info) override
    {
        return guardedAnswer ([&]
        {
            return isIndexBelow (unitIndex, units->getUnitCount()) ? units->getUnitInfo (unitIndex, info) : Steinberg::kInvalidArgument;
        });
    }

    int32 PLUGIN_API getProgramListCount() override { return guardedValue<int32> (0, [&] { return units->getProgramListCount(); }); }

    tresult PLUGIN_API getProgramListInfo (int32 listIndex, Steinberg::Vst::ProgramListInfo& info) override
    {
        return guardedAnswer ([&]
        {
            return isIndexBelow (listIndex, units->getProgramListCount()) ? units->getProgramListInfo (listIndex, info) : Steinberg::kInvalidArgument;
        });
    }

    tresult PLUGIN_API getProgramName (Steinberg::Vst::ProgramListID listId, int32 programIndex, Steinberg::Vst::String128 name) override
    {
        if (name == nullptr)
            return Steinberg::kInvalidArgument;

        return guardedAnswer ([&] { return units->getProgramName (listId, programIndex, name); });
    }

    tresult PLUGIN_API getProgramInfo (Steinberg::Vst::ProgramListID listId, int32 programIndex, Steinberg::Vst::CString attributeId,
                                       Steinberg::Vst::String128 attributeValue) override
    {
        if (attributeId == nullptr || attributeValue == nullptr)
            return Steinberg::kInvalidArgument;

        return guardedAnswer ([&] { return units->getProgramInfo (listId, programIndex, attributeId, attributeValue); });
    }

    tresult PLUGIN_API hasProgramPitchNames (Steinberg::Vst::ProgramListID listId, int32 programIndex) override
    {
        return guardedAnswer ([&] { return units->hasProgramPitchNames (listId, programIndex); });
    }

    tresult PLUGIN_API getProgramPitchName (Steinberg::Vst::ProgramListID listId, int32 programIndex, int16 midiPitch, Steinberg::Vst::String128 name) override
    {
        if (name == nullptr)
            return Steinberg::kInvalidArgument;

        return guardedAnswer ([&] { return units->getProgramPitchName (listId, programIndex, midiPitch, name); });
    }

    Steinberg::Vst::UnitID PLUGIN_API getSelectedUnit() override
    {
        return guardedValue<Steinberg::Vst::UnitID> (Steinberg::Vst::kRootUnitId, [&] { return units->getSelectedUnit(); });
    }

    tresult PLUGIN_API selectUnit (Steinberg::Vst::UnitID unitId) override { return guardedAnswer ([&] { return units->selectUnit (unitId); }); }

    tresult PLUGIN_API getUnitByBus (Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir, int32 busIndex, int32 channel, Steinberg::Vst::UnitID& unitId) override
    {
        return guardedAnswer ([&] { return units->getUnitByBus (type, dir, busIndex, channel, unitId); });
    }

    // Program data is a state too. The layer refuses it today; should it ever
    // read it, it must not do so unchecked through this door.
    tresult PLUGIN_API setUnitProgramData (int32, int32, IBStream*) override { return Steinberg::kNotImplemented; }

protected:
    CheckedUnitInfo() = default;
    ~CheckedUnitInfo() = default;

    Steinberg::Vst::IUnitInfo* units = nullptr;
};
} // namespace harlune::vst3
