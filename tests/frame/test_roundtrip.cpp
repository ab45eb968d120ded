// Round-trip property: whatever sequence of pixel lookups and byte writes a
// caller makes, a frame with few line buffers (paging through its swap
// file) shows the caller the same bytes and ends up holding the same pixels
// as the same frame with every line resident. Random images of every pixel
// type, 1 to 40 buffers, both eviction choices; random lines (some outside
// the frame), columns, bilevel spans, and writes through the addresses.
#include <random>

#include "frame_test_support.h"

namespace frametest {
namespace {

class RoundTripTest : public FrameTest {};

struct Lookup {
    int16_t x, y, write, count;
};

// Bytes a caller may touch from the address a lookup returned: the rest of
// the line from pixel x, or for a bilevel frame the pixels of the run.
uint32_t reachable_bytes(const Frame &frame, const Lookup &lookup)
{
    const int width = frame.width();
    if (frame.pixel_type() == FXPIXEL_BILEVEL) {
        const int count = lookup.count == 0 || lookup.x + lookup.count > width ? width - lookup.x : lookup.count;
        return static_cast<uint32_t>(count);
    }
    if (lookup.y < 0 || lookup.y >= frame.height())
        return static_cast<uint32_t>(frame.bytes_per_line()); // the dummy line itself
    const int pixel_bytes = frame.bytes_per_line() / width;
    return static_cast<uint32_t>((width - lookup.x) * pixel_bytes);
}

TEST_F(RoundTripTest, PagedFramesKeepTheSamePixelsAsResidentOnes)
{
    std::mt19937 random(20240611);
    auto uniform = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const int16_t max_width[] = {80, 40, 40, 20, 16};

    for (int16_t type = FXPIXEL_BILEVEL; type <= FXPIXEL_CMYK; ++type) {
        for (int buffers = 1; buffers <= 40; ++buffers) {
            for (bool evict_oldest : {false, true}) {
                const int16_t width = static_cast<int16_t>(uniform(1, max_width[type]));
                const int16_t height = static_cast<int16_t>(uniform(41, 60));
                const std::string label = "type " + std::to_string(type) + ", " + std::to_string(buffers) +
                                          " buffers, " + (evict_oldest ? "oldest first" : "spare 12") + ", " +
                                          std::to_string(width) + " x " + std::to_string(height);
                const int16_t line_bytes = FrameTest::line_bytes({.pixel_type = type, .width = width});
                Bytes image(static_cast<size_t>(line_bytes * height));
                for (uint8_t &byte : image)
                    byte = static_cast<uint8_t>(uniform(0, 255));
                auto rows = [&image, line_bytes](int16_t y, uint8_t *line) {
                    std::copy_n(image.begin() + y * line_bytes, line_bytes, line);
                    return true;
                };
                auto made_paged = Frame::create({.pixel_type = type,
                                                 .width = width,
                                                 .height = height,
                                                 .line_buffers = buffers,
                                                 .evict_oldest = evict_oldest},
                                                rows);
                auto made_resident = Frame::create({.pixel_type = type, .width = width, .height = height}, rows);
                ASSERT_TRUE(made_paged && made_resident) << label;
                std::unique_ptr<Frame> paged = std::move(made_paged).value();
                std::unique_ptr<Frame> resident = std::move(made_resident).value();

                const int steps = uniform(150, 300);
                for (int step = 0; step < steps; ++step) {
                    Lookup lookup{};
                    lookup.y = static_cast<int16_t>(uniform(0, 19) == 0 ? uniform(-2, 1) * height + uniform(-1, 0)
                                                                        : uniform(0, height - 1));
                    lookup.x = static_cast<int16_t>(uniform(0, width - 1));
                    lookup.write = static_cast<int16_t>(uniform(0, 2) == 0);
                    lookup.count = static_cast<int16_t>(uniform(0, 3) == 0 ? 0 : uniform(1, width));
                    const FarPtr a = fx::FXFRAME_PIXELPTR(paged->far(), lookup.x, lookup.y, lookup.write, lookup.count);
                    const FarPtr b =
                        fx::FXFRAME_PIXELPTR(resident->far(), lookup.x, lookup.y, lookup.write, lookup.count);
                    const uint32_t reach = reachable_bytes(*paged, lookup);
                    uint8_t *pa = win16::resolve(a, reach);
                    uint8_t *pb = win16::resolve(b, reach);
                    ASSERT_TRUE(pa != nullptr && pb != nullptr) << label << ", step " << step;
                    ASSERT_EQ(Bytes(pa, pa + reach), Bytes(pb, pb + reach)) << label << ", step " << step;
                    if (lookup.write) {
                        for (int n = uniform(1, 4); n > 0; --n) {
                            const uint32_t at = static_cast<uint32_t>(uniform(0, static_cast<int>(reach) - 1));
                            pa[at] = pb[at] = static_cast<uint8_t>(uniform(0, 255));
                        }
                    }
                    if (step % 64 == 0)
                        expect_consistent(*paged, label);
                }
                expect_consistent(*paged, label);
                const Bytes from_resident = frame_checks::read_all(*resident);
                EXPECT_EQ(frame_checks::read_all(*paged), from_resident) << label;
                EXPECT_EQ(Win16TestBeepCount(), 0u) << label;
                uint32_t in = 0, out = 0;
                resident->paging_statistics(in, out);
                EXPECT_EQ(in + out, 0u) << label << ": the resident frame never pages";
                if (::testing::Test::HasFailure())
                    return;
            }
        }
    }
}

} // namespace
} // namespace frametest
