// The conversion step between the frames and the output file: when the
// output's format cannot hold the image as the effect leaves it, the rows
// are converted on their way out (grey or bilevel promoted to RGB, alpha
// composited over the background colour, transparency the format cannot
// hold turned into an alpha plane), each conversion described in a note;
// what cannot be converted without guessing is refused with the formats
// that would hold it. The plug-in's pixels are never touched: this runs
// only on rows already read back from the destination frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats.h"

namespace host::formats {

class OutputConversion {
public:
    // Takes the image as the frames hold it, the output's name (whose
    // extension picks the format) and the background colour (bytes R, G,
    // B); returns the plan, or an error naming what cannot be written and
    // the extensions that would hold it.
    static Result<OutputConversion> plan(const ImageInfo &image, const std::string &output_name,
                                         const uint8_t background[3]);
    // The same with the background at every precision: a wide image's
    // samples are kept where the format holds them, else reduced (float to
    // 16 bits where it holds those, else to 8; another maxval to 65535
    // where none is recorded), extra channels it cannot hold are dropped,
    // alpha is composited at the image's precision; each said in a note.
    static Result<OutputConversion> plan(const ImageInfo &image, const std::string &output_name,
                                         const hostkit::PreciseColour &background);

    // The image as it is to be written: what create_image takes.
    const ImageInfo &output() const { return m_output; }
    // One sentence per conversion made ("grey written as RGB: .ppm holds
    // only RGB"); empty when rows go out as they are.
    const std::vector<std::string> &notes() const { return m_notes; }

    // Takes a row in the frames' layouts (alpha null when the image has
    // none); sets `out_pixels` and `out_alpha` to the row in the output's
    // layouts (out_alpha null when the output has no alpha). The rows given
    // back stay valid until the next call; without conversions they are the
    // rows taken.
    void convert(const uint8_t *pixels, const uint8_t *alpha, const uint8_t *&out_pixels, const uint8_t *&out_alpha);

private:
    static Result<OutputConversion> plan_wide(const ImageInfo &image, const std::string &output_name,
                                              const hostkit::PreciseColour &background);
    void convert_wide(const uint8_t *pixels, const uint8_t *alpha, const uint8_t *&out_pixels,
                      const uint8_t *&out_alpha);

    ImageInfo m_input;
    ImageInfo m_output;
    std::vector<std::string> m_notes;
    bool m_converts = false;
    // Where each pixel's opacity comes from when the output's alpha (or
    // the compositing) needs one.
    enum class Opacity { None, AlphaRow, Palette, ColourKey } m_opacity = Opacity::None;
    bool m_composite = false;
    uint8_t m_background[3] = {};
    std::vector<uint8_t> m_pixels;
    std::vector<uint8_t> m_alpha;
    // A wide image: its samples first brought to what the format holds
    // (m_stage), then, when that is 8-bit, the plain conversion of it.
    bool m_wide = false;
    bool m_stage_converts = false;
    ImageInfo m_stage;
    std::vector<uint8_t> m_stage_pixels;
    std::vector<uint8_t> m_stage_alpha;
    std::shared_ptr<OutputConversion> m_inner;
    hostkit::PreciseColour m_precise;
};

} // namespace host::formats
