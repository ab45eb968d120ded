// resource.cpp: the resources a module carries, registered when it loads,
// and the KERNEL calls that reach them: FindResource, LoadResource,
// LockResource, FreeResource, SizeofResource, and lstrlen on a far pointer.
//
// A module hands the platform one compiled table (Win16Module.resources):
//
//   offset 0   4 bytes   magic "RSRC"
//   offset 4   WORD      version, 1
//   offset 6   WORD      number of entries
//   offset 8   entries of 12 bytes: type WORD, id WORD, data offset DWORD
//              (from the start of the table), data size DWORD
//   then the data of each entry.
//
// Little-endian throughout; types and ids are numbers. The table is checked
// as a whole when the module loads: a bad magic or version, an entry whose
// data lies outside the table, or a type and id given twice, and the module
// has no resources at all. An empty table (size 0) is no resources.
//
// Each registered resource takes a slot of a fixed table; its handle
// (HRSRC) is index << 3 | 2 above 0x0800. Loading copies nothing yet: it
// gives a global block that is filled from the module's bytes at its first
// lock, as Windows loads a resource on demand. Loading a loaded resource
// counts a use; the block goes with the last FreeResource, and with the
// module.
#include <cstring>
#include <string_view>

#include "internal.h"
#include "win16_testing.h"

namespace win16::internal {
namespace {

constexpr unsigned kResourceSlots = 256;
constexpr uint16_t kResourceHandleBase = 0x0800;
constexpr uint16_t kResourceTag = 2;
// Instances of resource tables made by tests: above the module instances,
// with the same tag.
constexpr unsigned kTestInstanceSlots = 16;
constexpr unsigned kFirstTestInstanceIndex = 1024;

struct Resource {
    bool live = false;
    HINSTANCE instance = 0;
    uint16_t type = 0;
    uint16_t id = 0;
    const BYTE *data = nullptr;
    uint32_t size = 0;
    HGLOBAL memory = 0; // while loaded
    uint16_t uses = 0;
    bool filled = false;
};

struct TestInstance {
    bool live = false;
    std::vector<BYTE> table;
};

Resource g_resources[kResourceSlots];
TestInstance g_test_instances[kTestInstanceSlots];
FaultPlan g_find_faults;

HRSRC handle_of(unsigned index) { return static_cast<HRSRC>(kResourceHandleBase | (index << 3) | kResourceTag); }

Resource *resource_from_handle(HRSRC handle)
{
    if ((handle & 7) != kResourceTag || handle < kResourceHandleBase)
        return nullptr;
    const unsigned index = (handle - kResourceHandleBase) >> 3;
    if (index == 0 || index >= kResourceSlots || !g_resources[index].live)
        return nullptr;
    return &g_resources[index];
}

// The loaded resource whose block is `memory`; nullptr for any other block.
Resource *resource_from_memory(HGLOBAL memory)
{
    if (memory == 0)
        return nullptr;
    for (Resource &resource : g_resources)
        if (resource.live && resource.memory == memory)
            return &resource;
    return nullptr;
}

HINSTANCE test_instance_of(unsigned slot)
{
    return static_cast<HINSTANCE>(0x4000 | ((kFirstTestInstanceIndex + slot) << 3) | 5);
}

TestInstance *test_instance_from_handle(HINSTANCE instance)
{
    for (unsigned slot = 0; slot < kTestInstanceSlots; ++slot)
        if (g_test_instances[slot].live && test_instance_of(slot) == instance)
            return &g_test_instances[slot];
    return nullptr;
}

struct TableEntry {
    uint16_t type, id;
    uint32_t offset, size;
};

// The entries of a compiled table, or false when the table breaks a rule.
bool parse_table(const BYTE *table, DWORD size, std::vector<TableEntry> &entries)
{
    entries.clear();
    if (size == 0)
        return true;
    if (table == nullptr || size < WIN16_RESTABLE_HEADER_SIZE || std::memcmp(table, WIN16_RESTABLE_MAGIC, 4) != 0 ||
        load_le16(table + 4) != WIN16_RESTABLE_VERSION)
        return false;
    const uint32_t count = load_le16(table + 6);
    if (count * WIN16_RESTABLE_ENTRY_SIZE > size - WIN16_RESTABLE_HEADER_SIZE)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        const BYTE *e = table + WIN16_RESTABLE_HEADER_SIZE + i * WIN16_RESTABLE_ENTRY_SIZE;
        TableEntry entry{load_le16(e + WIN16_RESTABLE_ENTRY_TYPE), load_le16(e + WIN16_RESTABLE_ENTRY_ID),
                         load_le32(e + WIN16_RESTABLE_ENTRY_OFFSET), load_le32(e + WIN16_RESTABLE_ENTRY_SIZE_FIELD)};
        if (entry.type == 0 || entry.id == 0 || entry.offset > size || entry.size > size - entry.offset)
            return false;
        for (const TableEntry &earlier : entries)
            if (earlier.type == entry.type && earlier.id == entry.id)
                return false;
        entries.push_back(entry);
    }
    return true;
}

// Registers every entry or none; false when the table is bad or the slots
// run out.
bool register_table(HINSTANCE instance, const BYTE *table, DWORD size)
{
    std::vector<TableEntry> entries;
    if (!parse_table(table, size, entries))
        return false;
    std::vector<unsigned> taken;
    unsigned index = 1;
    for (const TableEntry &entry : entries) {
        while (index < kResourceSlots && g_resources[index].live)
            ++index;
        if (index == kResourceSlots) {
            for (unsigned t : taken)
                g_resources[t] = Resource{};
            return false;
        }
        g_resources[index] = Resource{true, instance, entry.type, entry.id, table + entry.offset, entry.size};
        taken.push_back(index);
    }
    return true;
}

} // namespace

void register_module_resources(HINSTANCE instance, const BYTE *resources, DWORD size)
{
    register_table(instance, resources, size);
}

void unregister_module_resources(HINSTANCE instance)
{
    release_module_cursors(instance);
    for (Resource &resource : g_resources) {
        if (resource.live && resource.instance == instance) {
            if (resource.memory != 0)
                GlobalFree(resource.memory);
            resource = Resource{};
        }
    }
}

bool is_known_instance(HINSTANCE instance)
{
    return instance != 0 && (Win16ModuleName(instance) != nullptr || test_instance_from_handle(instance) != nullptr);
}

bool resource_number(const char *name, uint16_t &number)
{
    const auto value = reinterpret_cast<uintptr_t>(name);
    if (value < 0x10000) {
        number = static_cast<uint16_t>(value);
        return number != 0;
    }
    if (name[0] != '#' || name[1] == '\0')
        return false;
    uint32_t n = 0;
    for (const char *p = name + 1; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        n = n * 10 + static_cast<uint32_t>(*p - '0');
        if (n > 0xFFFF)
            return false;
    }
    number = static_cast<uint16_t>(n);
    return number != 0;
}

uint32_t bytes_to_block_end(FarPtr p)
{
    const uint16_t selector = p.selector();
    if ((selector & kSelectorTag) != kSelectorTag)
        return 0;
    const SelectorEntry &entry = win16_selector_table[selector >> kSelectorShift];
    if (entry.base == nullptr || p.offset() >= entry.limit)
        return 0;
    return entry.limit - p.offset();
}

bool read_far_string(FarPtr text, std::string &out, uint32_t limit)
{
    out.clear();
    const uint32_t available = bytes_to_block_end(text);
    if (available == 0)
        return false;
    const auto *bytes = reinterpret_cast<const char *>(resolve(text, available));
    const uint32_t scan = available < limit ? available : limit;
    out.assign(bytes, strnlen(bytes, scan));
    return true;
}

ResourceView::ResourceView(HINSTANCE instance, const char *name, const char *type)
{
    const HRSRC resource = FindResource(instance, name, type);
    if (resource == 0)
        return;
    m_memory = LoadResource(instance, resource);
    if (m_memory == 0)
        return;
    const FarPtr bytes{LockResource(m_memory)};
    m_size = SizeofResource(instance, resource);
    m_data = resolve(bytes, m_size == 0 ? 1 : m_size);
    if (bytes && m_data == nullptr)
        GlobalUnlock(m_memory);
}

ResourceView::~ResourceView()
{
    if (m_data != nullptr)
        GlobalUnlock(m_memory);
    if (m_memory != 0)
        FreeResource(m_memory);
}

uint32_t loaded_resource_count()
{
    uint32_t count = 0;
    for (const Resource &resource : g_resources)
        if (resource.live && resource.memory != 0)
            ++count;
    return count;
}

uint32_t locked_resource_count()
{
    uint32_t count = 0;
    for (const Resource &resource : g_resources)
        if (resource.live && resource.memory != 0 && global_lock_count(resource.memory) > 0)
            ++count;
    return count;
}

void clear_resource_faults() { g_find_faults = {}; }

} // namespace win16::internal

using namespace win16::internal;

extern "C" {

HRSRC FindResource(HINSTANCE instance, const char *name, const char *type)
{
    uint16_t id = 0;
    uint16_t type_id = 0;
    if (g_find_faults.next() || !resource_number(name, id) || !resource_number(type, type_id))
        return 0;
    for (unsigned index = 1; index < kResourceSlots; ++index) {
        const Resource &resource = g_resources[index];
        if (resource.live && resource.instance == instance && resource.type == type_id && resource.id == id)
            return handle_of(index);
    }
    return 0;
}

HGLOBAL LoadResource(HINSTANCE instance, HRSRC handle)
{
    Resource *resource = resource_from_handle(handle);
    if (resource == nullptr || resource->instance != instance)
        return 0;
    if (resource->memory != 0 && GlobalSize(resource->memory) != 0) {
        ++resource->uses;
        return resource->memory;
    }
    // A zero-byte resource still gets a block of one byte.
    const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, resource->size == 0 ? 1 : resource->size);
    if (memory == 0)
        return 0;
    resource->memory = memory;
    resource->uses = 1;
    resource->filled = false;
    return memory;
}

SEGPTR LockResource(HGLOBAL memory)
{
    Resource *resource = resource_from_memory(memory);
    const win16::FarPtr bytes{GlobalLock(memory)};
    if (bytes && resource != nullptr && !resource->filled) {
        if (resource->size > 0)
            std::memcpy(win16::resolve(bytes, resource->size), resource->data, resource->size);
        resource->filled = true;
    }
    return bytes.value();
}

BOOL FreeResource(HGLOBAL memory)
{
    Resource *resource = resource_from_memory(memory);
    if (resource == nullptr)
        return 1;
    if (--resource->uses == 0) {
        GlobalFree(resource->memory);
        resource->memory = 0;
        resource->filled = false;
    }
    return 0;
}

DWORD SizeofResource(HINSTANCE instance, HRSRC handle)
{
    const Resource *resource = resource_from_handle(handle);
    return resource != nullptr && resource->instance == instance ? resource->size : 0;
}

INT16 lstrlen(SEGPTR text)
{
    const win16::FarPtr p{text};
    const uint32_t available = bytes_to_block_end(p);
    if (available == 0)
        return 0;
    const auto *bytes = reinterpret_cast<const char *>(win16::resolve(p, available));
    return static_cast<INT16>(strnlen(bytes, available));
}

HINSTANCE Win16TestCreateResourceInstance(const BYTE *table, DWORD size)
{
    for (unsigned slot = 0; slot < kTestInstanceSlots; ++slot) {
        TestInstance &test = g_test_instances[slot];
        if (test.live)
            continue;
        test.table.assign(table, table + size);
        const HINSTANCE instance = test_instance_of(slot);
        if (!register_table(instance, test.table.data(), size)) {
            test.table.clear();
            return 0;
        }
        test.live = true;
        return instance;
    }
    return 0;
}

void Win16TestDestroyResourceInstance(HINSTANCE instance)
{
    if (TestInstance *test = test_instance_from_handle(instance)) {
        unregister_module_resources(instance);
        *test = TestInstance{};
    }
}

void Win16TestFailFindResource(DWORD skip, DWORD count) { g_find_faults = FaultPlan{skip, count}; }
DWORD Win16TestLoadedResources(void) { return loaded_resource_count(); }
DWORD Win16TestLockedResources(void) { return locked_resource_count(); }

} // extern "C"
