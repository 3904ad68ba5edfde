// Running the command lines that the spec interpreter collects.
#ifndef ZAV_EXECUTE_H
#define ZAV_EXECUTE_H

extern int commands_run_count;
extern int signal_child_count;
extern int greatest_child_status;

// Runs argument_buffer as one command line; 0 when every program
// succeeded, -1 when one failed.
int execute();
int run_pending_command();
// Exports TRESK_ZAV_OPTIONS, the live switches quoted for a shell.
void build_tresk_options();

#endif
