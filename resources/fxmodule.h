// fxmodule.h: what every effect's module.cpp shows the platform, written
// once: the export table (the framework's ordinals 1 to 10, then the
// effect's entry points at 401 to 408 under the names the host looks for),
// the module descriptor with the compiled resources, and the start-up,
// which hands the dialog framework the effect's hooks before LibMain.
//
// An effect's module.cpp includes its own header (declaring FXQUERY ...
// DLGPROC and kEffectHooks in namespace fx) and then says only its module
// name and description:
//
//     #include "rect2pol.h"
//     #include "fxmodule.h"
//     FX_EFFECT_MODULE("FXR2P", "rect2pol: Rectangular To Polar")
#pragma once

#include "dialog.h"
#include "fxinterface.h"
#include "fxresources.h"

namespace fx::module {

// The start-up: no run time to prepare beyond what the system loader did.
template <const FxEffectHooks *Hooks> INT16 effect_startup(HINSTANCE instance)
{
    FXDIALOG_SETHOOKS(Hooks);
    return LibMain(instance, 0, 0, FarPtr{});
}

inline constexpr bool kNonResident = false;

} // namespace fx::module

// The effect's own entries of the export table, ordinals 401 to 408, in the
// non-resident name table.
#define FX_EFFECT_EXPORTS                                                                                              \
    win16::export_entry(401, fx::module::kNonResident, "_FXQUERY", &fx::FXQUERY),                                      \
        win16::export_entry(402, fx::module::kNonResident, "_FXBEGINPARMS", &fx::FXBEGINPARMS),                        \
        win16::export_entry(403, fx::module::kNonResident, "_FXGETPARMS", &fx::FXGETPARMS),                            \
        win16::export_entry(404, fx::module::kNonResident, "_FXENDPARMS", &fx::FXENDPARMS),                            \
        win16::export_entry(405, fx::module::kNonResident, "_FXBEGINEFFECT", &fx::FXBEGINEFFECT),                      \
        win16::export_entry(406, fx::module::kNonResident, "_FXAPPLYEFFECT", &fx::FXAPPLYEFFECT),                      \
        win16::export_entry(407, fx::module::kNonResident, "_FXENDEFFECT", &fx::FXENDEFFECT),                          \
        win16::export_entry(408, fx::module::kNonResident, "DLGPROC", &fx::DLGPROC)

// Defines the plug-in's export table and module descriptor, and its one
// visible symbol, Win16ModuleDescriptor(). `module_name` is the module's
// name (no two loaded side by side may share one); `description` is
// "FILE: Effect Name".
#define FX_EFFECT_MODULE(module_name, description)                                                                     \
    namespace fx::module {                                                                                             \
    namespace {                                                                                                        \
    const Win16Export kExports[] = {FX_STANDARD_EXPORTS, FX_EFFECT_EXPORTS};                                           \
    const Win16Module kModule = {                                                                                      \
        WIN16_MODULE_VERSION,                                                                                          \
        module_name,                                                                                                   \
        description,                                                                                                   \
        kExports,                                                                                                      \
        static_cast<WORD>(sizeof kExports / sizeof kExports[0]),                                                       \
        fx::resources::kCompiled,                                                                                      \
        fx::resources::kCompiledSize,                                                                                  \
        &effect_startup<&fx::kEffectHooks>,                                                                            \
    };                                                                                                                 \
    }                                                                                                                  \
    }                                                                                                                  \
    extern "C" __attribute__((visibility("default"))) const Win16Module *Win16ModuleDescriptor(void)                   \
    {                                                                                                                  \
        return &fx::module::kModule;                                                                                   \
    }
