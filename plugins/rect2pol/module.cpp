// module.cpp: what the rect2pol library shows the platform: its module
// descriptor (module FXR2P, file "rect2pol") with the interface's export
// table, its compiled resources and its start-up (fxmodule.h).
#include "rect2pol.h"

#include "fxmodule.h"

FX_EFFECT_MODULE("FXR2P", "rect2pol: Rectangular To Polar")
