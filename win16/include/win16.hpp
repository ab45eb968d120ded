// win16.hpp: C++ view of the platform stand-in: the far pointer value type,
// the fast resolve used in hot loops, typed procedure values, and the
// little-endian byte helpers through which every shared record is read.
//
//     win16::FarPtr p = win16::FarPtr{GlobalLock(h)};
//     uint8_t *line = win16::resolve(p + 12, 4);     // null when out of bounds
//     auto *cb = win16::proc_target<int16_t(int16_t, int16_t, int16_t)>(proc);
//     if (cb) stop = cb(done, total, 1);
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "win16.h"

namespace win16 {

// A 16:16 far pointer: selector in the high word, offset in the low word.
class FarPtr {
public:
    constexpr FarPtr() = default;
    constexpr explicit FarPtr(SEGPTR value) : m_value(value) {}
    constexpr FarPtr(uint16_t selector, uint16_t offset) : m_value((uint32_t{selector} << 16) | offset) {}

    constexpr SEGPTR value() const { return m_value; }
    constexpr uint16_t selector() const { return static_cast<uint16_t>(m_value >> 16); }
    constexpr uint16_t offset() const { return static_cast<uint16_t>(m_value); }
    // Null is all 32 bits zero, and nothing else.
    constexpr bool is_null() const { return m_value == 0; }
    constexpr explicit operator bool() const { return m_value != 0; }

    // Offset arithmetic wraps within the segment, as 16-bit code does.
    constexpr FarPtr operator+(int32_t bytes) const
    {
        return FarPtr(selector(), static_cast<uint16_t>(offset() + bytes));
    }
    constexpr FarPtr operator-(int32_t bytes) const { return *this + (-bytes); }

    friend constexpr bool operator==(FarPtr, FarPtr) = default;

private:
    uint32_t m_value = 0;
};
static_assert(sizeof(FarPtr) == 4);
static_assert((FarPtr(0x1237, 0xFFFF) + 1).value() == 0x12370000u);

// Address of `bytes` bytes into a block reached through a huge pointer: the
// selector steps by WIN16_SELECTOR_STEP per 64 KiB tile.
constexpr FarPtr huge_add(FarPtr p, uint32_t bytes)
{
    uint32_t linear = p.offset() + bytes;
    return FarPtr(static_cast<uint16_t>(p.selector() + (linear >> 16) * WIN16_SELECTOR_STEP),
                  static_cast<uint16_t>(linear));
}

// The selector table the resolver reads: one entry per selector index.
struct SelectorEntry {
    uint8_t *base = nullptr; // native address of offset 0 of this tile
    uint32_t limit = 0;      // bytes from base to the end of the block
};
inline constexpr unsigned kSelectorCount = 8192;
inline constexpr unsigned kSelectorShift = 3;
inline constexpr uint16_t kSelectorTag = 7; // low bits of every data selector

extern "C" WIN16_API SelectorEntry win16_selector_table[kSelectorCount];

// Native address of `length` bytes at `p`, or nullptr when p is null, names
// no live block or the bytes run past its end. Cheap enough for hot loops.
inline uint8_t *resolve(FarPtr p, uint32_t length)
{
    const uint16_t selector = p.selector();
    if ((selector & kSelectorTag) != kSelectorTag)
        return nullptr;
    const SelectorEntry &entry = win16_selector_table[selector >> kSelectorShift];
    const uint32_t offset = p.offset();
    if (entry.base == nullptr || length > entry.limit || offset > entry.limit - length)
        return nullptr;
    return entry.base + offset;
}

// A movable global block, locked for the life of the object and freed with
// it: what a host allocates its records and buffers in. far() is null when
// the block could not be had.
class LockedBlock {
public:
    explicit LockedBlock(DWORD bytes, UINT flags = GMEM_MOVEABLE | GMEM_ZEROINIT)
        : m_handle(GlobalAlloc(flags, bytes)), m_size(bytes)
    {
        if (m_handle != 0)
            m_far = FarPtr{GlobalLock(m_handle)};
    }
    ~LockedBlock()
    {
        if (m_handle != 0) {
            GlobalUnlock(m_handle);
            GlobalFree(m_handle);
        }
    }
    LockedBlock(const LockedBlock &) = delete;
    LockedBlock &operator=(const LockedBlock &) = delete;

    FarPtr far() const { return m_far; }
    DWORD size() const { return m_size; }
    // Native view of the whole block, or nullptr.
    uint8_t *bytes() const { return resolve(m_far, m_size); }

private:
    HGLOBAL m_handle;
    DWORD m_size;
    FarPtr m_far;
};

// ---- Procedure values --------------------------------------------------

template <class T> struct SignatureCode;
template <> struct SignatureCode<void> {
    static constexpr char value = 'v';
};
template <> struct SignatureCode<uint16_t> {
    static constexpr char value = 'w';
};
template <> struct SignatureCode<int16_t> {
    static constexpr char value = 's';
};
template <> struct SignatureCode<uint32_t> {
    static constexpr char value = 'd';
};
template <> struct SignatureCode<int32_t> {
    static constexpr char value = 'l';
};
template <> struct SignatureCode<FarPtr> {
    static constexpr char value = 'p';
};

template <class Fn> struct Signature;
template <class R, class... A> struct Signature<R(A...)> {
    static constexpr char value[] = {SignatureCode<R>::value, '(', SignatureCode<A>::value..., ')', '\0'};
};

// The typed native function behind a procedure value, or nullptr when the
// value is stale or was made for another signature.
template <class Fn> Fn *proc_target(FARPROC proc)
{
    return reinterpret_cast<Fn *>(Win16ResolveProc(proc, Signature<Fn>::value));
}

// A procedure value for a native function; 0 when the table is full.
template <class Fn> FARPROC make_proc(Fn *native)
{
    return Win16MakeProc(reinterpret_cast<Win16NativeProc>(native), Signature<Fn>::value);
}

// An export table entry for a native function, its signature taken from its
// type.
template <class Fn> Win16Export export_entry(uint16_t ordinal, bool resident, const char *name, Fn *native)
{
    return Win16Export{ordinal, static_cast<BYTE>(resident ? 1 : 0), name, reinterpret_cast<Win16NativeProc>(native),
                       Signature<Fn>::value};
}

// ---- Little-endian bytes -----------------------------------------------

inline uint16_t load_le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t load_le32(const uint8_t *p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline void store_le16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void store_le32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// ---- Typed record fields ------------------------------------------------

// A field of a shared record: its type and byte offset. Records are byte
// arrays; fields are read and written only through load() and store().
template <class T, uint16_t Offset> struct Field {
    using type = T;
    static constexpr uint16_t offset = Offset;
    static constexpr uint16_t width = std::is_same_v<T, FarPtr> ? 4 : sizeof(T);
    static_assert(std::is_same_v<T, uint8_t> || std::is_same_v<T, int16_t> || std::is_same_v<T, uint16_t> ||
                      std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t> || std::is_same_v<T, FarPtr>,
                  "record fields are bytes, words, longs or far pointers");
};

template <class T, uint16_t Offset> inline T load(const uint8_t *record, Field<T, Offset>)
{
    const uint8_t *p = record + Offset;
    if constexpr (std::is_same_v<T, uint8_t>)
        return p[0];
    else if constexpr (std::is_same_v<T, int16_t> || std::is_same_v<T, uint16_t>)
        return static_cast<T>(load_le16(p));
    else if constexpr (std::is_same_v<T, FarPtr>)
        return FarPtr{load_le32(p)};
    else
        return static_cast<T>(load_le32(p));
}

template <class T, uint16_t Offset> inline void store(uint8_t *record, Field<T, Offset>, T value)
{
    uint8_t *p = record + Offset;
    if constexpr (std::is_same_v<T, uint8_t>)
        p[0] = value;
    else if constexpr (std::is_same_v<T, int16_t> || std::is_same_v<T, uint16_t>)
        store_le16(p, static_cast<uint16_t>(value));
    else if constexpr (std::is_same_v<T, FarPtr>)
        store_le32(p, value.value());
    else
        store_le32(p, static_cast<uint32_t>(value));
}

} // namespace win16
