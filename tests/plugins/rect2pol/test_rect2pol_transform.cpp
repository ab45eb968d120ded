// The rectangular-to-polar transform through the loaded plug-in, on frames
// from the host's frame store: worked examples, the run's refusals and result codes,
// and its properties: the centre, the round trip through the loaded
// polar-to-rectangular plug-in (axes, and every pixel whose forward sample
// is itself), the background outside the ellipse, paging, every pixel type.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "rect2pol_model.h"

namespace {

using namespace r2ptest;

// Source, destination, row buffer and record of one run.
struct EffectRun {
    std::unique_ptr<Frame> source, dest;
    std::unique_ptr<Block> row;
    ParmsRecord parms;
    ProgressLog progress;

    EffectRun(std::unique_ptr<Frame> source_frame, std::unique_ptr<Frame> dest_frame, int16_t left, int16_t top,
              int16_t right, int16_t bottom, int16_t bytes_per_pixel)
        : source(std::move(source_frame)), dest(std::move(dest_frame))
    {
        row = std::make_unique<Block>(static_cast<DWORD>(std::max(1, (right - left + 1) * bytes_per_pixel)), 0x5C);
        parms.set_frames(source ? source->far() : FarPtr{}, dest ? dest->far() : FarPtr{});
        parms.set_rect(left, top, right, bottom);
        parms.set(fxrec::parms::nBytesPerPixel, bytes_per_pixel);
        parms.set(fxrec::parms::lpRowBuffer, row->far());
        parms.set_progress(progress.proc());
    }
    int16_t apply(ApplyFn *fn) { return fn != nullptr ? fn(parms.far()) : -1; }
};

FrameLayout layout_of(int16_t pixel_type, int16_t width, int16_t height, int32_t line_buffers = 0,
                      bool evict_oldest = false)
{
    FrameLayout layout;
    layout.pixel_type = pixel_type;
    layout.width = width;
    layout.height = height;
    layout.line_buffers = line_buffers;
    layout.evict_oldest = evict_oldest;
    if (pixel_type == FXPIXEL_INDEXED)
        layout.palette = {0, 0, 0, 255, 255, 255, 10, 20, 30};
    return layout;
}

std::unique_ptr<Frame> points_frame(int16_t width, int16_t height, int32_t line_buffers = 0, bool oldest = false)
{
    return make_frame(layout_of(FXPIXEL_RGB, width, height, line_buffers, oldest), point_pixel);
}

std::unique_ptr<Frame> blank_frame(int16_t pixel_type, int16_t width, int16_t height, int32_t line_buffers = 0,
                                   bool oldest = false)
{
    auto made = Frame::create_filled(layout_of(pixel_type, width, height, line_buffers, oldest), 0x00);
    EXPECT_TRUE(made) << made.error().message;
    return made ? std::move(made).value() : nullptr;
}

// The background of the RGB runs: no point of a small frame reads so.
constexpr uint8_t kBackground[3] = {0xFE, 0xED, 0xFA};

// Row y of an RGB frame as points, "--" for the background.
std::string row_points(Frame &frame, int16_t y, int16_t left, int16_t width)
{
    std::vector<uint8_t> line(static_cast<size_t>(frame.bytes_per_line()));
    const hostkit::Result<void> read = frame.read_row(y, line.data());
    EXPECT_TRUE(read) << read.error().message;
    std::string out;
    for (int16_t x = left; x < left + width; ++x) {
        const uint8_t *p = line.data() + 3 * x;
        out += x > left ? " " : "";
        out += p[0] == kBackground[0] && p[1] == kBackground[1] && p[2] == kBackground[2] ? "--" : str(point_of(p));
    }
    return out;
}

// ---- Worked examples --------------------------------------------------------

struct Example {
    int16_t width, height;
    std::vector<std::string> rows; // source points at the rectangle's origin
};

// 5 x 5: cx = cy = 2, X = 5 dx, Y = 5 dy, so r is the nearest whole distance
// and k the nearest half-degree step of the angle. The corners (dx^2 + dy^2
// = 8, r = 3 > 2) lie outside. Columns: step 720 i / 5 = 0, 144, 288, 432,
// 576; e.g. (3, 0) is (1, -2): angle 296.57 degrees, k = 593, i0 = 4 (576,
// 17 away; 720 is 127 away), r = 2: source (4, 4). (0, 2) is (-2, 0): k =
// 360, equally far from 288 and 432, so i0 = 2. (4, 1) is (2, -1): k = 667,
// nearer 720 than 576, so column 0.
// 7 x 3: cx = 3, cy = 1, X = 3 dx, Y = 7 dy; inside iff 9 dx^2 + 49 dy^2 <=
// 110. Steps of the columns: 0, 102, 205, 308, 411, 514, 617. On the middle
// row the -x side (k = 360) takes column 4 (411 is 51 away, 308 is 52), and
// |dx| = 1 has r = 0 (7 x 1 > 6 |dx|).
const Example kExamples[] = {
    {5,
     5,
     {"-- (3,4) (4,4) (4,4) --", "(3,4) (3,2) (4,2) (4,2) (0,4)", "(2,4) (2,2) (0,0) (0,2) (0,4)",
      "(2,4) (2,2) (1,2) (1,2) (0,4)", "-- (2,4) (1,4) (1,4) --"}},
    {7,
     3,
     {"-- (4,2) (5,2) (5,2) (6,2) (6,2) --", "(4,2) (4,2) (4,0) (0,0) (0,0) (0,2) (0,2)",
      "-- (3,2) (2,2) (2,2) (1,2) (1,2) --"}},
};

class Rect2Pol : public Rect2PolTest {};

TEST_F(Rect2Pol, WorkedExamples)
{
    struct Placement {
        int16_t left, top, frame_width, frame_height;
    };
    for (const Example &e : kExamples) {
        for (const Placement &at : {Placement{0, 0, e.width, e.height}, Placement{3, 2, 12, 9}}) {
            EffectRun run(points_frame(at.frame_width, at.frame_height),
                          blank_frame(FXPIXEL_RGB, at.frame_width, at.frame_height), at.left, at.top,
                          static_cast<int16_t>(at.left + e.width - 1), static_cast<int16_t>(at.top + e.height - 1), 3);
            run.parms.set_background(kBackground[0], kBackground[1], kBackground[2]);
            ASSERT_EQ(run.apply(apply_entry()), 1);
            for (int16_t d = 0; d < e.height; ++d) {
                // The same points, moved with the rectangle.
                std::string expected;
                std::istringstream in(e.rows[static_cast<size_t>(d)]);
                for (std::string p; in >> p;) {
                    // "(x,y)" or the background's "--".
                    if (p.front() == '(') {
                        char *comma = nullptr;
                        const long x = std::strtol(p.c_str() + 1, &comma, 10);
                        const long y = std::strtol(comma + 1, nullptr, 10);
                        p = str(Point{static_cast<int>(x) + at.left, static_cast<int>(y) + at.top});
                    }
                    expected += (expected.empty() ? "" : " ") + p;
                }
                EXPECT_EQ(row_points(*run.dest, static_cast<int16_t>(at.top + d), at.left, e.width), expected)
                    << e.width << "x" << e.height << " at (" << at.left << "," << at.top << ") row " << d;
            }
            EXPECT_EQ(run.progress.calls.size(), static_cast<size_t>(e.height));
        }
    }
}

// ---- Refusals and result codes --------------------------------------------------

TEST_F(Rect2Pol, ResultCodes)
{
    {
        SCOPED_TRACE("no rows: 1, no report, nothing written");
        EffectRun run(points_frame(8, 8), blank_frame(FXPIXEL_RGB, 8, 8), 0, 5, 7, 4, 3);
        const auto before = frame_checks::read_all(*run.dest);
        EXPECT_EQ(run.apply(apply_entry()), 1);
        EXPECT_TRUE(run.progress.calls.empty());
        EXPECT_EQ(frame_checks::read_all(*run.dest), before);
    }
    {
        SCOPED_TRACE("no columns: every row reported, 1");
        EffectRun run(points_frame(8, 8), blank_frame(FXPIXEL_RGB, 8, 8), 5, 0, 2, 3, 3);
        EXPECT_EQ(run.apply(apply_entry()), 1);
        EXPECT_EQ(run.progress.calls.size(), 4u);
    }
    for (int stop_at : {0, 2}) {
        SCOPED_TRACE("the host stops at report " + std::to_string(stop_at));
        EffectRun run(points_frame(8, 8), blank_frame(FXPIXEL_RGB, 8, 8), 0, 0, 7, 7, 3);
        run.progress.stop_at = stop_at;
        EXPECT_EQ(run.apply(apply_entry()), 0);
        EXPECT_EQ(run.progress.calls.size(), static_cast<size_t>(stop_at + 1));
        // Rows before the stop are written, the rest untouched.
        std::vector<uint8_t> line(static_cast<size_t>(run.dest->bytes_per_line()));
        for (int16_t y = 0; y < 8; ++y) {
            ASSERT_TRUE(run.dest->read_row(y, line.data()));
            const bool written = std::any_of(line.begin(), line.end(), [](uint8_t b) { return b != 0; });
            EXPECT_EQ(written, y < stop_at) << "row " << y;
        }
    }
    for (DWORD skip : {0u, 1u}) {
        SCOPED_TRACE("fine table " + std::to_string(skip) + " cannot be allocated");
        EffectRun run(points_frame(8, 8), blank_frame(FXPIXEL_RGB, 8, 8), 0, 0, 7, 7, 3);
        const DWORD blocks = Win16TestLiveBlocks();
        Win16TestFailGlobalAlloc(skip, 1);
        EXPECT_EQ(run.apply(apply_entry()), 0);
        Win16TestClearFaults();
        EXPECT_TRUE(run.progress.calls.empty());
        EXPECT_EQ(Win16TestLiveBlocks(), blocks);
    }
    {
        SCOPED_TRACE("wider than 16 bits: refused before any report");
        EffectRun run(points_frame(8, 8), blank_frame(FXPIXEL_RGB, 8, 8), -20000, 0, 20000, 7, 3);
        EXPECT_EQ(run.apply(apply_entry()), 0);
        EXPECT_TRUE(run.progress.calls.empty());
    }
    {
        SCOPED_TRACE("no destination: the row cannot be written");
        EffectRun run(points_frame(8, 8), nullptr, 0, 0, 7, 7, 3);
        EXPECT_EQ(run.apply(apply_entry()), 0);
        EXPECT_EQ(run.progress.calls.size(), 1u);
    }
    {
        SCOPED_TRACE("no row buffer");
        EffectRun run(points_frame(8, 8), blank_frame(FXPIXEL_RGB, 8, 8), 0, 0, 7, 7, 3);
        run.parms.set(fxrec::parms::lpRowBuffer, FarPtr{});
        EXPECT_EQ(run.apply(apply_entry()), 0);
    }
    {
        SCOPED_TRACE("no source: every pixel the background");
        EffectRun run(nullptr, blank_frame(FXPIXEL_RGB, 8, 8), 0, 0, 7, 7, 3);
        run.parms.set_background(kBackground[0], kBackground[1], kBackground[2]);
        EXPECT_EQ(run.apply(apply_entry()), 1);
        for (int16_t y = 0; y < 8; ++y)
            EXPECT_EQ(row_points(*run.dest, y, 0, 8), "-- -- -- -- -- -- -- --");
    }
}

// ---- The round trip ----------------------------------------------------------

// P, pol2rect(P) and rect2pol(pol2rect(P)) of one rectangle filling an RGB
// frame of points.
struct RoundTrip {
    int16_t width, height;
    std::vector<uint8_t> back; // rect2pol(pol2rect(P)), RGB rows

    const uint8_t *at(int x, int y) const { return back.data() + 3 * (static_cast<size_t>(y) * width + x); }
    bool is_background(int x, int y) const
    {
        const uint8_t *p = at(x, y);
        return p[0] == kBackground[0] && p[1] == kBackground[1] && p[2] == kBackground[2];
    }
};

// Both plug-ins loaded side by side: pol2rect for the way there, rect2pol
// for the way back.
class Rect2PolRoundTrip : public Rect2PolTest {
protected:
    void SetUp() override
    {
        Rect2PolTest::SetUp();
        m_pol2rect = LoadLibrary(FX_PLUGIN_PATH);
        ASSERT_GE(m_pol2rect, 32) << Win16LoadError();
    }
    void TearDown() override
    {
        if (m_pol2rect >= 32)
            FreeLibrary(m_pol2rect);
        Rect2PolTest::TearDown();
    }

    RoundTrip round_trip(int16_t width, int16_t height)
    {
        auto *forward = win16::proc_target<ApplyFn>(GetProcAddress(m_pol2rect, "_FXAPPLYEFFECT"));
        EXPECT_NE(forward, nullptr);
        RoundTrip trip{width, height, {}};
        if (forward == nullptr)
            return trip;
        const int16_t right = static_cast<int16_t>(width - 1), bottom = static_cast<int16_t>(height - 1);
        EffectRun there(points_frame(width, height), blank_frame(FXPIXEL_RGB, width, height), 0, 0, right, bottom, 3);
        EXPECT_EQ(forward(there.parms.far()), 1);
        EffectRun back(std::move(there.dest), blank_frame(FXPIXEL_RGB, width, height), 0, 0, right, bottom, 3);
        back.parms.set_background(kBackground[0], kBackground[1], kBackground[2]);
        EXPECT_EQ(back.apply(apply_entry()), 1);
        trip.back = frame_checks::read_all(*back.dest);
        return trip;
    }

    HINSTANCE m_pol2rect = 0;
};

TEST_F(Rect2PolRoundTrip, CentreAndAxes)
{
    for (int16_t n : {1, 2, 3, 5, 7, 9, 16, 31, 33, 64, 100, 101, 128, 255}) {
        const RoundTrip trip = round_trip(n, n);
        ASSERT_FALSE(trip.back.empty());
        const int c = n / 2;
        // The centre takes the source's (nLeft, nTop), which the forward
        // mapping filled from the centre.
        EXPECT_EQ(point_of(trip.at(c, c)), (Point{c, c})) << n;
        for (int d = 1; 2 * d <= n - 1; ++d) {
            EXPECT_EQ(point_of(trip.at(c + d, c)), (Point{c + d, c})) << "side " << n << " +x " << d;
            if (n % 4 != 0)
                continue;
            EXPECT_EQ(point_of(trip.at(c - d, c)), (Point{c - d, c})) << "side " << n << " -x " << d;
            EXPECT_EQ(point_of(trip.at(c, c + d)), (Point{c, c + d})) << "side " << n << " +y " << d;
            EXPECT_EQ(point_of(trip.at(c, c - d)), (Point{c, c - d})) << "side " << n << " -y " << d;
        }
    }
}

// Inside the ellipse the round trip gives P at the forward sample of the
// column and row the inverse chose, so P itself wherever that sample is the
// pixel; outside it gives the background.
TEST_F(Rect2PolRoundTrip, PixelsThatSampleThemselves)
{
    static const LiteralGeometry forward;
    struct Shape {
        int16_t width, height;
    };
    for (const Shape &s : {Shape{512, 512}, Shape{64, 40}, Shape{41, 97}, Shape{1000, 9}}) {
        const RoundTrip trip = round_trip(s.width, s.height);
        ASSERT_FALSE(trip.back.empty());
        const int16_t right = static_cast<int16_t>(s.width - 1), bottom = static_cast<int16_t>(s.height - 1);
        int64_t inside = 0, themselves = 0;
        for (int16_t y = 0; y < s.height; ++y) {
            for (int16_t x = 0; x < s.width; ++x) {
                const Choice c = literal_inverse().choose(0, 0, right, bottom, x, y);
                if (!c.inside) {
                    ASSERT_TRUE(trip.is_background(x, y)) << s.width << "x" << s.height << " " << x << "," << y;
                    continue;
                }
                ++inside;
                const Point sample = forward.point(0, 0, right, bottom, c.column, c.y);
                ASSERT_EQ(point_of(trip.at(x, y)), sample) << s.width << "x" << s.height << " " << x << "," << y;
                themselves += sample == Point{x, y} ? 1 : 0;
            }
        }
        if (s.width == 512 && s.height == 512) {
            const double share = static_cast<double>(themselves) / static_cast<double>(inside);
            std::printf("round trip 512 x 512: %lld of %lld pixels inside the ellipse sample themselves (%.2f%%)\n",
                        static_cast<long long>(themselves), static_cast<long long>(inside), 100.0 * share);
            RecordProperty("round_trip_share_512", std::to_string(share));
        }
    }
}

// ---- Frames ----------------------------------------------------------------------

// Paging the source or the destination through few line buffers, under
// either eviction choice, gives the pixels of the all-resident run.
TEST_F(Rect2Pol, PagingGivesTheResidentPixels)
{
    const int16_t w = 61, h = 47;
    auto run_with = [&](int32_t source_buffers, int32_t dest_buffers, bool oldest) {
        EffectRun run(points_frame(w, h, source_buffers, oldest), blank_frame(FXPIXEL_RGB, w, h, dest_buffers, oldest),
                      0, 0, w - 1, h - 1, 3);
        Win16TestResetBeepCount();
        EXPECT_EQ(run.apply(apply_entry()), 1);
        EXPECT_EQ(Win16TestBeepCount(), 0u);
        EXPECT_EQ(frame_checks::check_invariants(*run.source), std::nullopt);
        return frame_checks::read_all(*run.dest);
    };
    const auto resident = run_with(0, 0, false);
    for (bool oldest : {false, true})
        for (int32_t buffers : {1, 2, 3, 13})
            EXPECT_EQ(run_with(buffers, buffers, oldest), resident)
                << buffers << " buffers, " << (oldest ? "oldest first" : "spare 12");
}

// Every pixel type, resident and paged, against the literal model; a
// bilevel destination holds its last row as the pending span until the
// host packs it back.
TEST_F(Rect2Pol, EveryPixelType)
{
    struct Setting {
        int32_t buffers;
        bool oldest;
    };
    for (int16_t type = FXPIXEL_BILEVEL; type <= FXPIXEL_CMYK; ++type) {
        for (const Setting &s : {Setting{0, false}, Setting{3, false}, Setting{3, true}}) {
            const std::string label = "type " + std::to_string(type) + " buffers " + std::to_string(s.buffers) +
                                      (s.oldest ? " oldest" : " spare12");
            const int16_t bpp = bytes_per_pixel_of(type);
            auto content = [bpp](int16_t x, int16_t y) {
                Bytes v(static_cast<size_t>(bpp));
                for (size_t b = 0; b < v.size(); ++b)
                    v[b] = static_cast<uint8_t>((x * 37 + y * 11 + static_cast<int>(b) * 101) ^ (x * y));
                return v;
            };
            std::vector<uint8_t> pixels[2];
            std::vector<int16_t> pending(2);
            for (int side = 0; side < 2; ++side) {
                EffectRun run(make_frame(layout_of(type, 37, 29, s.buffers, s.oldest), content),
                              blank_frame(type, 37, 29, s.buffers, s.oldest), 2, 1, 34, 27, bpp);
                run.parms.set_background(0x90, 0x40, 0x20);
                EXPECT_EQ(side == 0 ? literal_apply(run.parms.far()) : run.apply(apply_entry()), 1) << label;
                pending[static_cast<size_t>(side)] = win16::load(run.dest->record(), fxrec::frame::nPendingLine);
                pixels[side] = frame_checks::read_all(*run.dest);
            }
            EXPECT_EQ(pixels[1], pixels[0]) << label;
            EXPECT_EQ(pending[1], type == FXPIXEL_BILEVEL ? 27 : -1) << label;
        }
    }
}

} // namespace

namespace {

// On an indexed image the background is an index: the palette's entry
// nearest to the colour, outside the ellipse and where no source pixel
// comes back, never the colour's lightness read as an index (255 for white
// would lie beyond a 16-entry palette).
TEST_F(Rect2Pol, IndexedBackgroundIsThePalettesNearestEntry)
{
    FrameLayout layout = layout_of(FXPIXEL_INDEXED, 9, 9);
    layout.palette.clear();
    for (int i = 0; i < 16; ++i) // entry 15 the nearest to white, entry 4 to (0x40, 0x48, 0x50)
        layout.palette.insert(layout.palette.end(), {uint8_t(i * 16), uint8_t(i * 16 + 4), uint8_t(i * 16 + 8)});
    struct Case {
        uint8_t colour[3];
        uint8_t index;
    };
    for (const Case &c : {Case{{0xFF, 0xFF, 0xFF}, 15}, Case{{0x40, 0x48, 0x50}, 4}}) {
        for (bool with_source : {true, false}) {
            EffectRun run(with_source
                              ? make_frame(layout, [](int16_t x, int16_t y) { return Bytes{uint8_t((x + y) % 16)}; })
                              : nullptr,
                          make_frame(layout, [](int16_t, int16_t) { return Bytes{0}; }), 0, 0, 8, 8, 1);
            ASSERT_TRUE(run.dest != nullptr);
            run.parms.set_background(c.colour[0], c.colour[1], c.colour[2]);
            ASSERT_EQ(run.apply(apply_entry()), 1);
            const std::vector<uint8_t> pixels = frame_checks::read_all(*run.dest);
            // The corners lie outside the ellipse; without a source every pixel
            // is the background.
            for (size_t i : {size_t{0}, size_t{8}, size_t{72}, size_t{80}})
                EXPECT_EQ(pixels[i], c.index) << "pixel " << i;
            if (!with_source) {
                EXPECT_EQ(pixels[40], c.index);
            }
        }
    }
}

} // namespace
