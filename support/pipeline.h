// Process pipelines: programs run in sequence, each one's standard output
// feeding the next one's standard input through pipes or temporary files,
// with their statuses and times collected afterwards.
#ifndef ZAV_SUPPORT_PIPELINE_H
#define ZAV_SUPPORT_PIPELINE_H

#include <cstdint>
#include <cstdio>

// Object flags.
enum {
  PEX_TIME_CHILDREN = 0x1,
  PEX_CONNECT_BY_PIPES = 0x2,
  PEX_KEEP_TEMP_FILES = 0x4,
};

// Start flags, per program.
enum {
  PEX_FINAL_STAGE = 0x1,
  PEX_PATH_SEARCH = 0x2,
  PEX_OUTPUT_SUFFIX = 0x4,
  PEX_MERGE_STDERR = 0x8,
  PEX_BINARY_STDIN = 0x10,
  PEX_BINARY_STDOUT = 0x20,
  PEX_STDERR_TO_PIPE = 0x40,
  PEX_BINARY_STDERR = 0x80,
  PEX_APPEND_STDOUT = 0x100,
  PEX_APPEND_STDERR = 0x200,
};

struct pipeline_child_times {
  uint64_t user_seconds;
  uint64_t user_microseconds;
  uint64_t system_seconds;
  uint64_t system_microseconds;
};

struct process_pipeline;

// The operating-system work of a pipeline.
struct pipeline_backend {
  int (*open_read)(process_pipeline *, const char *name, int binary);
  int (*open_write)(process_pipeline *, const char *name, int binary,
                    int append);
  long (*start_child)(process_pipeline *, int flags, const char *program,
                      char *const *argv, char *const *env, int in, int out,
                      int err, int to_close, const char **step,
                      int *error_number);
  int (*close)(process_pipeline *, int fd);
  int (*wait)(process_pipeline *, long pid, int *status,
              pipeline_child_times *times, int finish_off, const char **step,
              int *error_number);
  int (*make_pipe)(process_pipeline *, int *fds, int binary);
  FILE *(*read_stream)(process_pipeline *, int fd, int binary);
  FILE *(*write_stream)(process_pipeline *, int fd, int binary);
  void (*cleanup)(process_pipeline *);
};

extern const pipeline_backend posix_pipeline_backend;

struct process_pipeline {
  int pipeline_flags;
  const char *program_name;
  const char *temp_base;
  int next_input;
  char *next_input_name;
  int next_input_name_owned;
  int stderr_pipe;
  int child_count;
  long *child_pids;
  int *child_statuses;
  pipeline_child_times *child_times;
  int waited_count;
  FILE *input_stream;
  FILE *output_stream;
  FILE *error_stream;
  int remove_count;
  char **remove_names;
  const pipeline_backend *backend;
  void *backend_data;
};

process_pipeline *create_posix_pipeline(int flags, const char *program_name,
                                        const char *temp_base);
process_pipeline *create_pipeline(int flags, const char *program_name,
                                  const char *temp_base,
                                  const pipeline_backend *backend);

// Starts PROGRAM with ARGV; OUTNAME names its output file (or the suffix
// of one under PEX_OUTPUT_SUFFIX), ERRNAME its error file.  Null on
// success, else the text of the step that failed with *ERROR_NUMBER set
// (0 when no errno applies).
const char *start_pipeline_stage(process_pipeline *, int flags,
                                 const char *program, char *const *argv,
                                 const char *outname, const char *errname,
                                 int *error_number);
const char *start_pipeline_stage_with_env(process_pipeline *, int flags,
                                          const char *program,
                                          char *const *argv,
                                          char *const *env,
                                          const char *outname,
                                          const char *errname,
                                          int *error_number);

FILE *open_pipeline_input_file(process_pipeline *, int flags, const char *name);
FILE *open_pipeline_input_pipe(process_pipeline *, int binary);
FILE *read_pipeline_output(process_pipeline *, int binary);
FILE *read_pipeline_errors(process_pipeline *, int binary);

// The wait statuses of the first COUNT programs (zero beyond the number
// started); 0 when a wait failed.
int get_pipeline_statuses(process_pipeline *, int count, int *statuses);
// Their times; 0 when times were not kept or a wait failed.
int get_pipeline_times(process_pipeline *, int count,
                       pipeline_child_times *times);

void destroy_pipeline(process_pipeline *);

#endif
