// canvas_run.cpp: the effect on rows a caller makes, over the canvas a
// front end builds for an image (canvas_run.h).
#include "hostkit/canvas_run.h"

#include <vector>

#include "hostkit/line_plan.h"

namespace hostkit {

// Runs the effect over a canvas whose image rows come from a callback, and hands the output rows
// to another. Two frames are planned, created and filled with the same canvas rows, so the
// destination starts as a copy of the source. run_planes then works on the effect rectangle, and
// only after a finished run are rows read back, cut to the output area and delivered from top to
// bottom.
Result<RunReport> run_on_canvas(const Plugin &plugin, const Canvas &canvas, int16_t pixel_type,
                                const Colour &background, const ImageRowSource &image_row,
                                const OutputRowSink &output_row, const ProgressCallback &progress, int32_t lines)
{
    FrameLayout layout;
    // A request for as many lines as the canvas has, or more, becomes 0, which leaves the number
    // to the plan.
    layout.line_buffers = lines >= canvas.height ? 0 : lines;
    layout.pixel_type = pixel_type;
    // The frames hold 16-bit sides, so the caller must have refused larger canvases beforehand.
    layout.width = static_cast<int16_t>(canvas.width);
    layout.height = static_cast<int16_t>(canvas.height);
    layout.evict_oldest = true; // as a front end's default: the source is read along circles
    Result<LinePlan> plan = plan_lines({layout}, Win16FreeSelectors());
    if (!plan)
        return plan.error();

    std::vector<Plane> planes(1);
    // The same layout serves both frames; only the number of line buffers differs between them.
    layout.line_buffers = plan->source_lines[0];
    Result<std::unique_ptr<Frame>> source = Frame::begin(layout);
    if (!source)
        return source.error();
    planes[0].source = std::move(source).value();
    layout.line_buffers = plan->destination_lines[0];
    Result<std::unique_ptr<Frame>> destination = Frame::begin(layout);
    if (!destination)
        return destination.error();
    planes[0].destination = std::move(destination).value();

    // Canvas rows above and below the image are the background's; the
    // image's rows are placed in theirs.
    CanvasRows rows(canvas, pixel_type, {}, background, false);
    std::vector<uint8_t> image(line_bytes(pixel_type, canvas.image_width));
    for (int32_t y = 0; y < canvas.height; ++y) {
        // With image_y 2 and five image rows, canvas rows 2 to 6 ask the callback for rows 0 to 4.
        const bool in_image = y >= canvas.image_y && y < canvas.image_y + canvas.image_height;
        if (in_image)
            image_row(y - canvas.image_y, image.data());
        // Either pointer leads to a buffer owned by `rows`, so both frames take the row before the
        // next one is placed.
        const uint8_t *row = in_image ? rows.place(image.data()) : rows.fill_row();
        for (Frame *frame : {planes[0].source.get(), planes[0].destination.get()})
            if (Result<void> stored = frame->append_row(row); !stored)
                return stored.error();
    }

    Result<RunReport> ran = run_planes(plugin, planes, canvas.effect, background, progress);
    // A run that ended in any other way is passed back before output_row has been called.
    if (!ran || ran->outcome != Outcome::Done)
        return ran;

    const Rectangle &area = canvas.output;
    std::vector<uint8_t> line(line_bytes(pixel_type, canvas.width));
    std::vector<uint8_t> out(line_bytes(pixel_type, area.width()));
    // The bottom row is inclusive, hence <=.
    for (int32_t y = area.top; y <= area.bottom; ++y) {
        if (Result<void> read = planes[0].destination->read_row(static_cast<int16_t>(y), line.data()); !read)
            return read.error();
        rows.take(line.data(), area.left, static_cast<int32_t>(area.width()), out.data());
        // Rows are numbered from the top of the output area. The buffer is reused, so the callback
        // must copy what it wants to keep.
        output_row(y - area.top, out.data());
    }
    return ran;
}

} // namespace hostkit
