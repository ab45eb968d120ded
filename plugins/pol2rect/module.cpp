// module.cpp: what the pol2rect library shows the platform: its module
// descriptor (module FX, file "pol2rect") with the interface's export
// table, its compiled resources and its start-up (fxmodule.h).
#include "effect.h"

#include "fxmodule.h"

// The framework's entry points, hooks and dialog procedure, with the
// effect's own transform.
struct Pol2RectEntries : fx::module::StandardEntries {
    static constexpr auto apply_effect = &fx::FXAPPLYEFFECT;
};

FX_EFFECT_MODULE("FX", "pol2rect: Polar To Rectangular", Pol2RectEntries)
