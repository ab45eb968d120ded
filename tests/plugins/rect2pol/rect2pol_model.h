// A literal model of the rectangular-to-polar transform for the tests: each
// step per pixel in its stated widths, with fine tables of its own, the
// radius by counting up, the direction by trying all 720 steps, then one
// FXFRAME_PIXELPTR on the source per pixel inside the ellipse (the frame
// library linked statically) and one FXFRAME_WRITEROW per row.
#pragma once

#include <cmath>
#include <cstdint>

#include "effect_test_support.h"
#include "frame.h"
#include "fxinterface.h"
#include "pixel.h"

namespace r2ptest {

using namespace effecttest;

// Where the steps send destination pixel (x, y) of a rectangle.
struct Choice {
    bool inside = false; // inside the inscribed ellipse
    int32_t radius = 0;
    int32_t step = 0;
    int32_t column = 0;   // i, 0..W-1
    int16_t x = 0, y = 0; // the source point (nLeft + i, nTop + 2r)
};

class LiteralInverse {
public:
    LiteralInverse()
    {
        for (int k = 0; k < 720; ++k) {
            double a = k * 6.283185308;
            a = a * 0.001388888888888889;
            m_sine[k] = static_cast<int32_t>(std::lround(std::sin(a) * 1073741824.0));
            m_cosine[k] = static_cast<int32_t>(std::lround(std::cos(a) * 1073741824.0));
        }
    }

    int32_t sine(int k) const { return m_sine[k]; }
    int32_t cosine(int k) const { return m_cosine[k]; }

    // Step 5 over all 720 steps: the largest D, the lowest k among equals.
    int32_t step_of(int32_t X, int32_t Y) const
    {
        if (X == 0 && Y == 0)
            return 0;
        int32_t best = 0;
        __int128 best_d = 0;
        for (int k = 0; k < 720; ++k) {
            const __int128 d = static_cast<__int128>(X) * m_cosine[k] + static_cast<__int128>(Y) * m_sine[k];
            if (k == 0 || d > best_d) {
                best = k;
                best_d = d;
            }
        }
        return best;
    }

    // Step 6.
    static int32_t column_of(int32_t k, int32_t W)
    {
        const int32_t i0 = (k * W) / 720;
        const int32_t s0 = (720 * i0) / W;
        const int32_t s1 = (720 * (i0 + 1)) / W; // 720 for i0 + 1 = W
        const int32_t i = (s1 - k < k - s0) ? i0 + 1 : i0;
        return i == W ? 0 : i;
    }

    // Step 3, counting up.
    static int32_t radius_of(int64_t X, int64_t Y, int32_t W)
    {
        const unsigned __int128 four_s =
            4 * (static_cast<unsigned __int128>(X * X) + static_cast<unsigned __int128>(Y * Y));
        int32_t r = 0;
        for (;;) {
            const unsigned __int128 side = static_cast<unsigned __int128>(2 * (r + 1) - 1) * static_cast<unsigned>(W);
            if (side * side > four_s)
                return r;
            ++r;
        }
    }

    Choice choose(int16_t left, int16_t top, int16_t right, int16_t bottom, int16_t x, int16_t y) const
    {
        const int16_t W = static_cast<int16_t>(right - left + 1);
        const int16_t H = static_cast<int16_t>(bottom - top + 1);
        const int16_t cx = static_cast<int16_t>(left + W / 2);
        const int16_t cy = static_cast<int16_t>(top + H / 2);
        const int32_t X = (int32_t{x} - cx) * H;
        const int32_t Y = (int32_t{y} - cy) * W;
        Choice c;
        c.radius = radius_of(X, Y, W);
        c.inside = !(2 * c.radius > H - 1);
        if (!c.inside)
            return c;
        c.step = step_of(X, Y);
        c.column = column_of(c.step, W);
        c.x = static_cast<int16_t>(left + c.column);
        c.y = static_cast<int16_t>(top + 2 * c.radius);
        return c;
    }

private:
    int32_t m_sine[720];
    int32_t m_cosine[720];
};

inline const LiteralInverse &literal_inverse()
{
    static const LiteralInverse model;
    return model;
}

// The whole run, literally: two 2880-byte tables first (freed on every way
// out), the same refusals, a report before each row, per pixel the steps
// and a lookup, each row written.
inline int16_t literal_apply(FarPtr parms)
{
    const FarPtr sine_block = fx::FXMEMALLOC(2880);
    if (sine_block.is_null())
        return 0;
    const FarPtr cosine_block = fx::FXMEMALLOC(2880);
    if (cosine_block.is_null()) {
        fx::FXMEMFREE(sine_block);
        return 0;
    }
    auto finish = [&](int16_t result) {
        fx::FXMEMFREE(cosine_block);
        fx::FXMEMFREE(sine_block);
        return result;
    };
    const uint8_t *rec = win16::resolve(parms, fxrec::parms::size);
    const fx::FxColor background{{rec[0x22], rec[0x23], rec[0x24]}};
    const int16_t nBytesPerPixel = win16::load(rec, fxrec::parms::nBytesPerPixel);
    const int16_t nLeft = win16::load(rec, fxrec::parms::nLeft);
    const int16_t nTop = win16::load(rec, fxrec::parms::nTop);
    const int16_t nRight = win16::load(rec, fxrec::parms::nRight);
    const int16_t nBottom = win16::load(rec, fxrec::parms::nBottom);
    const int16_t W = static_cast<int16_t>(nRight - nLeft + 1);
    const int16_t H = static_cast<int16_t>(nBottom - nTop + 1);
    if (nTop > nBottom)
        return finish(1);
    if (int32_t{nRight} - nLeft + 1 != W || int32_t{nBottom} - nTop + 1 != H)
        return finish(0);
    const int bytes = nBytesPerPixel == 1 || nBytesPerPixel == 3 || nBytesPerPixel == 4 ? nBytesPerPixel : 2;
    // An indexed destination stores the background as the index of its
    // palette's nearest entry.
    int background_index = -1;
    if (nBytesPerPixel == 1) {
        const uint8_t *dest = win16::resolve(win16::load(rec, fxrec::parms::lpDest), fxrec::frame::size);
        if (dest != nullptr && win16::load(dest, fxrec::frame::nPixelType) == FXPIXEL_INDEXED &&
            !win16::load(dest, fxrec::frame::lpPalette).is_null())
            background_index =
                fx::FXPALETTE_NEAREST(win16::load(dest, fxrec::frame::lpPalette), parms + fxrec::parms::clrBackground);
    }
    for (int row = nTop; row <= nBottom; ++row) {
        if (fx::FXREPORTPROGRESS(parms, static_cast<int16_t>(row - nTop), H, 1) != 0)
            return finish(0);
        uint8_t *buffer =
            W > 0 ? win16::resolve(win16::load(rec, fxrec::parms::lpRowBuffer), static_cast<DWORD>(W * nBytesPerPixel))
                  : nullptr;
        if (W > 0 && buffer == nullptr)
            return finish(0);
        for (int32_t i = 0; i < W; ++i) {
            const Choice c = literal_inverse().choose(nLeft, nTop, nRight, nBottom, static_cast<int16_t>(nLeft + i),
                                                      static_cast<int16_t>(row));
            fx::FxColor color = background;
            bool looked_up = false;
            if (c.inside) {
                const FarPtr p = fx::FXFRAME_PIXELPTR(win16::load(rec, fxrec::parms::lpSource), c.x, c.y, 0, 0);
                if (const uint8_t *pixel = win16::resolve(p, static_cast<DWORD>(bytes))) {
                    color = fx::FXDECODEPIXEL(pixel, nBytesPerPixel);
                    looked_up = true;
                }
            }
            fx::FXENCODEPIXEL(color, buffer + i * nBytesPerPixel, nBytesPerPixel);
            if (!looked_up && background_index >= 0)
                buffer[i * nBytesPerPixel] = static_cast<uint8_t>(background_index);
        }
        if (fx::FXFRAME_WRITEROW(win16::load(rec, fxrec::parms::lpDest), nLeft, static_cast<int16_t>(row), W,
                                 win16::load(rec, fxrec::parms::lpRowBuffer), W) == 0)
            return finish(0);
    }
    return finish(1);
}

// The rect2pol plug-in, loaded for one test as a host loads it.
class Rect2PolTest : public fxtest::PluginTest {
protected:
    Rect2PolTest() : fxtest::PluginTest(R2P_PLUGIN_PATH) {}

    // The plug-in's FXAPPLYEFFECT.
    ApplyFn *apply_entry() { return entry<ApplyFn>("_FXAPPLYEFFECT"); }
};

} // namespace r2ptest
