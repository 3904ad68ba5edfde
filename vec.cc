// The growth rule of vec.
#include "vec.h"

#include "support/consistency.h"

unsigned calculate_allocation_1(unsigned current, unsigned desired) {
  if (current >= desired)
    report_consistency_failure("vec.cc", 153, "calculate_allocation_1");
  unsigned capacity;
  if (current == 0)
    capacity = 4;
  else if (current < 16)
    capacity = current * 2;
  else
    capacity = current * 3 / 2;
  // A large request can exceed one growth step: from 4 to 100, doubling gives 8, so 100 is
  // returned.
  return capacity < desired ? desired : capacity;
}
