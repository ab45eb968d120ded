// draw_mapping.cpp: draws the README's picture of the effect's mapping
// (docs/images/mapping.png) with cairo: on the left the effect rectangle of
// the source read as a polar picture, on the right the rectangular form the
// effect writes, in matching colours.
//
// What it shows follows the effect's steps: direction 0 points toward +x
// (3 o'clock) and the steps turn toward +y, which is clockwise on the
// screen; column i takes the direction 360 x i / W degrees; row d takes the
// radius d / 2, so row 0 is the centre and the last row the ellipse
// inscribed in the rectangle (the horizontal distance is stretched by W/H).
//
//     draw_mapping OUTPUT.png
#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

namespace {

constexpr double kPi = std::numbers::pi;

// Four quarter turns from direction 0, clockwise on the screen, and their
// columns of the result.
constexpr double kQuarterColours[4][3] = {
    {0.87, 0.25, 0.22}, {0.95, 0.75, 0.20}, {0.30, 0.68, 0.35}, {0.25, 0.45, 0.85}};

// The picture's two panels: the source rectangle and the result, W x H each.
constexpr double kW = 240, kH = 160;
constexpr double kSourceX = 50, kSourceY = 64;
constexpr double kResultX = 450, kResultY = 64;
constexpr int kPictureWidth = 800, kPictureHeight = 320;

void text(cairo_t *cr, double x, double y, const std::string &words, double size = 12, bool centred = false)
{
    cairo_set_font_size(cr, size);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, words.c_str(), &extents);
    cairo_move_to(cr, centred ? x - extents.x_advance / 2 : x, y);
    cairo_show_text(cr, words.c_str());
}

void arrow_head(cairo_t *cr, double x, double y, double angle)
{
    const double length = 8, spread = 0.45;
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x - length * std::cos(angle - spread), y - length * std::sin(angle - spread));
    cairo_line_to(cr, x - length * std::cos(angle + spread), y - length * std::sin(angle + spread));
    cairo_close_path(cr);
    cairo_fill(cr);
}

void arrow(cairo_t *cr, double x0, double y0, double x1, double y1)
{
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
    arrow_head(cr, x1, y1, std::atan2(y1 - y0, x1 - x0));
}

// The source: the rectangle, its inscribed ellipse in four coloured quarter
// turns with rings at a quarter, half and three quarters of the radius, and
// the directions of the first column and of the turn.
void draw_source(cairo_t *cr)
{
    const double cx = kSourceX + kW / 2, cy = kSourceY + kH / 2, rx = kW / 2, ry = kH / 2;
    for (int q = 0; q < 4; ++q) {
        cairo_set_source_rgb(cr, kQuarterColours[q][0], kQuarterColours[q][1], kQuarterColours[q][2]);
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, rx, ry);
        cairo_move_to(cr, 0, 0);
        // Angles grow toward +y, which cairo's y-down space draws clockwise.
        cairo_arc(cr, 0, 0, 1, q * kPi / 2, (q + 1) * kPi / 2);
        cairo_close_path(cr);
        cairo_restore(cr);
        cairo_fill(cr);
    }
    cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
    cairo_set_line_width(cr, 1);
    for (double f : {0.25, 0.5, 0.75}) {
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, rx * f, ry * f);
        cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
        cairo_restore(cr);
        cairo_stroke(cr);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1.5);
    cairo_rectangle(cr, kSourceX, kSourceY, kW, kH);
    cairo_stroke(cr);
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
    cairo_restore(cr);
    cairo_stroke(cr);

    // Direction 0, toward +x, and the turn toward +y.
    cairo_set_line_width(cr, 2);
    arrow(cr, cx, cy, cx + rx - 4, cy);
    cairo_arc(cr, cx, cy, 28, 0.15, kPi / 2 - 0.1);
    cairo_stroke(cr);
    arrow_head(cr, cx + 28 * std::cos(kPi / 2 - 0.1), cy + 28 * std::sin(kPi / 2 - 0.1), kPi / 2 + 0.15 + 0.6);
    cairo_arc(cr, cx, cy, 3, 0, 2 * kPi);
    cairo_fill(cr);

    text(cr, cx + rx + 6, cy + 4, "direction 0 (+x)", 11);
    text(cr, cx, cy + ry + 12, "90", 10, true);
    text(cr, cx - rx - 24, cy + 4, "180", 10, false);
    text(cr, cx, cy - ry - 4, "270", 10, true);
    text(cr, cx + 4, cy + 44, "turning toward +y", 11);
    text(cr, cx - 4, cy - 8, "centre", 11);
    text(cr, cx, kSourceY - 36, "source: the effect rectangle, W x H", 13, true);
    text(cr, cx, kSourceY - 22, "read as a polar picture", 11, true);
    text(cr, cx, kSourceY + kH + 30, "the last row reads the inscribed ellipse,", 11, true);
    text(cr, cx, kSourceY + kH + 44, "horizontal radius stretched by W/H", 11, true);
    // The axes of the frame.
    cairo_set_line_width(cr, 1);
    arrow(cr, kSourceX - 26, kSourceY + kH + 62, kSourceX + 4, kSourceY + kH + 62);
    arrow(cr, kSourceX - 26, kSourceY + kH + 62, kSourceX - 26, kSourceY + kH + 87);
    text(cr, kSourceX + 8, kSourceY + kH + 66, "+x", 10);
    text(cr, kSourceX - 22, kSourceY + kH + 90, "+y", 10);
}

// The result: four bands of columns, one per quarter turn, and the rings
// as rows; the labels of the axes.
void draw_result(cairo_t *cr)
{
    for (int q = 0; q < 4; ++q) {
        cairo_set_source_rgb(cr, kQuarterColours[q][0], kQuarterColours[q][1], kQuarterColours[q][2]);
        cairo_rectangle(cr, kResultX + q * kW / 4, kResultY, kW / 4, kH);
        cairo_fill(cr);
    }
    cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
    cairo_set_line_width(cr, 1);
    for (double f : {0.25, 0.5, 0.75}) {
        cairo_move_to(cr, kResultX, kResultY + f * kH);
        cairo_line_to(cr, kResultX + kW, kResultY + f * kH);
        cairo_stroke(cr);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1.5);
    cairo_rectangle(cr, kResultX, kResultY, kW, kH);
    cairo_stroke(cr);

    const char *degrees[] = {"0", "90", "180", "270", "360"};
    for (int q = 0; q <= 4; ++q)
        text(cr, kResultX + q * kW / 4, kResultY - 6, degrees[q], 10, true);
    text(cr, kResultX + kW / 2, kResultY - 36, "result: the same rectangle, W x H", 13, true);
    text(cr, kResultX + kW / 2, kResultY - 22, "column i: direction 360 i / W degrees", 10, true);
    text(cr, kResultX + kW + 8, kResultY + 10, "row 0: the centre", 11);
    text(cr, kResultX + kW + 8, kResultY + kH / 2 + 4, "row d:", 11);
    text(cr, kResultX + kW + 8, kResultY + kH / 2 + 18, "radius d / 2", 11);
    text(cr, kResultX + kW + 8, kResultY + kH, "last row:", 11);
    text(cr, kResultX + kW + 8, kResultY + kH + 14, "the ellipse", 11);
    text(cr, kResultX + kW / 2, kResultY + kH + 30, "a quarter turn clockwise on the screen", 11, true);
    text(cr, kResultX + kW / 2, kResultY + kH + 44, "is a quarter of the columns", 11, true);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_mapping OUTPUT.png\n");
        return 2;
    }
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPictureWidth, kPictureHeight);
    cairo_t *cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    draw_source(cr);
    draw_result(cr);
    // The arrow from one to the other.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 2);
    const double arrow_y = kSourceY + kH / 2 + 40;
    arrow(cr, kSourceX + kW + 30, arrow_y, kResultX - 14, arrow_y);
    text(cr, (kSourceX + kW + 30 + kResultX - 14) / 2, arrow_y - 8, "the effect", 11, true);
    const cairo_status_t status = cairo_surface_write_to_png(surface, argv[1]);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "draw_mapping: %s: %s\n", argv[1], cairo_status_to_string(status));
        return 1;
    }
    return 0;
}
