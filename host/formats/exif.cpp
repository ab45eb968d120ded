// Exif, as far as the codecs carry it: the orientation tag. JPEG (APP1) and
// PNG (eXIf) hold an Exif block, a small TIFF structure; the readers take
// the orientation from its first directory and the writers make a block
// holding only that tag.
#include "codecs.h"

namespace host::formats::detail {
namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kShortType = 3;

} // namespace

uint16_t exif_orientation(const uint8_t *block, size_t size)
{
    if (size < 8) {
        return 0;
    }
    const bool little = block[0] == 'I' && block[1] == 'I';
    if (!little && !(block[0] == 'M' && block[1] == 'M')) {
        return 0;
    }
    const auto u16 = [&](size_t at) -> uint32_t {
        return little ? block[at] | (block[at + 1] << 8) : (block[at] << 8) | block[at + 1];
    };
    const auto u32 = [&](size_t at) -> uint32_t {
        return little ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2);
    };
    if (u16(2) != 42) {
        return 0;
    }
    const uint32_t directory = u32(4);
    if (directory > size - 2) {
        return 0;
    }
    const uint32_t entries = u16(directory);
    for (uint32_t i = 0; i < entries; ++i) {
        const size_t entry = directory + 2 + size_t{12} * i;
        if (entry + 12 > size) {
            return 0;
        }
        if (u16(entry) == kOrientationTag && u16(entry + 2) == kShortType && u32(entry + 4) == 1) {
            const uint32_t value = u16(entry + 8);
            return value >= 1 && value <= 8 ? static_cast<uint16_t>(value) : 0;
        }
    }
    return 0;
}

std::vector<uint8_t> exif_with_orientation(uint16_t orientation)
{
    // Little-endian header, one directory of one entry, no next directory.
    return {'I',
            'I',
            42,
            0,
            8,
            0,
            0,
            0, // header, directory at 8
            1,
            0, // one entry
            0x12,
            0x01,
            kShortType,
            0,
            1,
            0,
            0,
            0, // Orientation, SHORT, count 1
            static_cast<uint8_t>(orientation),
            static_cast<uint8_t>(orientation >> 8),
            0,
            0, // its value
            0,
            0,
            0,
            0}; // no next directory
}

} // namespace host::formats::detail
