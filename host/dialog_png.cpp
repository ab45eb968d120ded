// dialog_png.cpp: draws the parameters dialog fxhost has open, as the
// platform laid it out, into a PNG file with cairo.
//
// The picture is one pixel for one pixel of the platform: the dialog sits in
// a host frame (border and caption in the system colours, titled with the
// host window's text), every control at its place in the colours the
// dialog's WM_CTLCOLOR answer gave, push buttons with the raised face of the
// platform's buttons. The cursor is put down last, pixel by pixel from its
// AND and XOR masks, with its hot spot where the mouse is. The information
// box, when asked for, goes on top as the platform's message boxes look:
// caption, information icon, the text wrapped, an OK button. What lies
// outside the frame is the desktop.
#include "dialog_png.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <fontconfig/fontconfig.h>
#include <memory>
#include <numbers>

#include "output_file.h"

namespace host {
namespace {

// Frame metrics, in pixels: a black line, two of the border colour and a
// black line again; then the caption and the black line under it.
constexpr int kBorder = 4;
constexpr int kCaption = 18;
constexpr int kFrameTop = kBorder + kCaption + 1;
// Text: the dialog's 8-point sans serif is about 11 pixels high.
constexpr char kFontFamily[] = "Liberation Sans";
constexpr double kFontPixels = 11.0;
constexpr int kLineHeight = 13;
// The information box's inner layout.
constexpr int kBoxMargin = 12;
constexpr int kIconSize = 32;
constexpr int kBoxTextWidth = 300;
constexpr int kOkWidth = 64, kOkHeight = 24;

void set_colour(cairo_t *cr, COLORREF colour)
{
    cairo_set_source_rgb(cr, (colour & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, ((colour >> 16) & 0xFF) / 255.0);
}

void fill(cairo_t *cr, int x, int y, int width, int height, COLORREF colour)
{
    if (width <= 0 || height <= 0)
        return;
    set_colour(cr, colour);
    cairo_rectangle(cr, x, y, width, height);
    cairo_fill(cr);
}

// A one-pixel outline inside the rectangle.
void outline(cairo_t *cr, int x, int y, int width, int height, COLORREF colour)
{
    fill(cr, x, y, width, 1, colour);
    fill(cr, x, y + height - 1, width, 1, colour);
    fill(cr, x, y, 1, height, colour);
    fill(cr, x + width - 1, y, 1, height, colour);
}

double text_width(cairo_t *cr, const std::string &text)
{
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    return extents.x_advance;
}

// One line of text with its top at y, centred in [x, x + width) or from x.
void draw_text(cairo_t *cr, const std::string &text, int x, int y, int width, bool centred, COLORREF colour)
{
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    const double left = centred ? x + (width - text_width(cr, text)) / 2.0 : x;
    const double baseline = y + (kLineHeight - (font.ascent + font.descent)) / 2.0 + font.ascent;
    set_colour(cr, colour);
    cairo_move_to(cr, std::round(left), std::round(baseline));
    cairo_show_text(cr, text.c_str());
}

// Words packed into lines no wider than `width` pixels.
std::vector<std::string> wrap(cairo_t *cr, const std::string &text, int width)
{
    std::vector<std::string> lines;
    std::string line;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        const std::string longer = line.empty() ? word : line + " " + word;
        if (!line.empty() && text_width(cr, longer) > width) {
            lines.push_back(line);
            line = word;
        } else {
            line = longer;
        }
        start = end + 1;
    }
    if (!line.empty() || lines.empty())
        lines.push_back(line);
    return lines;
}

// A window frame with its caption; the client area starts kBorder pixels in
// from the left and kFrameTop pixels down.
void draw_frame(cairo_t *cr, int x, int y, int width, int height, const std::string &title)
{
    outline(cr, x, y, width, height, GetSysColor(COLOR_WINDOWFRAME));
    for (int inset = 1; inset < kBorder - 1; ++inset)
        outline(cr, x + inset, y + inset, width - 2 * inset, height - 2 * inset, GetSysColor(COLOR_ACTIVEBORDER));
    outline(cr, x + kBorder - 1, y + kBorder - 1, width - 2 * (kBorder - 1), height - 2 * (kBorder - 1),
            GetSysColor(COLOR_WINDOWFRAME));
    fill(cr, x + kBorder, y + kBorder, width - 2 * kBorder, kCaption, GetSysColor(COLOR_ACTIVECAPTION));
    fill(cr, x + kBorder, y + kBorder + kCaption, width - 2 * kBorder, 1, GetSysColor(COLOR_WINDOWFRAME));
    draw_text(cr, title, x + kBorder, y + kBorder + (kCaption - kLineHeight) / 2, width - 2 * kBorder, true,
              GetSysColor(COLOR_CAPTIONTEXT));
}

// A push button: black outline with its corners left out, a raised face
// (highlight above and left, two lines of shadow below and right), the text
// centred; a default button has a second black line.
void draw_button(cairo_t *cr, int x, int y, int width, int height, const std::string &text, COLORREF text_colour,
                 bool is_default)
{
    const COLORREF frame = GetSysColor(COLOR_WINDOWFRAME);
    fill(cr, x + 1, y, width - 2, 1, frame);
    fill(cr, x + 1, y + height - 1, width - 2, 1, frame);
    fill(cr, x, y + 1, 1, height - 2, frame);
    fill(cr, x + width - 1, y + 1, 1, height - 2, frame);
    int inset = 1;
    if (is_default) {
        outline(cr, x + 1, y + 1, width - 2, height - 2, frame);
        inset = 2;
    }
    const int fx = x + inset, fy = y + inset, fw = width - 2 * inset, fh = height - 2 * inset;
    fill(cr, fx, fy, fw, fh, GetSysColor(COLOR_BTNFACE));
    fill(cr, fx, fy, fw - 1, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
    fill(cr, fx, fy, 1, fh - 1, GetSysColor(COLOR_BTNHIGHLIGHT));
    fill(cr, fx, fy + fh - 2, fw, 2, GetSysColor(COLOR_BTNSHADOW));
    fill(cr, fx + fw - 2, fy, 2, fh, GetSysColor(COLOR_BTNSHADOW));
    cairo_save(cr);
    cairo_rectangle(cr, fx + 1, fy + 1, fw - 3, fh - 3);
    cairo_clip(cr);
    draw_text(cr, text, fx, fy + (fh - kLineHeight) / 2, fw - 1, true, text_colour);
    cairo_restore(cr);
}

void draw_control(cairo_t *cr, int x, int y, const SceneWindow &control)
{
    const DWORD kind = control.style & 0x0F;
    if (control.class_name == "button" && (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON)) {
        draw_button(cr, x, y, control.width, control.height, control.text, control.text_colour,
                    kind == BS_DEFPUSHBUTTON);
    } else if (control.class_name == "static") {
        draw_text(cr, control.text, x, y, control.width, false, control.text_colour);
    } else {
        fill(cr, x, y, control.width, control.height, control.back_colour);
        outline(cr, x, y, control.width, control.height, GetSysColor(COLOR_WINDOWFRAME));
        draw_text(cr, control.text, x + 3, y + (control.height - kLineHeight) / 2, control.width - 6, false,
                  control.text_colour);
    }
}

// The information icon: a white disc in a black ring with a blue "i".
void draw_information_icon(cairo_t *cr, int x, int y)
{
    const double cx = x + kIconSize / 2.0, cy = y + kIconSize / 2.0, r = kIconSize / 2.0 - 2;
    cairo_arc(cr, cx, cy, r, 0, 2 * std::numbers::pi);
    set_colour(cr, RGB(0xFF, 0xFF, 0xFF));
    cairo_fill_preserve(cr);
    set_colour(cr, RGB(0x00, 0x00, 0x00));
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    fill(cr, x + 14, y + 13, 4, 11, RGB(0x00, 0x00, 0xFF));
    cairo_arc(cr, cx, y + 9, 2.2, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
}

// The box's outer size for its text.
void box_size(cairo_t *cr, const DialogScene &scene, std::vector<std::string> &lines, int &width, int &height)
{
    lines = wrap(cr, scene.box_text, kBoxTextWidth);
    int text_w = 0;
    for (const std::string &line : lines)
        text_w = std::max(text_w, static_cast<int>(std::ceil(text_width(cr, line))));
    const int text_h = static_cast<int>(lines.size()) * kLineHeight;
    const int client_w =
        std::max(kBoxMargin + kIconSize + kBoxMargin + text_w + kBoxMargin,
                 std::max(kOkWidth + 2 * kBoxMargin, static_cast<int>(text_width(cr, scene.box_title)) + 40));
    const int client_h = kBoxMargin + std::max(kIconSize, text_h) + kBoxMargin + kOkHeight + kBoxMargin;
    width = client_w + 2 * kBorder;
    height = client_h + kFrameTop + kBorder;
}

void draw_box(cairo_t *cr, const DialogScene &scene, const std::vector<std::string> &lines, int x, int y, int width,
              int height)
{
    draw_frame(cr, x, y, width, height, scene.box_title);
    const int cx = x + kBorder, cy = y + kFrameTop, cw = width - 2 * kBorder, ch = height - kFrameTop - kBorder;
    fill(cr, cx, cy, cw, ch, GetSysColor(COLOR_WINDOW));
    if (scene.box_flags & MB_ICONINFORMATION)
        draw_information_icon(cr, cx + kBoxMargin, cy + kBoxMargin);
    const int text_h = static_cast<int>(lines.size()) * kLineHeight;
    int ty = cy + kBoxMargin + std::max(0, (kIconSize - text_h) / 2);
    for (const std::string &line : lines) {
        draw_text(cr, line, cx + 2 * kBoxMargin + kIconSize, ty, 0, false, GetSysColor(COLOR_WINDOWTEXT));
        ty += kLineHeight;
    }
    draw_button(cr, cx + (cw - kOkWidth) / 2, cy + ch - kBoxMargin - kOkHeight, kOkWidth, kOkHeight, "OK",
                GetSysColor(COLOR_BTNTEXT), true);
}

// The cursor's pixels over what is drawn: AND 0 sets black or white (XOR),
// AND 1 leaves the screen or inverts it.
void put_cursor(cairo_surface_t *surface, const Win16CursorDesc &cursor, int hot_x, int hot_y)
{
    cairo_surface_flush(surface);
    unsigned char *data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    for (int row = 0; row < cursor.height && row < 32; ++row)
        for (int column = 0; column < cursor.width && column < 32; ++column) {
            const int x = hot_x - cursor.hot_x + column, y = hot_y - cursor.hot_y + row;
            if (x < 0 || y < 0 || x >= width || y >= height)
                continue;
            const int byte = row * 4 + column / 8, bit = 0x80 >> (column % 8);
            const bool screen = cursor.and_mask[byte] & bit, set = cursor.xor_mask[byte] & bit;
            auto *pixel = reinterpret_cast<uint32_t *>(data + y * stride) + x;
            if (!screen)
                *pixel = set ? 0xFFFFFFFFu : 0xFF000000u;
            else if (set)
                *pixel ^= 0x00FFFFFFu;
        }
    cairo_surface_mark_dirty(surface);
}

struct SurfaceDeleter {
    void operator()(cairo_surface_t *surface) const { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
    void operator()(cairo_t *cr) const { cairo_destroy(cr); }
};

} // namespace

namespace {

Result<PictureLayout> draw_and_write(const DialogScene &scene, bool with_box, const std::string &path)
{
    PictureLayout layout;
    const int frame_width = scene.dialog.width + 2 * kBorder;
    const int frame_height = kFrameTop + scene.dialog.height + kBorder;
    layout.dialog_x = kBorder;
    layout.dialog_y = kFrameTop;
    layout.width = frame_width;
    layout.height = frame_height;

    // Text is measured on a scratch surface before the picture's size is known.
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> scratch(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1));
    std::unique_ptr<cairo_t, ContextDeleter> measure(cairo_create(scratch.get()));
    cairo_select_font_face(measure.get(), kFontFamily, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(measure.get(), kFontPixels);
    std::vector<std::string> box_lines;
    if (with_box && scene.has_box) {
        layout.has_box = true;
        box_size(measure.get(), scene, box_lines, layout.box_width, layout.box_height);
        // Over the dialog, a little down and to the right, as a box lands
        // over the window that opened it.
        layout.box_x = frame_width / 4;
        layout.box_y = frame_height / 3;
        layout.width = std::max(layout.width, layout.box_x + layout.box_width + kBoxMargin);
        layout.height = std::max(layout.height, layout.box_y + layout.box_height + kBoxMargin);
    }

    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.width, layout.height));
    std::unique_ptr<cairo_t, ContextDeleter> context(cairo_create(surface.get()));
    cairo_t *cr = context.get();
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
        return Error(std::string("cannot draw the dialog: ") + cairo_status_to_string(cairo_status(cr)));
    cairo_select_font_face(cr, kFontFamily, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, kFontPixels);

    fill(cr, 0, 0, layout.width, layout.height, GetSysColor(COLOR_BACKGROUND));
    draw_frame(cr, 0, 0, frame_width, frame_height, scene.frame_title);
    // Nothing erases the dialog's background but the colour it answers for
    // itself, which is what the platform paints it with.
    fill(cr, layout.dialog_x, layout.dialog_y, scene.dialog.width, scene.dialog.height, scene.dialog.back_colour);
    cairo_save(cr);
    cairo_rectangle(cr, layout.dialog_x, layout.dialog_y, scene.dialog.width, scene.dialog.height);
    cairo_clip(cr);
    for (const SceneWindow &control : scene.controls)
        draw_control(cr, layout.dialog_x + control.x, layout.dialog_y + control.y, control);
    cairo_restore(cr);
    if (layout.has_box)
        draw_box(cr, scene, box_lines, layout.box_x, layout.box_y, layout.box_width, layout.box_height);
    if (scene.has_cursor) {
        layout.hot_x = layout.dialog_x + scene.hot_x;
        layout.hot_y = layout.dialog_y + scene.hot_y;
        put_cursor(surface.get(), scene.cursor, layout.hot_x, layout.hot_y);
    }

    Result<OutputFile> output = OutputFile::create(path);
    if (!output)
        return Error(output.error().message);
    const cairo_status_t written = cairo_surface_write_to_png(surface.get(), output->temporary_path().c_str());
    if (written != CAIRO_STATUS_SUCCESS)
        return Error(path + ": cannot write the picture: " + cairo_status_to_string(written));
    if (Result<void> committed = output->commit(); !committed)
        return Error(committed.error().message);
    return layout;
}

} // namespace

Result<PictureLayout> write_dialog_png(const DialogScene &scene, bool with_box, const std::string &path)
{
    Result<PictureLayout> layout = draw_and_write(scene, with_box, path);
    // cairo keeps its font caches (and the font configuration under them)
    // until told otherwise; fxhost draws one picture, so they go now.
    cairo_debug_reset_static_data();
    FcFini();
    return layout;
}

} // namespace host
