// shape.cpp: the exact moves of the strip (where the turn starts, its sense,
// the centre's end, the inner radius) as permutations and selections of the
// effect's own columns and rows, and the option table every front end
// offers for them.
#include "hostkit/shape.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "fxfacts.h"

namespace hostkit {
namespace {

Error usage(const std::string &text) { return Error(text, kExitUsage); }

// A decimal number written plainly: an optional sign, digits, an optional
// fraction ("270", "-12.5", "0.25").
std::optional<double> parse_decimal(const std::string &text)
{
    // A leading sign is stepped over here, so a sign anywhere later ends in the refusal below.
    // Empty text skips the loop and fails on its digit count.
    size_t i = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
    size_t digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9')
            ++digits;
        else if (text[i] == '.' && !point)
            point = true;
        else
            return std::nullopt;
    }
    // At least one digit is required, which refuses "-" and "." but lets "5." and ".5" through.
    // The upper bound counts digits on both sides of the point together.
    if (digits == 0 || digits > 12)
        return std::nullopt;
    return std::strtod(text.c_str(), nullptr);
}

// Six significant digits without trailing zeros, so the notes say 22.5 where std::to_string would
// say 22.500000.
std::string decimal_text(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// The leftmost pixel is the highest bit of its byte: x = 10 lies in byte 1, shifted down by 7 - 2
// = 5.
bool bit_at(const uint8_t *row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// Changes one bit and keeps the other seven, so a strip that starts or ends inside a byte leaves
// the neighbouring pixels alone.
void set_bit(uint8_t *row, int32_t x, bool on)
{
    const auto mask = static_cast<uint8_t>(0x80 >> (x & 7));
    row[x >> 3] = static_cast<uint8_t>(on ? row[x >> 3] | mask : row[x >> 3] & ~mask);
}

// Pixel c of `out` (from `out_x`) from pixel from(c) of `in` (from `in_x`),
// for c in 0 .. width - 1.
template <class From>
void gather(int16_t pixel_type, int32_t width, const uint8_t *in, int32_t in_x, uint8_t *out, int32_t out_x, From from)
{
    // Bilevel pixels share bytes and cannot go through memcpy, so they move bit by bit. In both
    // branches `in` and `out` must be separate buffers: from(c) may name a pixel that an earlier
    // step would already have overwritten.
    if (pixel_type == FXPIXEL_BILEVEL) {
        for (int32_t c = 0; c < width; ++c)
            set_bit(out, out_x + c, bit_at(in, in_x + from(c)));
        return;
    }
    const size_t size = pixel_bytes(pixel_type);
    for (int32_t c = 0; c < width; ++c)
        std::memcpy(out + (static_cast<size_t>(out_x) + static_cast<size_t>(c)) * size,
                    in + (static_cast<size_t>(in_x) + static_cast<size_t>(from(c))) * size, size);
}

} // namespace

// The table is built on the first call and the same object is returned afterwards, so references
// to it stay valid. An option added here also needs its branch in parse_shape_option, which
// otherwise refuses the name as unknown.
const std::vector<ShapeOption> &shape_options()
{
    static const std::vector<ShapeOption> options = {
        {"--size", "AxR",
         "the strip's size: A columns (directions) and R rows (distances);\n"
         "for rect2pol, the disc's width and height. The host resamples the\n"
         "circle into a working rectangle, runs the effect on it and takes\n"
         "the mean of each result pixel's cell; the output is the strip alone"},
        {"--filter", "nearest|linear|cubic|lanczos", "how the source is sampled with --size (default cubic)"},
        {"--start", "DEG",
         "the direction of the strip's first column, in degrees clockwise on\n"
         "the screen from 3 o'clock (270 is 12 o'clock); without --size\n"
         "rounded to a whole column"},
        {"--anticlockwise", "", "the strip's directions turn anticlockwise on the screen"},
        {"--rim-first", "", "the strip's first row is the rim and its last row the centre"},
        {"--inner", "R",
         "the strip's distances start at R pixels (along the vertical radius),\n"
         "so a ring fills it; without --size the strip loses the 2R rows\n"
         "nearer the centre (give --crop)"},
    };
    return options;
}

// Each branch checks its value before it stores anything, so a refused option leaves the request
// as it was. An option given twice keeps the last value. The two plain switches ignore `value`.
Result<void> parse_shape_option(const std::string &name, const std::string &value, ShapeRequest &request)
{
    if (name == "--size") {
        // Two whole numbers of digits only, joined by an 'x'.
        const auto side = [](const std::string &digits) -> long {
            // The limit of five digits keeps std::stol within its range, so it cannot throw. Zero
            // stands for a malformed side and is caught by the range check below, as is a
            // well-formed 99999.
            if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
                return 0;
            return std::stol(digits);
        };
        // The split is at the first 'x': "720x256" gives 720 and 256, while "1x2x3" leaves "2x3"
        // for the rows, which is refused for its letter.
        const size_t x = value.find('x');
        const long columns = x == std::string::npos ? 0 : side(value.substr(0, x));
        const long rows = x == std::string::npos ? 0 : side(value.substr(x + 1));
        if (columns < 1 || columns > 32767 || rows < 1 || rows > 32767)
            return usage("--size takes the strip's columns and rows as AxR (720x256), each 1 to 32767, not '" + value +
                         "'");
        request.columns = static_cast<int32_t>(columns);
        request.rows = static_cast<int32_t>(rows);
        return {};
    }
    if (name == "--filter") {
        static const struct {
            const char *name;
            Filter filter;
        } filters[] = {{"nearest", Filter::Nearest},
                       {"linear", Filter::Linear},
                       {"cubic", Filter::Cubic},
                       {"lanczos", Filter::Lanczos}};
        for (const auto &filter : filters)
            if (value == filter.name) {
                request.filter = filter.filter;
                return {};
            }
        return usage("--filter takes nearest, linear, cubic or lanczos, not '" + value + "'");
    }
    if (name == "--start") {
        const std::optional<double> degrees = parse_decimal(value);
        if (!degrees)
            return usage("--start takes a direction in degrees such as 270 or 22.5, not '" + value + "'");
        // fmod keeps the sign, so the stored value lies strictly between -360 and 360: 450 becomes
        // 90 and -450 becomes -90. plan_move brings negative values into the positive turn.
        request.start_degrees = std::fmod(*degrees, 360.0);
        return {};
    }
    if (name == "--anticlockwise") {
        request.anticlockwise = true;
        return {};
    }
    if (name == "--rim-first") {
        request.rim_first = true;
        return {};
    }
    if (name == "--inner") {
        char *end = nullptr;
        // strtol would itself accept leading spaces and a sign, so the first character must be a
        // digit.
        const long inner =
            value.empty() || value[0] < '0' || value[0] > '9' ? -1 : std::strtol(value.c_str(), &end, 10);
        // The test for a negative value has to come first: when strtol was not called, `end` is
        // still null and must not be read. A number too large for a long comes back as LONG_MAX
        // and fails the upper bound.
        if (inner < 0 || *end != '\0' || inner > 16383)
            return usage("--inner takes a radius in whole pixels from 0 to 16383, not '" + value + "'");
        request.inner = static_cast<int32_t>(inner);
        return {};
    }
    return usage("unknown shaping option '" + name + "'");
}

Result<StripSide> strip_side(const Plugin &plugin)
{
    // A null name becomes an empty one, matches neither module and ends in the error, which then
    // says that there is no module name.
    const char *name = Win16ModuleName(plugin.instance());
    const std::string module = name != nullptr ? name : "";
    if (module == kUnwrapModule)
        return StripSide::Writes;
    if (module == kWrapModule)
        return StripSide::Reads;
    return usage("the strip's options (--size, --filter, --start, --anticlockwise, --rim-first, --inner) are for the "
                 "effects that "
                 "write or read a polar strip; " +
                 plugin.path() + " (" + (module.empty() ? std::string("no module name") : module) + ") is neither");
}

// Turns the request into whole columns and rows of a strip of the given size. `width` must not be
// zero, as it is a divisor below. A rounded start is not an error; it only adds a line to `notes`.
Result<StripMove> plan_move(const ShapeRequest &request, int32_t width, int32_t plugin_rows,
                            std::vector<std::string> &notes)
{
    StripMove move;
    move.width = width;
    move.plugin_rows = plugin_rows;
    move.anticlockwise = request.anticlockwise;
    move.rim_first = request.rim_first;
    // Row d of the effect's strip is the distance d / 2, truncated: the
    // rows below 2R are the distances below R.
    move.inner_rows = 2 * request.inner;
    // At least one row must remain. With 20 rows, an inner radius of 10 takes all of them and is
    // refused, and the message gives the distances as 0 to 9.
    if (move.inner_rows >= plugin_rows)
        return usage("--inner " + std::to_string(request.inner) + " leaves no row of a strip of " +
                     std::to_string(plugin_rows) + " rows (distances 0 to " + std::to_string((plugin_rows - 1) / 2) +
                     ")");
    if (request.start_degrees) {
        // A start of -90 is counted as 270, so the column number is not negative.
        const double degrees = *request.start_degrees < 0 ? *request.start_degrees + 360.0 : *request.start_degrees;
        const double columns = degrees * width / 360.0;
        const double rounded = std::round(columns);
        // The tolerance ignores floating-point residue. For 22.5 degrees, 720 columns give exactly
        // 45 and no note; 100 columns give 6.25, which becomes 6 columns and is reported as 21.6
        // degrees.
        if (std::fabs(columns - rounded) > 1e-9)
            notes.push_back("--start " + decimal_text(*request.start_degrees) + " is " + decimal_text(columns) +
                            " columns of " + std::to_string(width) + ": rounded to " + decimal_text(rounded) +
                            " columns, " + decimal_text(rounded * 360.0 / width) + " degrees");
        // Rounding can reach a full turn: 359.9 degrees of 720 columns is 719.8, rounded to 720,
        // which the remainder takes back to column 0.
        move.shift = static_cast<int32_t>(rounded) % width;
    }
    return move;
}

Result<void> check_moves(const ShapeRequest &request, Crop crop)
{
    if (request.inner != 0 && crop != Crop::Yes && !request.sized())
        return usage("--inner changes the strip's height: give --crop too, so that only the strip is written");
    return {};
}

Result<MovedCanvas> place_moved(const ShapeRequest &request, StripSide side, Rectangle rect, int32_t image_width,
                                int32_t image_height, Crop crop, std::vector<std::string> &notes)
{
    // The wrapping effect reads the distances below the inner radius from
    // rows above the user's strip, which the move fills.
    if (side == StripSide::Reads)
        rect.top -= 2 * request.inner;
    // The rectangle has to be enlarged before this call, so that the canvas is laid out with the
    // rows for the fill.
    Result<Canvas> canvas = place(rect, image_width, image_height, crop);
    if (!canvas)
        return canvas.error();
    MovedCanvas moved{canvas.value(), {}};
    // The move is planned on the size of the canvas's effect rectangle, which for the reading side
    // includes the added rows, so inner_rows is counted from its top.
    Result<StripMove> move = plan_move(request, static_cast<int32_t>(moved.canvas.effect.width()),
                                       static_cast<int32_t>(moved.canvas.effect.height()), notes);
    if (!move)
        return move.error();
    moved.move = move.value();
    // The unwrapped strip leaves out the rows below the inner radius.
    if (side == StripSide::Writes)
        moved.canvas.output.top += moved.move.inner_rows;
    return moved;
}

int32_t moved_line(const Canvas &canvas, const StripMove &move, int32_t y)
{
    const Rectangle &effect = canvas.effect;
    if (y < effect.top + move.inner_rows || y > effect.bottom)
        return -1;
    return effect.top + move.plugin_row(y - effect.top - move.inner_rows);
}

// Result column c is read from the effect's column plugin_column(c), the opposite direction to
// move_into_plugin_strip. The two offsets are in pixels, and the buffers must not overlap.
void gather_columns(const StripMove &move, int16_t pixel_type, const uint8_t *in, int32_t in_x, uint8_t *out,
                    int32_t out_x)
{
    gather(pixel_type, move.width, in, in_x, out, out_x, [&](int32_t c) { return move.plugin_column(c); });
}

// Rewrites the strip in the frame itself, so that the effect finds the user's columns and rows
// where it expects them. A failed read or write returns at once, with the rows handled so far
// already moved. `fill` is one pixel in the frame's type and must not be empty.
Result<void> move_into_plugin_strip(Frame &source, const Rectangle &effect, const StripMove &move,
                                    const std::vector<uint8_t> &fill)
{
    const int16_t type = source.pixel_type();
    const auto line_size = static_cast<size_t>(source.bytes_per_line());
    // Effect column i takes the user's column c with plugin_column(c) = i.
    std::vector<int32_t> user_column(static_cast<size_t>(move.width));
    // This inverts plugin_column, which must therefore reach each column exactly once; a column it
    // missed would keep the initial 0 and repeat user column 0.
    for (int32_t c = 0; c < move.width; ++c)
        user_column[static_cast<size_t>(move.plugin_column(c))] = c;
    const auto from_user = [&](int32_t i) { return user_column[static_cast<size_t>(i)]; };
    std::vector<uint8_t> a(line_size), b(line_size), moved(line_size);
    const auto line_of = [&](int32_t row) { return static_cast<int16_t>(effect.top + row); };
    // User row u lies on effect row inner_rows + u and goes to plugin_row(u):
    // the same row, or with rim_first the row mirrored within the user's
    // rows, so the rows move in pairs.
    const int32_t rows = move.rows();
    for (int32_t u = 0; u < rows; ++u) {
        const int32_t to = move.plugin_row(u);
        const int32_t at = move.inner_rows + u;
        // With 20 inner rows and 80 user rows mirrored, u = 0 exchanges rows 20 and 99. At u = 79
        // the same pair comes up again, and handling it twice would undo the exchange. A middle
        // row has to == at and only has its columns moved.
        if (to < at)
            continue; // moved with its pair
        if (Result<void> read = source.read_row(line_of(at), a.data()); !read)
            return read;
        // Both rows of a pair are read before either is written, because the first write replaces
        // the contents of row `to`.
        if (to != at)
            if (Result<void> read = source.read_row(line_of(to), b.data()); !read)
                return read;
        moved = a;
        gather(type, move.width, a.data(), effect.left, moved.data(), effect.left, from_user);
        if (Result<void> written = source.write_row(line_of(to), moved.data()); !written)
            return written;
        if (to != at) {
            moved = b;
            gather(type, move.width, b.data(), effect.left, moved.data(), effect.left, from_user);
            if (Result<void> written = source.write_row(line_of(at), moved.data()); !written)
                return written;
        }
    }
    // The distances below the inner radius hold the fill.
    const std::vector<uint8_t> fill_pixel =
        type == FXPIXEL_BILEVEL ? std::vector<uint8_t>{static_cast<uint8_t>(fill.at(0) != 0 ? 0xFF : 0)} : fill;
    // The user's rows all start at inner_rows, so this loop touches none of the rows moved above.
    // With an inner radius of 0 it does nothing.
    for (int32_t row = 0; row < move.inner_rows; ++row) {
        // The line is read first so that its pixels to the left and right of the strip are written
        // back unchanged.
        if (Result<void> read = source.read_row(line_of(row), a.data()); !read)
            return read;
        // The selector returns 0 for each column, so the single fill pixel is repeated across the
        // strip's width.
        gather(type, move.width, fill_pixel.data(), 0, a.data(), effect.left, [](int32_t) { return 0; });
        if (Result<void> written = source.write_row(line_of(row), a.data()); !written)
            return written;
    }
    return {};
}

} // namespace hostkit
