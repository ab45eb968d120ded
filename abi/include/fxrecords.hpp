// fxrecords.hpp: typed field table of the records shared by host and
// plug-in, one namespace per record, built from the offsets of fxrecords.h.
//
//     uint8_t *parms = win16::resolve(lpParms, FXPARMS_SIZE);
//     win16::FarPtr source = win16::load(parms, fxrec::parms::lpSource);
//     win16::store(parms, fxrec::parms::lpScratch, win16::FarPtr{});
#pragma once

#include "fxrecords.h"
#include "win16.hpp"

namespace fxrec {

using win16::FarPtr;
using win16::Field;

namespace parms {
// Each Field pairs a value type with a byte offset, so a load or store takes both from the one
// constant and a changed offset in fxrecords.h reaches every user.
inline constexpr Field<uint16_t, FXPARMS_wHostWord> wHostWord;
inline constexpr Field<FarPtr, FXPARMS_lpfnProgress> lpfnProgress;
inline constexpr Field<FarPtr, FXPARMS_lpProgressRange> lpProgressRange;
inline constexpr Field<uint32_t, FXPARMS_dwHostLong> dwHostLong;
// A plain offset, not a Field, because the colour is three separate bytes, 0x22 to 0x24, with no
// single integer type to load them as.
inline constexpr uint16_t clrBackground = FXPARMS_clrBackground; // 3 bytes
inline constexpr Field<FarPtr, FXPARMS_lpSource> lpSource;
inline constexpr Field<FarPtr, FXPARMS_lpDest> lpDest;
// fx_encode_colour takes 1, 3 and 4 literally and treats any other value as the two-byte form.
inline constexpr Field<int16_t, FXPARMS_nBytesPerPixel> nBytesPerPixel;
inline constexpr Field<FarPtr, FXPARMS_lpRowBuffer> lpRowBuffer;
inline constexpr Field<int16_t, FXPARMS_nLeft> nLeft;
inline constexpr Field<int16_t, FXPARMS_nTop> nTop;
inline constexpr Field<int16_t, FXPARMS_nRight> nRight;
inline constexpr Field<int16_t, FXPARMS_nBottom> nBottom;
inline constexpr Field<FarPtr, FXPARMS_lpScratch> lpScratch;
inline constexpr uint16_t size = FXPARMS_SIZE;
// Ties the last listed field to the size: 0x62 plus a 4-byte far pointer is 0x66. Changing one
// without the other stops the build.
static_assert(lpScratch.offset + lpScratch.width == size);
} // namespace parms

namespace progress_range {
inline constexpr Field<int16_t, FXPROGRESSRANGE_nStart> nStart;
inline constexpr Field<int16_t, FXPROGRESSRANGE_nEnd> nEnd;
inline constexpr Field<int16_t, FXPROGRESSRANGE_nScale> nScale;
inline constexpr uint16_t size = FXPROGRESSRANGE_SIZE;
} // namespace progress_range

namespace query_reply {
inline constexpr Field<uint16_t, FXQUERYREPLY_wFirst> wFirst;
inline constexpr Field<uint16_t, FXQUERYREPLY_wSecond> wSecond;
inline constexpr uint16_t size = FXQUERYREPLY_SIZE;
} // namespace query_reply

namespace thread_limits {
inline constexpr Field<uint16_t, FXTHREADLIMITS_wLimit> wLimit;
// The record reaches just past its one listed word: 0x48 + 2 = 0x4a.
inline constexpr uint16_t size = FXTHREADLIMITS_SIZE;
} // namespace thread_limits

namespace thread_reply {
inline constexpr Field<uint16_t, FXTHREADREPLY_wAccepted> wAccepted;
inline constexpr Field<uint16_t, FXTHREADREPLY_wAmount> wAmount;
inline constexpr Field<uint32_t, FXTHREADREPLY_dwClear> dwClear;
inline constexpr Field<uint16_t, FXTHREADREPLY_wClear> wClear;
inline constexpr uint16_t size = FXTHREADREPLY_SIZE;
// 8 + 2 = 10, the packed size. A plain C++ struct with a uint32 member would usually be padded to
// 12, which is why fields go by offset.
static_assert(wClear.offset + wClear.width == size);
} // namespace thread_reply

namespace uiparms {
inline constexpr Field<uint16_t, FXUIPARMS_wHostWord> wHostWord;
inline constexpr Field<uint16_t, FXUIPARMS_hwndParent> hwndParent;
inline constexpr Field<uint32_t, FXUIPARMS_dwHostLong> dwHostLong;
inline constexpr Field<FarPtr, FXUIPARMS_lpParmsBlock> lpParmsBlock;
inline constexpr uint16_t size = FXUIPARMS_SIZE;
static_assert(lpParmsBlock.offset + lpParmsBlock.width == size);
} // namespace uiparms

namespace frame {
inline constexpr Field<int16_t, FXFRAME_nPixelType> nPixelType;
inline constexpr Field<uint8_t, FXFRAME_bEvictOldest> bEvictOldest;
inline constexpr Field<int16_t, FXFRAME_nWidth> nWidth;
inline constexpr Field<int16_t, FXFRAME_nHeight> nHeight;
// Signed 16-bit, hence the line limit: 10922 RGB pixels take 32766 bytes and fit, 10923 take 32769
// and do not.
inline constexpr Field<int16_t, FXFRAME_nBytesPerLine> nBytesPerLine;
inline constexpr Field<uint16_t, FXFRAME_wFillValue> wFillValue;
inline constexpr Field<FarPtr, FXFRAME_lpDummyLine> lpDummyLine;
inline constexpr Field<FarPtr, FXFRAME_lpExpandLine> lpExpandLine;
inline constexpr Field<int16_t, FXFRAME_nPendingLine> nPendingLine;
inline constexpr Field<FarPtr, FXFRAME_lpPalette> lpPalette;
inline constexpr Field<uint16_t, FXFRAME_hSwapFile> hSwapFile;
// Addresses the head entry, 4 x nHeight bytes past lpLineLinks. LinkTable doesn't read this field;
// it finds the head from the height.
inline constexpr Field<FarPtr, FXFRAME_lpLruHead> lpLruHead;
// LinkTable::of resolves 4 x (height + 1) bytes here, 404 for 100 lines, so the head entry must be
// included.
inline constexpr Field<FarPtr, FXFRAME_lpLineLinks> lpLineLinks;
inline constexpr Field<FarPtr, FXFRAME_lpLineBuffers> lpLineBuffers;
inline constexpr Field<FarPtr, FXFRAME_lpLineOffsets> lpLineOffsets;
inline constexpr Field<FarPtr, FXFRAME_lpFreeBottom> lpFreeBottom;
inline constexpr Field<FarPtr, FXFRAME_lpFreeEnd> lpFreeEnd;
inline constexpr Field<FarPtr, FXFRAME_lpFreeTop> lpFreeTop;
inline constexpr Field<int16_t, FXFRAME_nPendingByte> nPendingByte;
inline constexpr Field<int16_t, FXFRAME_nPendingSpan> nPendingSpan;
inline constexpr uint16_t size = FXFRAME_SIZE;
static_assert(nPendingSpan.offset + nPendingSpan.width == size);
// Pins both ends of a packed run to literal numbers: the 2-byte handle at 120, then far pointers
// from 122 in steps of 4 up to 146.
static_assert(hSwapFile.offset == 120 && lpFreeTop.offset == 146);
} // namespace frame

namespace line_link {
// In the head entry the two links close the ring: nNewer names the oldest line and nOlder the
// newest. An empty list has both naming the head itself.
inline constexpr Field<int16_t, FXLINELINK_nNewer> nNewer;
inline constexpr Field<int16_t, FXLINELINK_nOlder> nOlder;
inline constexpr uint16_t size = FXLINELINK_SIZE;
} // namespace line_link

// The frame's per-line tables and its free-buffer stack: arrays of 4-byte
// entries; entry i starts at size x i.
namespace line_buffer {
inline constexpr Field<FarPtr, 0> lpBuffer;
inline constexpr uint16_t size = FXLINEENTRY_SIZE;
} // namespace line_buffer

namespace line_offset {
// One word carries both: 0x80000005 is a modified line whose record is at file offset 5. Mask
// before using it as an offset.
inline constexpr Field<uint32_t, 0> dwOffset; // FXLINE_OFFSET_MASK | FXLINE_MODIFIED
inline constexpr uint16_t size = FXLINEENTRY_SIZE;
} // namespace line_offset

namespace free_slot {
inline constexpr Field<FarPtr, 0> lpBuffer;
inline constexpr uint16_t size = FXFREESLOT_SIZE;
} // namespace free_slot

namespace palette {
inline constexpr Field<int16_t, FXPALETTE_nColors> nColors;
inline constexpr uint16_t clrLast = FXPALETTE_clrLast; // 3 bytes
inline constexpr Field<int16_t, FXPALETTE_nLastIndex> nLastIndex;
// Entry i starts at 8 + 3 x i, so a full palette of 256 entries ends at byte 776.
inline constexpr uint16_t aEntries = FXPALETTE_aEntries;
inline constexpr uint16_t header_size = FXPALETTE_aEntries;
} // namespace palette

} // namespace fxrec
