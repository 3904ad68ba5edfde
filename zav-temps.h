// The two cleanup queues (files deleted at exit, files deleted when a
// compilation fails) and the handler of the fatal signals.
#ifndef ZAV_TEMPS_H
#define ZAV_TEMPS_H

struct temp_file_entry {
  const char *name;
  temp_file_entry *next;
};

extern temp_file_entry *volatile exit_cleanup_list;
extern temp_file_entry *volatile failure_cleanup_list;

void queue_temp_file(const char *name, bool always, bool on_failure);
void delete_if_regular_file(const char *name);
void remove_queued_temp_files();
void delete_failure_queue();
void clear_failure_queue();
void handle_fatal_signal(int signum);
// Installs handle_fatal_signal for SIGINT, SIGHUP, SIGTERM and SIGPIPE
// unless a signal is already ignored, then sets SIGCHLD to default.
void install_fatal_signal_handlers();

#endif
