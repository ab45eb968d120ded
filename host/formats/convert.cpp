// The conversion step between the frames and the output file (convert.h).
// It chooses from what the output format holds, found through the format
// registry, and knows nothing of any codec library.
#include "convert.h"

#include <algorithm>
#include <cstdio>

namespace host::formats {
namespace {

constexpr unsigned bit(PixelType type) { return 1u << static_cast<int>(type); }

std::string hex_colour(const uint8_t colour[3])
{
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", colour[0], colour[1], colour[2]);
    return text;
}

// The level a grey frame gives the background colour: the mean of its
// largest and smallest byte, as the plug-in itself encodes it.
uint8_t lightness(const uint8_t colour[3])
{
    const int largest = std::max({colour[0], colour[1], colour[2]});
    const int smallest = std::min({colour[0], colour[1], colour[2]});
    return static_cast<uint8_t>((largest + smallest) / 2);
}

} // namespace

Result<OutputConversion> OutputConversion::plan(const ImageInfo &image, const std::string &output_name,
                                                const uint8_t background[3])
{
    Result<OutputKinds> found = output_kinds(output_name);
    if (!found) {
        return found.error();
    }
    const OutputKinds &kinds = found.value();
    OutputConversion plan;
    plan.m_input = image;
    plan.m_output = image;
    std::copy(background, background + 3, plan.m_background);
    ImageInfo &out = plan.m_output;
    const std::string &extension = kinds.extension;

    // The pixel type: kept where the format holds it, else promoted to the
    // nearest wider one it holds. Narrowing (RGB to grey, grey to
    // bilevel) and CMYK to colours would be a guess about the picture, so
    // those are refused.
    PixelType type = image.type;
    if (!kinds.holds(type)) {
        std::vector<PixelType> wider;
        if (type == PixelType::Bilevel) {
            wider = {PixelType::Grey, PixelType::Rgb};
        } else if (type == PixelType::Grey || type == PixelType::Indexed) {
            wider = {PixelType::Rgb};
        }
        const auto held = std::find_if(wider.begin(), wider.end(), [&](PixelType t) { return kinds.holds(t); });
        if (held == wider.end()) {
            const std::string holding = extensions_holding(bit(type), image.has_alpha);
            return Error(output_name + ": cannot write " + describe(type) + (image.has_alpha ? " with alpha" : "") +
                         " as " + extension + " (" + kinds.format + " holds no " + describe(type) + "); write " +
                         (holding.empty() ? "another format" : holding) + " instead");
        }
        type = *held;
    }
    const bool promoted = type != image.type;

    // Transparency: a palette's opacities and a colour key stay as they are
    // where the format holds them and the pixel type is kept; otherwise
    // they become an alpha plane, which is composited below if need be.
    if (!image.palette_alpha.empty() && (!kinds.transparency || promoted)) {
        plan.m_opacity = Opacity::Palette;
        if (type == PixelType::Indexed) {
            type = PixelType::Rgb;
        }
        plan.m_notes.push_back("the palette's transparency made an alpha plane: " + extension +
                               " holds no palette transparency");
    } else if (image.colour_key && (!kinds.transparency || promoted)) {
        plan.m_opacity = Opacity::ColourKey;
        plan.m_notes.push_back("the colour key (tRNS) made an alpha plane: " + extension + " holds no colour key");
    } else if (image.has_alpha) {
        plan.m_opacity = Opacity::AlphaRow;
    }
    out.palette_alpha.clear();
    out.colour_key.reset();
    if (plan.m_opacity == Opacity::None) {
        out.palette_alpha = image.palette_alpha;
        out.colour_key = image.colour_key;
    }
    // Alpha goes with grey or RGB only.
    if (plan.m_opacity != Opacity::None && type == PixelType::Bilevel) {
        type = kinds.holds(PixelType::Grey) ? PixelType::Grey : PixelType::Rgb;
    }
    if (plan.m_opacity != Opacity::None && !kinds.alpha) {
        plan.m_composite = true;
        plan.m_notes.push_back("alpha composited over the background colour " + hex_colour(background) + ": " +
                               extension + " holds no alpha");
    }
    if (!kinds.holds(type)) {
        return Error(output_name + ": cannot write " + describe(image.type) + " with transparency as " + extension +
                     "; write .png instead");
    }
    if (type != image.type) {
        plan.m_notes.push_back(describe(image.type) + " written as " + describe(type) + ": " + extension +
                               " holds no " + describe(image.type) +
                               (plan.m_opacity == Opacity::None || plan.m_composite ? "" : " with alpha"));
    }
    out.type = type;
    out.has_alpha = plan.m_opacity != Opacity::None && !plan.m_composite;
    if (out.has_alpha && image.has_alpha && image.alpha_kind == AlphaKind::Associated && !kinds.alpha_kind) {
        // Undoing the premultiplication would lose precision where alpha
        // is small; the colours are written as they are, and said so.
        plan.m_notes.push_back("associated (premultiplied) alpha written as it is: " + extension +
                               " records no alpha kind, so readers take it as unassociated");
    }
    if (type != PixelType::Indexed) {
        out.palette.clear();
    }
    plan.m_converts = type != image.type || out.has_alpha != image.has_alpha || plan.m_composite;
    plan.m_pixels.resize(row_bytes(type, image.width));
    plan.m_alpha.resize(out.has_alpha ? static_cast<size_t>(image.width) : 0);
    return plan;
}

void OutputConversion::convert(const uint8_t *pixels, const uint8_t *alpha, const uint8_t *&out_pixels,
                               const uint8_t *&out_alpha)
{
    if (!m_converts) {
        out_pixels = pixels;
        out_alpha = m_output.has_alpha ? alpha : nullptr;
        return;
    }
    const bool rgb = m_output.type == PixelType::Rgb;
    const size_t channels = rgb ? 3 : 1;
    const uint8_t grey_background = lightness(m_background);
    for (size_t x = 0; x < static_cast<size_t>(m_input.width); ++x) {
        // The input pixel as a colour.
        uint8_t colour[3] = {};
        switch (m_input.type) {
        case PixelType::Bilevel: colour[0] = (pixels[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0; break;
        case PixelType::Grey: colour[0] = pixels[x]; break;
        case PixelType::Indexed: {
            const PaletteEntry entry = pixels[x] < m_input.palette.size() ? m_input.palette[pixels[x]] : PaletteEntry{};
            colour[0] = entry.r;
            colour[1] = entry.g;
            colour[2] = entry.b;
            break;
        }
        case PixelType::Rgb: std::copy(pixels + 3 * x, pixels + 3 * x + 3, colour); break;
        case PixelType::Cmyk: break; // kept or refused, never converted
        }
        if (m_input.type == PixelType::Bilevel || m_input.type == PixelType::Grey) {
            colour[1] = colour[2] = colour[0];
        }
        uint8_t opacity = 255;
        switch (m_opacity) {
        case Opacity::None: break;
        case Opacity::AlphaRow: opacity = alpha[x]; break;
        case Opacity::Palette:
            opacity = pixels[x] < m_input.palette_alpha.size() ? m_input.palette_alpha[pixels[x]] : 255;
            break;
        case Opacity::ColourKey: {
            const PaletteEntry &key = *m_input.colour_key;
            opacity = colour[0] == key.r && colour[1] == key.g && colour[2] == key.b ? 0 : 255;
            break;
        }
        }
        uint8_t *out = m_pixels.data() + channels * x;
        for (size_t c = 0; c < channels; ++c) {
            unsigned value = colour[c];
            if (m_composite) {
                const unsigned backdrop = rgb ? m_background[c] : grey_background;
                value = m_input.alpha_kind == AlphaKind::Associated && m_opacity == Opacity::AlphaRow
                            ? std::min(255u, value + ((255u - opacity) * backdrop + 127u) / 255u)
                            : (opacity * value + (255u - opacity) * backdrop + 127u) / 255u;
            }
            out[c] = static_cast<uint8_t>(value);
        }
        if (m_output.has_alpha) {
            m_alpha[x] = opacity;
        }
    }
    out_pixels = m_pixels.data();
    out_alpha = m_output.has_alpha ? m_alpha.data() : nullptr;
}

} // namespace host::formats
