// shape.h: the strip as a user wants it, made from the effect's own pixels.
// The unwrapping effect writes a strip whose column i looks in direction
// 360 i / W degrees (clockwise on the screen from 3 o'clock) and whose row d
// is the distance d / 2 from the centre; the wrapping effect reads a strip
// of the same layout. The moves here change where the turn starts, which
// way it goes, which end is the centre and where the distances begin, all
// without resampling: each is a permutation or a selection of the strip's
// columns and rows, so a moved result holds only pixels the effect wrote
// (unwrapping), or the effect reads only pixels of the user's strip
// (wrapping). The option table is shared by every front end.
//
//     hostkit::ShapeRequest request;
//     hostkit::parse_shape_option("--start", "270", request);
//     std::vector<std::string> notes;
//     Result<StripMove> move = hostkit::plan_move(request, 720, 512, notes);
//     move->plugin_column(0); // 540: the effect's column looking at 12 o'clock
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hostkit/canvas.h"
#include "hostkit/framestore.h"
#include "hostkit/plugin.h"
#include "hostkit/result.h"

namespace hostkit {

// How the source is sampled where the result is shaped (--size).
enum class Filter { Nearest, Linear, Cubic, Lanczos };

// What a front end asks of the strip.
struct ShapeRequest {
    int32_t columns = 0, rows = 0; // --size AxR: the result's size (0: the exact effect's)
    std::optional<Filter> filter;  // --filter; cubic when shaped
    bool sized() const { return columns != 0 || filter; }
    std::optional<double> start_degrees; // the direction of column 0, clockwise from 3 o'clock
    bool anticlockwise = false;          // directions turn the other way
    bool rim_first = false;              // row 0 is the rim, the last row the centre
    int32_t inner = 0;                   // distances start here (pixels of the vertical radius)
    // Any of the strip's moves or its size.
    bool any() const { return sized() || start_degrees || anticlockwise || rim_first || inner != 0; }
};

// One shaping option as every front end offers it.
struct ShapeOption {
    const char *name;  // "--start"; a front end without dashes drops them
    const char *value; // what the help calls its value; "" for a switch
    const char *help;  // lines joined by '\n'
};
// The shaping options, in the order a front end lists them.
const std::vector<ShapeOption> &shape_options();
// Takes an option's name as shape_options() gives it and its value ("" for
// a switch) into `request`; a usage error refuses the value.
Result<void> parse_shape_option(const std::string &name, const std::string &value, ShapeRequest &request);

// Which side of the strip a plug-in is on: the unwrapping effect writes the
// strip, the wrapping effect reads it.
enum class StripSide { Writes, Reads };
// The module names of the two effects.
inline constexpr const char kUnwrapModule[] = "FX";
inline constexpr const char kWrapModule[] = "FXR2P";
// The side of `plugin`; a usage error for an effect that has no strip.
Result<StripSide> strip_side(const Plugin &plugin);

// A planned move between the user's strip and the effect's strip of the
// same columns: user column c is effect column plugin_column(c) and user
// row u effect row plugin_row(u). The effect's strip has `plugin_rows`
// rows; the user's drops the first `inner_rows` of them (the distances
// below the inner radius).
struct StripMove {
    int32_t width = 0;       // columns of both strips
    int32_t plugin_rows = 0; // rows of the effect's strip
    int32_t shift = 0;       // the effect's column of direction `start`
    bool anticlockwise = false;
    bool rim_first = false;
    int32_t inner_rows = 0;

    int32_t rows() const { return plugin_rows - inner_rows; }
    int32_t plugin_column(int32_t c) const
    {
        const int32_t i = anticlockwise ? shift - c : shift + c;
        return ((i % width) + width) % width;
    }
    int32_t plugin_row(int32_t u) const { return (rim_first ? rows() - 1 - u : u) + inner_rows; }
};

// The move `request` asks of a strip of `width` columns and, on the
// effect's side, `plugin_rows` rows. A start that is not a whole number of
// columns is rounded to the nearest column, with a note in `notes`. Usage
// errors: an inner radius that leaves no row.
Result<StripMove> plan_move(const ShapeRequest &request, int32_t width, int32_t plugin_rows,
                            std::vector<std::string> &notes);

// Refuses moves an exact run cannot make without cropping: an inner
// radius changes the strip's height, so only the strip can be written.
Result<void> check_moves(const ShapeRequest &request, Crop crop);

// The canvas of an exact run with the strip's moves and the move planned
// on its effect rectangle. `rect` is the user's rectangle in image
// coordinates; for the wrapping effect the canvas gains the rows below the
// inner radius above it (filled by move_into_plugin_strip), for the
// unwrapping effect the output area leaves them out. Errors: those of
// place() and plan_move(); notes as plan_move gives them.
struct MovedCanvas {
    Canvas canvas;
    StripMove move;
};
Result<MovedCanvas> place_moved(const ShapeRequest &request, StripSide side, Rectangle rect, int32_t image_width,
                                int32_t image_height, Crop crop, std::vector<std::string> &notes);

// The unwrapping effect's side: the effect's line that canvas row `y` of
// the output (a row of the effect rectangle) is gathered from, or -1 for a
// row outside the strip, which is taken as it is.
int32_t moved_line(const Canvas &canvas, const StripMove &move, int32_t y);

// Gathers one row of the user's strip from a row of the effect's: pixel c
// of `out` from pixel plugin_column(c) of `in`, the strips starting at
// pixel `in_x` and `out_x` of their rows (stored-line layout of
// `pixel_type`; bilevel bits MSB first).
void gather_columns(const StripMove &move, int16_t pixel_type, const uint8_t *in, int32_t in_x, uint8_t *out,
                    int32_t out_x);

// The wrapping effect's side: rearranges `source`'s rectangle `effect` (the
// effect's strip, plugin_rows high) in place, before the run, from the
// user's strip it holds in its last rows() rows into the effect's layout:
// user pixel (c, u) to effect pixel (plugin_column(c), plugin_row(u)), the
// first inner_rows rows filled with `fill` (one stored pixel; bilevel:
// set when not 0, as background_pixel gives it). Errors: those of the frame store.
Result<void> move_into_plugin_strip(Frame &source, const Rectangle &effect, const StripMove &move,
                                    const std::vector<uint8_t> &fill);

} // namespace hostkit
