// tiles.cpp: a drawable's rows read from and written to GEGL buffers a band
// of tile rows at a time on a thread of their own (tiles.h). Only that
// thread touches the buffer while it runs, so GIMP's messages for the tiles
// never interleave with others.
#include "tiles.h"

#include <algorithm>

namespace fxgimp {
namespace {

// The area's row after each band: bands end where the buffer's tile rows
// do, so that each tile is fetched or sent once.
std::vector<int> band_ends(GeglBuffer *buffer, const GeglRectangle &area)
{
    gint tile_height = 0;
    g_object_get(buffer, "tile-height", &tile_height, nullptr);
    tile_height = std::max(tile_height, 1);
    std::vector<int> ends;
    for (int y = area.y; y < area.y + area.height;) {
        // The next tile row's start in buffer coordinates (floor for rows above 0).
        const int tile_row = y >= 0 ? y / tile_height : -((-y + tile_height - 1) / tile_height);
        y = std::min((tile_row + 1) * tile_height, area.y + area.height);
        ends.push_back(y - area.y);
    }
    return ends;
}

// Bands read ahead of the rows taken.
constexpr size_t kReadBands = 3;

// At most this many written bands wait for the thread: the memory of a few
// bands, and the rows' merging never far ahead of GIMP.
constexpr size_t kQueuedBands = 2;

} // namespace

TileReader::TileReader(GeglBuffer *buffer, const Babl *format, size_t pixel_bytes, const GeglRectangle &area)
    : m_buffer(static_cast<GeglBuffer *>(g_object_ref(buffer))), m_format(format), m_area(area),
      m_row_bytes(static_cast<size_t>(area.width) * pixel_bytes), m_band_ends(band_ends(buffer, area)),
      m_slots(kReadBands)
{
    m_thread = std::thread([this] { read(); });
}

TileReader::~TileReader()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
    if (m_buffer != nullptr)
        g_object_unref(m_buffer);
}

void TileReader::read()
{
    int first = 0;
    for (size_t band = 0; band < m_band_ends.size(); ++band) {
        {
            // The slot is free once the band read into it before is taken.
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stopping || band < m_bands_free + m_slots.size(); });
            if (m_stopping)
                return;
        }
        const int end = m_band_ends[band];
        std::vector<uint8_t> &slot = m_slots[band % m_slots.size()];
        slot.resize(m_row_bytes * static_cast<size_t>(end - first));
        const GeglRectangle rect = {m_area.x, m_area.y + first, m_area.width, end - first};
        gegl_buffer_get(m_buffer, &rect, 1.0, m_format, slot.data(), static_cast<gint>(m_row_bytes), GEGL_ABYSS_NONE);
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_bands_read = band + 1;
        }
        m_changed.notify_all();
        first = end;
    }
    // Every row is here: the buffer's tiles may go, their memory free for
    // the tiles of the buffers written later.
    g_object_unref(m_buffer);
    m_buffer = nullptr;
}

const uint8_t *TileReader::row(int y)
{
    while (y >= m_band_ends[m_taking])
        ++m_taking;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_bands_free < m_taking) {
        m_bands_free = m_taking;
        m_changed.notify_all();
    }
    m_changed.wait(lock, [&] { return m_bands_read > m_taking; });
    const int first = m_taking == 0 ? 0 : m_band_ends[m_taking - 1];
    return m_slots[m_taking % m_slots.size()].data() + static_cast<size_t>(y - first) * m_row_bytes;
}

ShadowWriter::ShadowWriter(GeglBuffer *buffer, const Babl *format, size_t pixel_bytes, const GeglRectangle &area)
    : m_buffer(static_cast<GeglBuffer *>(g_object_ref(buffer))), m_format(format), m_area(area),
      m_row_bytes(static_cast<size_t>(area.width) * pixel_bytes), m_band_ends(band_ends(buffer, area))
{
    m_thread = std::thread([this] { write(); });
}

ShadowWriter::~ShadowWriter()
{
    if (!m_finished) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    g_object_unref(m_buffer);
}

uint8_t *ShadowWriter::row(int y)
{
    if (m_filling.rows > 0 && y >= m_band_ends[m_band]) {
        hand_over();
        ++m_band;
    }
    if (m_filling.rows == 0) {
        m_filling.first = y;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_spare.empty()) {
                m_filling.pixels = std::move(m_spare.back());
                m_spare.pop_back();
            }
        }
        m_filling.pixels.resize(m_row_bytes * static_cast<size_t>(m_band_ends[m_band] - y));
    }
    m_filling.rows = y + 1 - m_filling.first;
    return m_filling.pixels.data() + static_cast<size_t>(y - m_filling.first) * m_row_bytes;
}

void ShadowWriter::hand_over()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_queue.size() < kQueuedBands; });
        m_queue.push_back(std::move(m_filling));
    }
    m_changed.notify_all();
    m_filling = Band{};
}

void ShadowWriter::finish()
{
    if (m_filling.rows > 0)
        hand_over();
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
    }
    m_changed.notify_all();
    m_thread.join();
    m_finished = true;
}

void ShadowWriter::write()
{
    for (;;) {
        Band band;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] { return !m_queue.empty() || m_done; });
            if (m_queue.empty())
                return;
            band = std::move(m_queue.front());
            m_queue.erase(m_queue.begin());
        }
        m_changed.notify_all();
        const GeglRectangle rect = {m_area.x, m_area.y + band.first, m_area.width, band.rows};
        gegl_buffer_set(m_buffer, &rect, 0, m_format, band.pixels.data(), static_cast<gint>(m_row_bytes));
        // The band's tiles to GIMP now, while the next band is filled.
        gegl_buffer_flush(m_buffer);
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_spare.push_back(std::move(band.pixels));
        }
    }
}

} // namespace fxgimp
