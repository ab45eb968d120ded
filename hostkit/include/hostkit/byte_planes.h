// byte_planes.h: effects that move pixels without combining them run on
// samples of any width exactly, one byte plane at a time. An image of 16-bit
// or float samples, or with channels past its colours and alpha, is split
// into planes the frames hold (a 16-bit RGB image into its high-byte and
// low-byte RGB planes, a float channel into four byte planes, alpha, each
// extra channel and each ink of a wide CMYK image into grey planes); the same run (rectangle, canvas,
// options) goes over each plane with the background split the same way, and
// the planes are put back together. Every result pixel is one source pixel
// or the background, so the reassembled result is the effect at the image's
// own precision.
//
//     BytePlanes planes({FXPIXEL_RGB, SampleFormat::U16, false, 0}, width);
//     planes.split(wide_row, nullptr, plane_rows);   // plane_rows[0..count()-1]
//     ... run each plane with planes.background(p, colour) ...
//     planes.merge(plane_rows, wide_row, nullptr);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hostkit/canvas.h"
#include "hostkit/framestore.h"

namespace hostkit {

// How a sample is stored: one byte, a 16-bit unsigned word, or a 32-bit
// IEEE float; wide samples in the machine's byte order.
enum class SampleFormat { U8, U16, F32 };

// Takes a sample format; returns the bytes of one sample (1, 2 or 4).
size_t sample_bytes(SampleFormat sample);

// An image's channels as wide rows hold them. The colour row holds, per
// pixel, the colour channels of `pixel_type` (grey 1, RGB 3, CMYK 4 inks)
// and then the extra channels; the alpha row one sample per pixel.
struct SampleLayout {
    int16_t pixel_type = FXPIXEL_GREY; // FXPIXEL_GREY, FXPIXEL_RGB or FXPIXEL_CMYK
    SampleFormat sample = SampleFormat::U8;
    bool alpha = false;
    int32_t extra_channels = 0;
    // The largest value of a 16-bit sample (65535, or a smaller scale a
    // file records, such as 1023); the background is put on this scale.
    uint32_t maxval = 65535;
};

// The background colour at every precision: the bytes an 8-bit image takes,
// 16-bit words on the scale 0..65535 and values 0..1 for float images. A
// colour given at one precision is carried to the others: a byte v as
// v x 257 and v / 255, a word w as w x 255 / 65535 rounded and w / 65535,
// a value r as r x 65535 and r x 255 rounded (clamped to 0..1).
struct PreciseColour {
    Colour bytes;
    uint16_t words[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    float values[3] = {1, 1, 1};

    static PreciseColour from_bytes(const Colour &colour);
    static PreciseColour from_words(const uint16_t words[3]);
    static PreciseColour from_values(const double values[3]);
};

// Takes a colour text: #RRGGBB or RRGGBB (bytes), #RRRRGGGGBBBB or
// RRRRGGGGBBBB (16-bit words) or three decimals "R,G,B" on 0..1; returns the
// colour, or nothing when the text is none of them (names are the caller's).
bool parse_precise_colour(const std::string &text, PreciseColour &colour);

class BytePlanes {
public:
    // What one plane is: its frames' pixel type, and whether it is an
    // opacity or extra channel (filled with 0 outside the image, as an
    // alpha plane is) rather than colours.
    struct Plane {
        int16_t pixel_type = FXPIXEL_GREY;
        bool alpha_like = false;
        std::string name; // for progress: "colours, byte 1 of 2"
    };

    // Takes the layout and the row width in pixels.
    BytePlanes(const SampleLayout &layout, int32_t width);

    size_t count() const { return m_planes.size(); }
    const Plane &plane(size_t p) const { return m_planes[p]; }
    // Bytes of the wide colour row and of the wide alpha row (0 without
    // alpha).
    size_t colour_row_bytes() const;
    size_t alpha_row_bytes() const;

    // The frames' layouts of every plane, from the colour frames' layout
    // (its pixel type replaced by each plane's).
    std::vector<FrameLayout> layouts(const FrameLayout &base) const;

    // The background colour plane `p` is run with: the plane's bytes of
    // the colour's samples at the image's precision, encoded so that the
    // plug-in's own encoding of it gives those bytes (for grey, alpha and
    // extra planes the lightness of the colour).
    Colour background(size_t p, const PreciseColour &colour) const;

    // Takes a wide colour row and alpha row (null without alpha); writes
    // each plane's row (line_bytes(plane type, width) bytes) to planes[p].
    void split(const uint8_t *colours, const uint8_t *alpha, uint8_t *const *planes) const;
    // The other way: every plane's row back into the wide rows.
    void merge(const uint8_t *const *planes, uint8_t *colours, uint8_t *alpha) const;

private:
    // Where plane p's bytes come from: which byte of each sample, and which
    // channels of the wide rows.
    struct Source {
        size_t byte = 0;          // byte of the sample, in memory order
        bool alpha_row = false;   // from the alpha row
        size_t first_channel = 0; // of the colour row
        size_t channels = 1;      // the plane's channels per pixel
    };
    // The planes of the same channels, one a byte of their samples (most
    // significant first), split and merged in one pass over a row.
    struct Group {
        bool alpha_row = false;
        size_t first_channel = 0;
        size_t channels = 1;
        size_t count = 0;      // planes: the sample's bytes
        size_t planes[4] = {}; // the plane of each byte, most significant first
    };
    std::vector<Group> groups() const;

    SampleLayout m_layout;
    size_t m_width;
    size_t m_colour_channels; // colour channels per pixel of the colour row
    size_t m_row_channels;    // all channels of the colour row
    std::vector<Plane> m_planes;
    std::vector<Source> m_sources;
    std::vector<Group> m_groups;
};

} // namespace hostkit
