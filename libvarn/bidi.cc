// Bidirectional control characters, which can make source text display
// differently from how it is compiled, and bytes that are not UTF-8.  One
// process-wide stack of open contexts; every comment, literal and
// identifier closes what it opened at its end.
#include "libvarn/annotated-location.h"
#include "libvarn/internal.h"
#include "support/checked-alloc.h"
#include "support/consistency.h"

#include <cstdlib>
#include <cstring>

// Recognizes bidirectional controls written as UTF-8 bytes, numeric escapes or names, tracks which
// embeddings, overrides and isolates are still open, and reports suspicious ones. The classifying
// functions turn text into a kind; warn_bidi_char judges that kind against the innermost open
// context and only then updates the stack through on_char. warn_bidi_unclosed reports whatever is
// left and empties the stack, so that the next piece of text starts at depth 0. The stack is
// shared by every preprocessor instance in the process. Invalid UTF-8 is handled separately,
// without touching the stack.
static const char this_file[] = "libvarn/bidi.cc";

// The opening character's position and spelling are kept so that a later report can point back to
// it and compare it with the closing character.
struct bidi_context {
  location_t location;
  int kind;
  unsigned closed_by_pdf : 1; // opened by an embedding or override
  unsigned spelled_as_ucn : 1;
};

// Contexts 0 to 15 live inline and context i from 16 on is overflow[i - 16], so shallow nesting
// needs no heap. Entries at or above depth are stale and are overwritten by later pushes.
struct bidi_context_stack {
  bidi_context inline_contexts[16];
  bidi_context *overflow;
  unsigned overflow_allocated;
  unsigned depth;
};

static bidi_context_stack bidi_stack;

// Runs at exit. Clearing the pointer and the capacity as well leaves a valid empty stack, so a
// later push would simply allocate again.
static void free_bidi_context_stack()
{
  free(bidi_stack.overflow);
  bidi_stack.overflow = nullptr;
  bidi_stack.overflow_allocated = 0;
  bidi_stack.depth = 0;
}

static bool init_bidi_context_stack()
{
  bidi_stack.depth = 0;
  bidi_stack.overflow = nullptr;
  bidi_stack.overflow_allocated = 0;
  atexit(free_bidi_context_stack);
  return true;
}
// Exists for the side effect of its initializer, which registers the exit handler once during
// static initialization.
static const bool bidi_stack_ready = init_bidi_context_stack();

static bidi_context *context_at(unsigned i)
{
  return i < 16 ? &bidi_stack.inline_contexts[i] : &bidi_stack.overflow[i - 16];
}

static void push_context(location_t location, int kind, bool closed_by_pdf, bool ucn)
{
  unsigned i = bidi_stack.depth;
  // The overflow block starts at 16 entries and then doubles. Context 16 allocates the first 16
  // entries, and context 32 finds 32 - 16 >= 16 and grows the block to 32.
  if (i >= 16 && i - 16 >= bidi_stack.overflow_allocated) {
    bidi_stack.overflow_allocated = bidi_stack.overflow_allocated ? bidi_stack.overflow_allocated * 2 : 16;
    bidi_stack.overflow = (bidi_context *) checked_realloc(
        bidi_stack.overflow, bidi_stack.overflow_allocated * sizeof(bidi_context));
  }
  // Taken only after the growth above, because reallocating may move the overflow block.
  bidi_context *context = context_at(i);
  context->location = location;
  context->kind = kind;
  context->closed_by_pdf = closed_by_pdf;
  context->spelled_as_ucn = ucn;
  bidi_stack.depth++;
}

// Null when nothing is open. The pointer refers into the stack itself, so it must not be kept
// across a push.
static bidi_context *top_context()
{
  return bidi_stack.depth ? context_at(bidi_stack.depth - 1) : nullptr;
}

// Keeps the overflow block for reuse; only the depth decides what is open.
void reset_bidi_context_stack()
{
  bidi_stack.depth = 0;
}

unsigned bidi_context_depth()
{
  (void) bidi_stack_ready;
  return bidi_stack.depth;
}

static const char *to_str(int kind)
{
  static const char *const texts[] = {
      "U+202A (LEFT-TO-RIGHT EMBEDDING)", "U+202B (RIGHT-TO-LEFT EMBEDDING)",
      "U+202D (LEFT-TO-RIGHT OVERRIDE)",  "U+202E (RIGHT-TO-LEFT OVERRIDE)",
      "U+2066 (LEFT-TO-RIGHT ISOLATE)",   "U+2067 (RIGHT-TO-LEFT ISOLATE)",
      "U+2068 (FIRST STRONG ISOLATE)",    "U+202C (POP DIRECTIONAL FORMATTING)",
      "U+2069 (POP DIRECTIONAL ISOLATE)", "U+200E (LEFT-TO-RIGHT MARK)",
      "U+200F (RIGHT-TO-LEFT MARK)",
  };
  // The table is indexed by kind - 1, so the kinds must run without gaps from BIDI_LRE as 1 to
  // BIDI_RLM, in the order of the texts. BIDI_NONE has no text.
  if (kind < BIDI_LRE || kind > BIDI_RLM)
    report_consistency_failure(this_file, __LINE__, "to_str");
  return texts[kind - 1];
}

// Applies one control to the stack without reporting it. Marks open and close nothing, so they
// leave the stack alone.
static void on_char(int kind, bool ucn, location_t location)
{
  switch (kind) {
  case BIDI_LRE:
  case BIDI_RLE:
  case BIDI_LRO:
  case BIDI_RLO:
    push_context(location, kind, true, ucn);
    break;
  case BIDI_LRI:
  case BIDI_RLI:
  case BIDI_FSI:
    push_context(location, kind, false, ucn);
    break;
  case BIDI_PDF:
    // A PDF closes only an embedding or override on top. With an isolate on top, or an empty
    // stack, it has no effect.
    if (bidi_context *top = top_context())
      if (top->closed_by_pdf)
        bidi_stack.depth--;
    break;
  case BIDI_PDI:
    // A PDI closes the innermost isolate together with everything opened inside it. With LRI then
    // RLE open, index 1 is skipped as an embedding, index 0 matches and the depth becomes 0.
    // Without an open isolate nothing changes.
    for (unsigned i = bidi_stack.depth; i-- > 0;)
      if (!context_at(i)->closed_by_pdf) {
        bidi_stack.depth = i;
        break;
      }
    break;
  case BIDI_NONE:
  case BIDI_LRM:
  case BIDI_RLM:
    break;
  default:
    report_consistency_failure(this_file, __LINE__, "on_char");
  }
}

// The captions of an unpaired-context report: the end of the context for
// range 0, the kind of each open context for the others.  The kinds are
// copied when the caption is made, since the stack is emptied right after.
class bidi_caption : public range_caption {
public:
  bidi_caption()
  {
    count = bidi_stack.depth;
    // An empty stack still allocates one element, so the size passed is never zero.
    kinds = (int *) checked_malloc((count ? count : 1) * sizeof(int));
    for (unsigned i = 0; i < count; i++)
      kinds[i] = context_at(i)->kind;
  }
  ~bidi_caption() override { free(kinds); }
  // The object owns kinds, and a copy would free the same block twice.
  bidi_caption(const bidi_caption &) = delete;
  bidi_caption &operator=(const bidi_caption &) = delete;

  caption_text get_text(unsigned range_index) const override
  {
    if (range_index == 0)
      return caption_text{varnlib_text("end of bidirectional context"), false};
    // Range 1 describes kinds[0], the outermost context, which matches the order in which
    // warn_bidi_unclosed adds its ranges.
    if (range_index - 1 < count)
      return caption_text{to_str(kinds[range_index - 1]), false};
    return caption_text{nullptr, false};
  }

private:
  int *kinds;
  unsigned count;
};

// Covers count bytes from start, which must lie on the current buffer's line because columns are
// measured from line_base.
location_t byte_range_location(preprocessor_instance *instance, const unsigned char *start,
                               unsigned count)
{
  linemap_table *table = instance->line_table;
  const unsigned char *line_base = instance->current_buffer->line_base;
  location_t first = make_column_location(table, (unsigned) (start - line_base) + 1);
  if (count <= 1)
    return first;
  // Points at the last byte, not past it. Three bytes at offset 4 give columns 5 to 7.
  location_t last = make_column_location(table, (unsigned) (start + count - 1 - line_base) + 1);
  // When both columns map to the same location there is no span to attach.
  if (first == last)
    return first;
  location_span span = {first, last};
  return attach_span_and_data(table, first, span, nullptr, 0);
}

int bidi_kind_of_utf8(preprocessor_instance *instance, const unsigned char *p,
                      location_t *location)
{
  int kind = BIDI_NONE;
  // The controls all encode as E2 80 xx or E2 81 xx; U+202E is E2 80 AE. Each byte is looked at
  // only after the one before it matched, so a terminator in the buffer stops the reading.
  if (p[0] == 0xE2) {
    if (p[1] == 0x80) {
      switch (p[2]) {
      case 0x8E: kind = BIDI_LRM; break;
      case 0x8F: kind = BIDI_RLM; break;
      case 0xAA: kind = BIDI_LRE; break;
      case 0xAB: kind = BIDI_RLE; break;
      case 0xAC: kind = BIDI_PDF; break;
      case 0xAD: kind = BIDI_LRO; break;
      case 0xAE: kind = BIDI_RLO; break;
      }
    } else if (p[1] == 0x81) {
      switch (p[2]) {
      case 0xA6: kind = BIDI_LRI; break;
      case 0xA7: kind = BIDI_RLI; break;
      case 0xA8: kind = BIDI_FSI; break;
      case 0xA9: kind = BIDI_PDI; break;
      }
    }
  }
  // The location is written only for a control, so callers must test the returned kind first.
  if (kind)
    *location = byte_range_location(instance, p, 3);
  return kind;
}

// Four hexadecimal digits 20xx naming a control.
static int bidi_kind_of_digits(const unsigned char *d)
{
  if (d[0] != '2' || d[1] != '0')
    return BIDI_NONE;
  int high = hex_digit_value(d[2]), low = hex_digit_value(d[3]);
  if (high < 0 || low < 0)
    return BIDI_NONE;
  // For "202E" the last two digits give 2 * 16 + 14 = 0x2E, which selects BIDI_RLO.
  switch (high * 16 + low) {
  case 0x2A: return BIDI_LRE;
  case 0x2B: return BIDI_RLE;
  case 0x2C: return BIDI_PDF;
  case 0x2D: return BIDI_LRO;
  case 0x2E: return BIDI_RLO;
  case 0x66: return BIDI_LRI;
  case 0x67: return BIDI_RLI;
  case 0x68: return BIDI_FSI;
  case 0x69: return BIDI_PDI;
  case 0x0E: return BIDI_LRM;
  case 0x0F: return BIDI_RLM;
  }
  return BIDI_NONE;
}

// The text begins after the escape's letter. On a match *end is set past the last digit or the
// closing brace; otherwise it is left untouched.
int bidi_kind_of_ucn(const unsigned char *text, bool is_long, const unsigned char **end)
{
  const unsigned char *p = text;
  if (is_long) {
    // The long form has eight digits, and the controls all lie below U+10000, so the first four
    // must be zeros.
    for (int i = 0; i < 4; i++)
      if (p[i] != '0')
        return BIDI_NONE;
    p += 4;
  } else if (*p == '{') {
    p++;
    // Any number of leading zeros is allowed in braces: {202E} and {0000202E} name the same
    // character.
    while (*p == '0')
      p++;
    if (p[0] != '2' || p[1] != '0' || hex_digit_value(p[2]) < 0 || hex_digit_value(p[3]) < 0
        || p[4] != '}')
      return BIDI_NONE;
    int kind = bidi_kind_of_digits(p);
    if (kind)
      *end = p + 5;
    return kind;
  }
  for (int i = 0; i < 4; i++)
    if (hex_digit_value(p[i]) < 0)
      return BIDI_NONE;
  int kind = bidi_kind_of_digits(p);
  if (kind)
    *end = p + 4;
  return kind;
}

int bidi_kind_of_name(preprocessor_instance *instance, const unsigned char *text,
                      location_t *location)
{
  struct name_row {
    const char *name;
    int kind;
  };
  static const name_row rows[] = {
      {"{LEFT-TO-RIGHT MARK}", BIDI_LRM},         {"{LEFT-TO-RIGHT EMBEDDING}", BIDI_LRE},
      {"{LEFT-TO-RIGHT OVERRIDE}", BIDI_LRO},     {"{LEFT-TO-RIGHT ISOLATE}", BIDI_LRI},
      {"{RIGHT-TO-LEFT MARK}", BIDI_RLM},         {"{RIGHT-TO-LEFT EMBEDDING}", BIDI_RLE},
      {"{RIGHT-TO-LEFT OVERRIDE}", BIDI_RLO},     {"{RIGHT-TO-LEFT ISOLATE}", BIDI_RLI},
      {"{POP DIRECTIONAL FORMATTING}", BIDI_PDF}, {"{POP DIRECTIONAL ISOLATE}", BIDI_PDI},
      {"{FIRST STRONG ISOLATE}", BIDI_FSI},
  };
  for (const name_row &row : rows) {
    // The braces are part of each row's name, so a match is always of the complete name and not of
    // a prefix.
    size_t length = strlen(row.name);
    // The text is a line of the buffer, which ends in a newline before
    // any name could run past it.
    if (strncmp((const char *) text, row.name, length) == 0) {
      // From the backslash to the closing brace.
      *location = byte_range_location(instance, text - 2, (unsigned) length + 2);
      return row.kind;
    }
  }
  return BIDI_NONE;
}

void warn_bidi_char(preprocessor_instance *instance, int kind, bool ucn, location_t location)
{
  unsigned warn = instance->settings.warn_bidi;
  if (warn & (BIDI_WARN_UNPAIRED | BIDI_WARN_ANY)) {
    annotated_location rich;
    init_annotated_location(&rich, instance->line_table, location, nullptr);
    rich.escape_on_output = true;
    bidi_context *top = top_context();
    // The kind that would properly close the innermost context. With nothing open it is BIDI_NONE,
    // so a stray PDF or PDI takes the other branch.
    int pop_kind = !top ? BIDI_NONE : top->closed_by_pdf ? BIDI_PDF : BIDI_PDI;
    if (kind == pop_kind) {
      // A proper close is reported only for mixed spellings, and only when exactly these two flags
      // are set.
      if (warn == (BIDI_WARN_UNPAIRED | BIDI_WARN_UCN) && top->spelled_as_ucn != ucn) {
        add_ranged_location(&rich, top->location, range_without_caret, nullptr);
        report_warning_at_range(instance, REASON_BIDIRECTIONAL, &rich,
                                "UTF-8 vs UCN mismatch when closing a context by \"%s\"",
                                to_str(kind));
      }
    } else if ((warn & BIDI_WARN_ANY) && (!ucn || (warn & BIDI_WARN_UCN))) {
      if (kind == BIDI_PDF || kind == BIDI_PDI)
        report_warning_at_range(instance, REASON_BIDIRECTIONAL, &rich,
                                "\"%s\" is closing an unopened context", to_str(kind));
      else
        report_warning_at_range(instance, REASON_BIDIRECTIONAL, &rich,
                                "found problematic Unicode character \"%s\"", to_str(kind));
    }
    destroy_annotated_location(&rich);
  }
  // Must follow the checks above, which need the context that this character may be about to
  // close.
  on_char(kind, ucn, location);
}

void warn_bidi_unclosed(preprocessor_instance *instance, const unsigned char *position)
{
  bidi_context *top = top_context();
  unsigned warn = instance->settings.warn_bidi;
  // The spelling of the innermost context alone decides whether the UCN flag is needed for a
  // report.
  if (top && (warn & BIDI_WARN_UNPAIRED) && (!top->spelled_as_ucn || (warn & BIDI_WARN_UCN))) {
    const unsigned char *line_base = instance->current_buffer->line_base;
    location_t location =
        make_column_location(instance->line_table, (unsigned) (position - line_base) + 1);
    // Built while the stack is still full, and declared before rich, which refers to it.
    bidi_caption caption;
    annotated_location rich;
    init_annotated_location(&rich, instance->line_table, location, &caption);
    rich.escape_on_output = true;
    for (unsigned i = 0; i < bidi_stack.depth; i++)
      add_ranged_location(&rich, context_at(i)->location, range_without_caret, &caption);
    if (bidi_stack.depth > 1)
      report_warning_at_range(instance, REASON_BIDIRECTIONAL, &rich,
                              "unpaired UTF-8 bidirectional control characters detected");
    else
      report_warning_at_range(instance, REASON_BIDIRECTIONAL, &rich,
                              "unpaired UTF-8 bidirectional control character detected");
    destroy_annotated_location(&rich);
  }
  // Done even when nothing was reported, so open contexts do not leak into the next piece of text.
  bidi_stack.depth = 0;
}

// Returns where scanning should resume: past the lead byte and the continuation bytes that follow
// it, at most four bytes in all.
const unsigned char *report_invalid_utf8(preprocessor_instance *instance)
{
  input_buffer *buffer = instance->current_buffer;
  const unsigned char *cur = buffer->cur;
  bool pedantic = instance->settings.pedantic && instance->settings.warn_invalid_utf8 == 2;
  location_t line = instance->line_table->highest_line;
  unsigned column = (unsigned) (cur - buffer->line_base) + 1;
  auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
#define REPORT_UTF8(...)                                                                     \
  (pedantic ? report_pedwarn_at_line(instance, REASON_INVALID_UTF8, line, column, __VA_ARGS__) \
            : report_warning_at_line(instance, REASON_INVALID_UTF8, line, column, __VA_ARGS__))
  // A stray continuation byte or a lead without a continuation is reported alone. For E2 80 41 the
  // first test passes, the next one fails on 41, and two bytes are reported and skipped.
  if (cur[0] < 0xC0 || !continuation(cur[1])) {
    REPORT_UTF8("invalid UTF-8 character <%x>", cur[0]);
    return cur + 1;
  }
  if (!continuation(cur[2])) {
    REPORT_UTF8("invalid UTF-8 character <%x><%x>", cur[0], cur[1]);
    return cur + 2;
  }
  if (!continuation(cur[3])) {
    REPORT_UTF8("invalid UTF-8 character <%x><%x><%x>", cur[0], cur[1], cur[2]);
    return cur + 3;
  }
  REPORT_UTF8("invalid UTF-8 character <%x><%x><%x><%x>", cur[0], cur[1], cur[2], cur[3]);
  return cur + 4;
#undef REPORT_UTF8
}
