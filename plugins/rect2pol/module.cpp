// module.cpp: what the rect2pol library shows the platform: its module
// descriptor (module FXR2P, file "rect2pol") with the interface's export
// table, its compiled resources and its start-up (fxmodule.h).
#include "rect2pol.h"

#include "fxmodule.h"

// The framework's entry points, hooks and dialog procedure, with the
// effect's own transform.
struct Rect2PolEntries : fx::module::StandardEntries {
    static constexpr auto apply_effect = &fx::FXAPPLYEFFECT;
};

FX_EFFECT_MODULE("FXR2P", "rect2pol: Rectangular To Polar", Rect2PolEntries)
