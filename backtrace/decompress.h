// The backtrace library's own decoders for compressed debug information:
// zlib-wrapped DEFLATE, zstd frames and xz streams holding LZMA2.
//
// None of them reports anything: each call succeeds or fails, and the ELF
// reader treats a section that fails as absent.  The output size is always
// known before decoding, and no decoder writes past it.

#ifndef ZAV_BACKTRACE_DECOMPRESS_H
#define ZAV_BACKTRACE_DECOMPRESS_H

#include <stddef.h>
#include <stdint.h>

#include "backtrace/backtrace.h"

// Work-table sizes in bytes.  One table of the larger size serves both the
// DEFLATE and the zstd decoder.
enum {
  inflate_work_table_bytes = 5044,
  zstd_work_table_bytes = 16384,
};

// DEFLATE.  WORK_TABLE holds at least inflate_work_table_bytes.

// 1 when INPUT, one zlib stream followed by at most its 4-byte trailer,
// fills OUTPUT exactly.  The trailer is left to verify_adler32.  An INPUT
// of 4 bytes or less holds no stream and fills only an empty OUTPUT.
int inflate_stream(const unsigned char *input, size_t input_size,
                   uint16_t *work_table, unsigned char *output,
                   size_t output_size);

// 1 when the big-endian TRAILER equals the Adler-32 of OUTPUT.
int verify_adler32(const unsigned char *trailer, const unsigned char *output,
                   size_t output_size);

// Builds one decoding table (1024 entries) from COUNT code lengths, using
// the chain array of WORK_TABLE.  1 or 0.
int build_inflate_table(const unsigned char *code_lengths, size_t count,
                        uint16_t *work_table, uint16_t *table);

// A legacy ".zdebug" section ("ZLIB", 8-byte big-endian size, zlib stream).
// Returns 0 only when the output cannot be allocated.  *OUTPUT null with
// *OUTPUT_SIZE 0 means the section was not decoded.
int decompress_zdebug_section(frame_lookup_state *state,
                              const unsigned char *section,
                              size_t section_size, uint16_t *work_table,
                              lookup_error_callback on_error, void *data,
                              unsigned char **output, size_t *output_size);

// The same with a work table of its own, taken from the state.
int decompress_zdebug_standalone(frame_lookup_state *state,
                                 const unsigned char *section,
                                 size_t section_size,
                                 lookup_error_callback on_error, void *data,
                                 unsigned char **output,
                                 size_t *output_size);

// zstd.  WORK_TABLE holds zstd_work_table_bytes.

// 1 when INPUT is exactly one frame without dictionary whose stated
// content size is OUTPUT_SIZE, which fills OUTPUT, and whose content
// checksum, when it has one, matches.
int zstd_decompress_frame(const unsigned char *input, size_t input_size,
                          unsigned char *work_table, unsigned char *output,
                          size_t output_size);

// Set, the zstd decoder keeps to its loops without BMI2 even where the
// processor has it (for tests of both).
extern int zstd_plain_loops;

// The same with a work table of its own, taken from the state.
int decompress_zstd_standalone(frame_lookup_state *state,
                               const unsigned char *input, size_t input_size,
                               lookup_error_callback on_error, void *data,
                               unsigned char *output, size_t output_size);

// xz.  One stream with at most one LZMA2 block.  On success *OUTPUT is
// allocated from the state and belongs to the caller; a stream without a
// block succeeds with *OUTPUT null and *OUTPUT_SIZE 0.
int xz_decompress(frame_lookup_state *state, const unsigned char *input,
                  size_t input_size, lookup_error_callback on_error,
                  void *data, unsigned char **output, size_t *output_size);

// The same into OUTPUT, which the caller provides and may reuse: 1 when
// the index states OUTPUT_SIZE bytes (or no block, with OUTPUT_SIZE 0)
// and the block decodes to them.  Only the probability table comes from
// the state.
int xz_decompress_into(frame_lookup_state *state, const unsigned char *input,
                       size_t input_size, lookup_error_callback on_error,
                       void *data, unsigned char *output, size_t output_size);

int decompress_xz_standalone(frame_lookup_state *state,
                             const unsigned char *input, size_t input_size,
                             lookup_error_callback on_error, void *data,
                             unsigned char **output, size_t *output_size);

// The range decoder's primitives, exposed for the tests.
int lzma_decode_bit(const unsigned char *input, size_t input_size,
                    uint16_t *probability, size_t *position, uint32_t *range,
                    uint32_t *code);
unsigned lzma_decode_length(const unsigned char *input, size_t input_size,
                            uint16_t *probabilities, int repeat,
                            unsigned position_state, size_t *position,
                            uint32_t *range, uint32_t *code);

// CRC-32 (reflected polynomial 0xEDB88320, as zlib computes it).  Start
// with CRC 0; feeding the result back continues the sum.  The debug-link
// check shares it.
uint32_t crc32_update(uint32_t crc, const unsigned char *buf, size_t size);

#endif
