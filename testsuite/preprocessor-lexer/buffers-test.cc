// Line scanners, line cleaning, scratch buffers and token runs.
#include "lexer-fixture.h"

#include <cpuid.h>
#include <gtest/gtest.h>
#include <random>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Leaf 1 may only be queried once the highest basic CPUID leaf is known to reach it, so the checks
// stand in this order. The short circuit also keeps ecx from being read before __get_cpuid has
// filled it in.
bool have_sse42()
{
  unsigned eax, ebx, ecx, edx;
  return __get_cpuid_max(0, nullptr) >= 1 && __get_cpuid(1, &eax, &ebx, &ecx, &edx)
         && (ecx & bit_SSE4_2);
}

struct named_scanner {
  const char *name;
  line_scanner scan;
};

// The scalar scanner stays at index 0, because the comparison loops take scanners[0] as the
// reference. The SSE4.2 entry is added only after the processor check, since calling it elsewhere
// could stop the test with an illegal instruction.
std::vector<named_scanner> available_scanners()
{
  std::vector<named_scanner> result = {{"scalar", scan_line_scalar}, {"sse2", scan_line_sse2}};
  if (have_sse42())
    result.push_back({"sse4.2", scan_line_sse42});
  return result;
}

// Restores the process-wide scanner when a test has forced one.
struct scanner_override {
  // This initializer runs before the constructor body, so it holds the scanner in force before the
  // change. Overrides must therefore end in reverse order of their start, as nested scopes do.
  line_scanner saved = search_line_fast;
  explicit scanner_override(line_scanner scan) { search_line_fast = scan; }
  ~scanner_override() { search_line_fast = saved; }
};

// Characters that may end or disturb a line scan, mixed with ordinary ones. The byte 0x80 has its
// top bit set, which shows up code that compares bytes as signed values.
const char interesting[] = "ab \\?\n\r=/'\"*\t\0\x80";

void fill_random(unsigned char *p, size_t n, std::mt19937 &rng)
{
  // Both bounds are inclusive, so the string's own terminator can be picked as well. The array has
  // 16 bytes, the picks run from 0 to 15, and NUL comes up twice as often as the other entries.
  std::uniform_int_distribution<int> pick(0, (int) sizeof interesting - 1);
  std::uniform_int_distribution<int> rare(0, 9);
  // Nine bytes in ten come from the ten plain characters and one in ten from the interesting set.
  // That leaves runs long enough for a block-wise scanner to pass whole blocks before it meets a
  // stop.
  for (size_t i = 0; i < n; i++)
    p[i] = rare(rng) ? (unsigned char) "abcdefgh  "[rare(rng)] : (unsigned char) interesting[pick(rng)];
}

TEST(line_scanners, agree_on_random_text)
{
  // A fixed seed makes a failing round come back on the next run with the same library, so the
  // round and start printed by the assertion can be reproduced.
  std::mt19937 rng(1234);
  std::vector<named_scanner> scanners = available_scanners();
  for (int round = 0; round < 300; round++) {
    size_t length = std::uniform_int_distribution<size_t>(0, 200)(rng);
    // Cycles through all 16 positions within an aligned block. Round 35, for example, puts the
    // text 3 bytes past a boundary.
    size_t offset = round % 16;
    // 16-byte aligned storage, the text at OFFSET, a newline sentinel and
    // zero padding to the end of its block.
    std::vector<unsigned char> storage(length + offset + 64 + 16);
    // Rounds up to a multiple of 16: an address ending in 0x08 becomes 0x17 and is masked to 0x10.
    // This can cost 15 bytes, which the 80 spare bytes of the storage cover along with the
    // sentinel and its padding.
    unsigned char *aligned =
        (unsigned char *) (((uintptr_t) storage.data() + 15) & ~(uintptr_t) 15);
    unsigned char *text = aligned + offset;
    fill_random(text, length, rng);
    text[length] = '\n';
    // A 16-byte block that holds the newline ends at most 15 bytes after it, so these zeros give a
    // block read known contents up to its end.
    memset(text + length + 1, 0, 15);
    const unsigned char *end = text + length;
    // Starts at every byte of the text, the sentinel itself included. With start equal to length
    // the scan has nothing but the newline to look at.
    for (size_t start = 0; start <= length; start++) {
      const unsigned char *expected = scanners[0].scan(text + start, end);
      for (const named_scanner &scanner : scanners)
        ASSERT_EQ(scanner.scan(text + start, end), expected)
            << scanner.name << " round " << round << " start " << start;
    }
  }
}

// A text whose sentinel is the last byte before an unreadable page, and
// one that starts right after an unreadable page: no scanner may touch
// either neighbour.
TEST(line_scanners, stay_inside_the_pages_of_the_text)
{
  // Protection works on whole pages, so the real page size is needed to place the text exactly
  // against a boundary.
  long page = sysconf(_SC_PAGESIZE);
  unsigned char *area = (unsigned char *) mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE,
                                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  // With the outer two of the three pages made inaccessible, a read that strays over either edge
  // of the middle page faults at once instead of passing unnoticed.
  ASSERT_EQ(mprotect(area, page, PROT_NONE), 0);
  ASSERT_EQ(mprotect(area + 2 * page, page, PROT_NONE), 0);
  unsigned char *first = area + page;
  std::mt19937 rng(99);
  std::vector<named_scanner> scanners = available_scanners();
  for (int round = 0; round < 200; round++) {
    size_t length = std::uniform_int_distribution<size_t>(0, 100)(rng);
    // Text ending at the page's last byte.
    unsigned char *text = first + page - 1 - length;
    // The newline lands on the last accessible byte. With 4096-byte pages and length 100 the text
    // starts at offset 3995 and its sentinel is at 4095, so no room is left for padding.
    fill_random(text, length, rng);
    text[length] = '\n';
    for (size_t start = 0; start <= length; start++) {
      const unsigned char *expected = scan_line_scalar(text + start, text + length);
      for (const named_scanner &scanner : scanners)
        ASSERT_EQ(scanner.scan(text + start, text + length), expected) << scanner.name;
    }
    // Text starting at the page's first byte.
    text = first;
    fill_random(text, length, rng);
    text[length] = '\n';
    memset(text + length + 1, 0, 15);
    // Later starts are no longer aligned. A scanner that rounds its first read down to a block
    // boundary still stays in the page, since the page start is itself aligned.
    for (size_t start = 0; start <= length; start++) {
      const unsigned char *expected = scan_line_scalar(text + start, text + length);
      for (const named_scanner &scanner : scanners)
        ASSERT_EQ(scanner.scan(text + start, text + length), expected) << scanner.name;
    }
  }
  munmap(area, 3 * page);
}

TEST(line_scanners, the_library_picks_one_by_the_processor)
{
  init_line_scanner();
  // The scalar scanner is never the expected choice: SSE2 is the fallback when the processor lacks
  // SSE4.2.
  EXPECT_EQ(search_line_fast, have_sse42() ? scan_line_sse42 : scan_line_sse2);
}

// Every scanner gives the same tokens and reports over random sources full
// of splices, trigraphs and line ends, in a mode with trigraphs and one
// without.
TEST(line_cleaning, same_tokens_with_every_scanner)
{
  std::mt19937 rng(4321);
  std::vector<named_scanner> scanners = available_scanners();
  // The escaped question marks stop the compiler of this test from reading the pieces as trigraphs
  // itself. The 25 pieces match the inclusive index range 0 to 24 used below, so a new piece needs
  // that bound raised too.
  static const char *const pieces[] = {"a", "b1", " ", "\\\n", "\\ \n", "?\?/\n", "?\?=", "?\?",
                                       "\n", "\r\n", "\r", "\"s\"", "/*", "*/", "//", "'c'",
                                       "\\", "?", "x?\?/", "\t", "R\"(", ")\"", "+", "=", "\\\\\n"};
  for (int round = 0; round < 400; round++) {
    std::string source;
    int count = std::uniform_int_distribution<int>(0, 40)(rng);
    for (int i = 0; i < count; i++)
      source += pieces[std::uniform_int_distribution<size_t>(0, 24)(rng)];
    int language = round % 2 ? LANG_CXX11 : LANG_GNUCXX11;
    std::string expected_tokens, expected_reports;
    for (size_t i = 0; i < scanners.size(); i++) {
      // The override must be in place before the session reads any text. It is declared first and
      // so destroyed last, which keeps the forced scanner active until the session has closed.
      scanner_override force(scanners[i].scan);
      lex_session session(language, source);
      std::string tokens;
      // Kind, spelling and position are folded into one string, so a single comparison catches a
      // token that is lost, split or merely shifted by a column.
      for (const plain_token &token : session.tokens())
        tokens += std::to_string(token.kind) + ":" + token.spelling + "@" +
                  std::to_string(token.line) + "." + std::to_string(token.column) + " ";
      // Gathered after the tokens, because lexing them is what can produce further reports.
      std::string reports;
      for (const captured_report &report : session.reports)
        reports += report.text + "@" + std::to_string(report.line) + "." +
                   std::to_string(report.column) + "|";
      // The first pass runs the scalar scanner and only records its result. Later passes are held
      // against it.
      if (i == 0) {
        expected_tokens = tokens;
        expected_reports = reports;
      } else {
        ASSERT_EQ(tokens, expected_tokens) << scanners[i].name << " on " << source;
        ASSERT_EQ(reports, expected_reports) << scanners[i].name << " on " << source;
      }
    }
  }
}

struct cleaned {
  std::string line;
  std::vector<std::pair<size_t, unsigned>> notes;
};

cleaned clean_first_line(int language, const std::string &source)
{
  lex_session session(language, source);
  // Called directly, without asking for a token, so the buffer still shows the line and notes just
  // as cleaning left them.
  clean_line(session.instance);
  input_buffer *buffer = session.instance->current_buffer;
  cleaned result;
  // The cleaned line starts at line_base and ends at its newline. Splices are already gone, so the
  // first newline found is the end of the logical line.
  const unsigned char *end = buffer->line_base;
  while (*end != '\n')
    end++;
  result.line.assign((const char *) buffer->line_base, (size_t) (end - buffer->line_base));
  // Pointers become offsets from line_base, which lets the cases below state them as plain
  // numbers.
  for (unsigned i = 0; i < buffer->notes_used; i++)
    result.notes.push_back({(size_t) (buffer->notes[i].pos - buffer->line_base),
                            buffer->notes[i].type});
  return result;
}

TEST(line_cleaning, lines_and_their_notes)
{
  // An offset counts bytes of the cleaned line, not of the source. Each list closes with a '\n'
  // note one past the line's newline: "abcd" has its newline at 4 and the note at 5. A trigraph is
  // noted in both languages, but only LANG_STDC89 replaces it. A backslash made by a trigraph
  // gives two notes at one offset, first '/' and then '\\'.
  struct {
    int language;
    const char *source;
    const char *line;
    std::vector<std::pair<size_t, unsigned>> notes;
  } cases[] = {
      {LANG_GNUC17, "abc\ndef", "abc", {{4, '\n'}}},
      {LANG_GNUC17, "ab\\\ncd\nx", "abcd", {{2, '\\'}, {5, '\n'}}},
      {LANG_GNUC17, "ab\\ \t\ncd", "abcd", {{2, ' '}, {5, '\n'}}},
      {LANG_GNUC17, "a?\?=b", "a?\?=b", {{1, '='}, {6, '\n'}}},
      {LANG_STDC89, "a?\?=b", "a#b", {{1, '='}, {4, '\n'}}},
      {LANG_STDC89, "a?\?/\nb", "ab", {{1, '/'}, {1, '\\'}, {3, '\n'}}},
      {LANG_STDC89, "\\\n?\?=\\\nx", "#x", {{0, '\\'}, {0, '='}, {1, '\\'}, {3, '\n'}}},
      {LANG_GNUC17, "a\r\nb", "a", {{2, '\n'}}},
      {LANG_GNUC17, "a\\\r\nb", "ab", {{1, '\\'}, {3, '\n'}}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.source);
    cleaned result = clean_first_line(c.language, c.source);
    EXPECT_EQ(result.line, c.line);
    EXPECT_EQ(result.notes, c.notes);
  }
}

TEST(scratch_buffers, reuse_by_size)
{
  lex_session session(LANG_GNUC17, "");
  preprocessor_instance *instance = session.instance;
  // Both buffers are held at once, so the second request cannot be met by reusing the first.
  scratch_buffer *small = get_scratch_buffer(instance, 20000);
  scratch_buffer *large = get_scratch_buffer(instance, 22000);
  EXPECT_EQ((size_t) (small->limit - small->base), 20000u);
  release_scratch_buffer(instance, large);
  release_scratch_buffer(instance, small);
  // 9000 × 3 / 2 + 8000 = 21500: the 20000-byte buffer fits, 22000 not.
  scratch_buffer *reused = get_scratch_buffer(instance, 9000);
  EXPECT_EQ(reused, small);
  // A reused buffer comes back empty, with cur reset to the start of its storage.
  EXPECT_EQ(reused->cur, reused->base);
  // The small buffer is taken again and the free 22000-byte one is over the limit of 21500, so a
  // new buffer of just 9000 bytes is made.
  scratch_buffer *fresh = get_scratch_buffer(instance, 9000);
  EXPECT_NE(fresh, large);
  EXPECT_EQ((size_t) (fresh->limit - fresh->base), 9000u);
  scratch_buffer *odd = get_scratch_buffer(instance, 8001);
  // Sizes are rounded up to a multiple of 8: 8001 + 7 = 8008, which is already a multiple.
  EXPECT_EQ((size_t) (odd->limit - odd->base), 8008u);
  // The scratch_buffer record sits directly behind the storage it describes, so a write past limit
  // would overwrite the record itself.
  EXPECT_EQ((void *) odd, (void *) odd->limit);
  release_scratch_buffer(instance, reused);
  release_scratch_buffer(instance, fresh);
  release_scratch_buffer(instance, odd);
}

TEST(scratch_buffers, aligned_records_start_on_eight_bytes)
{
  lex_session session(LANG_GNUC17, "");
  preprocessor_instance *instance = session.instance;
  unsigned char *a = alloc_aligned(instance, 3);
  unsigned char *b = alloc_aligned(instance, 13);
  unsigned char *c = alloc_aligned(instance, 8);
  EXPECT_EQ((uintptr_t) a % 8, 0u);
  // Lengths are rounded up to 8, so 3 bytes advance by 8 and 13 bytes by 16. The differences hold
  // because all three pieces come from the same buffer.
  EXPECT_EQ(b - a, 8);
  EXPECT_EQ(c - b, 16);
  // Larger than the room: a new buffer heads the chain.
  unsigned char *big = alloc_aligned(instance, 100000);
  EXPECT_EQ((uintptr_t) big % 8, 0u);
  EXPECT_GE((size_t) (instance->aligned_scratch->limit - big), 100000u);
  // Unaligned storage takes the length as given.
  unsigned char *x = alloc_unaligned(instance, 3);
  unsigned char *y = alloc_unaligned(instance, 1);
  EXPECT_EQ(y - x, 3);
  // The length passed covers only the three letters. The string comparison shows that a
  // terminating NUL is stored after them.
  unsigned char *text = store_token_text(instance, (const unsigned char *) "abc", 3);
  EXPECT_STREQ((const char *) text, "abc");
}

TEST(scratch_buffers, extending_keeps_the_object_being_built)
{
  lex_session session(LANG_GNUC17, "");
  preprocessor_instance *instance = session.instance;
  scratch_buffer *old = instance->aligned_scratch;
  // Measured before the extension, since the expected size of the new buffer depends on the room
  // the old one had left.
  size_t room = scratch_room(old);
  // The bytes are written at cur without advancing it, which is how an object still under
  // construction looks. Extending has to carry them over to the new base.
  memcpy(old->cur, "partial", 7);
  extend_scratch_buffer(instance, &instance->aligned_scratch, 100);
  scratch_buffer *head = instance->aligned_scratch;
  EXPECT_EQ(head->next, old);
  // The new buffer holds the 100 extra bytes plus twice the old room, so an object that keeps
  // growing does not force a new buffer at each small step.
  EXPECT_GE((size_t) (head->limit - head->base), 100 + 2 * room);
  EXPECT_EQ(memcmp(head->base, "partial", 7), 0);
  // Here the new buffer is linked behind the given one and not in front of it, so the chain reads
  // head, after, old.
  scratch_buffer *after = append_extend_scratch_buffer(instance, head, 10);
  EXPECT_EQ(head->next, after);
  EXPECT_EQ(after->next, old);
}

// A token made up while tokens are lexed ahead, with the current slot at
// the end of a run: the tokens ahead move into the next run intact.
TEST(token_runs, temporary_tokens_at_the_end_of_a_run)
{
  std::string source;
  for (int i = 0; i < 600; i++)
    source += "t" + std::to_string(i) + " ";
  lex_session session(LANG_GNUC17, source);
  preprocessor_instance *instance = session.instance;
  // Kept above zero while the test counts on tokens staying in consecutive slots, and lowered
  // again at the end.
  instance->keep_tokens_depth++;
  // Stop with the slot one before the end of the first run.
  for (unsigned i = 0; i + 1 < token_run_size; i++)
    session.next();
  ASSERT_EQ(instance->next_token_slot, instance->first_token_run.limit - 1);
  // Three tokens ahead, straddling the run boundary.
  const preprocessor_token *ahead = peek_token(instance, 2);
  EXPECT_EQ(token_spelling_text(instance, ahead), "t251");
  ASSERT_EQ(instance->lookahead_count, 3u);
  // The made-up token needs the slot that t249 occupies, so the three tokens ahead each have to
  // move up one place.
  preprocessor_token *temp = make_temp_token(instance);
  temp->kind = TK_COMMA;
  temp->flags = 0;
  EXPECT_GE(temp, instance->first_token_run.base);
  EXPECT_LT(temp, instance->first_token_run.limit);
  EXPECT_EQ(token_spelling_text(instance, session.next()), "t249");
  EXPECT_EQ(token_spelling_text(instance, session.next()), "t250");
  EXPECT_EQ(token_spelling_text(instance, session.next()), "t251");
  // The three tokens ahead are used up by now. This one is newly lexed and shows that reading
  // resumes at the right place after the move.
  EXPECT_EQ(token_spelling_text(instance, session.next()), "t252");
  // And at the very end of a run, with nothing ahead.
  while (instance->next_token_slot != instance->current_token_run->limit)
    session.next();
  // No slot is left in the current run, so the token goes to the first slot of the following run,
  // which also becomes the current one.
  preprocessor_token *edge = make_temp_token(instance);
  EXPECT_EQ(edge, instance->current_token_run->base);
  instance->keep_tokens_depth--;
}

TEST(token_runs, backing_up_across_runs)
{
  std::string source;
  for (int i = 0; i < 260; i++)
    source += "t" + std::to_string(i) + " ";
  lex_session session(LANG_GNUC17, source);
  preprocessor_instance *instance = session.instance;
  instance->keep_tokens_depth++;
  // Reads 252 tokens, t0 to t251. The last two lie in the second run, so stepping back four has to
  // return to the first run.
  for (unsigned i = 0; i < token_run_size + 2; i++)
    session.next();
  backup_tokens_direct(instance, 4);
  EXPECT_EQ(instance->lookahead_count, 4u);
  EXPECT_EQ(token_spelling_text(instance, session.next()), "t248");
  EXPECT_EQ(token_spelling_text(instance, session.next()), "t249");
  // This read crosses the boundary again: t250 is the first token of the second run and is still
  // there unchanged.
  EXPECT_EQ(token_spelling_text(instance, session.next()), "t250");
  instance->keep_tokens_depth--;
}

TEST(token_runs, peeking_past_the_end)
{
  lex_session session(LANG_GNUC17, "a b");
  preprocessor_instance *instance = session.instance;
  EXPECT_EQ(token_spelling_text(instance, peek_token(instance, 1)), "b");
  // The text has only two tokens, so looking further ahead stops at the end marker. The reads
  // below show that peeking has consumed nothing.
  EXPECT_EQ(peek_token(instance, 5)->kind, TK_EOF);
  EXPECT_EQ(token_spelling_text(instance, session.next()), "a");
  EXPECT_EQ(token_spelling_text(instance, session.next()), "b");
  EXPECT_EQ(session.next()->kind, TK_EOF);
}

TEST(token_runs, remaining_tokens_of_a_context)
{
  // Left uninitialized on purpose, as only the distance between the bounds is taken and no token
  // is read.
  preprocessor_token tokens[3];
  const preprocessor_token *pointers[5];
  expansion_context context = expansion_context();
  context.kind = CONTEXT_TOKENS;
  context.first.tokens = tokens;
  context.last.tokens = tokens + 3;
  EXPECT_EQ(_cpp_remaining_tokens_num_in_context(&context), 3);
  context.kind = CONTEXT_POINTERS;
  context.first.pointers = pointers;
  context.last.pointers = pointers + 5;
  EXPECT_EQ(_cpp_remaining_tokens_num_in_context(&context), 5);
  // The bounds stay those of the pointer array: a located context is counted in pointers, just
  // like CONTEXT_POINTERS.
  context.kind = CONTEXT_LOCATED;
  EXPECT_EQ(_cpp_remaining_tokens_num_in_context(&context), 5);
}

TEST(token_runs, forced_locations)
{
  lex_session session(LANG_GNUC17, "a b");
  force_token_location(session.instance, builtins_location);
  EXPECT_EQ(session.next()->location, builtins_location);
  stop_forcing_token_location(session.instance);
  // Once forcing stops, a token has a location of its own in the text, which is above the built-in
  // one.
  EXPECT_GT(session.next()->location, builtins_location);
}

} // namespace
