// The make jobserver client: reads MAKEFLAGS before the link step.
#ifndef ZAV_JOBSERVER_H
#define ZAV_JOBSERVER_H

#include <string>

struct jobserver_client {
  std::string error_text;
  std::string skipped_makeflags;
  int read_fd = -1;
  int write_fd = -1;
  std::string pipe_path;
  int pipe_fd = -1;
  bool is_active = false;
  bool is_connected = false;

  jobserver_client();
  void connect_jobserver();
  void disconnect();
  bool get_token();
  void return_token();
};

#endif
