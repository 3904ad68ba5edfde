// POSIX regular expressions: a backtracking matcher over a compact byte
// code.  The functions and types live in namespace zav_regex, and the
// constants carry a ZAV_ prefix, so that nothing meets the names (some of
// them macros) of the C library's <regex.h> when both are included.
#ifndef ZAV_SUPPORT_REGEX_H
#define ZAV_SUPPORT_REGEX_H

#include <cstddef>
#include <cstdint>

namespace zav_regex {

// Syntax bits.
constexpr unsigned long syn_escape_in_brackets = 0x1;
constexpr unsigned long syn_backslash_plus_question = 0x2;
constexpr unsigned long syn_class_names = 0x4;
constexpr unsigned long syn_free_anchors = 0x8;
constexpr unsigned long syn_free_repeats = 0x10;
constexpr unsigned long syn_bad_free_repeats = 0x20;
constexpr unsigned long syn_dot_matches_newline = 0x40;
constexpr unsigned long syn_dot_not_nul = 0x80;
constexpr unsigned long syn_negated_list_no_newline = 0x100;
constexpr unsigned long syn_intervals = 0x200;
constexpr unsigned long syn_few_operators = 0x400;
constexpr unsigned long syn_newline_is_or = 0x800;
constexpr unsigned long syn_plain_braces = 0x1000;
constexpr unsigned long syn_plain_parens = 0x2000;
constexpr unsigned long syn_no_backrefs = 0x4000;
constexpr unsigned long syn_plain_bar = 0x8000;
constexpr unsigned long syn_reject_empty_range = 0x10000;
constexpr unsigned long syn_lone_close_literal = 0x20000;
constexpr unsigned long syn_first_match = 0x40000;
constexpr unsigned long syn_no_word_ops = 0x80000;
constexpr unsigned long syn_bad_interval_literal = 0x200000;

constexpr unsigned long syntax_posix_basic = 0x102C6;
constexpr unsigned long syntax_posix_extended = 0x3B2FC;

// regcomp flags.
constexpr int ZAV_REG_EXTENDED = 1;
constexpr int ZAV_REG_ICASE = 2;
constexpr int ZAV_REG_NEWLINE = 4;
constexpr int ZAV_REG_NOSUB = 8;

// regexec flags.
constexpr int ZAV_REG_NOTBOL = 1;
constexpr int ZAV_REG_NOTEOL = 2;

// Error codes; regerror gives their texts.
enum {
  regex_success = 0,
  ZAV_REG_NOMATCH,
  ZAV_REG_BADPAT,
  ZAV_REG_ECOLLATE,
  ZAV_REG_ECTYPE,
  ZAV_REG_EESCAPE,
  ZAV_REG_ESUBREG,
  ZAV_REG_EBRACK,
  ZAV_REG_EPAREN,
  ZAV_REG_EBRACE,
  ZAV_REG_BADBR,
  ZAV_REG_ERANGE,
  ZAV_REG_ESPACE,
  ZAV_REG_BADRPT,
  regex_err_premature_end,
  regex_err_too_big,
  regex_err_unmatched_close,
};

typedef int32_t regoff_t;

struct regmatch_t {
  regoff_t rm_so;
  regoff_t rm_eo;
};

// Values of compiled_regex::register_storage.
enum { regs_unallocated = 0, regs_reallocate = 1, regs_fixed = 2 };

struct match_registers {
  unsigned count;
  regoff_t *start;
  regoff_t *end;
};

struct compiled_regex {
  unsigned char *code;
  size_t code_capacity;
  size_t code_length;
  unsigned long syntax_bits;
  char *first_byte_map;
  unsigned char *byte_translation;
  size_t group_count;
  unsigned matches_empty : 1;
  unsigned register_storage : 2;
  unsigned first_byte_map_valid : 1;
  unsigned no_group_report : 1;
  unsigned subject_not_line_start : 1;
  unsigned subject_not_line_end : 1;
  unsigned anchors_at_newlines : 1;
};
typedef compiled_regex regex_t;

// The POSIX entries.
int regcomp(regex_t *preg, const char *pattern, int cflags);
int regexec(const regex_t *preg, const char *subject, size_t nmatch,
            regmatch_t pmatch[], int eflags);
size_t regerror(int errcode, const regex_t *preg, char *errbuf,
                size_t errbuf_size);
void regfree(regex_t *preg);

// The lower-level entries.  Positions count through string 1 and then
// string 2; -1 means no match, -2 an internal error.
unsigned long regex_set_syntax(unsigned long syntax);
const char *regex_compile_pattern(const char *pattern, size_t length,
                                  compiled_regex *buffer);
int regex_compute_first_bytes(compiled_regex *buffer);
int regex_search(compiled_regex *buffer, const char *string, int length,
                 int start, int range, match_registers *regs);
int regex_search_2(compiled_regex *buffer, const char *string1, int length1,
                   const char *string2, int length2, int start, int range,
                   match_registers *regs, int stop);
int regex_match(compiled_regex *buffer, const char *string, int length,
                int position, match_registers *regs);
int regex_match_2(compiled_regex *buffer, const char *string1, int length1,
                  const char *string2, int length2, int position,
                  match_registers *regs, int stop);
void regex_set_registers(compiled_regex *buffer, match_registers *regs,
                         unsigned count, regoff_t *starts, regoff_t *ends);

// BSD-style entries over one static pattern.
const char *regex_compile_bsd(const char *pattern);
int regex_exec_bsd(const char *subject);

// The compiled form, shared by the compiler and the matcher.  Jump
// offsets and counts are signed 16-bit, low byte first; an offset is
// relative to the byte after it.
enum regex_opcode : unsigned char {
  op_nop,
  op_succeed,
  op_literal,
  op_any,
  op_set,
  op_not_set,
  op_group_start,
  op_group_end,
  op_backref,
  op_line_start,
  op_line_end,
  op_text_start,
  op_text_end,
  op_jump,
  op_alt_end_jump,
  op_push_alt,
  op_push_alt_keep_pos,
  op_pop_alt_jump,
  op_loop_back,
  op_dummy_alt_jump,
  op_push_dummy,
  op_count_enter,
  op_count_jump,
  op_set_count,
  op_word_byte,
  op_non_word_byte,
  op_word_start,
  op_word_end,
  op_word_edge,
  op_not_word_edge,
};

inline int regex_read_number(const unsigned char *at) {
  return (int16_t)(uint16_t)(at[0] | (at[1] << 8));
}

inline void regex_write_number(unsigned char *at, int value) {
  at[0] = (unsigned char)(value & 0xff);
  at[1] = (unsigned char)((value >> 8) & 0xff);
}

// Word bytes: alphanumeric in the current locale, and '_'.
bool regex_word_byte(unsigned char c);

} // namespace zav_regex

#endif
