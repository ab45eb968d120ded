/*
 * fxrecords.h: byte layout of the records a host and a plug-in of this
 * interface exchange. Every record is little-endian and byte-packed; the
 * offsets below are the binary interface. Far pointers are 4 bytes (offset
 * word, then selector word). Bytes not listed belong to the host.
 *
 * C hosts read and write fields with the byte helpers of their choice; C++
 * code uses the typed field table in fxrecords.hpp, built from these numbers.
 */
#ifndef FXRECORDS_H
#define FXRECORDS_H

/* _FXPARMS: one effect run. At least FXPARMS_SIZE bytes. */
#define FXPARMS_wHostWord 0x00       /* uint16 */
#define FXPARMS_lpfnProgress 0x02    /* far procedure "s(sss)" */
#define FXPARMS_lpProgressRange 0x06 /* far pointer to _FXPROGRESSRANGE */
#define FXPARMS_dwHostLong 0x1a      /* uint32 */
#define FXPARMS_clrBackground 0x22   /* _FXCOLOR, 3 bytes */
#define FXPARMS_lpSource 0x3e        /* far pointer to _FXFRAME */
#define FXPARMS_lpDest 0x42          /* far pointer to _FXFRAME */
#define FXPARMS_nBytesPerPixel 0x4c  /* int16 */
#define FXPARMS_lpRowBuffer 0x56     /* far pointer to bytes */
#define FXPARMS_nLeft 0x5a           /* int16 */
#define FXPARMS_nTop 0x5c            /* int16 */
#define FXPARMS_nRight 0x5e          /* int16 */
#define FXPARMS_nBottom 0x60         /* int16 */
#define FXPARMS_lpScratch 0x62       /* far pointer to a memory block */
#define FXPARMS_SIZE 0x66

/* The progress callback: position, scale, flag (always 1); nonzero = stop. */
#define FXPROGRESSPROC_SIGNATURE "s(sss)"

/* _FXPROGRESSRANGE: 6 bytes. */
#define FXPROGRESSRANGE_nStart 0 /* int16 */
#define FXPROGRESSRANGE_nEnd 2   /* int16 */
#define FXPROGRESSRANGE_nScale 4 /* int16 */
#define FXPROGRESSRANGE_SIZE 6

/* _FXQUERYREPLY: two words. */
#define FXQUERYREPLY_wFirst 0
#define FXQUERYREPLY_wSecond 2
#define FXQUERYREPLY_SIZE 4

/* The limits record of FXSTANDARDMULTITHREAD1: one word is read. */
#define FXTHREADLIMITS_wLimit 0x48
#define FXTHREADLIMITS_SIZE 0x4a

/* _FXTHREADREPLY: 10 bytes. */
#define FXTHREADREPLY_wAccepted 0 /* uint16, written */
#define FXTHREADREPLY_wAmount 2   /* uint16, read */
#define FXTHREADREPLY_dwClear 4   /* uint32, cleared when accepted */
#define FXTHREADREPLY_wClear 8    /* uint16, cleared when accepted */
#define FXTHREADREPLY_SIZE 10

/* _FXUIPARMS: the parameters dialog. At least 52 bytes. */
#define FXUIPARMS_wHostWord 0
#define FXUIPARMS_hwndParent 2
#define FXUIPARMS_dwHostLong 44
#define FXUIPARMS_lpParmsBlock 48
#define FXUIPARMS_SIZE 52

/* _FXFRAME: an image frame and its line tables. At least 158 bytes. */
#define FXFRAME_nPixelType 0      /* int16, FXPIXEL_* */
#define FXFRAME_bEvictOldest 4    /* byte */
#define FXFRAME_nWidth 6          /* int16 */
#define FXFRAME_nHeight 8         /* int16 */
#define FXFRAME_nBytesPerLine 10  /* int16 */
#define FXFRAME_wFillValue 14     /* uint16 */
#define FXFRAME_lpDummyLine 16    /* far pointer */
#define FXFRAME_lpExpandLine 20   /* far pointer */
#define FXFRAME_nPendingLine 24   /* int16 */
#define FXFRAME_lpPalette 26      /* far pointer to _FXPALETTE */
#define FXFRAME_hSwapFile 120     /* uint16 (HFILE) */
#define FXFRAME_lpLruHead 122     /* far pointer to link entry nHeight */
#define FXFRAME_lpLineLinks 126   /* far pointer to nHeight + 1 _FXLINELINK */
#define FXFRAME_lpLineBuffers 130 /* far pointer to nHeight far pointers */
#define FXFRAME_lpLineOffsets 134 /* far pointer to nHeight uint32 */
#define FXFRAME_lpFreeBottom 138  /* far pointer */
#define FXFRAME_lpFreeEnd 142     /* far pointer */
#define FXFRAME_lpFreeTop 146     /* far pointer */
#define FXFRAME_nPendingByte 154  /* int16 */
#define FXFRAME_nPendingSpan 156  /* int16 */
#define FXFRAME_SIZE 158

#define FXPIXEL_BILEVEL 0
#define FXPIXEL_GREY 1
#define FXPIXEL_INDEXED 2
#define FXPIXEL_RGB 3
#define FXPIXEL_CMYK 4

/* Offset-table entry: bits 0..30 the record's file offset, bit 31 modified. */
#define FXLINE_MODIFIED 0x80000000ul
#define FXLINE_OFFSET_MASK 0x7FFFFFFFul
/* A line never stored is first written at this offset plus line x bytes. */
#define FXSWAP_FIRST_RECORD 5

/* Entries of the buffer table (far pointers), the offset table (uint32) and
   the free-buffer stack (far pointers): 4 bytes each, entry i at 4 x i. */
#define FXLINEENTRY_SIZE 4
#define FXFREESLOT_SIZE 4

/* _FXLINELINK: 4 bytes. */
#define FXLINELINK_nNewer 0 /* int16 */
#define FXLINELINK_nOlder 2 /* int16 */
#define FXLINELINK_SIZE 4

/* _FXPALETTE: header then 3 x nColors entry bytes. */
#define FXPALETTE_nColors 0    /* int16 */
#define FXPALETTE_clrLast 2    /* _FXCOLOR */
#define FXPALETTE_nLastIndex 6 /* int16 */
#define FXPALETTE_aEntries 8   /* _FXCOLOR[nColors] */
#define FXPALETTE_MAX_COLORS 256

/* _FXCOLOR: 3 bytes, colour byte 0, 1, 2. */
#define FXCOLOR_SIZE 3

#endif
