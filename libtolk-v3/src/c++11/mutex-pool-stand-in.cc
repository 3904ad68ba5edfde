// Stand-in for the runtime's pool of 16 mutexes that the checked
// sequences share.  The mutexes check for errors, so relocking a mutex the
// calling thread already holds fails at once instead of hanging.
#include "libtolk-v3/include/debug/concurrence.h"

namespace {

struct mutex_pool {
  __kiv_cxx::__mutex mutexes[16];

  mutex_pool()
  {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    for (__kiv_cxx::__mutex& m : mutexes)
      pthread_mutex_init(m.native_handle(), &attr);
    pthread_mutexattr_destroy(&attr);
  }
};

} // namespace

namespace __kiv_internal {

__kiv_cxx::__mutex& get_mutex(unsigned char i)
{
  // Trivially destructible, so it stays usable while iterators detach
  // during static destruction.
  static mutex_pool pool;
  return pool.mutexes[i & 15];
}

} // namespace __kiv_internal
