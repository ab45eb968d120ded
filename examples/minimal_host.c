/* minimal_host.c: the smallest host of this plug-in interface, in plain C11
 * and only the public headers (win16.h, fxrecords.h, fxfacts.h). It applies
 * a plug-in's effect to the whole of a binary PPM (P6, maxval 255) and
 * writes the result as P6:
 *
 *     minimal_host PLUGIN INPUT.ppm OUTPUT.ppm
 *
 * Both frames keep every line resident in its own buffer, so no line is ever
 * paged and the frames need no swap file; the destination starts as a copy
 * of the source; the background is white. docs/hosts.md explains each step. */
#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fxfacts.h"
#include "fxrecords.h"
#include "win16.h"

/* Every block the host takes, so that all go back at the end. */
static HGLOBAL blocks[8192];
static unsigned block_count;

/* A new zeroed, locked block of `bytes` bytes; exits when there is none. */
static SEGPTR block(DWORD bytes)
{
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    if (h == 0 || block_count == sizeof blocks / sizeof blocks[0]) {
        fprintf(stderr, "minimal_host: out of memory\n");
        exit(1);
    }
    blocks[block_count++] = h;
    return GlobalLock(h);
}

static uint8_t *at(SEGPTR p, DWORD length) { return (uint8_t *)Win16Resolve(p, length); }
/* Little-endian stores and loads; a far pointer is a 32-bit value. */
static void put16(uint8_t *p, unsigned v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
static void put32(uint8_t *p, uint32_t v)
{
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}
static uint32_t get32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* An RGB frame of w x h pixels, every line resident and holding `pixels`. */
static SEGPTR make_frame(int w, int h, const uint8_t *pixels)
{
    const DWORD line = 3u * (DWORD)w;
    SEGPTR frame = block(FXFRAME_SIZE);
    SEGPTR links = block(FXLINELINK_SIZE * ((DWORD)h + 1));
    SEGPTR buffers = block(FXLINEENTRY_SIZE * (DWORD)h);
    SEGPTR offsets = block(FXLINEENTRY_SIZE * (DWORD)h); /* all 0: never stored */
    SEGPTR free_stack = block(FXFREESLOT_SIZE);          /* empty: top = end */
    uint8_t *f = at(frame, FXFRAME_SIZE);
    uint8_t *link = at(links, FXLINELINK_SIZE * ((DWORD)h + 1));
    uint8_t *buffer = at(buffers, FXLINEENTRY_SIZE * (DWORD)h);
    /* A line buffer must not cross a 64 KiB segment: as many whole lines as
       fit share one block. */
    const int per_block = (int)(WIN16_TILE_BYTES / line);
    SEGPTR base = 0;
    for (int y = 0; y < h; ++y) {
        if (y % per_block == 0)
            base = block(line * (DWORD)(h - y < per_block ? h - y : per_block));
        const SEGPTR p = base + (SEGPTR)(y % per_block) * line; /* offset arithmetic */
        memcpy(at(p, line), pixels + (size_t)y * line, line);
        put32(buffer + FXLINEENTRY_SIZE * y, p);
        /* Recency list, oldest line 0 to newest h - 1; entry h is the head. */
        put16(link + FXLINELINK_SIZE * y + FXLINELINK_nNewer, (unsigned)(y + 1));
        put16(link + FXLINELINK_SIZE * y + FXLINELINK_nOlder, (unsigned)(y == 0 ? h : y - 1));
    }
    put16(link + FXLINELINK_SIZE * h + FXLINELINK_nNewer, 0);
    put16(link + FXLINELINK_SIZE * h + FXLINELINK_nOlder, (unsigned)(h - 1));
    put16(f + FXFRAME_nPixelType, FXPIXEL_RGB);
    put16(f + FXFRAME_nWidth, (unsigned)w);
    put16(f + FXFRAME_nHeight, (unsigned)h);
    put16(f + FXFRAME_nBytesPerLine, (unsigned)line);
    put32(f + FXFRAME_lpDummyLine, block(line));
    put16(f + FXFRAME_nPendingLine, 0xFFFF);             /* -1: no pending bilevel span */
    put16(f + FXFRAME_hSwapFile, (unsigned)HFILE_ERROR); /* never paged */
    put32(f + FXFRAME_lpLruHead, links + FXLINELINK_SIZE * (DWORD)h);
    put32(f + FXFRAME_lpLineLinks, links);
    put32(f + FXFRAME_lpLineBuffers, buffers);
    put32(f + FXFRAME_lpLineOffsets, offsets);
    put32(f + FXFRAME_lpFreeBottom, free_stack);
    put32(f + FXFRAME_lpFreeEnd, free_stack + FXFREESLOT_SIZE);
    put32(f + FXFRAME_lpFreeTop, free_stack + FXFREESLOT_SIZE);
    return frame;
}

/* The progress callback, "s(sss)": position, scale, flag; 0 = go on. */
static int16_t progress(int16_t position, int16_t scale, int16_t flag)
{
    (void)position, (void)scale, (void)flag;
    return 0;
}

/* Reads the next number of a PPM header: skips whitespace and '#' comments,
   takes the digits up to the one whitespace character that ends them, and
   converts them with strtol, checked for range and for the whole text.
   Returns the number, -1 when the header is malformed there (no number, or
   cut short) or -2 when the number is outside 1..largest. */
static long header_number(FILE *in, long largest)
{
    int c = fgetc(in);
    while (isspace(c) || c == '#') {
        if (c == '#')
            while (c != '\n' && c != EOF)
                c = fgetc(in);
        c = fgetc(in);
    }
    char text[24];
    size_t length = 0;
    for (; c != EOF && !isspace(c); c = fgetc(in)) {
        if (length + 1 == sizeof text)
            return -2; /* more digits than any number in range */
        text[length++] = (char)c;
    }
    text[length] = '\0';
    if (length == 0 || c == EOF || !isdigit((unsigned char)text[0]))
        return -1;
    char *end = NULL;
    errno = 0;
    const long value = strtol(text, &end, 10);
    if (*end != '\0')
        return -1;
    if (errno == ERANGE || value < 1 || value > largest)
        return -2;
    return value;
}

typedef int16_t (*ParmsEntry)(uint32_t parms); /* signature "s(p)" */

static ParmsEntry entry(HINSTANCE plugin, const char *name)
{
    ParmsEntry fn = (ParmsEntry)Win16ResolveProc(GetProcAddress(plugin, name), "s(p)");
    if (fn == NULL) {
        fprintf(stderr, "minimal_host: the plug-in has no %s\n", name);
        exit(1);
    }
    return fn;
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: minimal_host PLUGIN INPUT.ppm OUTPUT.ppm\n");
        return 2;
    }
    FILE *in = fopen(argv[2], "rb");
    if (in == NULL) {
        fprintf(stderr, "minimal_host: cannot open %s\n", argv[2]);
        return 2;
    }
    /* The interface carries at most 32767 lines of at most 32767 bytes:
       10922 RGB pixels. */
    const char *names[3] = {"width", "height", "maxval"};
    const long largest[3] = {10922, 32767, 255};
    long numbers[3] = {0, 0, 0};
    const int letter = fgetc(in), six = fgetc(in), after = fgetc(in);
    if (letter != 'P' || six != '6' || !isspace(after)) {
        fprintf(stderr, "minimal_host: %s is not a binary PPM (P6)\n", argv[2]);
        return 2;
    }
    for (int i = 0; i < 3; ++i) {
        numbers[i] = header_number(in, largest[i]);
        if (numbers[i] == -1) {
            fprintf(stderr, "minimal_host: %s: malformed header (no %s)\n", argv[2], names[i]);
            return 2;
        }
        if (numbers[i] == -2) {
            fprintf(stderr, "minimal_host: %s: the %s is not 1 to %ld\n", argv[2], names[i], largest[i]);
            return 2;
        }
    }
    if (numbers[2] != 255) {
        fprintf(stderr, "minimal_host: %s: maxval %ld; only 255 is read\n", argv[2], numbers[2]);
        return 2;
    }
    const int w = (int)numbers[0], h = (int)numbers[1];
    const size_t line = 3u * (size_t)w;
    uint8_t *pixels = malloc(line * (size_t)h);
    if (pixels == NULL || fread(pixels, line, (size_t)h, in) != (size_t)h) {
        fprintf(stderr, "minimal_host: %s is cut short\n", argv[2]);
        return 2;
    }
    fclose(in);

    HINSTANCE plugin = LoadLibrary(argv[1]);
    if (plugin < 32) {
        fprintf(stderr, "minimal_host: cannot load %s: %s\n", argv[1], Win16LoadError());
        return 1;
    }
    /* The entry points by the names of the interface's export table. */
    ParmsEntry begin = entry(plugin, fx_export_name(FXORD_FXBEGINEFFECT));
    ParmsEntry apply = entry(plugin, fx_export_name(FXORD_FXAPPLYEFFECT));
    ParmsEntry end = entry(plugin, fx_export_name(FXORD_FXENDEFFECT));

    const SEGPTR source = make_frame(w, h, pixels);
    const SEGPTR dest = make_frame(w, h, pixels);
    const SEGPTR parms = block(FXPARMS_SIZE); /* lpScratch and the range null */
    uint8_t *p = at(parms, FXPARMS_SIZE);
    const FARPROC callback = Win16MakeProc((Win16NativeProc)progress, FXPROGRESSPROC_SIGNATURE);
    put32(p + FXPARMS_lpfnProgress, callback);
    memset(p + FXPARMS_clrBackground, 0xFF, FXCOLOR_SIZE);
    put32(p + FXPARMS_lpSource, source);
    put32(p + FXPARMS_lpDest, dest);
    put16(p + FXPARMS_nBytesPerPixel, (unsigned)fx_pixel_bytes(FXPIXEL_RGB));
    put32(p + FXPARMS_lpRowBuffer, block((DWORD)line));
    put16(p + FXPARMS_nRight, (unsigned)(w - 1)); /* nLeft, nTop 0 */
    put16(p + FXPARMS_nBottom, (unsigned)(h - 1));

    const int ok = begin(parms) != 0 && apply(parms) != 0;
    end(parms);

    /* Every destination line is still resident: read it from its buffer. */
    const uint8_t *d = at(dest, FXFRAME_SIZE);
    const uint8_t *buffers = at(get32(d + FXFRAME_lpLineBuffers), FXLINEENTRY_SIZE * (DWORD)h);
    for (int y = 0; ok && y < h; ++y)
        memcpy(pixels + (size_t)y * line, at(get32(buffers + FXLINEENTRY_SIZE * y), (DWORD)line), line);

    Win16FreeProc(callback);
    while (block_count > 0) {
        GlobalUnlock(blocks[--block_count]);
        GlobalFree(blocks[block_count]);
    }
    FreeLibrary(plugin);

    FILE *out = ok ? fopen(argv[3], "wb") : NULL;
    if (out == NULL || fprintf(out, "P6\n%d %d\n255\n", w, h) < 0 ||
        fwrite(pixels, line, (size_t)h, out) != (size_t)h || fclose(out) != 0) {
        fprintf(stderr, "minimal_host: %s\n", ok ? "cannot write the output" : "the effect failed");
        return 1;
    }
    free(pixels);
    return 0;
}
