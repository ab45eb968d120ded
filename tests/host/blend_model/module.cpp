// module.cpp: the model blending effect's module descriptor (module
// FXBLEND), with the framework's entry points and its own transform.
#include "blend.h"

#include "fxmodule.h"

struct BlendEntries : fx::module::StandardEntries {
    static constexpr auto apply_effect = &fx::FXAPPLYEFFECT;
};

FX_EFFECT_MODULE("FXBLEND", "blend_model: Blend Model", BlendEntries)
