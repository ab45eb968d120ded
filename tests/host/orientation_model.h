// The meaning of an orientation tag, written out plainly for the tests:
// where the tag puts the stored image's first row and first column in the
// picture as viewers show it, and the pixel lookups that follow from that.
#pragma once

#include <cstdint>

namespace host::formats::testing {

enum class Side { Top, Bottom, Left, Right };

struct TagMeaning {
    uint16_t orientation;
    Side first_row;
    Side first_column;
    bool quarter_turn() const { return first_row == Side::Left || first_row == Side::Right; }
};

inline constexpr TagMeaning kTagMeanings[] = {
    {1, Side::Top, Side::Left},     {2, Side::Top, Side::Right},   {3, Side::Bottom, Side::Right},
    {4, Side::Bottom, Side::Left},  {5, Side::Left, Side::Top},    {6, Side::Right, Side::Top},
    {7, Side::Right, Side::Bottom}, {8, Side::Left, Side::Bottom},
};

struct Point {
    int32_t x = 0;
    int32_t y = 0;
};

// Where stored pixel (sx, sy) is seen, in a picture seen as
// seen_width x seen_height.
inline Point seen_at(const TagMeaning &meaning, int32_t sx, int32_t sy, int32_t seen_width, int32_t seen_height)
{
    if (!meaning.quarter_turn())
        return {meaning.first_column == Side::Left ? sx : seen_width - 1 - sx,
                meaning.first_row == Side::Top ? sy : seen_height - 1 - sy};
    // A stored row is a seen column; a stored column a seen row.
    return {meaning.first_row == Side::Left ? sy : seen_width - 1 - sy,
            meaning.first_column == Side::Top ? sx : seen_height - 1 - sx};
}

} // namespace host::formats::testing
