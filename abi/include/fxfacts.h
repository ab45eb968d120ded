/*
 * fxfacts.h: the facts of the plug-in interface that hosts and plug-ins ask
 * instead of restating them: the pixel types (bytes per pixel, bytes per
 * line, names), the interface's limits with the one check of a frame's size
 * against them, the background colour's encoding per pixel type, and the
 * export table (ordinal, name, name table, signature, purpose). Header-only,
 * for C (C11) and C++.
 *
 *     char why[FX_LIMITS_MESSAGE_SIZE];
 *     if (fx_check_frame(FXPIXEL_RGB, width, height, why, sizeof why) != FXLIMIT_OK)
 *         fprintf(stderr, "host: the image has %s\n", why);
 *
 *     uint8_t pixel[4];
 *     unsigned bytes = fx_background_pixel(FXPIXEL_CMYK, colour, NULL, 0, pixel);
 */
#ifndef FXFACTS_H
#define FXFACTS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "fxrecords.h"

/* ---- Pixel types ---------------------------------------------------------- */

/* The pixel types are FXPIXEL_BILEVEL (0) to FXPIXEL_CMYK (4). */
#define FXPIXEL_COUNT 5

static inline int fx_pixel_type_valid(int pixel_type) { return pixel_type >= 0 && pixel_type < FXPIXEL_COUNT; }

/* The type's name in messages: "bilevel", "grey", "indexed", "RGB", "CMYK";
   "unknown" for any other number. */
static inline const char *fx_pixel_type_name(int pixel_type)
{
    switch (pixel_type) {
    case FXPIXEL_BILEVEL: return "bilevel";
    case FXPIXEL_GREY: return "grey";
    case FXPIXEL_INDEXED: return "indexed";
    case FXPIXEL_RGB: return "RGB";
    case FXPIXEL_CMYK: return "CMYK";
    default: return "unknown";
    }
}

/* The bytes one pixel of a frame of this type takes in the effect's row
   buffer (the run record's nBytesPerPixel): 3 for RGB, 4 for CMYK, 1 for
   the others (a bilevel pixel is handed on as a byte); 0 for an unknown
   type. */
static inline int fx_pixel_bytes(int pixel_type)
{
    switch (pixel_type) {
    case FXPIXEL_BILEVEL:
    case FXPIXEL_GREY:
    case FXPIXEL_INDEXED: return 1;
    case FXPIXEL_RGB: return 3;
    case FXPIXEL_CMYK: return 4;
    default: return 0;
    }
}

/* The bytes of one stored line of `width` pixels: a bit a pixel for bilevel
   lines, rounded up to whole bytes; fx_pixel_bytes() a pixel otherwise. 0
   for a width below 1 or an unknown type. */
static inline int64_t fx_line_bytes(int pixel_type, int64_t width)
{
    if (width < 1)
        return 0;
    if (pixel_type == FXPIXEL_BILEVEL)
        return (width + 7) / 8;
    return width * fx_pixel_bytes(pixel_type);
}

/* ---- The interface's limits ----------------------------------------------- */

/* Coordinates are signed 16-bit numbers: a frame has 1 to 32767 pixels a
   side, and one line of it at most 32767 bytes (it never crosses a 64 KiB
   segment). */
#define FXLIMIT_MAX_SIDE 32767
#define FXLIMIT_MAX_LINE_BYTES 32767

/* What fx_check_frame() found. */
#define FXLIMIT_OK 0
#define FXLIMIT_PIXEL_TYPE 1 /* not one of the five pixel types */
#define FXLIMIT_TOO_SMALL 2  /* a side below 1 pixel */
#define FXLIMIT_TOO_LARGE 3  /* a side above 32767 pixels */
#define FXLIMIT_LINE_BYTES 4 /* a line above 32767 bytes */

/* Room for any message of fx_check_frame(), its zero byte included. */
#define FX_LIMITS_MESSAGE_SIZE 160

/* Checks a frame of `pixel_type` and `width` x `height` pixels against the
   interface's limits: FXLIMIT_OK, or the first limit it breaks. Unless
   `message` is NULL, a refusal also writes its reason, cut to `size` bytes
   and zero-terminated, worded to follow a subject ("the image has ", "the
   rectangle and the image together span "):
     "300 x 40000 pixels, larger than the interface allows (at most 32767
      pixels a side)"
     "a line of 10923 RGB pixels, 32769 bytes, more than the interface's
      32767 bytes per line"
   Every host words these refusals through this one function. */
static inline int fx_check_frame(int pixel_type, int64_t width, int64_t height, char *message, size_t size)
{
    int verdict = FXLIMIT_OK;
    if (!fx_pixel_type_valid(pixel_type))
        verdict = FXLIMIT_PIXEL_TYPE;
    else if (width < 1 || height < 1)
        verdict = FXLIMIT_TOO_SMALL;
    else if (width > FXLIMIT_MAX_SIDE || height > FXLIMIT_MAX_SIDE)
        verdict = FXLIMIT_TOO_LARGE;
    else if (fx_line_bytes(pixel_type, width) > FXLIMIT_MAX_LINE_BYTES)
        verdict = FXLIMIT_LINE_BYTES;
    if (verdict == FXLIMIT_OK || message == NULL || size == 0)
        return verdict;
    const long long w = (long long)width, h = (long long)height;
    switch (verdict) {
    case FXLIMIT_PIXEL_TYPE: snprintf(message, size, "pixel type %d, not one of 0 to 4", pixel_type); break;
    case FXLIMIT_TOO_SMALL:
        snprintf(message, size, "%lld x %lld pixels, fewer than the interface allows (at least 1 pixel a side)", w, h);
        break;
    case FXLIMIT_TOO_LARGE:
        snprintf(message, size, "%lld x %lld pixels, larger than the interface allows (at most %d pixels a side)", w, h,
                 FXLIMIT_MAX_SIDE);
        break;
    default:
        snprintf(message, size, "a line of %lld %s pixels, %lld bytes, more than the interface's %d bytes per line", w,
                 fx_pixel_type_name(pixel_type), (long long)fx_line_bytes(pixel_type, width), FXLIMIT_MAX_LINE_BYTES);
        break;
    }
    return verdict;
}

/* ---- The background colour ------------------------------------------------ */

/* A colour is three colour bytes 0, 1, 2 (_FXCOLOR). Its lightness: the
   mean of its largest and smallest byte, rounded down. */
static inline uint8_t fx_colour_lightness(const uint8_t colour[3])
{
    uint8_t high = colour[0], low = colour[0];
    for (int i = 1; i < 3; ++i) {
        high = colour[i] > high ? colour[i] : high;
        low = colour[i] < low ? colour[i] : low;
    }
    return (uint8_t)(((unsigned)high + (unsigned)low) / 2u);
}

/* Encodes a colour as one pixel of the effect's row buffer, whose format
   nBytesPerPixel chooses: 1, its lightness; 3, the colour bytes; 4, the
   inks 255 - byte 0, 1, 2 and a black byte 0; any other value, the two-byte
   form, a little-endian word of 5 bits a byte (byte 0 in bits 0-4, byte 1
   in 5-9, byte 2 in 10-14). Writes fx_encoded_bytes() bytes to `out`. The
   plug-in encodes every destination pixel, the background included, with
   it. */
static inline void fx_encode_colour(const uint8_t colour[3], int bytes_per_pixel, uint8_t *out)
{
    switch (bytes_per_pixel) {
    case 4:
        out[0] = (uint8_t)(255u - colour[0]);
        out[1] = (uint8_t)(255u - colour[1]);
        out[2] = (uint8_t)(255u - colour[2]);
        out[3] = 0;
        return;
    case 3:
        out[0] = colour[0];
        out[1] = colour[1];
        out[2] = colour[2];
        return;
    case 1: out[0] = fx_colour_lightness(colour); return;
    default: {
        const unsigned word =
            ((unsigned)colour[2] >> 3) << 10 | ((unsigned)colour[1] >> 3) << 5 | (unsigned)colour[0] >> 3;
        out[0] = (uint8_t)word;
        out[1] = (uint8_t)(word >> 8);
        return;
    }
    }
}

/* The bytes fx_encode_colour() writes for a value of nBytesPerPixel: 1, 3
   and 4 stand for themselves, every other value for the two-byte form. A
   macro too, for constant expressions. */
#define FX_ENCODED_BYTES(bytes_per_pixel)                                                                              \
    (((bytes_per_pixel) == 1 || (bytes_per_pixel) == 3 || (bytes_per_pixel) == 4) ? (unsigned)(bytes_per_pixel) : 2u)
static inline unsigned fx_encoded_bytes(int bytes_per_pixel) { return FX_ENCODED_BYTES(bytes_per_pixel); }

/* The index of the palette entry nearest to `colour` (squared distance, the
   lowest index on a tie); `entries` holds `colors` 3-byte entries. 0 for an
   empty palette. */
static inline uint8_t fx_nearest_entry(const uint8_t colour[3], const uint8_t *entries, int colors)
{
    int best = 0;
    long best_distance = -1;
    for (int i = 0; i < colors && i < FXPALETTE_MAX_COLORS; ++i) {
        const long d0 = (long)entries[3 * i] - colour[0];
        const long d1 = (long)entries[3 * i + 1] - colour[1];
        const long d2 = (long)entries[3 * i + 2] - colour[2];
        const long distance = d0 * d0 + d1 * d1 + d2 * d2;
        if (best_distance < 0 || distance < best_distance) {
            best_distance = distance;
            best = i;
        }
    }
    return (uint8_t)best;
}

/* The stored pixel of a frame of `pixel_type` that shows the background
   `colour`, as a host fills what lies outside its image: bilevel, 1 when the
   lightness is at least 0x80 and else 0; grey, RGB and CMYK, the colour as
   the plug-in encodes it (fx_encode_colour with fx_pixel_bytes); indexed,
   the nearest entry of the palette (`colors` 3-byte entries). Writes the
   pixel's bytes to `out` (room for 4) and returns how many; 0 for an unknown
   type. */
static inline unsigned fx_background_pixel(int pixel_type, const uint8_t colour[3], const uint8_t *palette, int colors,
                                           uint8_t out[4])
{
    switch (pixel_type) {
    case FXPIXEL_BILEVEL: out[0] = fx_colour_lightness(colour) >= 0x80 ? 1 : 0; return 1;
    case FXPIXEL_INDEXED: out[0] = fx_nearest_entry(colour, palette, colors); return 1;
    case FXPIXEL_GREY:
    case FXPIXEL_RGB:
    case FXPIXEL_CMYK:
        fx_encode_colour(colour, fx_pixel_bytes(pixel_type), out);
        return (unsigned)fx_pixel_bytes(pixel_type);
    default: return 0;
    }
}

/* ---- The export table ----------------------------------------------------- */

/* Ordinals of the exports every plug-in of this interface carries: the
   framework's at 1 to 10, the effect's own at 401 to 408. */
#define FXORD_WEP 1
#define FXORD_FXSTANDARDBEGINEFFECT 2
#define FXORD_FXSTANDARDENDEFFECT 3
#define FXORD_FXSTANDARDBEGINPARMS 4
#define FXORD_FXSTANDARDENDPARMS 5
#define FXORD_FXSTANDARDQUERY 6
#define FXORD_FXSTANDARDMULTITHREAD1 7
#define FXORD_FXDIALOG_HANDLEDEFAULTS 8
#define FXORD_FRAMEWORK_WEP 9
#define FXORD_EXPORTEDSTUB 10
#define FXORD_FXQUERY 401
#define FXORD_FXBEGINPARMS 402
#define FXORD_FXGETPARMS 403
#define FXORD_FXENDPARMS 404
#define FXORD_FXBEGINEFFECT 405
#define FXORD_FXAPPLYEFFECT 406
#define FXORD_FXENDEFFECT 407
#define FXORD_DLGPROC 408

/* In which name table an export's name is. */
#define FXEXPORT_NONRESIDENT 0
#define FXEXPORT_RESIDENT 1

/* The export table, one row per export in ordinal order: ROW(ordinal, name
   table, exported name, signature, purpose). The framework's names 2 to 9
   encode their argument types the way C++ name mangling does. A signature
   is the result's code then one code per argument in parentheses: s int16,
   w uint16, l int32, d uint32, p far pointer, v nothing. */
#define FX_EXPORT_TABLE(ROW)                                                                                           \
    ROW(FXORD_WEP, FXEXPORT_RESIDENT, "WEP", "s(s)", "library exit procedure")                                         \
    ROW(FXORD_FXSTANDARDBEGINEFFECT, FXEXPORT_RESIDENT, "_Z21FXSTANDARDBEGINEFFECTP8_FXPARMSj", "s(pw)",               \
        "framework: begin an effect run, with a scratch block of the size given")                                      \
    ROW(FXORD_FXSTANDARDENDEFFECT, FXEXPORT_RESIDENT, "_Z19FXSTANDARDENDEFFECTP8_FXPARMS", "s(p)",                     \
        "framework: end an effect run, freeing its scratch block")                                                     \
    ROW(FXORD_FXSTANDARDBEGINPARMS, FXEXPORT_RESIDENT, "_Z20FXSTANDARDBEGINPARMSP10_FXUIPARMS", "s(p)",                \
        "framework: open the parameters dialog in the host's window")                                                  \
    ROW(FXORD_FXSTANDARDENDPARMS, FXEXPORT_RESIDENT, "_Z18FXSTANDARDENDPARMSP10_FXUIPARMS", "s(p)",                    \
        "framework: close the parameters dialog")                                                                      \
    ROW(FXORD_FXSTANDARDQUERY, FXEXPORT_RESIDENT, "_Z15FXSTANDARDQUERY8FX_QUERYPvS0_", "s(spp)",                       \
        "framework: answer a capability query")                                                                        \
    ROW(FXORD_FXSTANDARDMULTITHREAD1, FXEXPORT_RESIDENT, "_Z22FXSTANDARDMULTITHREAD1PvS_i", "s(pps)",                  \
        "framework: accept or refuse a number of units of work against a limit")                                       \
    ROW(FXORD_FXDIALOG_HANDLEDEFAULTS, FXEXPORT_RESIDENT, "_Z23FXDIALOG_HANDLEDEFAULTSjjjli", "s(wwwls)",              \
        "framework: default handling of a dialog message (colours, cursor)")                                           \
    ROW(FXORD_FRAMEWORK_WEP, FXEXPORT_RESIDENT, "_Z3WEPi", "s(s)", "library exit procedure")                           \
    ROW(FXORD_EXPORTEDSTUB, FXEXPORT_RESIDENT, "___EXPORTEDSTUB", "s()", "stub that does nothing")                     \
    ROW(FXORD_FXQUERY, FXEXPORT_NONRESIDENT, "_FXQUERY", "s(spp)", "answer a capability query")                        \
    ROW(FXORD_FXBEGINPARMS, FXEXPORT_NONRESIDENT, "_FXBEGINPARMS", "s(p)", "open the parameters dialog")               \
    ROW(FXORD_FXGETPARMS, FXEXPORT_NONRESIDENT, "_FXGETPARMS", "p()", "hand the host a new settings block")            \
    ROW(FXORD_FXENDPARMS, FXEXPORT_NONRESIDENT, "_FXENDPARMS", "s(p)", "close the parameters dialog")                  \
    ROW(FXORD_FXBEGINEFFECT, FXEXPORT_NONRESIDENT, "_FXBEGINEFFECT", "s(p)", "begin an effect run")                    \
    ROW(FXORD_FXAPPLYEFFECT, FXEXPORT_NONRESIDENT, "_FXAPPLYEFFECT", "s(p)",                                           \
        "run the effect over the record's rectangle")                                                                  \
    ROW(FXORD_FXENDEFFECT, FXEXPORT_NONRESIDENT, "_FXENDEFFECT", "s(p)", "end an effect run")                          \
    ROW(FXORD_DLGPROC, FXEXPORT_NONRESIDENT, "DLGPROC", "s(wwwl)", "the parameters dialog's procedure")

#define FX_EXPORT_COUNT 18

/* One row of the export table. */
typedef struct FxExportInfo {
    uint16_t ordinal;
    uint8_t resident; /* FXEXPORT_RESIDENT or FXEXPORT_NONRESIDENT */
    const char *name;
    const char *signature;
    const char *purpose;
} FxExportInfo;

/* The export table's rows in ordinal order; FX_EXPORT_COUNT of them. */
static inline const FxExportInfo *fx_exports(void)
{
#define FX_EXPORT_INFO_ROW_(ordinal, resident, name, signature, purpose) {ordinal, resident, name, signature, purpose},
    static const FxExportInfo rows[FX_EXPORT_COUNT] = {FX_EXPORT_TABLE(FX_EXPORT_INFO_ROW_)};
#undef FX_EXPORT_INFO_ROW_
    return rows;
}

/* The row of an ordinal, or NULL. */
static inline const FxExportInfo *fx_export_by_ordinal(unsigned ordinal)
{
    for (int i = 0; i < FX_EXPORT_COUNT; ++i)
        if (fx_exports()[i].ordinal == ordinal)
            return &fx_exports()[i];
    return NULL;
}

/* The exported name of an ordinal ("_FXAPPLYEFFECT" for 406), or NULL. */
static inline const char *fx_export_name(unsigned ordinal)
{
    const FxExportInfo *row = fx_export_by_ordinal(ordinal);
    return row != NULL ? row->name : NULL;
}

#endif
