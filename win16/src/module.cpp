// module.cpp: loading plug-in libraries as modules.
//
// LoadLibrary opens a shared library, asks it for its module descriptor
// (exports with ordinals and signatures, compiled resources, start-up),
// gives it an instance handle, registers its resources and runs its
// start-up, which calls the library's LibMain. Each export gets a procedure
// value for GetProcAddress. FreeLibrary runs the exit procedure, ordinal 1,
// and unloads. Loading a library that is loaded already counts a use and
// returns the same instance.
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "internal.h"
#include "win16_testing.h"

namespace win16::internal {
namespace {

// Slot 0 is never used, so at most 31 modules are loaded at once.
constexpr unsigned kModuleSlots = 32;

// A slot is free exactly when library is null. The descriptor comes from the library, so it must
// not be used after dlclose.
struct Module {
    void *library = nullptr;
    const Win16Module *descriptor = nullptr;
    unsigned uses = 0;
    // procs[i] belongs to descriptor->exports[i]; GetProcAddress relies on the shared index.
    std::vector<FARPROC> procs; // one per export, in table order
};

Module g_modules[kModuleSlots];
uint32_t g_loaded = 0;
std::string g_load_error;

// Index 1 gives 0x4000 | 8 | 5 = 0x400D; module_from_instance masks off the top bits and shifts
// right by 3 to get 1 back.
HINSTANCE instance_of(unsigned index) { return static_cast<HINSTANCE>(0x4000 | (index << 3) | 5); }

Module *module_from_instance(HINSTANCE instance)
{
    if ((instance & 0xC007) != 0x4005)
        return nullptr;
    unsigned index = (instance & 0x3FFF) >> 3;
    if (index == 0 || index >= kModuleSlots || g_modules[index].library == nullptr)
        return nullptr;
    return &g_modules[index];
}

HINSTANCE fail(HINSTANCE code, std::string why)
{
    g_load_error = std::move(why);
    return code;
}

// Also undoes a half-finished load, when procs holds just the values made so far. Resources go
// before dlclose because their data pointers lead into the library's own table.
void release(unsigned index)
{
    Module &module = g_modules[index];
    for (FARPROC proc : module.procs)
        Win16FreeProc(proc);
    unregister_module_resources(instance_of(index));
    ::dlclose(module.library);
    module = Module{};
    --g_loaded;
}

} // namespace

uint32_t loaded_module_count() { return g_loaded; }

} // namespace win16::internal

using namespace win16::internal;

extern "C" {

HINSTANCE LoadLibrary(const char *path)
{
    if (path == nullptr)
        return fail(WIN16_LOAD_FILE_NOT_FOUND, "no file name");
    // dlopen returns null for a missing file and a bad one alike; checking first lets the two get
    // different codes.
    struct stat info;
    if (::stat(path, &info) != 0)
        return fail(WIN16_LOAD_FILE_NOT_FOUND, std::string(path) + ": no such file");
    // RTLD_NOW makes unresolved symbols fail here instead of during a later call. RTLD_LOCAL keeps
    // one plug-in's symbols from satisfying another's.
    void *library = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char *why = ::dlerror();
        return fail(WIN16_LOAD_BAD_FORMAT, why ? why : "cannot load");
    }
    for (unsigned index = 1; index < kModuleSlots; ++index) {
        // dlopen returns the same handle for a library that is already open, so a repeat load is
        // recognised even through another path to the same file.
        if (g_modules[index].library == library) {
            ::dlclose(library); // keep one system reference per module
            ++g_modules[index].uses;
            return instance_of(index);
        }
    }
    auto entry = reinterpret_cast<Win16ModuleDescriptorFn>(::dlsym(library, WIN16_MODULE_DESCRIPTOR_SYMBOL));
    const Win16Module *descriptor = entry ? entry() : nullptr;
    if (descriptor == nullptr || descriptor->version != WIN16_MODULE_VERSION || descriptor->startup == nullptr) {
        ::dlclose(library);
        return fail(WIN16_LOAD_BAD_FORMAT, std::string(path) + ": not a module of this interface");
    }
    unsigned index = 1;
    while (index < kModuleSlots && g_modules[index].library != nullptr)
        ++index;
    if (index == kModuleSlots) {
        ::dlclose(library);
        return fail(WIN16_LOAD_OUT_OF_MEMORY, "too many modules loaded");
    }
    Module &module = g_modules[index];
    // Filling the slot first makes the instance valid, so release can undo any later failure and
    // the start-up code can already use its instance.
    module.library = library;
    module.descriptor = descriptor;
    module.uses = 1;
    ++g_loaded;
    for (WORD i = 0; i < descriptor->export_count; ++i) {
        const Win16Export &e = descriptor->exports[i];
        FARPROC proc = Win16MakeProc(e.native, e.signature);
        if (proc == 0) {
            release(index);
            return fail(WIN16_LOAD_OUT_OF_MEMORY, "out of procedure values");
        }
        module.procs.push_back(proc);
    }
    HINSTANCE instance = instance_of(index);
    // Done before start-up so that LibMain can find its resources. A malformed table does not stop
    // the load.
    register_module_resources(instance, descriptor->resources, descriptor->resources_size);
    // Zero means refusal. The slot is released directly, so the exit procedure does not run.
    if (descriptor->startup(instance) == 0) {
        release(index);
        return fail(WIN16_LOAD_INIT_FAILED, std::string(path) + ": start-up refused");
    }
    g_load_error.clear();
    return instance;
}

const char *Win16LoadError(void) { return g_load_error.c_str(); }

void FreeLibrary(HINSTANCE instance)
{
    Module *module = module_from_instance(instance);
    if (module == nullptr)
        return;
    if (--module->uses > 0)
        return;
    // Runs while the slot is still filled, so the instance still resolves inside the exit
    // procedure. A missing ordinal 1 or one with another signature yields null and is skipped.
    if (auto *wep = win16::proc_target<int16_t(int16_t)>(GetProcAddress(instance, MAKEINTRESOURCE(1))))
        wep(0);
    release(static_cast<unsigned>(module - g_modules));
}

FARPROC GetProcAddress(HINSTANCE instance, const char *name)
{
    Module *module = module_from_instance(instance);
    if (module == nullptr || name == nullptr)
        return 0;
    const Win16Module *descriptor = module->descriptor;
    // A pointer value below 0x10000 is an ordinal, as MAKEINTRESOURCE(1) makes it, and must not be
    // dereferenced.
    const bool by_ordinal = reinterpret_cast<uintptr_t>(name) < 0x10000;
    for (WORD i = 0; i < descriptor->export_count; ++i) {
        const Win16Export &e = descriptor->exports[i];
        if (by_ordinal ? e.ordinal == reinterpret_cast<uintptr_t>(name)
                       : (e.name != nullptr && std::string_view(e.name) == name))
            return module->procs[i];
    }
    return 0;
}

// For an unknown instance count is left untouched.
const Win16Export *Win16ModuleExports(HINSTANCE instance, WORD *count)
{
    Module *module = module_from_instance(instance);
    if (module == nullptr)
        return nullptr;
    if (count != nullptr)
        *count = module->descriptor->export_count;
    return module->descriptor->exports;
}

// is_known_instance takes a non-null result as proof that the module is loaded.
const char *Win16ModuleName(HINSTANCE instance)
{
    Module *module = module_from_instance(instance);
    return module ? module->descriptor->module_name : nullptr;
}

const char *Win16ModuleDescription(HINSTANCE instance)
{
    Module *module = module_from_instance(instance);
    return module ? module->descriptor->description : nullptr;
}

} // extern "C"
