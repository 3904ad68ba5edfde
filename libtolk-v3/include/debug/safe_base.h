// Bookkeeping bases of checked containers ("sequences") and their
// iterators: every iterator is linked into its sequence's lists, so the
// sequence can invalidate its iterators and a check can tell whether an
// iterator is valid and which sequence it belongs to.
#ifndef KIV_DEBUG_SAFE_BASE_H
#define KIV_DEBUG_SAFE_BASE_H

// Named beside this header, so it resolves in the sources and installed.
#include "concurrence.h"

namespace __kiv_debug {

class _Safe_sequence_base;

class _Safe_iterator_base {
public:
  // Written with release and read once with acquire ordering by the
  // locked detach, which picks its mutex from it.
  _Safe_sequence_base* _M_owner = nullptr;
  // The owner's version at attach time; 0 when attached to nothing.
  unsigned int _M_seen_version = 0;
  _Safe_iterator_base* _M_prior_link = nullptr;
  _Safe_iterator_base* _M_next_link = nullptr;

  _Safe_iterator_base() noexcept = default;
  // Copying the links would corrupt the owner's list: a derived iterator
  // attaches its copy itself.
  _Safe_iterator_base(const _Safe_iterator_base&) = delete;
  _Safe_iterator_base& operator=(const _Safe_iterator_base&) = delete;
  ~_Safe_iterator_base() { _M_detach(); }

  void _M_attach(_Safe_sequence_base* __seq, bool __constant);
  void _M_attach_single(_Safe_sequence_base* __seq, bool __constant) noexcept;
  void _M_detach();
  void _M_detach_single() noexcept;
  void _M_reset() noexcept;
  bool _M_singular() const noexcept;
  bool _M_can_compare(const _Safe_iterator_base& __other) const noexcept;
  __kiv_cxx::__mutex& _M_get_mutex() noexcept;
};

class _Safe_sequence_base {
public:
  _Safe_iterator_base* _M_iterator_list = nullptr;
  _Safe_iterator_base* _M_const_iterator_list = nullptr;
  // Changing it makes every iterator attached before singular.  The
  // container keeps it from 0, which marks unattached iterators.
  unsigned int _M_seq_version = 1;

  _Safe_sequence_base() noexcept = default;
  _Safe_sequence_base(const _Safe_sequence_base&) = delete;
  _Safe_sequence_base& operator=(const _Safe_sequence_base&) = delete;
  ~_Safe_sequence_base() { _M_detach_all(); }

  __kiv_cxx::__mutex& _M_get_mutex() noexcept;
  void _M_attach(_Safe_iterator_base* __it, bool __constant);
  void _M_attach_single(_Safe_iterator_base* __it, bool __constant) noexcept;
  void _M_detach(_Safe_iterator_base* __it);
  void _M_detach_single(_Safe_iterator_base* __it) noexcept;
  void _M_detach_all();
  void _M_detach_singular();
  void _M_revalidate_singular();
  void _M_swap(_Safe_sequence_base& __other);
};

// An unordered container also tracks its bucket-local iterators.
class _Safe_unordered_container_base : public _Safe_sequence_base {
public:
  _Safe_iterator_base* _M_local_iterator_list = nullptr;
  _Safe_iterator_base* _M_const_local_iterator_list = nullptr;

  _Safe_unordered_container_base() noexcept = default;
  ~_Safe_unordered_container_base() { _M_detach_all(); }

  void _M_attach_local(_Safe_iterator_base* __it, bool __constant);
  void _M_attach_local_single(_Safe_iterator_base* __it, bool __constant) noexcept;
  void _M_detach_local(_Safe_iterator_base* __it);
  void _M_detach_local_single(_Safe_iterator_base* __it) noexcept;
  void _M_detach_all();
  void _M_swap(_Safe_unordered_container_base& __other);
};

// A bucket-local iterator: linked into its container's local lists.
class _Safe_local_iterator_base : public _Safe_iterator_base {
public:
  _Safe_local_iterator_base() noexcept = default;
  // Unlinks from the local lists before the base destructor runs.
  ~_Safe_local_iterator_base() { _M_detach(); }

  _Safe_unordered_container_base* _M_get_container() const noexcept;
  void _M_attach(_Safe_unordered_container_base* __cont, bool __constant);
  void _M_attach_single(_Safe_unordered_container_base* __cont, bool __constant) noexcept;
  void _M_detach();
  void _M_detach_single() noexcept;
};

} // namespace __kiv_debug

#endif
