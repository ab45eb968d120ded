// The conversion step between the frames and the output file (convert.h).
// It chooses from what the output format holds, found through the format
// registry, and knows nothing of any codec library.
#include "convert.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace host::formats {
namespace {

constexpr unsigned bit(PixelType type) { return 1u << static_cast<int>(type); }

std::string hex_colour(const uint8_t colour[3])
{
    // Six hex digits and the terminating zero take seven bytes, so the buffer of eight holds the
    // text; {255, 128, 0} gives "FF8000".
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
    // The sum is formed in int, so it cannot wrap at 255, and the division rounds down: {255, 128,
    // 0} gives (255 + 0) / 2 = 127. The middle byte has no influence.
    return static_cast<uint8_t>((largest + smallest) / 2);
}

// A sample of a wide row: an integer (8 or 16 bits) or a float.
uint32_t integer_sample(const uint8_t *in, SampleFormat sample)
{
    if (sample == SampleFormat::U8)
        return *in;
    uint16_t word = 0;
    // Rows are plain byte buffers, so the word is copied out instead of read through a cast
    // pointer, which could be misaligned. It is taken in the machine's byte order.
    std::memcpy(&word, in, 2);
    return word;
}

float float_sample(const uint8_t *in)
{
    float value = 0;
    std::memcpy(&value, in, 4);
    return value;
}

// A float on 0..1 as an integer on 0..largest, rounded to nearest; below 0
// and NaN give 0, above 1 the largest.
uint32_t clamped(float value, uint32_t largest)
{
    // The test is written as a negation so that NaN, for which each comparison is false, also ends
    // here and does not reach the rounding below.
    if (!(value > 0))
        return 0;
    // Values from 1 up, infinity included, are settled before the multiplication, so the rounded
    // result stays within 0..largest. The product is formed in double to keep its fraction exact:
    // 0.5 with largest 65535 is 32767.5 and gives 32768.
    return value >= 1 ? largest : static_cast<uint32_t>(std::lround(static_cast<double>(value) * largest));
}

// One sample from `from` (of largest value `from_max`) to `to` (of `to_max`):
// kept as it is when both agree, else rescaled, rounded to nearest.
void convert_sample(const uint8_t *in, SampleFormat from, uint32_t from_max, uint8_t *out, SampleFormat to,
                    uint32_t to_max)
{
    // Floats written as floats come through here too, since largest_value gives 1 on both sides.
    // They are copied bit for bit, so values outside 0..1 survive; clamping happens when a float
    // becomes an integer.
    if (from == to && from_max == to_max) {
        std::memcpy(out, in, hostkit::sample_bytes(from));
        return;
    }
    uint32_t value = 0;
    if (from == SampleFormat::F32) {
        value = clamped(float_sample(in), to_max);
    } else {
        const uint64_t v = integer_sample(in, from);
        // Adding half the divisor turns the truncating division into rounding to nearest: 32896 of
        // 65535 becomes (32896 x 255 + 32767) / 65535 = 128. The divisor is the source's maxval
        // for 16-bit samples, so that must not be 0.
        value = static_cast<uint32_t>((v * to_max + from_max / 2) / from_max);
    }
    if (to == SampleFormat::U8) {
        *out = static_cast<uint8_t>(value);
    } else {
        const auto word = static_cast<uint16_t>(value);
        std::memcpy(out, &word, 2);
    }
}

uint32_t largest_value(SampleFormat sample, uint32_t maxval)
{
    // The maxval counts for 16-bit samples alone: 8-bit samples are taken on 0..255 whatever the
    // image info says, and 1 stands for the nominal top of the float range.
    return sample == SampleFormat::U8 ? 255 : sample == SampleFormat::U16 ? maxval : 1;
}

// What reducing a wide image's samples to `to` does, in words.
std::string reduction_text(const ImageInfo &image, SampleFormat to, uint32_t to_max)
{
    // The order of the tests matters. Floats go first because they have no maxval to name; after
    // them a 16-bit target can only mean a change of maxval, and what is left is a reduction to 8
    // bits.
    if (image.sample == SampleFormat::F32)
        return std::string("float samples reduced to ") +
               (to == SampleFormat::U8 ? "8 bits, 0..1 to 0..255" : "16 bits, 0..1 to 0..65535") + " rounded (clamped)";
    if (to == SampleFormat::U16)
        return "samples rescaled from maxval " + std::to_string(image.maxval) + " to " + std::to_string(to_max) +
               ", v x " + std::to_string(to_max) + " / " + std::to_string(image.maxval) + " rounded";
    if (image.maxval != 65535)
        return "samples rescaled from maxval " + std::to_string(image.maxval) + " to 255, v x 255 / " +
               std::to_string(image.maxval) + " rounded";
    // The maxval is named when the input file recorded one, so that the message refers to
    // something the file itself holds.
    return image.maxval_recorded ? "16-bit samples (maxval 65535) reduced to 8 bits, v x 255 / 65535 rounded"
                                 : "16-bit samples reduced to 8 bits, v x 255 / 65535 rounded";
}

// Takes a wide image's rows and what its samples become (`to`, with or
// without its extra channels); writes the rows in that form.
void convert_rows(const ImageInfo &from, const ImageInfo &to, const uint8_t *pixels, const uint8_t *alpha,
                  uint8_t *out_pixels, uint8_t *out_alpha)
{
    const size_t in_bytes = hostkit::sample_bytes(from.sample);
    const size_t out_bytes = hostkit::sample_bytes(to.sample);
    const size_t colours = from.type == PixelType::Rgb ? 3 : from.type == PixelType::Cmyk ? 4 : 1;
    // Extra channels are interleaved after the colours of each pixel, so the input and output
    // strides differ when they are dropped: RGB with two extra channels is read in steps of five
    // samples and written in steps of three.
    const size_t in_channels = colours + static_cast<size_t>(from.extra_channels);
    const size_t out_channels = colours + static_cast<size_t>(to.extra_channels);
    const uint32_t from_max = largest_value(from.sample, from.maxval);
    const uint32_t to_max = largest_value(to.sample, to.maxval);
    for (size_t x = 0; x < static_cast<size_t>(from.width); ++x) {
        // Running over the output's channels drops the trailing extra channels and keeps the
        // colours in place. This relies on the output having no more extra channels than the
        // input, as there would be no samples to read for them.
        for (size_t c = 0; c < out_channels; ++c)
            convert_sample(pixels + (x * in_channels + c) * in_bytes, from.sample, from_max,
                           out_pixels + (x * out_channels + c) * out_bytes, to.sample, to_max);
        // Alpha lies in a plane of its own with one sample per pixel. A null output plane means
        // the caller does not want it, and the flag is tested first so that a null input plane is
        // not touched for images without alpha.
        if (from.has_alpha && out_alpha != nullptr)
            convert_sample(alpha + x * in_bytes, from.sample, from_max, out_alpha + x * out_bytes, to.sample, to_max);
    }
}

} // namespace

Result<OutputConversion> OutputConversion::plan(const ImageInfo &image, const std::string &output_name,
                                                const hostkit::PreciseColour &background)
{
    // Wide images are planned at their own precision first; the rest go straight to the 8-bit
    // overload, for which the background's bytes are enough.
    if (is_wide(image))
        return plan_wide(image, output_name, background);
    return plan(image, output_name, background.bytes.bytes);
}

// Plans in two steps: a stage that fits the samples and channels to the format, then either an
// inner 8-bit plan for that stage or, when the stage is still wide, blending at full precision.
// Each change of the picture adds a note, and a pixel type the format cannot hold is an error.
Result<OutputConversion> OutputConversion::plan_wide(const ImageInfo &image, const std::string &output_name,
                                                     const hostkit::PreciseColour &background)
{
    Result<OutputKinds> found = output_kinds(output_name);
    if (!found) {
        return found.error();
    }
    const OutputKinds &kinds = found.value();
    const std::string &extension = kinds.extension;
    OutputConversion plan;
    plan.m_wide = true;
    plan.m_input = image;
    plan.m_precise = background;
    std::copy(background.bytes.bytes, background.bytes.bytes + 3, plan.m_background);

    // The samples: kept where the format holds them, else the nearest
    // narrower ones it holds.
    ImageInfo stage = image;
    // Floats take 16 bits where the format offers them and 8 bits otherwise, while 16-bit samples
    // can only fall to 8. Integers are not widened to float, even if the format holds floats.
    if (image.sample == SampleFormat::F32 && !kinds.holds(SampleFormat::F32)) {
        stage.sample = kinds.holds(SampleFormat::U16) ? SampleFormat::U16 : SampleFormat::U8;
    } else if (image.sample == SampleFormat::U16 && !kinds.holds(SampleFormat::U16)) {
        stage.sample = SampleFormat::U8;
    }
    // The maxval has to follow the sample format chosen above. 16-bit input keeps its own where
    // the format records any maxval; elsewhere it is stretched to 65535, so that 512 of 1023
    // becomes (512 x 65535 + 511) / 1023 = 32800. Samples coming from floats take 65535 in either
    // case.
    if (stage.sample == SampleFormat::U8) {
        stage.maxval = 255;
    } else if (stage.sample == SampleFormat::U16 &&
               (image.sample != SampleFormat::U16 || (!kinds.any_maxval && image.maxval != 65535))) {
        stage.maxval = 65535;
    }
    // The reason at the end of the note follows from what changed: the same sample format means
    // the maxval alone was rescaled, 8 bits means depth was lost, and the remaining case is float
    // to 16 bits.
    if (stage.sample != image.sample || stage.maxval != image.maxval) {
        plan.m_notes.push_back(reduction_text(image, stage.sample, stage.maxval) + ": " + extension +
                               (stage.sample == image.sample       ? " records no maxval"
                                : stage.sample == SampleFormat::U8 ? " holds 8-bit samples"
                                                                   : " holds no float samples"));
    }
    if (image.extra_channels > 0 && !kinds.extra_channels) {
        stage.extra_channels = 0;
        plan.m_notes.push_back(std::to_string(image.extra_channels) + " extra channel" +
                               (image.extra_channels == 1 ? "" : "s") + " left out: " + extension +
                               " holds only colours and alpha");
    }
    plan.m_stage = stage;
    // When the stage equals the input, its buffers stay empty and convert_wide hands the caller's
    // row on without a copy. Any new difference between stage and input must be added to this
    // test, or the rows would go out in the old layout.
    plan.m_stage_converts =
        stage.sample != image.sample || stage.maxval != image.maxval || stage.extra_channels != image.extra_channels;
    plan.m_stage_pixels.resize(plan.m_stage_converts ? pixel_row_bytes(stage) : 0);
    plan.m_stage_alpha.resize(plan.m_stage_converts ? alpha_row_bytes(stage) : 0);
    // The inner plan sees the stage as its input, so its type promotion, transparency and blending
    // rules apply to the reduced samples. Those steps then work at 8 bits.
    if (!is_wide(stage)) {
        // 8-bit samples from here: the plain conversion takes over.
        Result<OutputConversion> inner = OutputConversion::plan(stage, output_name, background.bytes.bytes);
        if (!inner) {
            return inner.error();
        }
        // The inner notes and output description are copied before the inner plan is moved from.
        // The notes go after those of the stage, in the order the steps are applied.
        plan.m_notes.insert(plan.m_notes.end(), inner->m_notes.begin(), inner->m_notes.end());
        plan.m_output = inner->m_output;
        // Held through a shared pointer, so copies of this plan share one inner conversion
        // together with its row buffers.
        plan.m_inner = std::make_shared<OutputConversion>(std::move(inner).value());
        plan.m_converts = true;
        return plan;
    }
    // Unlike the 8-bit plan, this one does not promote a type to a wider one: a wide grey image
    // bound for a format with no grey is refused, even if the format holds RGB.
    if (!kinds.holds(stage.type)) {
        const std::string holding = extensions_holding(bit(stage.type), stage.has_alpha);
        return Error(output_name + ": cannot write " + describe(stage.type) + " as " + extension + " (" + kinds.format +
                     " holds no " + describe(stage.type) + "); write " +
                     (holding.empty() ? "another format" : holding) + " instead");
    }
    // The writer is told of the stage, not the input, so the sample format, maxval and channel
    // count it receives match the rows convert_wide delivers.
    plan.m_output = stage;
    if (stage.has_alpha && !kinds.alpha) {
        plan.m_composite = true;
        plan.m_opacity = Opacity::AlphaRow;
        plan.m_output.has_alpha = false;
        // Three 16-bit words print as twelve hex digits, which with the terminating zero fit in
        // sixteen bytes. Float images show the background's float values in the note instead, as
        // those are what gets blended.
        char words[16];
        std::snprintf(words, sizeof words, "%04X%04X%04X", background.words[0], background.words[1],
                      background.words[2]);
        plan.m_notes.push_back("alpha composited over the background colour " +
                               (stage.sample == SampleFormat::F32 ? std::to_string(background.values[0]) + "," +
                                                                        std::to_string(background.values[1]) + "," +
                                                                        std::to_string(background.values[2])
                                                                  : std::string(words)) +
                               ": " + extension + " holds no alpha");
        // Blending writes into a row of its own because the source may be the caller's constant
        // row. Extra channels are still counted in its size.
        plan.m_pixels.resize(pixel_row_bytes(plan.m_output));
    } else if (stage.has_alpha && image.alpha_kind == AlphaKind::Associated && !kinds.alpha_kind) {
        plan.m_notes.push_back("associated (premultiplied) alpha written as it is: " + extension +
                               " records no alpha kind, so readers take it as unassociated");
    }
    plan.m_converts = plan.m_stage_converts || plan.m_composite;
    return plan;
}

// Takes a row through the stage, then through the inner plan, straight out, or through the blend.
// The pointers handed back may refer to the caller's own row or to a buffer of this plan, so they
// hold until the next row is converted or the caller's row changes.
void OutputConversion::convert_wide(const uint8_t *pixels, const uint8_t *alpha, const uint8_t *&out_pixels,
                                    const uint8_t *&out_alpha)
{
    if (m_stage_converts) {
        convert_rows(m_input, m_stage, pixels, alpha, m_stage_pixels.data(),
                     m_stage.has_alpha ? m_stage_alpha.data() : nullptr);
        // From here on the parameters name the staged row, so the branches below need not know
        // whether the stage did anything.
        pixels = m_stage_pixels.data();
        alpha = m_stage.has_alpha ? m_stage_alpha.data() : nullptr;
    }
    if (m_inner) {
        m_inner->convert(pixels, alpha, out_pixels, out_alpha);
        return;
    }
    if (!m_composite) {
        out_pixels = pixels;
        out_alpha = m_output.has_alpha ? alpha : nullptr;
        return;
    }
    // Alpha over the background at the samples' own precision.
    const ImageInfo &image = m_stage;
    const size_t bytes = hostkit::sample_bytes(image.sample);
    const size_t colours = image.type == PixelType::Rgb ? 3 : 1;
    const size_t channels = colours + static_cast<size_t>(image.extra_channels);
    const bool associated = image.alpha_kind == AlphaKind::Associated;
    uint8_t *out = m_pixels.data();
    if (image.sample == SampleFormat::F32) {
        const float *v = m_precise.values;
        // The same mean of largest and smallest that lightness takes for bytes, here without
        // rounding.
        const float grey = (std::max({v[0], v[1], v[2]}) + std::min({v[0], v[1], v[2]})) / 2;
        for (size_t x = 0; x < static_cast<size_t>(image.width); ++x) {
            const float opacity = float_sample(alpha + x * bytes);
            for (size_t c = 0; c < channels; ++c) {
                const float value = float_sample(pixels + (x * channels + c) * bytes);
                // Extra channels are no colours, so they blend towards 0 and not towards the
                // background.
                const float backdrop = c >= colours ? 0.0F : colours == 3 ? v[c] : grey;
                // Associated colours already carry their opacity, so only the background is
                // weighted. With value 0.5, opacity 0.5 and background 1 that gives 1.0, while
                // unassociated colours give 0.25 + 0.5 = 0.75. Nothing is clamped, so values above
                // 1 stay above 1.
                const float result =
                    associated ? value + (1 - opacity) * backdrop : opacity * value + (1 - opacity) * backdrop;
                std::memcpy(out + (x * channels + c) * bytes, &result, 4);
            }
        }
    } else {
        // Integer blending runs on 0..largest, the stage's own maxval, so the result needs no
        // rescaling afterwards.
        const uint64_t largest = largest_value(image.sample, image.maxval);
        uint64_t backdrops[3];
        for (int c = 0; c < 3; ++c)
            backdrops[c] = image.sample == SampleFormat::U8 ? m_precise.bytes.bytes[c]
                                                            : (m_precise.words[c] * largest + 32767) / 65535;
        const uint64_t grey = (std::max({backdrops[0], backdrops[1], backdrops[2]}) +
                               std::min({backdrops[0], backdrops[1], backdrops[2]})) /
                              2;
        for (size_t x = 0; x < static_cast<size_t>(image.width); ++x) {
            // A 16-bit word can exceed the image's maxval. Without the cap, largest - opacity
            // would wrap around as an unsigned number and ruin the pixel.
            const uint64_t opacity = std::min<uint64_t>(integer_sample(alpha + x * bytes, image.sample), largest);
            for (size_t c = 0; c < channels; ++c) {
                const uint64_t value = integer_sample(pixels + (x * channels + c) * bytes, image.sample);
                const uint64_t backdrop = c >= colours ? 0 : colours == 3 ? backdrops[c] : grey;
                // At largest 1023, half-covered white over white is stored associated as 512 with
                // opacity 512: 512 + (511 x 1023 + 511) / 1023 = 1023, still white. The cap
                // catches associated values greater than their opacity allows, whose sum would
                // pass the maxval.
                const uint64_t result =
                    associated ? std::min(largest, value + ((largest - opacity) * backdrop + largest / 2) / largest)
                               : (opacity * value + (largest - opacity) * backdrop + largest / 2) / largest;
                uint8_t *target = out + (x * channels + c) * bytes;
                if (bytes == 1) {
                    *target = static_cast<uint8_t>(result);
                } else {
                    const auto word = static_cast<uint16_t>(result);
                    std::memcpy(target, &word, 2);
                }
            }
        }
    }
    out_pixels = m_pixels.data();
    // The opacity is now part of the colours, in line with the output description, which says
    // there is no alpha.
    out_alpha = nullptr;
}

// Reads a wide image as 8-bit samples (reduce_to_8_bits).
class ReducingReader final : public ImageReader {
public:
    explicit ReducingReader(std::unique_ptr<ImageReader> reader) : m_reader(std::move(reader)) { describe_image(); }

    const ImageInfo &info() const override { return m_info; }

    Result<void> read_row(uint8_t *pixels, uint8_t *alpha) override
    {
        if (!m_reduces)
            return m_reader->read_row(pixels, alpha);
        // The wide row lands in this reader's buffers. Alpha is read whenever the image has it,
        // even if the caller passed null for it; convert_rows then skips writing it. On failure
        // the caller's row is left untouched.
        if (Result<void> read = m_reader->read_row(m_pixels.data(), m_alpha.empty() ? nullptr : m_alpha.data()); !read)
            return read;
        convert_rows(m_reader->info(), m_info, m_pixels.data(), m_alpha.data(), pixels, alpha);
        return {};
    }

    Result<void> read_all(RowStore &store) override
    {
        if (!m_reduces)
            return m_reader->read_all(store);
        // The rows reach the store at 8 bits, and rows read back from it
        // are widened so that they reduce to themselves again.
        struct Narrowing final : RowStore {
            // Refers to the reader's and the outer class's image descriptions without copying
            // them, which works because the object lives only for the one read_all call. Its
            // single narrow row serves append, store and load alike, each overwriting it.
            Narrowing(RowStore &store, const ImageInfo &wide, const ImageInfo &narrow)
                : m_store(store), m_wide(wide), m_narrow(narrow), m_pixels(pixel_row_bytes(narrow)),
                  m_alpha(alpha_row_bytes(narrow))
            {}
            uint8_t *narrow_alpha() { return m_alpha.empty() ? nullptr : m_alpha.data(); }
            Result<void> append(const uint8_t *pixels, const uint8_t *alpha) override
            {
                convert_rows(m_wide, m_narrow, pixels, alpha, m_pixels.data(), narrow_alpha());
                return m_store.append(m_pixels.data(), narrow_alpha());
            }
            Result<void> store(int32_t y, const uint8_t *pixels, const uint8_t *alpha) override
            {
                convert_rows(m_wide, m_narrow, pixels, alpha, m_pixels.data(), narrow_alpha());
                return m_store.store(y, m_pixels.data(), narrow_alpha());
            }
            Result<void> load(int32_t y, uint8_t *pixels, uint8_t *alpha) override
            {
                if (Result<void> loaded = m_store.load(y, m_pixels.data(), narrow_alpha()); !loaded)
                    return loaded;
                ImageInfo byte_image = m_wide;
                byte_image.sample = SampleFormat::U8;
                byte_image.maxval = 255;
                convert_rows(byte_image, m_wide, m_pixels.data(), narrow_alpha(), pixels, alpha);
                return {};
            }
            RowStore &m_store;
            const ImageInfo &m_wide;
            const ImageInfo &m_narrow;
            std::vector<uint8_t> m_pixels;
            std::vector<uint8_t> m_alpha;
        } narrowing(store, m_reader->info(), m_info);
        return m_reader->read_all(narrowing);
    }

    Result<bool> next_image() override
    {
        Result<bool> more = m_reader->next_image();
        // The description is renewed only when there is a further image. At the end of the file or
        // after an error it keeps describing the last one.
        if (more && more.value())
            describe_image();
        return more;
    }

private:
    void describe_image()
    {
        const ImageInfo &wide = m_reader->info();
        // Starting from a fresh copy drops what was changed for the previous image, so the
        // reduction note appears once per image and does not pile up.
        m_info = wide;
        // The sample format alone decides: an image already at 8 bits passes through unchanged,
        // extra channels included.
        m_reduces = wide.sample != SampleFormat::U8;
        if (!m_reduces)
            return;
        m_info.sample = SampleFormat::U8;
        m_info.maxval = 255;
        m_info.conversions.push_back(reduction_text(wide, SampleFormat::U8, 255));
        m_pixels.resize(pixel_row_bytes(wide));
        m_alpha.resize(alpha_row_bytes(wide));
    }

    std::unique_ptr<ImageReader> m_reader;
    ImageInfo m_info;
    bool m_reduces = false;
    std::vector<uint8_t> m_pixels;
    std::vector<uint8_t> m_alpha;
};

// Takes ownership of the reader, which must not be null, since its image description is read
// during construction.
std::unique_ptr<ImageReader> reduce_to_8_bits(std::unique_ptr<ImageReader> reader)
{
    return std::make_unique<ReducingReader>(std::move(reader));
}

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
            // The order is the preference: the first type the format holds wins, so bilevel
            // becomes grey before RGB is tried. CMYK and RGB leave the list empty and end in the
            // refusal below.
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
    // Fixed before the transparency rules below change the type again. It records that the format
    // does not hold the input type, in which case a palette's opacities or a colour key can no
    // longer be attached to it.
    const bool promoted = type != image.type;

    // Transparency: a palette's opacities and a colour key stay as they are
    // where the format holds them and the pixel type is kept; otherwise
    // they become an alpha plane, which is composited below if need be.
    if (!image.palette_alpha.empty() && (!kinds.transparency || promoted)) {
        plan.m_opacity = Opacity::Palette;
        // Opacities per palette entry become opacities per pixel, which go beside colours, so the
        // palette is given up even where the format could have held it.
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
    // Palette opacities and the colour key go to the writer only if they were not turned into a
    // plane; passing them on as well would apply the transparency twice.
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
    // The type may have changed since the first check, for instance from a palette the format
    // holds to RGB it does not, so it is checked again.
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
    // If type and alpha both stay and nothing is blended, convert passes the row's pointers
    // through and the buffers below go unused.
    plan.m_converts = type != image.type || out.has_alpha != image.has_alpha || plan.m_composite;
    plan.m_pixels.resize(row_bytes(type, image.width));
    plan.m_alpha.resize(out.has_alpha ? static_cast<size_t>(image.width) : 0);
    return plan;
}

void OutputConversion::convert(const uint8_t *pixels, const uint8_t *alpha, const uint8_t *&out_pixels,
                               const uint8_t *&out_alpha)
{
    // Must come first: a wide row's samples may take several bytes, and the loop below reads one
    // byte per sample.
    if (m_wide) {
        convert_wide(pixels, alpha, out_pixels, out_alpha);
        return;
    }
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
        // The leftmost pixel is the highest bit, and a set bit is white: pixel 10 is in byte 1,
        // shifted down by 7 - 2 = 5.
        case PixelType::Bilevel: colour[0] = (pixels[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0; break;
        case PixelType::Grey: colour[0] = pixels[x]; break;
        case PixelType::Indexed: {
            // An index beyond the palette gets a default entry instead of a read past its end.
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
            // The opacity list may be shorter than the palette; entries beyond it count as opaque.
            opacity = pixels[x] < m_input.palette_alpha.size() ? m_input.palette_alpha[pixels[x]] : 255;
            break;
        case Opacity::ColourKey: {
            const PaletteEntry &key = *m_input.colour_key;
            // The key is compared with the pixel after its expansion to three bytes, so for a grey
            // image all three parts of the key must equal the grey level.
            opacity = colour[0] == key.r && colour[1] == key.g && colour[2] == key.b ? 0 : 255;
            break;
        }
        }
        uint8_t *out = m_pixels.data() + channels * x;
        for (size_t c = 0; c < channels; ++c) {
            unsigned value = colour[c];
            if (m_composite) {
                const unsigned backdrop = rgb ? m_background[c] : grey_background;
                // Only an alpha row can be premultiplied; opacities from a palette or a key were
                // not multiplied into the colours. With value 100, opacity 128 and background 255,
                // the associated form gives 100 + (127 x 255 + 127) / 255 = 227 and the other
                // (12800 + 32385 + 127) / 255 = 177.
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
    // These buffers are reused for each row, so the caller must be done with one row before
    // converting the next.
    out_pixels = m_pixels.data();
    out_alpha = m_output.has_alpha ? m_alpha.data() : nullptr;
}

} // namespace host::formats
