/*
 * Fills the static spec defaults before the driver exists; the driver's result is the exit status.
 */
#include "zav.h"
#include "zav-specs.h"

int main(int argc, char **argv)
{
  fill_static_spec_defaults();
  compiler_driver driver;
  return driver.run(argc, argv);
}
