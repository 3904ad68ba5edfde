// Locking for the debug-mode bookkeeping: the pool mutexes, a scoped lock
// and the two exceptions thrown when a pool mutex misbehaves.
#ifndef KIV_DEBUG_CONCURRENCE_H
#define KIV_DEBUG_CONCURRENCE_H

#include <exception>
#include <pthread.h>

namespace __kiv_cxx {

class __concurrence_lock_error : public std::exception {
public:
  ~__concurrence_lock_error() noexcept override;
  const char* what() const noexcept override;
};

class __concurrence_unlock_error : public std::exception {
public:
  ~__concurrence_unlock_error() noexcept override;
  const char* what() const noexcept override;
};

// A process-lifetime mutex whose failures surface as exceptions.  It has
// no destructor, so pool mutexes stay usable during static destruction.
class __mutex {
  pthread_mutex_t _M_native = PTHREAD_MUTEX_INITIALIZER;

public:
  __mutex() noexcept = default;
  __mutex(const __mutex&) = delete;
  __mutex& operator=(const __mutex&) = delete;

  void lock()
  {
    if (pthread_mutex_lock(&_M_native) != 0)
      throw __concurrence_lock_error();
  }
  void unlock()
  {
    if (pthread_mutex_unlock(&_M_native) != 0)
      throw __concurrence_unlock_error();
  }
  pthread_mutex_t* native_handle() noexcept { return &_M_native; }
};

// Holds a locked mutex for one scope.  Unlocking can fail, so the
// destructor may throw.
class __scoped_lock {
  __mutex& _M_device;

public:
  explicit __scoped_lock(__mutex& __m) : _M_device(__m) { _M_device.lock(); }
  ~__scoped_lock() noexcept(false) { _M_device.unlock(); }
  __scoped_lock(const __scoped_lock&) = delete;
  __scoped_lock& operator=(const __scoped_lock&) = delete;
};

} // namespace __kiv_cxx

namespace __kiv_internal {
// The pool of 16 mutexes shared by every checked sequence; i is 0 to 15.
__kiv_cxx::__mutex& get_mutex(unsigned char i);
} // namespace __kiv_internal

#endif
