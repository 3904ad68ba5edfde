// The children of the command that is running, so that a fatal signal to
// the driver reaches them too: a child left running would write its
// output after the driver removed the temporaries and ended.
#ifndef ZAV_CHILDREN_H
#define ZAV_CHILDREN_H

struct process_pipeline;

// Makes room for the COUNT programs of the next command.
void begin_running_children(int count);
// start_pipeline_stage, noting the child it starts.  A fatal signal that
// arrives while the child is being started waits until it is noted.
const char *start_noted_stage(process_pipeline *pipeline, int flags, const char *program,
                              char *const *argv, const char *outname, const char *errname,
                              int *error_number);
// The children were waited for; none is running any more.
void end_running_children();

// For the signal handler (async-signal-safe): sends SIGNUM to every noted
// child that is still running and waits for each of them to end.
void stop_running_children(int signum);
// True (and SIGNUM kept for later) while a child is being started.
bool defer_fatal_signal(int signum);

#endif
