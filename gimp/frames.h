// frames.h: the image frames the bridge hands a plug-in, built by the host
// frame store. This pair of files is the bridge's only contact with the
// store, so a change in the store's interface stays here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fxrecords.h"
#include "win16.hpp"

namespace host::framestore {
class Frame;
}

namespace fxgimp {

struct PlaneLayout {
    int16_t pixel_type = FXPIXEL_GREY; // FXPIXEL_GREY, FXPIXEL_INDEXED or FXPIXEL_RGB
    int16_t width = 0, height = 0;
    std::vector<uint8_t> palette{}; // indexed: 3 bytes per entry
};

// Writes line y of a new frame (width x bytes per pixel bytes); false stops.
using LineSource = std::function<bool(int16_t y, uint8_t *line)>;

// A frame with every line resident in a buffer, in the platform's memory.
class Frame {
public:
    // Lines 0..height-1 from `lines`; null with `error` set (one line) when
    // the store refuses (sizes over the interface's limits, no memory).
    static std::unique_ptr<Frame> create(const PlaneLayout &layout, const LineSource &lines, std::string &error);
    // A frame of zero bytes, for a destination the effect writes whole.
    static std::unique_ptr<Frame> create_blank(const PlaneLayout &layout, std::string &error);
    ~Frame();
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;

    // The _FXFRAME record, for lpSource and lpDest.
    win16::FarPtr far() const;
    // Line y as the plug-in left it.
    bool read_line(int16_t y, uint8_t *line, std::string &error);

private:
    explicit Frame(std::unique_ptr<host::framestore::Frame> frame);
    std::unique_ptr<host::framestore::Frame> m_frame;
};

} // namespace fxgimp
