// The line reader against the literal lookups it stands for: two frames of
// the same layout, one read through with_line_reader (skipping the fetches
// the reader calls idle), the other with FXFRAME_PIXELPTR for every point;
// each fetch must give the same bytes and each row must leave both frames'
// tables, swap files and expand lines alike. Points come in the patterns of
// a resampling transform (runs along a line, repeated points, jumps, points
// outside the frame, sweeps down and up across lines), rows are separated
// by write lookups that may leave a bilevel span pending, and frames page
// through few buffers. The recency move every relink makes, against its
// two steps, on consistent and damaged link tables.
#include <algorithm>
#include <array>
#include <numeric>
#include <random>
#include <vector>

#include "frame_state.h"
#include "frame_test_support.h"

namespace {

using frametest::Bytes;
using frametest::FarPtr;
using frametest::FrameLayout;
using frametest::FrameTest;

struct Point {
    int16_t x, y;
    int repeats;
};

class LineReaderTest : public FrameTest {
protected:
    // One random case: a layout, a row length and the number of rows.
    struct Case {
        FrameLayout layout;
        uint16_t pixel_bytes;
        int rows, points_per_row;
        std::string label;
    };

    static Case random_case(std::mt19937 &rng, int index)
    {
        auto pick = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
        Case c;
        c.layout.pixel_type = static_cast<int16_t>(pick(FXPIXEL_BILEVEL, FXPIXEL_CMYK));
        c.layout.width = static_cast<int16_t>(pick(1, 70));
        c.layout.height = static_cast<int16_t>(pick(1, 40));
        c.layout.line_buffers = pick(0, 2) == 0 ? 0 : pick(1, c.layout.height);
        c.layout.evict_oldest = pick(0, 1) == 1;
        if (c.layout.pixel_type == FXPIXEL_INDEXED)
            c.layout.palette = Bytes(3 * 4, 0x40);
        // Mostly the frame's own pixel size; sometimes another, which the
        // readers must hand to a slower path rather than misread.
        const uint16_t own[] = {1, 1, 1, 3, 4};
        c.pixel_bytes = pick(0, 5) == 0 ? static_cast<uint16_t>(pick(1, 4)) : own[c.layout.pixel_type];
        c.rows = pick(1, 6);
        c.points_per_row = pick(1, 120);
        c.label = "case " + std::to_string(index) + ": type " + std::to_string(c.layout.pixel_type) + ", " +
                  std::to_string(c.layout.width) + " x " + std::to_string(c.layout.height) + ", buffers " +
                  std::to_string(c.layout.line_buffers) + (c.layout.evict_oldest ? " oldest" : " spare12") +
                  ", pixel bytes " + std::to_string(c.pixel_bytes);
        return c;
    }

    static std::vector<Point> random_row(std::mt19937 &rng, const Case &c)
    {
        auto pick = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
        const int w = c.layout.width, h = c.layout.height;
        // A negative x on a bilevel frame is outside the lookup's contract.
        const int lowest_x = c.layout.pixel_type == FXPIXEL_BILEVEL ? 0 : -3;
        std::vector<Point> row;
        int x = pick(0, w - 1), y = pick(0, h - 1);
        if (pick(0, 2) == 0) {
            // A sweep, as a transform reading along radii makes: the line
            // falls to a lowest one and climbs again, a few points on each,
            // so that resident lines are relinked again and again.
            const int lowest = pick(0, y);
            int step = -1;
            for (int i = 0; i < c.points_per_row; ++i) {
                row.push_back(Point{static_cast<int16_t>(x), static_cast<int16_t>(y), 1});
                x = std::clamp(x + pick(-1, 2), lowest_x, w + 2);
                if (pick(0, 2) != 0)
                    continue;
                if (y + step < lowest || y + step >= h)
                    step = -step;
                y = std::clamp(y + step, 0, h - 1);
            }
            return row;
        }
        for (int i = 0; i < c.points_per_row; ++i) {
            switch (pick(0, 9)) {
            case 0: // anywhere, even outside
                x = pick(lowest_x, w + 2);
                y = pick(-2, h + 1);
                break;
            case 1:
            case 2: // another line
                y = pick(0, h - 1);
                x = pick(0, w - 1);
                break;
            default: // along the line
                x = std::clamp(x + pick(-2, 3), lowest_x, w + 2);
                break;
            }
            row.push_back(Point{static_cast<int16_t>(x), static_cast<int16_t>(y), pick(0, 3) == 0 ? pick(2, 5) : 1});
        }
        return row;
    }

    static Bytes pixel(const uint8_t *p, uint16_t bytes) { return p ? Bytes(p, p + bytes) : Bytes{}; }
};

TEST_F(LineReaderTest, FetchesAndTableEffectsMatchOneLookupPerPoint)
{
    std::mt19937 rng(20261224);
    fx::frame::LineReaderState state;
    for (int index = 0; index < 300; ++index) {
        const Case c = random_case(rng, index);
        // Both ways of relinking, on alternate cases.
        state.mode = index % 2 == 0 ? fx::frame::Relinks::at_once : fx::frame::Relinks::put_off;
        auto &read = make(c.layout);
        auto &literal = make(c.layout);
        int mismatches = 0;
        for (int r = 0; r < c.rows && mismatches == 0; ++r) {
            const std::vector<Point> row = random_row(rng, c);
            fx::frame::with_line_reader(read.far(), c.pixel_bytes, state, [&](auto &reader) {
                for (const Point &p : row) {
                    Bytes got;
                    for (int k = 0; k < p.repeats; ++k) {
                        if (k == 0 || !reader.repeat_is_idle(p.y))
                            got = pixel(reader.fetch(p.x, p.y), c.pixel_bytes);
                        const Bytes expected =
                            pixel(win16::resolve(fx::FXFRAME_PIXELPTR(literal.far(), p.x, p.y, 0, 0), c.pixel_bytes),
                                  c.pixel_bytes);
                        if (got != expected && mismatches++ == 0)
                            ADD_FAILURE()
                                << c.label << ", row " << r << ": fetch (" << p.x << "," << p.y << ") repeat " << k;
                    }
                }
                reader.finish_row();
            });
            EXPECT_EQ(fxtest::difference(fxtest::snapshot(read), fxtest::snapshot(literal)), "")
                << c.label << ", after row " << r;
            // A write between rows, as the row output makes: the same run on
            // both frames, the same bytes written.
            if (rng() % 2 == 0) {
                const int16_t y = static_cast<int16_t>(rng() % static_cast<unsigned>(c.layout.height));
                const int16_t x = static_cast<int16_t>(rng() % static_cast<unsigned>(c.layout.width));
                const int16_t count = static_cast<int16_t>(1 + rng() % 8);
                for (auto *frame : {&read, &literal}) {
                    const FarPtr at = fx::FXFRAME_PIXELPTR(frame->far(), x, y, 1, count);
                    if (uint8_t *bytes = win16::resolve(at, 1))
                        *bytes = static_cast<uint8_t>(0x80 + r);
                }
            }
        }
        expect_consistent(read, c.label);
        expect_consistent(literal, c.label);
        m_frames.clear();
    }
}

// The relinks a row puts off, replayed at its end in the order of last use,
// against one lookup per point on link tables the host has damaged: links to
// lines outside the table, half-linked neighbours, a damaged head, resident
// lines on a separate cycle of their own, lines unlinked while resident.
// Each fetch must give the same bytes and each row leave the same tables;
// rows are long enough and sweep far enough to end stretches of put-off
// moves on lines off the checked list and to exhaust the walk's budget.
TEST_F(LineReaderTest, PutOffRelinksMatchOneLookupPerPointOnDamagedLinks)
{
    std::mt19937 rng(20261225);
    auto pick = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    fx::frame::LineReaderState state;
    state.mode = fx::frame::Relinks::put_off;
    for (int index = 0; index < 400; ++index) {
        Case c = random_case(rng, index);
        if (c.layout.pixel_type == FXPIXEL_BILEVEL)
            c.layout.pixel_type = FXPIXEL_RGB;
        if (pick(0, 3) != 0)
            c.layout.line_buffers = 0;
        c.pixel_bytes = c.layout.pixel_type == FXPIXEL_RGB ? 3 : c.layout.pixel_type == FXPIXEL_CMYK ? 4 : 1;
        c.points_per_row = pick(1, 300);
        auto &read = make(c.layout);
        auto &literal = make(c.layout);
        const int16_t height = c.layout.height;

        // The same damage to both frames' link tables, after a few rows.
        auto damage = [&]() {
            std::vector<std::array<int16_t, 3>> edits; // entry, field (0 newer, 1 older), value
            switch (pick(0, 4)) {
            case 0: // nothing
                break;
            case 1: // a few links anywhere, some outside the table
                for (int d = pick(1, 3); d > 0; --d)
                    edits.push_back({static_cast<int16_t>(pick(0, height)), static_cast<int16_t>(pick(0, 1)),
                                     static_cast<int16_t>(pick(-2, height + 1))});
                break;
            case 2: { // some lines on a cycle of their own, linked both ways
                std::vector<int16_t> lines(static_cast<size_t>(height));
                std::iota(lines.begin(), lines.end(), int16_t{0});
                std::shuffle(lines.begin(), lines.end(), rng);
                const int count = pick(1, std::min<int>(height, 5));
                for (int i = 0; i < count; ++i) {
                    const int16_t a = lines[static_cast<size_t>(i)];
                    const int16_t b = lines[static_cast<size_t>((i + 1) % count)];
                    edits.push_back({a, 1, b});
                    edits.push_back({b, 0, a});
                }
                break;
            }
            case 3: // the head's links
                edits.push_back({height, static_cast<int16_t>(pick(0, 1)), static_cast<int16_t>(pick(0, height))});
                break;
            default: // a resident line's entry cleared, its neighbours left
                edits.push_back({static_cast<int16_t>(pick(0, height - 1)), 0, 0});
                edits.push_back({edits.back()[0], 1, 0});
                break;
            }
            for (auto *frame : {&read, &literal}) {
                fx::frame::LinkTable links = fxrec::LinkTable::of(frame->record(), height);
                for (const auto &e : edits)
                    e[1] == 0 ? links.set_newer(e[0], e[2]) : links.set_older(e[0], e[2]);
            }
        };

        int mismatches = 0;
        for (int r = 0; r < c.rows + 3 && mismatches == 0; ++r) {
            if (r == 1 || pick(0, 3) == 0)
                damage();
            const std::vector<Point> row = random_row(rng, c);
            fx::frame::with_line_reader(read.far(), c.pixel_bytes, state, [&](auto &reader) {
                if (index % 2 == 1) {
                    // The whole row at once, as a transform that has placed
                    // its points hands it over.
                    std::vector<int16_t> xs, ys;
                    for (const Point &p : row) {
                        xs.push_back(p.x);
                        ys.push_back(p.y);
                    }
                    fx::frame::fetch_points<4>(
                        reader, xs.data(), ys.data(), 0, static_cast<int32_t>(row.size()),
                        [&](int32_t i, const uint8_t *got) {
                            const size_t at = static_cast<size_t>(i);
                            const Bytes expected =
                                pixel(win16::resolve(fx::FXFRAME_PIXELPTR(literal.far(), xs[at], ys[at], 0, 0),
                                                     c.pixel_bytes),
                                      c.pixel_bytes);
                            if (pixel(got, c.pixel_bytes) != expected && mismatches++ == 0)
                                ADD_FAILURE() << c.label << ", row " << r << ": point " << i;
                        });
                    reader.finish_row();
                    return;
                }
                for (const Point &p : row) {
                    if (p.x >= 0 && p.y >= 0 && p.x < c.layout.width && p.y < height && pick(0, 1) == 0)
                        reader.prefetch(p.x, p.y);
                    Bytes got;
                    for (int k = 0; k < p.repeats; ++k) {
                        if (k == 0 || !reader.repeat_is_idle(p.y))
                            got = pixel(reader.fetch(p.x, p.y), c.pixel_bytes);
                        const Bytes expected =
                            pixel(win16::resolve(fx::FXFRAME_PIXELPTR(literal.far(), p.x, p.y, 0, 0), c.pixel_bytes),
                                  c.pixel_bytes);
                        if (got != expected && mismatches++ == 0)
                            ADD_FAILURE()
                                << c.label << ", row " << r << ": fetch (" << p.x << "," << p.y << ") repeat " << k;
                    }
                }
                reader.finish_row();
            });
            const std::string differs = fxtest::difference(fxtest::snapshot(read), fxtest::snapshot(literal));
            if (!differs.empty() && mismatches++ == 0)
                ADD_FAILURE() << c.label << ", after row " << r << ": " << differs;
        }
        // Damaged tables are left as they are; the frames go without checks.
        m_frames.clear();
    }
}

// Rows that read the same lines in the same order, as neighbouring rows of
// a transform reading along radii do: from the second row on the lines lie
// at the most recent end in the order of last use, and the replay leaves
// them in place. Between rows the host damages the links the run of lines
// in place is checked on: a line's link back or on, the last line's link
// on, the head, two lines swapped (a sound list in another order), or the
// run taken down to line 0. Each row must leave the tables as one lookup
// per point.
TEST_F(LineReaderTest, RowsReadInTheSameOrderMatchOneLookupPerPointOnDamagedLinks)
{
    std::mt19937 rng(20261227);
    auto pick = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    fx::frame::LineReaderState state;
    state.mode = fx::frame::Relinks::put_off;
    for (int index = 0; index < 300; ++index) {
        FrameLayout layout;
        layout.pixel_type = FXPIXEL_RGB;
        layout.width = static_cast<int16_t>(pick(1, 40));
        layout.height = static_cast<int16_t>(pick(2, 40));
        const int16_t height = layout.height;
        auto &read = make(layout);
        auto &literal = make(layout);
        // A sweep down to a lowest line and up again, each line on a few
        // points; the lowest line is 0 in some cases.
        const int lowest = pick(0, 3) == 0 ? 0 : pick(0, height - 1);
        const int top = pick(lowest, height - 1);
        std::vector<int16_t> xs, ys;
        for (int y = top; y >= lowest; --y)
            for (int k = pick(1, 3); k > 0; --k) {
                xs.push_back(static_cast<int16_t>(pick(0, layout.width - 1)));
                ys.push_back(static_cast<int16_t>(y));
            }
        for (int y = lowest; y <= top; ++y)
            for (int k = pick(1, 3); k > 0; --k) {
                xs.push_back(static_cast<int16_t>(pick(0, layout.width - 1)));
                ys.push_back(static_cast<int16_t>(y));
            }
        const std::string label = "case " + std::to_string(index) + ": " + std::to_string(layout.width) + " x " +
                                  std::to_string(height) + ", lines " + std::to_string(lowest) + ".." +
                                  std::to_string(top);

        auto damage = [&](int kind) {
            std::vector<std::array<int16_t, 3>> edits; // entry, field (0 newer, 1 older), value
            const auto line = static_cast<int16_t>(pick(lowest, top));
            switch (kind) {
            case 0: // a line's link back or on, to anything
                edits.push_back({line, static_cast<int16_t>(pick(0, 1)), static_cast<int16_t>(pick(-1, height + 1))});
                break;
            case 1: // the last line in place (the row's lowest) linked on to line 0 or beyond the table
                edits.push_back(
                    {static_cast<int16_t>(lowest), 1, static_cast<int16_t>(pick(0, 1) == 0 ? 0 : height + 1)});
                break;
            case 2: // the head's link to the newest line
                edits.push_back({height, 1, static_cast<int16_t>(pick(0, height))});
                break;
            default: { // two neighbouring lines of the row swapped, the list kept sound
                if (top - lowest < 1)
                    break;
                fx::frame::LinkTable links = fxrec::LinkTable::of(read.record(), height);
                const auto a = static_cast<int16_t>(pick(lowest + 1, top)); // newer of the two
                const int16_t b = links.older(a);
                if (b < 0 || b >= height || b == a)
                    break;
                const int16_t before = links.newer(a);
                const int16_t after = links.older(b);
                edits.push_back({before, 1, b});
                edits.push_back({b, 0, before});
                edits.push_back({b, 1, a});
                edits.push_back({a, 0, b});
                edits.push_back({a, 1, after});
                edits.push_back({after, 0, a});
                break;
            }
            }
            for (auto *frame : {&read, &literal}) {
                fx::frame::LinkTable links = fxrec::LinkTable::of(frame->record(), height);
                for (const auto &e : edits)
                    e[1] == 0 ? links.set_newer(e[0], e[2]) : links.set_older(e[0], e[2]);
            }
        };

        const int kind = index % 5; // 4: no damage
        int mismatches = 0;
        for (int r = 0; r < 4 && mismatches == 0; ++r) {
            if (r == 2 && kind < 4)
                damage(kind);
            fx::frame::with_line_reader(read.far(), 3, state, [&](auto &reader) {
                fx::frame::fetch_points<4>(
                    reader, xs.data(), ys.data(), 0, static_cast<int32_t>(xs.size()),
                    [&](int32_t i, const uint8_t *got) {
                        const size_t at = static_cast<size_t>(i);
                        const Bytes expected =
                            pixel(win16::resolve(fx::FXFRAME_PIXELPTR(literal.far(), xs[at], ys[at], 0, 0), 3), 3);
                        if (pixel(got, 3) != expected && mismatches++ == 0)
                            ADD_FAILURE() << label << ", row " << r << ": point " << i;
                    });
                reader.finish_row();
            });
            const std::string differs = fxtest::difference(fxtest::snapshot(read), fxtest::snapshot(literal));
            if (!differs.empty() && mismatches++ == 0)
                ADD_FAILURE() << label << ", damage " << kind << ", after row " << r << ": " << differs;
        }
        m_frames.clear();
    }
}

// Points looked up several times running, handed over as runs
// (fetch_runs): the bytes handed for lookup t of a point must be those of
// the literal lookup t and of every lookup after it up to the next one
// handed, and each row must leave the tables as one lookup per repeat.
TEST_F(LineReaderTest, RunsOfRepeatsMatchOneLookupPerRepeat)
{
    std::mt19937 rng(20261226);
    fx::frame::LineReaderState state;
    for (int index = 0; index < 300; ++index) {
        const Case c = random_case(rng, index);
        state.mode = index % 2 == 0 ? fx::frame::Relinks::put_off : fx::frame::Relinks::at_once;
        auto &read = make(c.layout);
        auto &literal = make(c.layout);
        int mismatches = 0;
        for (int r = 0; r < c.rows && mismatches == 0; ++r) {
            const std::vector<Point> row = random_row(rng, c);
            std::vector<int16_t> xs, ys, counts;
            for (const Point &p : row) {
                xs.push_back(p.x);
                ys.push_back(p.y);
                counts.push_back(static_cast<int16_t>(p.repeats));
            }
            // The bytes each lookup stands for, filled from the calls.
            std::vector<std::vector<Bytes>> got(row.size());
            for (size_t i = 0; i < row.size(); ++i)
                got[i].resize(static_cast<size_t>(row[i].repeats));
            fx::frame::with_line_reader(read.far(), c.pixel_bytes, state, [&](auto &reader) {
                fx::frame::fetch_runs<4>(reader, xs.data(), ys.data(), counts.data(), 0,
                                         static_cast<int32_t>(row.size()),
                                         [&](int32_t i, int32_t t, const uint8_t *bytes) {
                                             auto &lookups = got[static_cast<size_t>(i)];
                                             for (size_t k = static_cast<size_t>(t); k < lookups.size(); ++k)
                                                 lookups[k] = pixel(bytes, c.pixel_bytes);
                                         });
                reader.finish_row();
            });
            for (size_t i = 0; i < row.size() && mismatches == 0; ++i)
                for (size_t k = 0; k < got[i].size(); ++k) {
                    const Bytes expected =
                        pixel(win16::resolve(fx::FXFRAME_PIXELPTR(literal.far(), xs[i], ys[i], 0, 0), c.pixel_bytes),
                              c.pixel_bytes);
                    if (got[i][k] != expected && mismatches++ == 0)
                        ADD_FAILURE() << c.label << ", row " << r << ": point " << i << " lookup " << k;
                }
            EXPECT_EQ(fxtest::difference(fxtest::snapshot(read), fxtest::snapshot(literal)), "")
                << c.label << ", after row " << r;
        }
        expect_consistent(read, c.label);
        expect_consistent(literal, c.label);
        m_frames.clear();
    }
}

} // namespace

namespace {

// The recency move the readers and lookups make on every relink, against
// its two steps made one after the other (take the line out, put it at the
// most recent end): on consistent lists and on damaged ones (links to
// lines outside the table, to the line itself, half-linked neighbours),
// every entry of the table must come out the same.
TEST(LinkTableMove, MatchesUnlinkThenRelink)
{
    std::mt19937 rng(4242);
    auto pick = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    for (int trial = 0; trial < 4000; ++trial) {
        const int16_t height = static_cast<int16_t>(pick(1, 9));
        std::vector<int16_t> order(static_cast<size_t>(height));
        std::iota(order.begin(), order.end(), int16_t{0});
        std::shuffle(order.begin(), order.end(), rng);
        // A consistent list of some of the lines, oldest first, the head last.
        std::vector<uint8_t> table(static_cast<size_t>(fxrec::line_link::size) * (height + 1), 0);
        fx::frame::LinkTable links(table.data(), height);
        links.set_newer(height, height);
        links.set_older(height, height);
        for (int16_t y : order)
            if (pick(0, 3) != 0)
                links.relink_newest(y);
        // Some damage.
        const int damage = pick(0, 2) == 0 ? pick(1, 3) : 0;
        for (int d = 0; d < damage; ++d) {
            const int16_t at = static_cast<int16_t>(pick(0, height));
            const int16_t value = static_cast<int16_t>(pick(-2, height + 1));
            pick(0, 1) == 0 ? links.set_newer(at, value) : links.set_older(at, value);
        }
        std::vector<uint8_t> expected = table;
        fx::frame::LinkTable reference(expected.data(), height);
        for (int move = 0; move < 6; ++move) {
            const int16_t y = static_cast<int16_t>(pick(0, height - 1));
            links.make_newest(y);
            if (reference.newest() != y) {
                if (!reference.unlinked(y))
                    reference.unlink(y);
                reference.relink_newest(y);
            }
            ASSERT_EQ(table, expected) << "trial " << trial << ", move " << move << ": line " << y;
        }
    }
}

} // namespace
