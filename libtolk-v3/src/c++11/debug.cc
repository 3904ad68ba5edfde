// Debug-mode support: the bookkeeping that links checked iterators to
// their sequences, and the report printed when a checked operation fails.
#include "libtolk-v3/include/debug/concurrence.h"
#include "libtolk-v3/include/debug/formatter.h"
#include "libtolk-v3/include/debug/safe_base.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The C++ runtime's type-name demangler, as the C++ ABI specifies it.
extern "C" char* __cxa_demangle(const char* mangled_name, char* buf, std::size_t* n,
                                int* status);
// The C library's assertion routine: prints its message and aborts.
extern "C" [[noreturn]] void __assert_fail(const char* assertion, const char* file,
                                           unsigned int line, const char* function) noexcept;

namespace __kiv_cxx {

// Defined out of line: as the class's first virtual function that is not inline, the destructor
// decides which object file holds the vtable and type information, so throwing and catching code
// share one copy.
__concurrence_lock_error::~__concurrence_lock_error() noexcept = default;
const char* __concurrence_lock_error::what() const noexcept
{
  return "__kiv_cxx::__concurrence_lock_error";
}

__concurrence_unlock_error::~__concurrence_unlock_error() noexcept = default;
const char* __concurrence_unlock_error::what() const noexcept
{
  return "__kiv_cxx::__concurrence_unlock_error";
}

} // namespace __kiv_cxx

namespace __kiv_debug {
namespace {

using __kiv_cxx::__mutex;

// Picks a sequence's mutex from its address alone, so no sequence has to store one. The low three
// bits are dropped, as they are the same for objects aligned to eight bytes, and the next four
// give the slot: address 0x1238 shifts to 0x247 and lands in slot 7. Different sequences may share
// a slot, so code that needs two of these mutexes must first compare them, as pair_lock does.
__mutex& pool_mutex_of(const _Safe_sequence_base* seq)
{
  return __kiv_internal::get_mutex((reinterpret_cast<std::uintptr_t>(seq) >> 3) & 15);
}

// The release store pairs with the acquire load in the two locked _M_detach methods, which read
// the owner before they hold a mutex.
void set_owner(_Safe_iterator_base* it, _Safe_sequence_base* owner)
{
  __atomic_store_n(&it->_M_owner, owner, __ATOMIC_RELEASE);
}

// Pushes at the front in constant time. The new node's prior link is not written, so the iterator
// must come in with a null one, as a new or reset iterator has; a stale link would make a later
// unlink write into some other node.
void attach_to_list(_Safe_iterator_base*& head, _Safe_iterator_base* it)
{
  it->_M_next_link = head;
  if (head)
    head->_M_prior_link = it;
  head = it;
}

// Joins the neighbours only. The list head is not known here, and the node keeps its own links,
// because the callers still need the next link to move a head that pointed at this node.
void unlink(_Safe_iterator_base* it)
{
  if (it->_M_prior_link)
    it->_M_prior_link->_M_next_link = it->_M_next_link;
  if (it->_M_next_link)
    it->_M_next_link->_M_prior_link = it->_M_prior_link;
}

void reset_list(_Safe_iterator_base*& head)
{
  for (_Safe_iterator_base* it = head; it;) {
    // Read before the reset, which clears the link that the walk depends on.
    _Safe_iterator_base* next = it->_M_next_link;
    it->_M_reset();
    it = next;
  }
  head = nullptr;
}

// Drops the iterators whose version no longer matches and leaves the valid ones linked. The caller
// already holds the sequence's mutex, hence the unlocked detach: a thread must not lock a default
// pthread mutex that it holds.
void detach_singular_in(_Safe_sequence_base* seq, _Safe_iterator_base* head)
{
  for (_Safe_iterator_base* it = head; it;) {
    _Safe_iterator_base* next = it->_M_next_link;
    if (it->_M_singular()) {
      seq->_M_detach_single(it);
      it->_M_reset();
    }
    it = next;
  }
}

void swap_lists(_Safe_sequence_base* a, _Safe_iterator_base*& a_head,
                _Safe_sequence_base* b, _Safe_iterator_base*& b_head)
{
  // The heads change places first, so each loop below walks the nodes that now belong to its
  // sequence and corrects their owner. The links between nodes stay as they are, and the cost is
  // one visit per iterator on either side.
  _Safe_iterator_base* tmp = a_head;
  a_head = b_head;
  b_head = tmp;
  for (_Safe_iterator_base* it = a_head; it; it = it->_M_next_link)
    set_owner(it, a);
  for (_Safe_iterator_base* it = b_head; it; it = it->_M_next_link)
    set_owner(it, b);
}

// Both sequences' mutexes for a swap, the one at the lower address first so
// that two swaps of the same pair cannot deadlock; one lock when they share
// a mutex.
class pair_lock {
  __mutex* lower;
  __mutex* higher;

public:
  pair_lock(__mutex& a, __mutex& b)
  {
    // Compared as integers, because the built-in < on pointers to unrelated objects promises no
    // consistent order.
    bool a_first = reinterpret_cast<std::uintptr_t>(&a) < reinterpret_cast<std::uintptr_t>(&b);
    lower = a_first ? &a : &b;
    higher = &a == &b ? nullptr : a_first ? &b : &a;
    lower->lock();
    // Uses the raw pthread calls because a constructor that throws gets no destructor call: the
    // first mutex has to be released by hand before the error leaves. If even that fails, the
    // mutex would stay locked for good, so the program ends.
    if (higher && pthread_mutex_lock(higher->native_handle()) != 0) {
      if (pthread_mutex_unlock(lower->native_handle()) != 0)
        std::terminate();
      throw __kiv_cxx::__concurrence_lock_error();
    }
  }
  pair_lock(const pair_lock&) = delete;
  pair_lock& operator=(const pair_lock&) = delete;

  // Both are unlocked even when the first unlock fails.
  ~pair_lock() noexcept(false)
  {
    // higher is null when both sequences share a mutex, and then lower alone is unlocked.
    bool failed = higher && pthread_mutex_unlock(higher->native_handle()) != 0;
    if (pthread_mutex_unlock(lower->native_handle()) != 0)
      failed = true;
    if (failed)
      throw __kiv_cxx::__concurrence_unlock_error();
  }
};

} // namespace

// Iterators.

void _Safe_iterator_base::_M_reset() noexcept
{
  // The seen version is left as it was: a null owner is enough for _M_singular to answer true.
  set_owner(this, nullptr);
  _M_prior_link = nullptr;
  _M_next_link = nullptr;
}

// The form for callers that hold the owner's mutex already or need no locking. An unattached
// iterator is left untouched, so calling it twice does no harm.
void _Safe_iterator_base::_M_detach_single() noexcept
{
  if (_M_owner) {
    _M_owner->_M_detach_single(this);
    _M_reset();
  }
}

void _Safe_iterator_base::_M_attach_single(_Safe_sequence_base* seq, bool constant) noexcept
{
  // An iterator has one pair of links and can be on one list at a time, so it leaves the old
  // sequence before it joins the new one. With a null seq this detach is all that happens, apart
  // from the version going to 0.
  _M_detach_single();
  if (seq) {
    _M_owner = seq;
    _M_seen_version = seq->_M_seq_version;
    seq->_M_attach_single(this, constant);
  } else {
    _M_seen_version = 0;
  }
}

void _Safe_iterator_base::_M_detach()
{
  // Another thread may swap the owner away: lock the mutex of the owner
  // read here, once.
  _Safe_sequence_base* owner = __atomic_load_n(&_M_owner, __ATOMIC_ACQUIRE);
  if (owner) {
    __kiv_cxx::__scoped_lock lock(pool_mutex_of(owner));
    // Looks at the owner again, now under the lock: _M_detach_all on another thread may have reset
    // the iterator while this one waited for the mutex.
    _M_detach_single();
  }
}

void _Safe_iterator_base::_M_attach(_Safe_sequence_base* seq, bool constant)
{
  // Takes and releases its own lock before the attach below takes one. The old and the new
  // sequence may share a pool mutex, so the two steps cannot be nested.
  _M_detach();
  if (seq) {
    _M_owner = seq;
    _M_seen_version = seq->_M_seq_version;
    // Left claiming an owner that does not list it, the iterator would
    // outlive that owner's notice and touch it after its destruction.
    try {
      seq->_M_attach(this, constant);
    } catch (...) {
      _M_reset();
      throw;
    }
  } else {
    _M_seen_version = 0;
  }
}

// True for an iterator attached to nothing and for one whose sequence has changed its version
// since. If the iterator saw version 3 and the sequence is now at 4, it is singular, though nobody
// has visited it; this is how a container invalidates all its iterators in one step.
bool _Safe_iterator_base::_M_singular() const noexcept
{
  return !_M_owner || _M_seen_version != _M_owner->_M_seq_version;
}

// Looks at the owners and not at the versions. Two unattached iterators share the null owner and
// so pass; a caller that needs valid iterators has to ask _M_singular as well.
bool _Safe_iterator_base::_M_can_compare(const _Safe_iterator_base& other) const noexcept
{
  return _M_owner == other._M_owner;
}

__kiv_cxx::__mutex& _Safe_iterator_base::_M_get_mutex() noexcept
{
  // A null owner selects slot 0, so an unattached iterator gets a mutex too.
  return pool_mutex_of(_M_owner);
}

// Sequences.

__kiv_cxx::__mutex& _Safe_sequence_base::_M_get_mutex() noexcept
{
  return pool_mutex_of(this);
}

void _Safe_sequence_base::_M_attach_single(_Safe_iterator_base* it, bool constant) noexcept
{
  attach_to_list(constant ? _M_const_iterator_list : _M_iterator_list, it);
}

void _Safe_sequence_base::_M_attach(_Safe_iterator_base* it, bool constant)
{
  __kiv_cxx::__scoped_lock lock(_M_get_mutex());
  _M_attach_single(it, constant);
}

// Need not be told which list holds the iterator: if it is at the head of one, that head moves on
// to the next node, and otherwise unlink has done all the work. The iterator's own owner and links
// stay set, so the caller has to reset them, as detach_singular_in does.
void _Safe_sequence_base::_M_detach_single(_Safe_iterator_base* it) noexcept
{
  unlink(it);
  if (_M_const_iterator_list == it)
    _M_const_iterator_list = it->_M_next_link;
  if (_M_iterator_list == it)
    _M_iterator_list = it->_M_next_link;
}

void _Safe_sequence_base::_M_detach(_Safe_iterator_base* it)
{
  __kiv_cxx::__scoped_lock lock(_M_get_mutex());
  _M_detach_single(it);
}

// Leaves the iterators on both lists without an owner. Called from the destructor, this lets an
// iterator outlive its sequence: it is then singular, and its own destructor finds no owner to
// unlink from.
void _Safe_sequence_base::_M_detach_all()
{
  __kiv_cxx::__scoped_lock lock(_M_get_mutex());
  reset_list(_M_iterator_list);
  reset_list(_M_const_iterator_list);
}

void _Safe_sequence_base::_M_detach_singular()
{
  __kiv_cxx::__scoped_lock lock(_M_get_mutex());
  detach_singular_in(this, _M_iterator_list);
  detach_singular_in(this, _M_const_iterator_list);
}

// Brings the attached iterators up to the current version, so that those made singular by a
// version change count as valid again. Iterators that were detached before are on no list and stay
// singular.
void _Safe_sequence_base::_M_revalidate_singular()
{
  __kiv_cxx::__scoped_lock lock(_M_get_mutex());
  for (_Safe_iterator_base* it = _M_iterator_list; it; it = it->_M_next_link)
    it->_M_seen_version = _M_seq_version;
  for (_Safe_iterator_base* it = _M_const_iterator_list; it; it = it->_M_next_link)
    it->_M_seen_version = _M_seq_version;
}

void _Safe_sequence_base::_M_swap(_Safe_sequence_base& other)
{
  pair_lock lock(_M_get_mutex(), other._M_get_mutex());
  // The versions travel with the lists, so valid iterators stay valid under their new owner. With
  // versions 5 and 9, an iterator that saw 5 ends up with the sequence that now holds 5; if the
  // numbers stayed behind, it would turn singular.
  unsigned int version = _M_seq_version;
  _M_seq_version = other._M_seq_version;
  other._M_seq_version = version;
  swap_lists(this, _M_iterator_list, &other, other._M_iterator_list);
  swap_lists(this, _M_const_iterator_list, &other, other._M_const_iterator_list);
}

// Unordered containers and their bucket-local iterators.

void _Safe_unordered_container_base::_M_attach_local_single(_Safe_iterator_base* it,
                                                            bool constant) noexcept
{
  // Local iterators have lists of their own, but share the container's version and mutex with the
  // ordinary ones.
  attach_to_list(constant ? _M_const_local_iterator_list : _M_local_iterator_list, it);
}

void _Safe_unordered_container_base::_M_attach_local(_Safe_iterator_base* it, bool constant)
{
  __kiv_cxx::__scoped_lock lock(_M_get_mutex());
  _M_attach_local_single(it, constant);
}

// Does for the local lists what the base's _M_detach_single does for the ordinary ones. The base
// method would unlink a local iterator but leave a local head pointing at it.
void _Safe_unordered_container_base::_M_detach_local_single(_Safe_iterator_base* it) noexcept
{
  unlink(it);
  if (_M_const_local_iterator_list == it)
    _M_const_local_iterator_list = it->_M_next_link;
  if (_M_local_iterator_list == it)
    _M_local_iterator_list = it->_M_next_link;
}

void _Safe_unordered_container_base::_M_detach_local(_Safe_iterator_base* it)
{
  __kiv_cxx::__scoped_lock lock(_M_get_mutex());
  _M_detach_local_single(it);
}

// Hides the base method and empties the local lists too, under one lock. When the base destructor
// later runs its own _M_detach_all, it finds the lists empty.
void _Safe_unordered_container_base::_M_detach_all()
{
  __kiv_cxx::__scoped_lock lock(_M_get_mutex());
  reset_list(_M_iterator_list);
  reset_list(_M_const_iterator_list);
  reset_list(_M_local_iterator_list);
  reset_list(_M_const_local_iterator_list);
}

// Written out instead of calling the base _M_swap, which takes the same locks itself. Doing the
// local lists in a second locked step would let another thread see the versions exchanged while
// local iterators still had their old owner.
void _Safe_unordered_container_base::_M_swap(_Safe_unordered_container_base& other)
{
  pair_lock lock(_M_get_mutex(), other._M_get_mutex());
  unsigned int version = _M_seq_version;
  _M_seq_version = other._M_seq_version;
  other._M_seq_version = version;
  swap_lists(this, _M_iterator_list, &other, other._M_iterator_list);
  swap_lists(this, _M_const_iterator_list, &other, other._M_const_iterator_list);
  swap_lists(this, _M_local_iterator_list, &other, other._M_local_iterator_list);
  swap_lists(this, _M_const_local_iterator_list, &other, other._M_const_local_iterator_list);
}

_Safe_unordered_container_base* _Safe_local_iterator_base::_M_get_container() const noexcept
{
  // The downcast holds because the attach methods of this class accept nothing but unordered
  // containers. A null owner stays null.
  return static_cast<_Safe_unordered_container_base*>(_M_owner);
}

void _Safe_local_iterator_base::_M_detach_single() noexcept
{
  if (_M_owner) {
    _M_get_container()->_M_detach_local_single(this);
    // With the owner cleared, the base destructor, which calls the base _M_detach, has nothing
    // left to unlink.
    _M_reset();
  }
}

void _Safe_local_iterator_base::_M_attach_single(_Safe_unordered_container_base* cont,
                                                 bool constant) noexcept
{
  _M_detach_single();
  if (cont) {
    _M_owner = cont;
    _M_seen_version = cont->_M_seq_version;
    cont->_M_attach_local_single(this, constant);
  } else {
    _M_seen_version = 0;
  }
}

// Repeats the steps of the base _M_detach because these methods are not virtual: the base one
// would call the base _M_detach_single and so look in the ordinary lists.
void _Safe_local_iterator_base::_M_detach()
{
  _Safe_sequence_base* owner = __atomic_load_n(&_M_owner, __ATOMIC_ACQUIRE);
  if (owner) {
    __kiv_cxx::__scoped_lock lock(pool_mutex_of(owner));
    _M_detach_single();
  }
}

void _Safe_local_iterator_base::_M_attach(_Safe_unordered_container_base* cont, bool constant)
{
  _M_detach();
  if (cont) {
    _M_owner = cont;
    _M_seen_version = cont->_M_seq_version;
    try {
      cont->_M_attach_local(this, constant);
    } catch (...) {
      // An attach that could not take the lock has put nothing on a list, so the iterator must not
      // go on naming the container as its owner.
      _M_reset();
      throw;
    }
  } else {
    _M_seen_version = 0;
  }
}

// The error report.

const char* const _S_debug_messages[__msg_count] = {
  "function requires a valid iterator range [%1.name;, %2.name;)",
  "attempt to insert into container with a singular iterator",
  "attempt to insert into container with an iterator from a different container",
  "attempt to erase from container with a %2.state; iterator",
  "attempt to erase from container with an iterator from a different container",
  "attempt to subscript container with out-of-bounds index %2;, but container only holds %3; elements",
  "attempt to access an element in an empty container",
  "elements in iterator range [%1.name;, %2.name;) are not partitioned by the value %3;",
  "elements in iterator range [%1.name;, %2.name;) are not partitioned by the predicate %3; and value %4;",
  "elements in iterator range [%1.name;, %2.name;) are not sorted",
  "elements in iterator range [%1.name;, %2.name;) are not sorted according to the predicate %3;",
  "elements in iterator range [%1.name;, %2.name;) do not form a heap",
  "elements in iterator range [%1.name;, %2.name;) do not form a heap with respect to the predicate %3;",
  "attempt to write through a singular bitset reference",
  "attempt to read from a singular bitset reference",
  "attempt to flip a singular bitset reference",
  "attempt to splice a list into itself",
  "attempt to splice lists with unequal allocators",
  "attempt to splice elements referenced by a %1.state; iterator",
  "attempt to splice an iterator from a different container",
  "splice destination %1.name; occurs within source range [%2.name;, %3.name;)",
  "attempt to initialize an iterator that will immediately become singular",
  "attempt to copy-construct an iterator from a singular iterator",
  "attempt to construct a constant iterator from a singular mutable iterator",
  "attempt to copy from a singular iterator",
  "attempt to dereference a %1.state; iterator",
  "attempt to increment a %1.state; iterator",
  "attempt to decrement a %1.state; iterator",
  "attempt to subscript a %1.state; iterator %2; step from its current position, which falls outside its dereferenceable range",
  "attempt to advance a %1.state; iterator %2; steps, which falls outside its valid range",
  "attempt to retreat a %1.state; iterator %2; steps, which falls outside its valid range",
  "attempt to compare a %1.state; iterator to a %2.state; iterator",
  "attempt to compare iterators from different sequences",
  "attempt to order a %1.state; iterator to a %2.state; iterator",
  "attempt to order iterators from different sequences",
  "attempt to compute the difference between a %1.state; iterator to a %2.state; iterator",
  "attempt to compute the different between two iterators from different sequences",
  "attempt to dereference an end-of-stream istream_iterator",
  "attempt to increment an end-of-stream istream_iterator",
  "attempt to output via an ostream_iterator with no associated stream",
  "attempt to dereference an end-of-stream istreambuf_iterator (this is a KIV extension)",
  "attempt to increment an end-of-stream istreambuf_iterator",
  "attempt to insert into container after an end iterator",
  "attempt to erase from container after a %2.state; iterator not followed by a dereferenceable one",
  "function requires a valid iterator range (%2.name;, %3.name;), \"%2.name;\" shall be before and not equal to \"%3.name;\"",
  "attempt to compare local iterators from different unordered container buckets",
  "function requires a non-empty iterator range [%1.name;, %2.name;)",
  "attempt to self move assign",
  "attempt to access container with out-of-bounds bucket index %2;, container only holds %3; buckets",
  "load factor shall be positive",
  "allocators must be equal",
  "attempt to insert with an iterator range [%1.name;, %2.name;) from this container",
  "comparison doesn't meet irreflexive requirements, assert(!(a < a))",
};

namespace {

// These checks guard against malformed templates in every build, so they
// do not depend on NDEBUG.
#define TEMPLATE_CHECK(cond, what)                                                 \
  do {                                                                             \
    if (!(cond))                                                                   \
      __assert_fail(what, __FILE__, __LINE__, __func__);                          \
  } while (0)

// In the order of _Iterator_constness, with unknown first. The calls to name_of pass the count 3
// as a literal, so a new entry means changing the enum, this table and those calls together.
const char* const constness_names[] = {
  "<unknown constness>",
  "constant",
  "mutable",
};

// Follows _Iterator_state in the same way, with the count 10 at the calls.
const char* const state_names[] = {
  "<unknown state>",
  "singular",
  "dereferenceable (start-of-sequence)",
  "dereferenceable",
  "past-the-end",
  "before-begin",
  "dereferenceable (start-of-reverse-sequence)",
  "dereferenceable (reverse)",
  "past-the-reverse-end",
  "singular (value-initialized)",
};

// A kind index comes from user code: one out of range reads as unknown.
const char* name_of(const char* const* names, std::size_t count, int index)
{
  return index > 0 && std::size_t(index) < count ? names[index] : names[0];
}

struct PrintContext {
  // A column number, not a count of characters; 0 keeps _M_error from turning wrapping on.
  std::size_t _M_line_limit = 78;
  // The column of the next character, counted from 1, so 1 means that nothing is on the line yet.
  std::size_t _M_cursor_column = 1;
  // While this is true lines start at the margin; once a word ending in a newline has been
  // printed, later lines are indented by four spaces.
  bool _M_at_first_line = true;
  bool _M_wrap_words = false;
};

// A fixed set of characters, so the locale cannot change where words end, and negative char values
// need no cast as they would with isspace.
bool is_space(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Takes a length because the buffer of word_printer has no terminating NUL.
void emit(const char* text, std::size_t length)
{
  std::fwrite(text, 1, length, stderr);
}

// Prints one word; a negative count means that it ends with a NUL. The steps run in a fixed order,
// leading newline, line break, indentation, text, because each one tests the column that the steps
// before it left behind.
void print_word(PrintContext& ctx, const char* word, std::ptrdiff_t count = -1)
{
  std::size_t length = count < 0 ? std::strlen(word) : std::size_t(count);
  if (length == 0)
    return;
  // A newline in front ends the line without touching _M_at_first_line, whereas one at the end of
  // a word clears that flag below.
  if (word[0] == '\n') {
    emit("\n", 1);
    ctx._M_cursor_column = 1;
    ++word;
    if (--length == 0)
      return;
  }

  // A trailing space does not count against the limit. With limit 78 and the cursor at column 70,
  // a word of 7 letters stays on the line (77), and one of 8 letters moves to the next (78).
  std::size_t visible = is_space(word[length - 1]) ? length - 1 : length;
  // A word at the start of a line is printed however wide it is: breaking
  // before it would only start another line it does not fit either.
  if (ctx._M_wrap_words && visible != 0 && ctx._M_cursor_column != 1
      && ctx._M_cursor_column + visible >= ctx._M_line_limit) {
    emit("\n", 1);
    ctx._M_cursor_column = 1;
  }

  if (ctx._M_cursor_column == 1 && !ctx._M_at_first_line) {
    emit("    ", 4);
    ctx._M_cursor_column += 4;
  }
  emit(word, length);
  if (word[length - 1] == '\n') {
    ctx._M_at_first_line = false;
    ctx._M_cursor_column = 1;
  } else {
    ctx._M_cursor_column += length;
  }
}

// Collects text into words, each ending after a white-space character,
// and hands every finished word to print_word.  Text put here is never
// read as a template.
class word_printer {
  PrintContext& ctx;
  char word[256];
  std::size_t length = 0;

public:
  explicit word_printer(PrintContext& c) : ctx(c) {}
  // Prints a word still being collected. _M_error therefore closes the printer's block before it
  // writes to the same context directly; otherwise the last word would come out too late.
  ~word_printer() { flush(); }
  word_printer(const word_printer&) = delete;
  word_printer& operator=(const word_printer&) = delete;

  void flush()
  {
    if (length != 0)
      print_word(ctx, word, std::ptrdiff_t(length));
    length = 0;
  }

  void put(char c)
  {
    // There is always room for this character, because a full buffer is flushed at once. A word
    // longer than 256 characters goes out in pieces.
    word[length++] = c;
    if (is_space(c) || length == sizeof word)
      flush();
  }

  void put(const char* text)
  {
    for (; *text; ++text)
      put(*text);
  }

  // A name or type without its "__" marks (and the "cxx1998::" that
  // may follow one); the pieces between them are separate words.
  void put_clean(const char* text)
  {
    static const char cxx1998[] = "cxx1998::";
    while (*text) {
      // From "std::__cxx1998::vector" the piece "std::" is flushed first, the marks and
      // "cxx1998::" are skipped, and "vector" follows as the next word.
      if (text[0] == '_' && text[1] == '_') {
        flush();
        text += 2;
        if (std::strncmp(text, cxx1998, sizeof cxx1998 - 1) == 0)
          text += sizeof cxx1998 - 1;
        continue;
      }
      put(*text++);
    }
    flush();
  }

  void put_pointer(const void* p)
  {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    put(buf);
  }

  void put_type(const std::type_info* type, const char* unknown)
  {
    if (!type) {
      put(unknown);
      return;
    }
    const char* mangled = type->name();
    // GCC may put a '*' in front of the name of a type local to one object file. It is not part of
    // the mangled name, and the demangler would reject the name with it.
    if (*mangled == '*')
      ++mangled;
    int status = 0;
    // Given no buffer, the demangler returns memory from malloc, which is freed below, or null
    // when it cannot read the name; the raw name is printed then.
    char* demangled = __cxa_demangle(mangled, nullptr, nullptr, &status);
    if (!demangled) {
      put(mangled);
      return;
    }
    put_clean(demangled);
    std::free(demangled);
  }
};

using _Parameter = _Error_formatter::_Parameter;

// A parameter may have a null name until a template asks for it; the report then stops with an
// assertion instead of leaving a gap in the sentence.
void put_name(word_printer& out, const char* name)
{
  TEMPLATE_CHECK(name != nullptr, "a template field names a parameter without a name");
  out.put_clean(name);
}

[[noreturn]] void unknown_field()
{
  TEMPLATE_CHECK(false, "a template field is unknown for its parameter");
  __builtin_unreachable();
}

// Prints one field of a parameter, as in %1.state;. Which fields exist depends on the kind: an
// iterator also has constness, state, sequence and seq_type, while an integer or a string has just
// a name. Anything else ends in unknown_field, so the order in which a caller adds its parameters
// must suit the template.
void print_field(word_printer& out, const _Parameter& param, const char* field)
{
  const auto& v = param._M_variant;
  bool is_name = std::strcmp(field, "name") == 0;
  bool is_type = std::strcmp(field, "type") == 0;
  bool is_address = std::strcmp(field, "address") == 0;
  switch (param._M_kind) {
  case _Parameter::__iterator:
    if (is_name)
      put_name(out, v._M_iterator._M_name);
    else if (is_type)
      out.put_type(v._M_iterator._M_type_info, "<unknown type>");
    else if (is_address)
      out.put_pointer(v._M_iterator._M_object_address);
    else if (std::strcmp(field, "constness") == 0)
      out.put(name_of(constness_names, 3, v._M_iterator._M_constness_kind));
    else if (std::strcmp(field, "state") == 0)
      out.put(name_of(state_names, 10, v._M_iterator._M_state_kind));
    else if (std::strcmp(field, "sequence") == 0)
      out.put_pointer(v._M_iterator._M_sequence);
    else if (std::strcmp(field, "seq_type") == 0)
      out.put_type(v._M_iterator._M_sequence_type, "<unknown seq_type>");
    else
      unknown_field();
    break;
  case _Parameter::__sequence:
  case _Parameter::__instance: {
    const _Parameter::_Instance& inst =
      param._M_kind == _Parameter::__sequence ? v._M_sequence : v._M_instance;
    if (is_name)
      put_name(out, inst._M_name);
    else if (is_type)
      out.put_type(inst._M_type, "<unknown type>");
    else if (is_address)
      out.put_pointer(inst._M_address);
    else
      unknown_field();
    break;
  }
  case _Parameter::__integer:
  case _Parameter::__string:
    if (!is_name)
      unknown_field();
    put_name(out, param._M_kind == _Parameter::__integer ? v._M_integer._M_name
                                                        : v._M_string._M_name);
    break;
  case _Parameter::__iterator_value_type:
    if (is_name)
      put_name(out, v._M_iterator_value_type._M_name);
    else if (is_type)
      out.put_type(v._M_iterator_value_type._M_type, "<unknown type>");
    else
      unknown_field();
    break;
  default:
    unknown_field();
  }
}

void print_template(word_printer& out, const char* text, const _Parameter* params,
                    std::size_t count, unsigned expanding);

// INDEX names PARAM; EXPANDING has a bit set for each string parameter whose
// value is being expanded further out.
void print_whole(word_printer& out, const _Parameter& param, std::size_t index,
                 const _Parameter* params, std::size_t count, unsigned expanding)
{
  // A bare reference such as %1; prints a value for integers and strings; for the other kinds it
  // prints nothing.
  if (param._M_kind == _Parameter::__integer) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld", param._M_variant._M_integer._M_value);
    out.put(buf);
  } else if (param._M_kind == _Parameter::__string) {
    // A string is a template of its own over the same parameters; one that
    // reaches itself again would never end.
    unsigned self = 1u << index;
    // If parameter 2 contains "%2;", its expansion runs with bit 1 set, and the inner reference
    // finds that bit. Two strings that name each other are caught the same way. Using one string
    // twice side by side is allowed, since the bit is passed down and not kept.
    TEMPLATE_CHECK(!(expanding & self), "a string parameter expands itself");
    if (param._M_variant._M_string._M_value)
      print_template(out, param._M_variant._M_string._M_value, params, count, expanding | self);
  }
}

// Expands a message template.  Without parameters '%' is plain text.
void print_template(word_printer& out, const char* text, const _Parameter* params,
                    std::size_t count, unsigned expanding)
{
  while (*text) {
    if (*text != '%' || count == 0) {
      out.put(*text++);
      continue;
    }
    if (text[1] == '%') {
      out.put('%');
      text += 2;
      continue;
    }

    char digit = text[1];
    // Also catches a '%' at the very end of the text, where text[1] is the NUL; without this the
    // step of two below would pass the end.
    TEMPLATE_CHECK(digit >= '1' && digit <= '9', "a template reference lacks its digit");
    // Digits count from 1 and the array from 0: for "%2.name;" the index is 1, and the loop below
    // collects "name" as the field.
    std::size_t index = std::size_t(digit - '1');
    TEMPLATE_CHECK(index < count, "a template reference names a missing parameter");
    const _Parameter& param = params[index];
    TEMPLATE_CHECK(param._M_kind != _Parameter::__unused_param,
                   "a template reference names an unused parameter");
    text += 2;
    if (*text == ';') {
      ++text;
      print_whole(out, param, index, params, count, expanding);
      continue;
    }
    TEMPLATE_CHECK(*text == '.', "a template reference lacks its ';'");
    ++text;

    char field[16];
    std::size_t length = 0;
    while (*text && *text != ';') {
      // Stops at fifteen characters, which keeps the last byte for the NUL.
      TEMPLATE_CHECK(length < sizeof field - 1, "a template field name is too long");
      field[length++] = *text++;
    }
    TEMPLATE_CHECK(*text == ';', "a template field name is unterminated");
    ++text;
    field[length] = '\0';
    print_field(out, param, field);
  }
}

// The head of a described object: its quoted name, address and type.
void print_instance_head(word_printer& out, const char* name, const std::type_info* type,
                         const void* address, bool closing)
{
  if (name) {
    out.put('"');
    out.put_clean(name);
    out.put("\" ");
  }
  out.put("@ ");
  out.put_pointer(address);
  out.put(" {\n");
  if (type) {
    out.put("  type = ");
    out.put_type(type, "<unknown type>");
    // For an iterator closing is false: the type line stays open so that print_description can add
    // the constness to it, and print_description also writes the closing brace.
    if (closing)
      out.put(";\n");
  }
  if (closing)
    out.put("}\n");
}

// Integers and strings have no address or type to show, so they appear only where the message
// refers to them.
bool has_description(const _Parameter& param)
{
  switch (param._M_kind) {
  case _Parameter::__iterator:
  case _Parameter::__sequence:
  case _Parameter::__instance:
  case _Parameter::__iterator_value_type:
    return true;
  default:
    return false;
  }
}

void print_description(word_printer& out, const _Parameter& param)
{
  const auto& v = param._M_variant;
  switch (param._M_kind) {
  case _Parameter::__iterator: {
    const auto& it = v._M_iterator;
    out.put("iterator ");
    print_instance_head(out, it._M_name, it._M_type_info, it._M_object_address, false);
    // Finishes the type line that print_instance_head left open. Without a type no such line was
    // begun, so the constness is left out as well.
    if (it._M_type_info) {
      if (it._M_constness_kind != __unknown_constness) {
        out.put(" (");
        out.put(name_of(constness_names, 3, it._M_constness_kind));
        out.put(" iterator)");
      }
      out.put(";\n");
    }
    if (it._M_state_kind != __unknown_state) {
      out.put("  state = ");
      out.put(name_of(state_names, 10, it._M_state_kind));
      out.put(";\n");
    }
    if (it._M_sequence) {
      out.put("  references sequence ");
      if (it._M_sequence_type) {
        out.put("with type '");
        out.put_type(it._M_sequence_type, "<unknown seq_type>");
        out.put("' ");
      }
      out.put("@ ");
      out.put_pointer(it._M_sequence);
      out.put("\n");
    }
    out.put("}\n");
    break;
  }
  case _Parameter::__sequence:
    out.put("sequence ");
    print_instance_head(out, v._M_sequence._M_name, v._M_sequence._M_type,
                        v._M_sequence._M_address, true);
    break;
  case _Parameter::__instance:
    out.put("instance ");
    print_instance_head(out, v._M_instance._M_name, v._M_instance._M_type,
                        v._M_instance._M_address, true);
    break;
  case _Parameter::__iterator_value_type:
    out.put("iterator::value_type ");
    if (v._M_iterator_value_type._M_name) {
      out.put('"');
      out.put_clean(v._M_iterator_value_type._M_name);
      out.put("\" ");
    }
    out.put(" {\n");
    if (v._M_iterator_value_type._M_type) {
      out.put("  type = ");
      out.put_type(v._M_iterator_value_type._M_type, "<unknown type>");
      out.put(";\n");
    }
    out.put("}\n");
    break;
  default:
    break;
  }
}

// KIVLIBCXX_DEBUG_MESSAGE_LENGTH, when it is wholly an unsigned number
// (decimal, 0-octal or 0x-hexadecimal); anything else keeps the default.
void read_line_limit(PrintContext& ctx)
{
  const char* value = std::getenv("KIVLIBCXX_DEBUG_MESSAGE_LENGTH");
  // strtoul itself would accept leading blanks and a sign, and would turn "-1" into the largest
  // value, so the first character must be a digit.
  if (!value || !(*value >= '0' && *value <= '9'))
    return;
  char* end = nullptr;
  // strtoul reports overflow through errno but does not clear it on success, so an earlier error
  // would otherwise discard a good number.
  errno = 0;
  unsigned long limit = std::strtoul(value, &end, 0);
  // "0x50" gives 80. "80x" leaves end at the x and is refused, as is a number too large for
  // unsigned long. A plain 0 is accepted and turns wrapping off.
  if (errno == 0 && *end == '\0')
    ctx._M_line_limit = limit;
}

} // namespace

_Error_formatter& _Error_formatter::_M_message(_Debug_msg_id id) noexcept
{
  // An id from nowhere leaves no template, which _M_error reports.
  _M_text = id >= 0 && id < __msg_count ? _S_debug_messages[id] : nullptr;
  return *this;
}

void _Error_formatter::_M_error() const
{
  PrintContext ctx;
  read_line_limit(ctx);

  bool header = false;
  if (_M_source_file) {
    print_word(ctx, _M_source_file);
    print_word(ctx, ":");
    header = true;
  }
  if (_M_source_line != 0) {
    char line[16];
    std::snprintf(line, sizeof line, "%u", _M_source_line);
    print_word(ctx, line);
    print_word(ctx, ":");
    header = true;
  }
  if (header)
    print_word(ctx, "\n");

  ctx._M_wrap_words = ctx._M_line_limit != 0;

  if (_M_function_name) {
    {
      word_printer out(ctx);
      // The newline at its end clears _M_at_first_line, so the function name below is indented by
      // four spaces.
      out.put("In function:\n");
      out.put_clean(_M_function_name);
    }
    print_word(ctx, "\n");
    // Puts the error line back at the margin. The newline before this ends the function name, and
    // the one after it leaves an empty line.
    ctx._M_at_first_line = true;
    print_word(ctx, "\n");
  }

  // _M_param_count is a public member, so it is limited before it serves as the bound of
  // _M_params.
  std::size_t count = _M_param_count < __max_parameters ? _M_param_count : __max_parameters;
  // Fails when _M_message was not called or was given an id outside the table.
  TEMPLATE_CHECK(_M_text != nullptr, "the report has a message template");
  {
    word_printer out(ctx);
    out.put("Error: ");
    // The last argument is 0 because no string parameter is being expanded yet.
    print_template(out, _M_text, _M_params, count, 0);
    out.put(".\n");
  }

  ctx._M_at_first_line = true;
  // The descriptions below bring their own line breaks, so long type names are left whole.
  ctx._M_wrap_words = false;
  bool described = false;
  for (std::size_t i = 0; i < count; ++i) {
    const _Parameter& param = _M_params[i];
    if (!has_description(param))
      continue;
    word_printer out(ctx);
    // The heading comes before the first described object, so a report with only integers and
    // strings has no such section. Its final newline clears _M_at_first_line again, which indents
    // the descriptions under it.
    if (!described)
      out.put("\nObjects involved in the operation:\n");
    described = true;
    print_description(out, param);
  }
  std::abort();
}

// Kept for compatibility with older callers; they do nothing.
void _Error_formatter::_Parameter::_M_print_field(const _Error_formatter*, const char*) const {}
void _Error_formatter::_Parameter::_M_print_description(const _Error_formatter*) const {}
void _Error_formatter::_M_print_word(const char*) const {}
void _Error_formatter::_M_print_string(const char*) const {}
void _Error_formatter::_M_get_max_length() const noexcept {}
void _Error_formatter::_M_format_word(char*, int, const char*, const void*) const {}
void _Error_formatter::_M_format_word(char*, int, const char*, long) const {}
void _Error_formatter::_M_format_word(char*, int, const char*, unsigned long) const {}
void _Error_formatter::_M_format_word(char*, int, const char*, const char*) const {}

} // namespace __kiv_debug
