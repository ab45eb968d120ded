// module.cpp: what the pol2rect library shows the platform: its module
// descriptor with the export table, its compiled resources and its start-up.
//
// The export table is data: ordinal, name table, exported name, function.
// Ordinals 2 to 9 are exported under decorated names that encode their
// argument types the way the compiler's C++ name mangling does; 401 to 408
// under the names the host looks for.
#include "fxinterface.h"
#include "fxresources.h"

namespace fx {
namespace {

INT16 startup(HINSTANCE instance)
{
    // No run time to prepare beyond what the system loader did.
    return LibMain(instance, 0, 0, FarPtr{});
}

constexpr bool kResident = true;
constexpr bool kNonResident = false;

const Win16Export kExports[] = {
    win16::export_entry(1, kResident, "WEP", &WEP),
    win16::export_entry(2, kResident, "_Z21FXSTANDARDBEGINEFFECTP8_FXPARMSj", &FXSTANDARDBEGINEFFECT),
    win16::export_entry(3, kResident, "_Z19FXSTANDARDENDEFFECTP8_FXPARMS", &FXSTANDARDENDEFFECT),
    win16::export_entry(4, kResident, "_Z20FXSTANDARDBEGINPARMSP10_FXUIPARMS", &FXSTANDARDBEGINPARMS),
    win16::export_entry(5, kResident, "_Z18FXSTANDARDENDPARMSP10_FXUIPARMS", &FXSTANDARDENDPARMS),
    win16::export_entry(6, kResident, "_Z15FXSTANDARDQUERY8FX_QUERYPvS0_", &FXSTANDARDQUERY),
    win16::export_entry(7, kResident, "_Z22FXSTANDARDMULTITHREAD1PvS_i", &FXSTANDARDMULTITHREAD1),
    win16::export_entry(8, kResident, "_Z23FXDIALOG_HANDLEDEFAULTSjjjli", &FXDIALOG_HANDLEDEFAULTS),
    win16::export_entry(9, kResident, "_Z3WEPi", &framework::WEP),
    win16::export_entry(10, kResident, "___EXPORTEDSTUB", &exported_stub),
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
    "FX",
    "pol2rect: Polar To Rectangular",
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
