// The bookkeeping that links checked iterators to their sequences, seen
// through a small checked container built on the public bases alone.
#include "libtolk-v3/include/debug/safe_base.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace __kiv_debug;
using __kiv_cxx::__concurrence_lock_error;
using __kiv_cxx::__concurrence_unlock_error;
using __kiv_cxx::__mutex;

// A checked container: it only needs to bump its version when it changes.
struct checked_seq : _Safe_sequence_base {
  void invalidate()
  {
    // Version 0 is kept for iterators that were never attached, so the counter skips it: after the
    // largest unsigned value it goes to 1. Otherwise a sequence could reach the version that marks
    // an iterator as singular.
    if (++_M_seq_version == 0)
      ++_M_seq_version;
  }
};

struct checked_iter : _Safe_iterator_base {
  checked_iter() = default;
  explicit checked_iter(_Safe_sequence_base* s, bool constant = false) { _M_attach(s, constant); }
  // The source's links describe its own place in a list and must not be copied. The base therefore
  // starts empty and the copy enters the owner's list itself, on the mutable one even if the
  // source is constant.
  checked_iter(const checked_iter& o) : _Safe_iterator_base() { _M_attach(o._M_owner, false); }
};

struct checked_unordered : _Safe_unordered_container_base {};

struct checked_local_iter : _Safe_local_iterator_base {
  explicit checked_local_iter(checked_unordered* c, bool constant = false)
  {
    _M_attach(c, constant);
  }
};

// The list from its head, checking that the back links agree.
std::vector<const _Safe_iterator_base*> walk(const _Safe_iterator_base* head)
{
  std::vector<const _Safe_iterator_base*> out;
  // Null for the first step, so the head is also required to have no back link.
  const _Safe_iterator_base* prior = nullptr;
  for (const _Safe_iterator_base* it = head; it; it = it->_M_next_link) {
    EXPECT_EQ(it->_M_prior_link, prior);
    out.push_back(it);
    prior = it;
  }
  return out;
}

using list = std::vector<const _Safe_iterator_base*>;

// Two sequences of this array that share a pool mutex, or that do not.
template <typename Seq, std::size_t N>
std::pair<Seq*, Seq*> pick(Seq (&seqs)[N], bool same_mutex)
{
  // The pool has 16 mutexes, so an array of 40 sequences must contain two that share one. Which
  // elements they are depends on the array's address, so the pair is searched for at run time.
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = i + 1; j < N; ++j)
      if ((&seqs[i]._M_get_mutex() == &seqs[j]._M_get_mutex()) == same_mutex)
        return {&seqs[i], &seqs[j]};
  // The failure is recorded, but the caller still gets valid pointers to go on with.
  ADD_FAILURE() << "no such pair";
  return {&seqs[0], &seqs[1]};
}

TEST(safe_sequence, attach_three_and_detach_the_middle)
{
  checked_seq s;
  checked_iter a(&s), b(&s), c(&s);
  // New iterators enter at the head, so the walk runs from newest to oldest.
  EXPECT_EQ(walk(s._M_iterator_list), (list{&c, &b, &a}));

  b._M_detach();
  EXPECT_EQ(walk(s._M_iterator_list), (list{&c, &a}));
  EXPECT_EQ(b._M_owner, nullptr);
  EXPECT_EQ(b._M_prior_link, nullptr);
  EXPECT_EQ(b._M_next_link, nullptr);
  // A detached iterator keeps its version: it does not look value-initialised.
  EXPECT_EQ(b._M_seen_version, s._M_seq_version);
  // The version still matches, so it is the missing owner that makes it singular.
  EXPECT_TRUE(b._M_singular());

  c._M_detach();
  EXPECT_EQ(walk(s._M_iterator_list), (list{&a}));
  a._M_detach();
  EXPECT_EQ(s._M_iterator_list, nullptr);
}

TEST(safe_sequence, constant_iterators_have_their_own_list)
{
  checked_seq s;
  checked_iter m(&s, false), k1(&s, true), k2(&s, true);
  EXPECT_EQ(walk(s._M_iterator_list), (list{&m}));
  EXPECT_EQ(walk(s._M_const_iterator_list), (list{&k2, &k1}));
  // k2 heads the constant list, so detaching it has to move that list's head and leave the mutable
  // one alone.
  k2._M_detach();
  EXPECT_EQ(walk(s._M_const_iterator_list), (list{&k1}));
  EXPECT_EQ(walk(s._M_iterator_list), (list{&m}));
}

TEST(safe_sequence, reattaching_moves_an_iterator_between_sequences)
{
  checked_seq s, t;
  checked_iter a(&s), b(&s);
  // Attaching first detaches from the old sequence, so a is never on two lists. It also changes
  // from the mutable to the constant kind on the way.
  a._M_attach(&t, true);
  EXPECT_EQ(walk(s._M_iterator_list), (list{&b}));
  EXPECT_EQ(walk(t._M_const_iterator_list), (list{&a}));
  EXPECT_EQ(a._M_owner, &t);
  EXPECT_FALSE(a._M_can_compare(b));

  // Attaching to null amounts to a detach that also resets the version to 0, unlike a plain
  // _M_detach, which keeps it.
  a._M_attach_single(nullptr, false);
  EXPECT_EQ(t._M_const_iterator_list, nullptr);
  EXPECT_EQ(a._M_seen_version, 0u);
}

TEST(safe_sequence, destruction_unlinks_both_ways)
{
  // Declared outside the block so that it outlives the sequence. The sequence's destructor must
  // clear its owner, or its own later destruction would reach into a dead object.
  checked_iter survivor;
  {
    checked_seq s;
    survivor._M_attach(&s, false);
    {
      checked_iter gone(&s);
      EXPECT_EQ(walk(s._M_iterator_list).size(), 2u);
    }
    EXPECT_EQ(walk(s._M_iterator_list), (list{&survivor}));
  }
  EXPECT_EQ(survivor._M_owner, nullptr);
  EXPECT_TRUE(survivor._M_singular());
}

TEST(safe_sequence, invalidation_and_revalidation)
{
  checked_seq s;
  checked_iter a(&s), k(&s, true);
  EXPECT_FALSE(a._M_singular());
  // Only the sequence's counter changes; the iterators become singular because the version they
  // saw no longer matches, without the lists being visited.
  s.invalidate();
  EXPECT_TRUE(a._M_singular());
  EXPECT_TRUE(k._M_singular());

  checked_iter fresh(&s);
  EXPECT_FALSE(fresh._M_singular());
  // Gives the singular iterators of both lists the current version, which makes them valid again
  // without reattaching them.
  s._M_revalidate_singular();
  EXPECT_FALSE(a._M_singular());
  EXPECT_FALSE(k._M_singular());
}

TEST(safe_sequence, detach_singular_keeps_the_valid_ones)
{
  checked_seq s;
  checked_iter old1(&s), old2(&s, true);
  s.invalidate();
  checked_iter valid(&s), valid_const(&s, true);
  checked_iter old3(&s);
  // A version of 0 makes old3 singular although it was attached after the change. The mutable list
  // then reads old3, valid, old1, so the removal is tried at the head and at the tail around a
  // survivor.
  old3._M_seen_version = 0;

  s._M_detach_singular();
  EXPECT_EQ(walk(s._M_iterator_list), (list{&valid}));
  EXPECT_EQ(walk(s._M_const_iterator_list), (list{&valid_const}));
  for (checked_iter* it : {&old1, &old2, &old3})
    EXPECT_EQ(it->_M_owner, nullptr);
}

TEST(safe_sequence, detach_all_resets_every_iterator)
{
  checked_seq s;
  checked_iter a(&s), b(&s), k(&s, true);
  s._M_detach_all();
  EXPECT_EQ(s._M_iterator_list, nullptr);
  EXPECT_EQ(s._M_const_iterator_list, nullptr);
  for (checked_iter* it : {&a, &b, &k}) {
    EXPECT_EQ(it->_M_owner, nullptr);
    EXPECT_EQ(it->_M_next_link, nullptr);
    EXPECT_EQ(it->_M_prior_link, nullptr);
  }
}

TEST(safe_iterator, unattached_iterators)
{
  checked_iter a, b;
  EXPECT_EQ(a._M_seen_version, 0u);
  EXPECT_TRUE(a._M_singular());
  // Two unattached iterators have the same owner, null, and so may be compared; one attached and
  // one unattached may not.
  EXPECT_TRUE(a._M_can_compare(b));

  checked_iter n(nullptr);
  EXPECT_EQ(n._M_seen_version, 0u);
  EXPECT_TRUE(n._M_singular());

  checked_seq s;
  checked_iter c(&s), d(&s);
  EXPECT_TRUE(c._M_can_compare(d));
  EXPECT_FALSE(c._M_can_compare(a));
  EXPECT_EQ(&c._M_get_mutex(), &s._M_get_mutex());
}

TEST(safe_sequence, pool_mutex_follows_the_address)
{
  checked_seq seqs[4];
  for (checked_seq& s : seqs) {
    // The low three address bits are dropped and the next four choose one of 16 mutexes: address
    // 0x1048 gives 0x209, hence index 9. Sequences 128 bytes apart share a mutex.
    auto index = (reinterpret_cast<std::uintptr_t>(&s) >> 3) & 15;
    EXPECT_EQ(&s._M_get_mutex(), &__kiv_internal::get_mutex(static_cast<unsigned char>(index)));
  }
}

// Swapping exchanges versions and iterators, whether or not the two
// sequences share a pool mutex; a shared one is locked once (a second lock
// of the error-checking pool mutex would throw).
TEST(safe_sequence, swap)
{
  for (bool same_mutex : {false, true}) {
    SCOPED_TRACE(same_mutex ? "shared mutex" : "distinct mutexes");
    checked_seq seqs[40];
    auto [s, t] = pick(seqs, same_mutex);
    // Gives the two sequences different versions, so that the exchange can be seen.
    t->invalidate();
    unsigned s_version = s->_M_seq_version, t_version = t->_M_seq_version;
    checked_iter a(s), b(s), k(s, true), x(t);

    ASSERT_NO_THROW(s->_M_swap(*t));
    EXPECT_EQ(s->_M_seq_version, t_version);
    EXPECT_EQ(t->_M_seq_version, s_version);
    EXPECT_EQ(walk(t->_M_iterator_list), (list{&b, &a}));
    EXPECT_EQ(walk(t->_M_const_iterator_list), (list{&k}));
    EXPECT_EQ(walk(s->_M_iterator_list), (list{&x}));
    EXPECT_EQ(s->_M_const_iterator_list, nullptr);
    for (checked_iter* it : {&a, &b, &k})
      EXPECT_EQ(it->_M_owner, t);
    EXPECT_EQ(x._M_owner, s);
    // The versions travel with the iterators: a saw s's old version, which t now holds, so a stays
    // valid under its new owner.
    EXPECT_FALSE(a._M_singular());
    EXPECT_FALSE(x._M_singular());

    // Both mutexes were released.
    ASSERT_NO_THROW(t->_M_swap(*s));
    EXPECT_EQ(x._M_owner, t);
  }
}

TEST(safe_unordered, local_iterators_live_on_the_local_lists)
{
  checked_unordered u;
  checked_iter it(&u);
  checked_local_iter l1(&u), l2(&u), k(&u, true);
  EXPECT_EQ(walk(u._M_iterator_list), (list{&it}));
  EXPECT_EQ(walk(u._M_local_iterator_list), (list{&l2, &l1}));
  EXPECT_EQ(walk(u._M_const_local_iterator_list), (list{&k}));
  EXPECT_EQ(l1._M_get_container(), &u);

  l2._M_detach();
  EXPECT_EQ(walk(u._M_local_iterator_list), (list{&l1}));
  EXPECT_EQ(l2._M_owner, nullptr);

}

TEST(safe_unordered, destruction_resets_all_four_lists)
{
  // One iterator for each of the four lists, declared before the container so that they outlive
  // it.
  checked_iter it, k;
  checked_local_iter l(nullptr), lk(nullptr);
  {
    checked_unordered u;
    it._M_attach(&u, false);
    k._M_attach(&u, true);
    l._M_attach(&u, false);
    lk._M_attach(&u, true);
  }
  for (_Safe_iterator_base* i : std::initializer_list<_Safe_iterator_base*>{&it, &k, &l, &lk})
    EXPECT_EQ(i->_M_owner, nullptr);
}

TEST(safe_unordered, swap_moves_the_local_lists_too)
{
  checked_unordered conts[40];
  auto [u, v] = pick(conts, false);
  checked_iter it(u);
  // With w on the other container, the local lists have something to move in both directions.
  checked_local_iter l(u), k(u, true), w(v);
  u->_M_swap(*v);
  EXPECT_EQ(walk(v->_M_iterator_list), (list{&it}));
  EXPECT_EQ(walk(v->_M_local_iterator_list), (list{&l}));
  EXPECT_EQ(walk(v->_M_const_local_iterator_list), (list{&k}));
  EXPECT_EQ(walk(u->_M_local_iterator_list), (list{&w}));
  EXPECT_EQ(l._M_get_container(), v);
  EXPECT_EQ(k._M_get_container(), v);
  EXPECT_EQ(w._M_get_container(), u);
}

// The pool mutexes check for errors: a mutex this thread already holds
// cannot be locked again, which is how these tests make locking fail.
TEST(safe_locking, attach_fails_when_the_mutex_cannot_be_locked)
{
  checked_seq s;
  checked_iter other(&s);
  checked_iter it;
  __mutex& m = s._M_get_mutex();
  // Held by this thread, so the lock inside _M_attach fails at once instead of blocking.
  m.lock();
  try {
    it._M_attach(&s, false);
    ADD_FAILURE() << "no exception";
  } catch (const __concurrence_lock_error& e) {
    EXPECT_STREQ(e.what(), "__kiv_cxx::__concurrence_lock_error");
  }
  // Pool mutexes are shared by address; leaving this one locked would make later operations on any
  // sequence mapped to it fail.
  m.unlock();
  // Nothing changed, and the iterator claims no owner that does not list it.
  EXPECT_EQ(walk(s._M_iterator_list), (list{&other}));
  EXPECT_EQ(it._M_owner, nullptr);

  m.lock();
  // The lock is taken before any link is touched, so a failed detach leaves the iterator listed,
  // as the owner check below confirms.
  EXPECT_THROW(other._M_detach(), __concurrence_lock_error);
  EXPECT_THROW(s._M_detach_all(), __concurrence_lock_error);
  m.unlock();
  EXPECT_EQ(other._M_owner, &s);
}

TEST(safe_locking, swap_fails_and_releases_what_it_took)
{
  // Holding either mutex makes the swap fail, whether it is the one the
  // swap takes first or second.
  for (int held = 0; held < 2; ++held) {
    checked_seq seqs[40];
    auto [s, t] = pick(seqs, false);
    checked_iter a(s);
    // The loop holds each of the two mutexes in turn, so one round fails on the swap's first lock
    // and the other on its second, where the first must be given back.
    __mutex& mine = held ? t->_M_get_mutex() : s->_M_get_mutex();
    __mutex& theirs = held ? s->_M_get_mutex() : t->_M_get_mutex();
    mine.lock();
    try {
      s->_M_swap(*t);
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "__kiv_cxx::__concurrence_lock_error");
    }
    mine.unlock();
    EXPECT_EQ(a._M_owner, s);
    // The swap left the other mutex unlocked.
    ASSERT_NO_THROW(theirs.lock());
    theirs.unlock();
  }
}

TEST(safe_locking, unlock_failure_throws)
{
  __mutex& m = __kiv_internal::get_mutex(5);
  try {
    __kiv_cxx::__scoped_lock lock(m);
    // Unlocking through the native handle leaves the guard unaware, so its own unlock at the end
    // of the block fails on the error-checking mutex and throws from the destructor.
    pthread_mutex_unlock(m.native_handle());
  } catch (const __concurrence_unlock_error& e) {
    EXPECT_STREQ(e.what(), "__kiv_cxx::__concurrence_unlock_error");
    return;
  }
  ADD_FAILURE() << "no exception";
}

TEST(safe_locking, threads_attach_and_detach_concurrently)
{
  checked_seq shared[2];
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&shared, t] {
      for (int i = 0; i < 2000; ++i) {
        // The low two bits of t choose the sequences, so the eight threads cover all four
        // combinations twice; t = 2 puts a on the first sequence and b on the second.
        checked_iter a(&shared[t & 1]), b(&shared[(t >> 1) & 1], true);
        checked_iter c(a);
        // Moves b from a constant list to a mutable one, possibly in another sequence, while other
        // threads work on the same lists.
        b._M_attach(&shared[t & 1], false);
      }
    });
  // The threads refer to shared, so they must end before it is inspected or destroyed. Their
  // iterators are local to the loop body, which is why both lists must then be empty.
  for (std::thread& t : threads)
    t.join();
  for (checked_seq& s : shared) {
    EXPECT_EQ(s._M_iterator_list, nullptr);
    EXPECT_EQ(s._M_const_iterator_list, nullptr);
  }
}

} // namespace
