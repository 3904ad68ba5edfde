// The driver's answer to -march=native and -mtune=native.
#ifndef ZAV_COMMON_CONFIG_I386_DRIVER_I386_H
#define ZAV_COMMON_CONFIG_I386_DRIVER_I386_H

struct cpuid_ops;

// The replacement text for KIND ("arch" or "tune") and BITS ("32" or
// "64") on the processor that OPS reports, newly allocated; null for any
// other KIND or BITS.
char *describe_host_cpu(const char *kind, const char *bits, const cpuid_ops *ops);

// The spec function: describe_host_cpu of its first two arguments on the
// processor the driver runs on (newly allocated, or null).
char *local_cpu_detect(int argc, const char **argv);

#endif
