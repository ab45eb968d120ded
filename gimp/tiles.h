// tiles.h: a drawable's pixels moved between GIMP and the bridge a band of
// tile rows at a time, on a thread of their own. Each tile crosses between
// GIMP and the plug-in process as a message and its answer, so a transfer
// mostly waits; a band read or written on the thread lets the bridge split
// the rows into frames, or merge the frames' rows, meanwhile.
//
//     TileReader reader(buffer, format, pixel_bytes, area);   // starts reading
//     const uint8_t *row = reader.row(y);                      // waits for row y
//     ShadowWriter writer(shadow, format, pixel_bytes, area);
//     std::memcpy(writer.row(y), ..., row_bytes);               // rows in order
//     writer.finish();                                          // the last band, every tile sent
#pragma once

#include <babl/babl.h>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <gegl.h>
#include <mutex>
#include <thread>
#include <vector>

namespace fxgimp {

// The rows of `area` of a GEGL buffer in `format` (`pixel_bytes` a pixel),
// read band by band on a thread from the moment it is made into a few
// bands' memory, each band used again once its rows are taken. Rows are
// taken in order. Holds a reference to the buffer until every row is read.
class TileReader {
public:
    TileReader(GeglBuffer *buffer, const Babl *format, size_t pixel_bytes, const GeglRectangle &area);
    ~TileReader();
    TileReader(const TileReader &) = delete;
    TileReader &operator=(const TileReader &) = delete;

    // Row y of the area (0 its top, at or after the row taken before),
    // once read; valid until a row of a later band is taken.
    const uint8_t *row(int y);

private:
    void read();

    GeglBuffer *m_buffer;
    const Babl *m_format;
    GeglRectangle m_area;
    size_t m_row_bytes;
    std::vector<int> m_band_ends;              // the area's row after each band
    std::vector<std::vector<uint8_t>> m_slots; // band b in slot b % count
    size_t m_taking = 0;                       // the band of the row taken last
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_bands_read = 0; // guarded by m_mutex
    size_t m_bands_free = 0; // bands before this are taken, guarded by m_mutex
    bool m_stopping = false; // guarded by m_mutex
    std::thread m_thread;
};

// Rows of `area` written into a GEGL buffer in order, a band of tile rows
// at a time, each band set and its tiles sent to GIMP on a thread while the
// next is filled. Holds a reference to the buffer until it is gone.
class ShadowWriter {
public:
    ShadowWriter(GeglBuffer *buffer, const Babl *format, size_t pixel_bytes, const GeglRectangle &area);
    ~ShadowWriter();
    ShadowWriter(const ShadowWriter &) = delete;
    ShadowWriter &operator=(const ShadowWriter &) = delete;

    // Where row y of the area goes (rows in order from 0), its width of
    // pixels; valid until the next call.
    uint8_t *row(int y);
    // Sends the last band and waits until every tile is with GIMP.
    void finish();

private:
    struct Band {
        std::vector<uint8_t> pixels;
        int first = 0, rows = 0;
    };
    void hand_over(); // the band being filled to the thread
    void write();

    GeglBuffer *m_buffer;
    const Babl *m_format;
    GeglRectangle m_area;
    size_t m_row_bytes;
    std::vector<int> m_band_ends; // the area's row after each band
    size_t m_band = 0;            // the band being filled
    Band m_filling;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Band> m_queue;                 // bands handed over, guarded by m_mutex
    std::vector<std::vector<uint8_t>> m_spare; // written bands' memory for the next, guarded by m_mutex
    bool m_done = false;                       // guarded by m_mutex
    bool m_finished = false;
    std::thread m_thread;
};

} // namespace fxgimp
