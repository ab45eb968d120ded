// module.cpp: what the rect2pol library shows the platform: its module
// descriptor with the export table, its compiled resources and its start-up,
// which hands the dialog framework the effect's hooks.
//
// The export table is data: ordinal, name table, exported name, function.
// Ordinals 1 to 10 are the framework's (FX_STANDARD_EXPORTS); 401 to 408
// the effect's, under the names the host looks for.
#include "fxresources.h"
#include "rect2pol.h"

namespace fx {
namespace {

INT16 startup(HINSTANCE instance)
{
    // No run time to prepare beyond what the system loader did.
    FXDIALOG_SETHOOKS(&kEffectHooks);
    return LibMain(instance, 0, 0, FarPtr{});
}

constexpr bool kNonResident = false;

const Win16Export kExports[] = {
    FX_STANDARD_EXPORTS,
    win16::export_entry(401, kNonResident, "_FXQUERY", &FXQUERY),
    win16::export_entry(402, kNonResident, "_FXBEGINPARMS", &FXBEGINPARMS),
    win16::export_entry(403, kNonResident, "_FXGETPARMS", &FXGETPARMS),
    win16::export_entry(404, kNonResident, "_FXENDPARMS", &FXENDPARMS),
    win16::export_entry(405, kNonResident, "_FXBEGINEFFECT", &FXBEGINEFFECT),
    win16::export_entry(406, kNonResident, "_FXAPPLYEFFECT", &FXAPPLYEFFECT),
    win16::export_entry(407, kNonResident, "_FXENDEFFECT", &FXENDEFFECT),
    win16::export_entry(408, kNonResident, "DLGPROC", &DLGPROC),
};

const Win16Module kModule = {
    WIN16_MODULE_VERSION,
    "FXR2P",
    "rect2pol: Rectangular To Polar",
    kExports,
    static_cast<WORD>(sizeof kExports / sizeof kExports[0]),
    resources::kCompiled,
    resources::kCompiledSize,
    &startup,
};

} // namespace
} // namespace fx

extern "C" __attribute__((visibility("default"))) const Win16Module *Win16ModuleDescriptor(void)
{
    return &fx::kModule;
}
