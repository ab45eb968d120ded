// rectangle.h: an effect rectangle in inclusive frame coordinates, as the
// effect-run record takes it (nLeft, nTop, nRight, nBottom). Held in 32 bits
// so that a rectangle given on the command line can be checked before it is
// narrowed to the record's 16-bit fields.
#pragma once

#include <cstdint>
#include <string>

namespace host {

struct Rectangle {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    int64_t width() const { return int64_t{right} - left + 1; }
    int64_t height() const { return int64_t{bottom} - top + 1; }
    bool empty() const { return left > right || top > bottom; }
    // Wholly inside a width x height image.
    bool inside(int32_t image_width, int32_t image_height) const
    {
        return left >= 0 && top >= 0 && right < image_width && bottom < image_height;
    }
    // "L,T,R,B", as --rect takes it.
    std::string text() const
    {
        return std::to_string(left) + "," + std::to_string(top) + "," + std::to_string(right) + "," +
               std::to_string(bottom);
    }
};

} // namespace host
