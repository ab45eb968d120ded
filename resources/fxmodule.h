// fxmodule.h: what every effect's module.cpp shows the platform, written
// once: the export table (the interface's 18 exports, fxfacts.h, each bound
// to the framework's function or to the effect's own), the module
// descriptor with the compiled resources, and the start-up, which hands the
// dialog framework the effect's hooks before LibMain.
//
// An effect's module.cpp names the entry points it writes itself (at least
// FXAPPLYEFFECT) on top of the framework's, then its module name and
// description:
//
//     #include "rect2pol.h"
//     #include "fxmodule.h"
//     struct Rect2PolEntries : fx::module::StandardEntries {
//         static constexpr auto apply_effect = &fx::FXAPPLYEFFECT;
//     };
//     FX_EFFECT_MODULE("FXR2P", "rect2pol: Rectangular To Polar", Rect2PolEntries)
#pragma once

#include "dialog.h"
#include "fxfacts.h"
#include "fxinterface.h"
#include "fxresources.h"

namespace fx::module {

// The effect's entry points, ordinals 401 to 408, and its hook table: the
// framework's, except FXAPPLYEFFECT, which every effect writes. An effect
// derives from this and shadows a member to export its own function
// instead. Without a hook table (null) every hook does nothing.
struct StandardEntries {
    static constexpr auto query = &standard::FXQUERY;
    static constexpr auto begin_parms = &standard::FXBEGINPARMS;
    static constexpr auto get_parms = &standard::FXGETPARMS;
    static constexpr auto end_parms = &standard::FXENDPARMS;
    static constexpr auto begin_effect = &standard::FXBEGINEFFECT;
    static constexpr auto end_effect = &standard::FXENDEFFECT;
    static constexpr auto dialog_proc = &standard::DLGPROC;
    static constexpr const FxEffectHooks *hooks = nullptr;
};

// The function behind each ordinal of the table: the framework's at 1 to
// 10, the effect's entries at 401 to 408.
template <class Entries, unsigned Ordinal> constexpr auto native()
{
    if constexpr (Ordinal == FXORD_WEP)
        return &WEP;
    else if constexpr (Ordinal == FXORD_FXSTANDARDBEGINEFFECT)
        return &FXSTANDARDBEGINEFFECT;
    else if constexpr (Ordinal == FXORD_FXSTANDARDENDEFFECT)
        return &FXSTANDARDENDEFFECT;
    else if constexpr (Ordinal == FXORD_FXSTANDARDBEGINPARMS)
        return &FXSTANDARDBEGINPARMS;
    else if constexpr (Ordinal == FXORD_FXSTANDARDENDPARMS)
        return &FXSTANDARDENDPARMS;
    else if constexpr (Ordinal == FXORD_FXSTANDARDQUERY)
        return &FXSTANDARDQUERY;
    else if constexpr (Ordinal == FXORD_FXSTANDARDMULTITHREAD1)
        return &FXSTANDARDMULTITHREAD1;
    else if constexpr (Ordinal == FXORD_FXDIALOG_HANDLEDEFAULTS)
        return &FXDIALOG_HANDLEDEFAULTS;
    else if constexpr (Ordinal == FXORD_FRAMEWORK_WEP)
        return &framework::WEP;
    else if constexpr (Ordinal == FXORD_EXPORTEDSTUB)
        return &exported_stub;
    else if constexpr (Ordinal == FXORD_FXQUERY)
        return Entries::query;
    else if constexpr (Ordinal == FXORD_FXBEGINPARMS)
        return Entries::begin_parms;
    else if constexpr (Ordinal == FXORD_FXGETPARMS)
        return Entries::get_parms;
    else if constexpr (Ordinal == FXORD_FXENDPARMS)
        return Entries::end_parms;
    else if constexpr (Ordinal == FXORD_FXBEGINEFFECT)
        return Entries::begin_effect;
    else if constexpr (Ordinal == FXORD_FXAPPLYEFFECT)
        return Entries::apply_effect;
    else if constexpr (Ordinal == FXORD_FXENDEFFECT)
        return Entries::end_effect;
    else if constexpr (Ordinal == FXORD_DLGPROC)
        return Entries::dialog_proc;
}

// Whether a function's signature, taken from its type, is the table's.
template <class Fn> constexpr bool has_signature(Fn *, const char *signature)
{
    const char *own = win16::Signature<Fn>::value;
    int i = 0;
    while (own[i] != '\0' && own[i] == signature[i])
        ++i;
    return own[i] == signature[i];
}

// The start-up: no run time to prepare beyond what the system loader did.
template <const FxEffectHooks *Hooks> INT16 effect_startup(HINSTANCE instance)
{
    FXDIALOG_SETHOOKS(Hooks);
    return LibMain(instance, 0, 0, FarPtr{});
}

} // namespace fx::module

// One row of the export table as the platform's entry, and the check that
// the function bound to it has the table's signature.
#define FX_MODULE_EXPORT_ENTRY_(ordinal, resident, name, signature, purpose)                                           \
    win16::export_entry(ordinal, (resident) == FXEXPORT_RESIDENT, name, native<FxEntries, ordinal>()),
#define FX_MODULE_EXPORT_CHECK_(ordinal, resident, name, signature, purpose)                                           \
    static_assert(has_signature(native<FxEntries, ordinal>(), signature), name " is bound to a function of another "   \
                                                                               "signature");

// Defines the plug-in's export table and module descriptor, and its one
// visible symbol, Win16ModuleDescriptor(). `module_name` is the module's
// name (no two loaded side by side may share one); `description` is
// "FILE: Effect Name"; `entries` is the effect's StandardEntries type.
#define FX_EFFECT_MODULE(module_name, description, entries)                                                            \
    namespace fx::module {                                                                                             \
    namespace {                                                                                                        \
    using FxEntries = entries;                                                                                         \
    FX_EXPORT_TABLE(FX_MODULE_EXPORT_CHECK_)                                                                           \
    const Win16Export kExports[] = {FX_EXPORT_TABLE(FX_MODULE_EXPORT_ENTRY_)};                                         \
    static_assert(sizeof kExports / sizeof kExports[0] == FX_EXPORT_COUNT);                                            \
    const Win16Module kModule = {                                                                                      \
        WIN16_MODULE_VERSION,                                                                                          \
        module_name,                                                                                                   \
        description,                                                                                                   \
        kExports,                                                                                                      \
        static_cast<WORD>(sizeof kExports / sizeof kExports[0]),                                                       \
        fx::resources::kCompiled,                                                                                      \
        fx::resources::kCompiledSize,                                                                                  \
        &effect_startup<FxEntries::hooks>,                                                                             \
    };                                                                                                                 \
    }                                                                                                                  \
    }                                                                                                                  \
    extern "C" __attribute__((visibility("default"))) const Win16Module *Win16ModuleDescriptor(void)                   \
    {                                                                                                                  \
        return &fx::module::kModule;                                                                                   \
    }
