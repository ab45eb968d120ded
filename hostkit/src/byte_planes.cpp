// byte_planes.cpp: images of any sample width split into byte planes the
// frames hold, and put back together (byte_planes.h).
#include "hostkit/byte_planes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "fxfacts.h"

namespace hostkit {
namespace {

// Breaks rows of 8-bit, 16-bit or float samples into planes that each hold one byte of every
// sample, and joins such planes back into rows. The constructor turns the layout into two lists
// with a shared index, what each plane is and where its bytes lie in a row, and then gathers
// planes that read the same channels into groups. split and merge walk those same groups with the
// same strides and byte order, so merging unchanged planes restores the row. background answers,
// per plane, which byte of the background colour belongs there, taking the colour from a
// PreciseColour that keeps bytes, words and floats side by side.
size_t colour_channels(int16_t pixel_type)
{
    return pixel_type == FXPIXEL_RGB ? 3 : pixel_type == FXPIXEL_CMYK ? 4 : 1;
}

// The memory offset of the byte of significance `k` (0 the most
// significant) in a sample of `bytes` bytes.
size_t memory_byte(size_t k, size_t bytes) { return std::endian::native == std::endian::little ? bytes - 1 - k : k; }

// Maps 0..1 to 0..65535, rounding to the nearest: 0.5 gives 32767.5 and so 32768. Values of 1 and
// more, infinity included, are settled before lround, whose result would not fit.
uint16_t clamp_word(double value)
{
    // Written as a negation because every comparison with NaN is false; a plain test for value <=
    // 0 would let NaN reach lround.
    if (!(value > 0))
        return 0; // NaN too
    return value >= 1 ? 0xFFFF : static_cast<uint16_t>(std::lround(value * 65535.0));
}

uint8_t clamp_byte(double value)
{
    if (!(value > 0))
        return 0;
    return value >= 1 ? 0xFF : static_cast<uint8_t>(std::lround(value * 255.0));
}

// A sample as its bytes in memory order.
struct SampleBytes {
    // Room for the widest sample. Narrower ones are copied to the front, so an index here is a
    // memory offset, not a significance.
    uint8_t bytes[4] = {};
};

} // namespace

size_t sample_bytes(SampleFormat sample)
{
    return sample == SampleFormat::U8 ? 1 : sample == SampleFormat::U16 ? 2 : 4;
}

PreciseColour PreciseColour::from_bytes(const Colour &colour)
{
    PreciseColour precise;
    precise.bytes = colour;
    for (int c = 0; c < 3; ++c) {
        // Multiplying by 257 repeats the byte in both halves of the word: 0x80 becomes 0x8080, and
        // 255 becomes exactly 65535.
        precise.words[c] = static_cast<uint16_t>(colour.bytes[c] * 257u);
        precise.values[c] = static_cast<float>(colour.bytes[c] / 255.0);
    }
    return precise;
}

PreciseColour PreciseColour::from_words(const uint16_t words[3])
{
    PreciseColour precise;
    for (int c = 0; c < 3; ++c) {
        precise.words[c] = words[c];
        // Rounds to the nearest byte: 32768 gives 8388607 / 65535 = 128. A word made by from_bytes
        // comes back as the byte it was made from, since 257 * 255 is 65535.
        precise.bytes.bytes[c] = static_cast<uint8_t>((words[c] * 255u + 32767u) / 65535u);
        precise.values[c] = static_cast<float>(words[c] / 65535.0);
    }
    return precise;
}

PreciseColour PreciseColour::from_values(const double values[3])
{
    PreciseColour precise;
    for (int c = 0; c < 3; ++c) {
        // The float is kept as given, even outside 0..1, while the word and the byte are clamped:
        // 1.5 stays 1.5 here but becomes 65535 and 255 below.
        precise.values[c] = static_cast<float>(values[c]);
        precise.words[c] = clamp_word(values[c]);
        precise.bytes.bytes[c] = clamp_byte(values[c]);
    }
    return precise;
}

// Tries the hexadecimal forms first, then three decimals. `colour` is assigned only once the whole
// text has been accepted, so a refusal leaves the caller's value as it was.
bool parse_precise_colour(const std::string &text, PreciseColour &colour)
{
    // The # is optional for hexadecimal. The decimals below are read from `text`, so a # in front
    // of them is refused.
    const std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    if ((hex.size() == 6 || hex.size() == 12) && hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
        // Two digits a channel give bytes, four give words; the two are widened or narrowed by
        // different rules.
        const size_t digits = hex.size() / 3;
        unsigned long parts[3] = {};
        for (size_t c = 0; c < 3; ++c)
            parts[c] = std::stoul(hex.substr(digits * c, digits), nullptr, 16);
        if (digits == 2) {
            Colour bytes;
            for (size_t c = 0; c < 3; ++c)
                bytes.bytes[c] = static_cast<uint8_t>(parts[c]);
            colour = PreciseColour::from_bytes(bytes);
        } else {
            const uint16_t words[3] = {static_cast<uint16_t>(parts[0]), static_cast<uint16_t>(parts[1]),
                                       static_cast<uint16_t>(parts[2])};
            colour = PreciseColour::from_words(words);
        }
        return true;
    }
    // Three decimals: digits with at most one point each, 0 to 1.
    double values[3] = {};
    size_t start = 0;
    for (int c = 0; c < 3; ++c) {
        const size_t comma = text.find(',', start);
        // The first two numbers must be followed by a comma and the third must not, so "0.1,0.2"
        // fails at the second and "0,0,0,0" at the third.
        if ((c < 2) != (comma != std::string::npos))
            return false;
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Refuses signs, exponents and spaces, which stod would accept; ".5" and "1." pass. With
        // no minus sign possible, only the upper bound is left to test.
        if (part.empty() || part.find_first_not_of("0123456789.") != std::string::npos ||
            std::count(part.begin(), part.end(), '.') > 1 || part == ".")
            return false;
        values[c] = std::stod(part);
        if (values[c] > 1)
            return false;
        start = comma + 1;
    }
    colour = PreciseColour::from_values(values);
    return true;
}

// Appends to m_planes and m_sources in pairs, so index p means the same plane in both. A negative
// width or count of extra channels is taken as 0.
BytePlanes::BytePlanes(const SampleLayout &layout, int32_t width)
    : m_layout(layout), m_width(width > 0 ? static_cast<size_t>(width) : 0),
      m_colour_channels(colour_channels(layout.pixel_type)),
      m_row_channels(m_colour_channels + static_cast<size_t>(std::max(layout.extra_channels, 0)))
{
    const size_t bytes = sample_bytes(layout.sample);
    const auto byte_name = [bytes](size_t k) {
        return bytes == 1 ? std::string() : ", byte " + std::to_string(k + 1) + " of " + std::to_string(bytes);
    };
    // Most significant bytes first: the colours, then alpha, then each
    // extra channel.
    for (size_t k = 0; k < bytes; ++k) {
        // At 16 bits this makes eight planes: the high bytes of the four inks, then their low
        // bytes. CMYK in bytes goes on to the single four-channel plane below.
        if (layout.pixel_type == FXPIXEL_CMYK && bytes > 1) {
            // A frame of four-byte pixels folds black into the inks; each
            // ink is a grey plane of its own instead, so all four are kept.
            for (size_t c = 0; c < 4; ++c) {
                m_planes.push_back({FXPIXEL_GREY, false, "ink " + std::to_string(c + 1) + byte_name(k)});
                m_sources.push_back({memory_byte(k, bytes), false, c, 1});
            }
            continue;
        }
        m_planes.push_back({layout.pixel_type, false, "colours" + byte_name(k)});
        // One plane carries all the colour channels interleaved, so 16-bit RGB needs two planes:
        // the high bytes and the low bytes.
        m_sources.push_back({memory_byte(k, bytes), false, 0, m_colour_channels});
    }
    if (layout.alpha) {
        for (size_t k = 0; k < bytes; ++k) {
            m_planes.push_back({FXPIXEL_GREY, true, "alpha" + byte_name(k)});
            m_sources.push_back({memory_byte(k, bytes), true, 0, 1});
        }
    }
    // Extra channels are marked alpha-like, yet they lie in the colour row behind the colours, so
    // their source is not the alpha row. The first one of an RGB image is named channel 4.
    for (size_t e = 0; e < m_row_channels - m_colour_channels; ++e) {
        for (size_t k = 0; k < bytes; ++k) {
            m_planes.push_back(
                {FXPIXEL_GREY, true, "channel " + std::to_string(m_colour_channels + e + 1) + byte_name(k)});
            m_sources.push_back({memory_byte(k, bytes), false, m_colour_channels + e, 1});
        }
    }
    // Must come last, as groups() reads the finished m_sources.
    m_groups = groups();
}

// Extra channels count towards this row; alpha does not, having a row of its own.
size_t BytePlanes::colour_row_bytes() const { return m_width * m_row_channels * sample_bytes(m_layout.sample); }

size_t BytePlanes::alpha_row_bytes() const { return m_layout.alpha ? m_width * sample_bytes(m_layout.sample) : 0; }

std::vector<FrameLayout> BytePlanes::layouts(const FrameLayout &base) const
{
    std::vector<FrameLayout> layouts;
    for (const Plane &plane : m_planes) {
        FrameLayout layout = base;
        layout.pixel_type = plane.pixel_type;
        // The planes take their pixel types from m_planes, so a palette belonging to the base
        // layout no longer applies.
        layout.palette.clear();
        layouts.push_back(std::move(layout));
    }
    return layouts;
}

// Builds the background as whole samples in memory order, then picks the byte plane p holds. For
// 16-bit RGB at full scale, a channel of 0x1234 gives 0x12 in the first plane and 0x34 in the
// second.
Colour BytePlanes::background(size_t p, const PreciseColour &colour) const
{
    // Each colour channel's sample at the image's precision, and their
    // lightness (the mean of the largest and the smallest, as the plug-in
    // takes a grey level from a colour).
    SampleBytes samples[3];
    SampleBytes light;
    switch (m_layout.sample) {
    case SampleFormat::U8:
        for (int c = 0; c < 3; ++c)
            samples[c].bytes[0] = colour.bytes.bytes[c];
        light.bytes[0] = fx_colour_lightness(colour.bytes.bytes);
        break;
    case SampleFormat::U16: {
        uint32_t words[3];
        // Rescales from 65535 to the image's own largest value, rounding to the nearest: with
        // maxval 1023, 32768 becomes 33554431 / 65535 = 512. The result never exceeds maxval, so
        // the subtraction for inks below cannot wrap.
        for (int c = 0; c < 3; ++c)
            words[c] = (colour.words[c] * m_layout.maxval + 32767u) / 65535u;
        const uint32_t level =
            (std::max({words[0], words[1], words[2]}) + std::min({words[0], words[1], words[2]})) / 2;
        for (int c = 0; c < 3; ++c) {
            // An ink is the complement of its colour channel: white, at maxval, leaves no ink.
            const auto word =
                static_cast<uint16_t>(m_layout.pixel_type == FXPIXEL_CMYK ? m_layout.maxval - words[c] : words[c]);
            std::memcpy(samples[c].bytes, &word, 2);
        }
        const auto word = static_cast<uint16_t>(level);
        std::memcpy(light.bytes, &word, 2);
        break;
    }
    case SampleFormat::F32: {
        const float *v = colour.values;
        const float level = (std::max({v[0], v[1], v[2]}) + std::min({v[0], v[1], v[2]})) / 2;
        for (int c = 0; c < 3; ++c) {
            const float value = m_layout.pixel_type == FXPIXEL_CMYK ? 1 - v[c] : v[c];
            std::memcpy(samples[c].bytes, &value, 4);
        }
        std::memcpy(light.bytes, &level, 4);
        break;
    }
    }
    const Plane &plane = m_planes[p];
    const size_t byte = m_sources[p].byte;
    Colour result;
    // Must be tested before the grey case: ink planes are grey frames too, and would otherwise all
    // get the lightness.
    if (!plane.alpha_like && m_layout.pixel_type == FXPIXEL_CMYK && plane.pixel_type == FXPIXEL_GREY) {
        // One ink of a wide CMYK image: the colour's ink, and no black.
        const size_t c = m_sources[p].first_channel;
        // Channel 3 is black and has no entry in samples, so the test also keeps the index in
        // range.
        std::fill(result.bytes, result.bytes + 3, c < 3 ? samples[c].bytes[byte] : uint8_t{0});
    } else if (plane.alpha_like || plane.pixel_type == FXPIXEL_GREY) {
        // Three equal bytes have that same byte as their lightness, so the plug-in's grey level is
        // exactly the byte wanted.
        std::fill(result.bytes, result.bytes + 3, light.bytes[byte]);
    } else if (plane.pixel_type == FXPIXEL_CMYK) {
        // An 8-bit CMYK frame: the plug-in makes the inks from the colour.
        std::copy(colour.bytes.bytes, colour.bytes.bytes + 3, result.bytes);
    } else {
        for (int c = 0; c < 3; ++c)
            result.bytes[c] = samples[c].bytes[byte];
    }
    return result;
}

namespace {

// One pass over a row for the planes of one group of channels (all the
// bytes of their samples, most significant first). Bytes, and for the usual
// counts the channels, are known at compile time, so a pixel is a handful
// of moves.
template <size_t Bytes, size_t Channels>
void split_group(const uint8_t *in, size_t stride, size_t channels, size_t width, uint8_t *const *outs)
{
    // A Channels of 0 stands for a count known only at run time.
    const size_t count = Channels != 0 ? Channels : channels;
    for (size_t x = 0; x < width; ++x, in += stride)
        for (size_t c = 0; c < count; ++c)
            for (size_t k = 0; k < Bytes; ++k)
                outs[k][x * count + c] = in[c * Bytes + memory_byte(k, Bytes)];
}

// The mirror of split_group. It writes only its own group's channels in each pixel, so groups
// sharing a row can be merged one after another.
template <size_t Bytes, size_t Channels>
void merge_group(const uint8_t *const *ins, size_t channels, size_t width, uint8_t *out, size_t stride)
{
    const size_t count = Channels != 0 ? Channels : channels;
    for (size_t x = 0; x < width; ++x, out += stride)
        for (size_t c = 0; c < count; ++c)
            for (size_t k = 0; k < Bytes; ++k)
                out[c * Bytes + memory_byte(k, Bytes)] = ins[k][x * count + c];
}

template <size_t Bytes>
void split_by_channels(const uint8_t *in, size_t stride, size_t channels, size_t width, uint8_t *const *outs)
{
    if (channels == 1)
        split_group<Bytes, 1>(in, stride, channels, width, outs);
    else if (channels == 3)
        split_group<Bytes, 3>(in, stride, channels, width, outs);
    else
        split_group<Bytes, 0>(in, stride, channels, width, outs);
}

template <size_t Bytes>
void merge_by_channels(const uint8_t *const *ins, size_t channels, size_t width, uint8_t *out, size_t stride)
{
    if (channels == 1)
        merge_group<Bytes, 1>(ins, channels, width, out, stride);
    else if (channels == 3)
        merge_group<Bytes, 3>(ins, channels, width, out, stride);
    else
        merge_group<Bytes, 0>(ins, channels, width, out, stride);
}

} // namespace

// Planes are visited in index order, most significant byte first, so planes[k] of a group holds
// byte k of the sample. For 16-bit CMYK the first ink's group is planes 0 and 4.
std::vector<BytePlanes::Group> BytePlanes::groups() const
{
    // Planes of the same channels, one for each byte of their samples.
    std::vector<Group> groups;
    for (size_t p = 0; p < m_sources.size(); ++p) {
        const Source &source = m_sources[p];
        // The row has to be compared as well: grey colours and alpha both start at channel 0 with
        // one channel, and would otherwise be merged into one group.
        auto found = std::find_if(groups.begin(), groups.end(), [&](const Group &group) {
            return group.alpha_row == source.alpha_row && group.first_channel == source.first_channel &&
                   group.channels == source.channels;
        });
        if (found == groups.end()) {
            groups.push_back({source.alpha_row, source.first_channel, source.channels, 0, {}});
            // push_back may move the vector's storage, so the iterator is taken anew.
            found = groups.end() - 1;
        }
        found->planes[found->count++] = p;
    }
    return groups;
}

// `alpha` is read only when the layout has alpha. Each plane's buffer must hold the width times
// its group's channels, in bytes.
void BytePlanes::split(const uint8_t *colours, const uint8_t *alpha, uint8_t *const *planes) const
{
    const size_t bytes = sample_bytes(m_layout.sample);
    for (const Group &group : m_groups) {
        const uint8_t *in = group.alpha_row ? alpha : colours + group.first_channel * bytes;
        // The step from one pixel to the next covers all channels of the row, not just the
        // group's. For 16-bit RGB with one extra channel it is 8 bytes, and the extra channel
        // starts at byte 6.
        const size_t stride = group.alpha_row ? bytes : m_row_channels * bytes;
        uint8_t *outs[4] = {};
        // A group has one plane per sample byte, so exactly the pointers the chosen template uses
        // are filled.
        for (size_t k = 0; k < group.count; ++k)
            outs[k] = planes[group.planes[k]];
        switch (bytes) {
        case 1: split_by_channels<1>(in, stride, group.channels, m_width, outs); break;
        case 2: split_by_channels<2>(in, stride, group.channels, m_width, outs); break;
        default: split_by_channels<4>(in, stride, group.channels, m_width, outs); break;
        }
    }
}

// Takes the planes in the order split gives them. The groups cover every channel and byte, so the
// rows are written in full and need no clearing first.
void BytePlanes::merge(const uint8_t *const *planes, uint8_t *colours, uint8_t *alpha) const
{
    const size_t bytes = sample_bytes(m_layout.sample);
    for (const Group &group : m_groups) {
        uint8_t *out = group.alpha_row ? alpha : colours + group.first_channel * bytes;
        const size_t stride = group.alpha_row ? bytes : m_row_channels * bytes;
        const uint8_t *ins[4] = {};
        for (size_t k = 0; k < group.count; ++k)
            ins[k] = planes[group.planes[k]];
        switch (bytes) {
        case 1: merge_by_channels<1>(ins, group.channels, m_width, out, stride); break;
        case 2: merge_by_channels<2>(ins, group.channels, m_width, out, stride); break;
        default: merge_by_channels<4>(ins, group.channels, m_width, out, stride); break;
        }
    }
}

} // namespace hostkit
