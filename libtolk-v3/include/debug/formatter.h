// The report of a failed debug-mode check.  A checked operation fills an
// _Error_formatter with where it failed, the message and the objects
// involved, then calls _M_error, which prints the report and aborts.
#ifndef KIV_DEBUG_FORMATTER_H
#define KIV_DEBUG_FORMATTER_H

#include <typeinfo>

namespace __kiv_debug {

// Indexes into _S_debug_messages.
enum _Debug_msg_id : int {
  __msg_valid_range,
  __msg_insert_singular,
  __msg_insert_different,
  __msg_erase_bad,
  __msg_erase_different,
  __msg_subscript_oob,
  __msg_empty,
  __msg_unpartitioned,
  __msg_unpartitioned_pred,
  __msg_unsorted,
  __msg_unsorted_pred,
  __msg_not_heap,
  __msg_not_heap_pred,
  __msg_bad_bitset_write,
  __msg_bad_bitset_read,
  __msg_bad_bitset_flip,
  __msg_self_splice,
  __msg_splice_alloc,
  __msg_splice_bad,
  __msg_splice_other,
  __msg_splice_overlap,
  __msg_init_singular,
  __msg_init_copy_singular,
  __msg_init_const_singular,
  __msg_copy_singular,
  __msg_bad_deref,
  __msg_bad_inc,
  __msg_bad_dec,
  __msg_iter_subscript_oob,
  __msg_advance_oob,
  __msg_retreat_oob,
  __msg_iter_compare_bad,
  __msg_compare_different,
  __msg_iter_order_bad,
  __msg_order_different,
  __msg_distance_bad,
  __msg_distance_different,
  __msg_deref_istream,
  __msg_inc_istream,
  __msg_output_ostream,
  __msg_deref_istreambuf,
  __msg_inc_istreambuf,
  __msg_insert_after_end,
  __msg_erase_after_bad,
  __msg_valid_range2,
  __msg_local_iter_compare_bad,
  __msg_non_empty_range,
  __msg_self_move_assign,
  __msg_bucket_index_oob,
  __msg_valid_load_factor,
  __msg_equal_allocs,
  __msg_insert_range_from_self,
  __msg_irreflexive_ordering,
  // Stays last: its value is the number of messages, which sizes the table and bounds the check in
  // _M_message.
  __msg_count
};

// The position in the table is the id, so a new message goes to the same place in both. A text
// left out at the end would be a null pointer, which _M_error refuses to print.
extern const char* const _S_debug_messages[__msg_count];

// Indexes into the constness names of a report.
enum _Iterator_constness : int {
  __unknown_constness,
  __const_iterator,
  __mutable_iterator
};

// Indexes into the state names of a report.
enum _Iterator_state : int {
  __unknown_state,
  __singular,
  __begin,
  __middle,
  __end,
  __before_begin,
  __rbegin,
  __rmiddle,
  __rend,
  __singular_value_init
};

// Collects parameters in call order, and that order is their number in the message: the first one
// added is %1. The text for __msg_subscript_oob reads %2; and %3;, so a caller adds the container
// first, then the index, then the size. Each adder returns the formatter, so the calls can be
// chained up to _M_error.
class _Error_formatter {
public:
  // Nine, because a template refers to a parameter by a single digit from 1 to 9.
  enum { __max_parameters = 9 };

  struct _Parameter {
    enum _Kind {
      // The kind of a slot that was not filled; a template reference to such a slot stops the
      // report.
      __unused_param,
      __iterator,
      __sequence,
      __integer,
      __string,
      __instance,
      __iterator_value_type
    };

    struct _Named {
      const char* _M_name;
    };
    // Each struct extends the one before, which is why the adders below use nested braces: name
    // innermost, then type, then address.
    struct _Type : _Named {
      const std::type_info* _M_type;
    };
    struct _Instance : _Type {
      const void* _M_address;
    };

    _Kind _M_kind = __unused_param;
    // _M_kind tells which member is in use. _M_next sets the kind and the adder fills the matching
    // member right after, so the two must be changed together.
    union {
      struct {
        const char* _M_name;
        const std::type_info* _M_type_info;
        const void* _M_object_address;
        int _M_constness_kind;
        int _M_state_kind;
        const void* _M_sequence;
        const std::type_info* _M_sequence_type;
      } _M_iterator;
      _Instance _M_sequence;
      struct {
        const char* _M_name;
        long _M_value;
      } _M_integer;
      struct {
        const char* _M_name;
        const char* _M_value;
      } _M_string;
      _Instance _M_instance;
      _Type _M_iterator_value_type;
    } _M_variant = {};

    // Kept for compatibility; they print nothing.
    void _M_print_field(const _Error_formatter* __formatter, const char* __name) const;
    void _M_print_description(const _Error_formatter* __formatter) const;
  };

  // Strings and type pointers are kept as given, not copied, so they have to stay alive until
  // _M_error has run.
  const char* _M_source_file = nullptr;
  unsigned int _M_source_line = 0;
  _Parameter _M_params[__max_parameters];
  unsigned int _M_param_count = 0;
  // Null until _M_message picks a template; _M_error needs one.
  const char* _M_text = nullptr;
  const char* _M_function_name = nullptr;

  // A null file, a line of 0 or a null function name simply leaves that part out of the report.
  _Error_formatter(const char* __file, unsigned int __line,
                   const char* __function = nullptr) noexcept
    : _M_source_file(__file), _M_source_line(__line), _M_function_name(__function)
  {}

  // Parameters past the ninth are dropped.
  _Error_formatter& _M_iterator(const char* __name, const std::type_info* __type,
                                const void* __address, _Iterator_constness __constness,
                                _Iterator_state __state, const void* __sequence,
                                const std::type_info* __sequence_type) noexcept
  {
    if (_Parameter* __p = _M_next(_Parameter::__iterator))
      __p->_M_variant._M_iterator = {__name, __type, __address, __constness, __state,
                                     __sequence, __sequence_type};
    return *this;
  }
  _Error_formatter& _M_sequence(const char* __name, const std::type_info* __type,
                                const void* __address) noexcept
  {
    if (_Parameter* __p = _M_next(_Parameter::__sequence))
      __p->_M_variant._M_sequence = {{{__name}, __type}, __address};
    return *this;
  }
  _Error_formatter& _M_instance(const char* __name, const std::type_info* __type,
                                const void* __address) noexcept
  {
    if (_Parameter* __p = _M_next(_Parameter::__instance))
      __p->_M_variant._M_instance = {{{__name}, __type}, __address};
    return *this;
  }
  // The name may stay null as long as the template only asks for the value, as in %2;. A reference
  // such as %2.name; needs a real name.
  _Error_formatter& _M_integer(long __value, const char* __name = nullptr) noexcept
  {
    if (_Parameter* __p = _M_next(_Parameter::__integer))
      __p->_M_variant._M_integer = {__name, __value};
    return *this;
  }
  // The value is expanded as a template over the same parameters, so a '%' meant literally has to
  // be written "%%". A null value prints nothing.
  _Error_formatter& _M_string(const char* __value, const char* __name = nullptr) noexcept
  {
    if (_Parameter* __p = _M_next(_Parameter::__string))
      __p->_M_variant._M_string = {__name, __value};
    return *this;
  }
  _Error_formatter& _M_iterator_value_type(const char* __name,
                                           const std::type_info* __type) noexcept
  {
    if (_Parameter* __p = _M_next(_Parameter::__iterator_value_type))
      __p->_M_variant._M_iterator_value_type = {{__name}, __type};
    return *this;
  }

  // May come before or after the parameters, since the template is not read until _M_error; the
  // last call wins.
  _Error_formatter& _M_message(_Debug_msg_id __id) noexcept;
  [[noreturn]] void _M_error() const;

  // Kept for compatibility; they do nothing.
  void _M_print_word(const char* __word) const;
  void _M_print_string(const char* __text) const;
  void _M_get_max_length() const noexcept;
  void _M_format_word(char* __buf, int __n, const char* __fmt, const void* __value) const;
  void _M_format_word(char* __buf, int __n, const char* __fmt, long __value) const;
  void _M_format_word(char* __buf, int __n, const char* __fmt, unsigned long __value) const;
  void _M_format_word(char* __buf, int __n, const char* __fmt, const char* __value) const;

private:
  // Claims the next slot and marks its kind, or returns null when all are taken, in which case the
  // adder changes nothing and the chain goes on.
  _Parameter* _M_next(_Parameter::_Kind __kind) noexcept
  {
    if (_M_param_count >= __max_parameters)
      return nullptr;
    _Parameter* __p = &_M_params[_M_param_count++];
    __p->_M_kind = __kind;
    return __p;
  }
};

} // namespace __kiv_debug

#endif
