/*
 * Finds the last --jobserver-auth= word in MAKEFLAGS and moves single-byte tokens through the
 * channel it names. The constructor settles whether that is a fifo, opened later by
 * connect_jobserver, or a pair of inherited descriptors; a non-empty pipe_path marks the fifo case
 * for the other methods. A jobserver that can't be used is explained in error_text, while a failed
 * token transfer is reported as an assertion.
 */
#include "zav-jobserver.h"

#include "diagnostic-core.h"
#include "support/checked-alloc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

jobserver_client::jobserver_client()
{
  static const std::string word = "--jobserver-auth=";
  const char *makeflags = getenv("MAKEFLAGS");
  std::string reason;
  if (!makeflags) {
    reason = "%<MAKEFLAGS%> environment variable is unset";
  } else {
    std::string value = makeflags;
    size_t at = value.rfind(word);
    if (at == std::string::npos) {
      reason = "%<" + word + "%> is not present in %<MAKEFLAGS%>";
    } else {
      std::string rest = value.substr(at + word.size());
      int r, w;
      char extra;
      if (rest.compare(0, 5, "fifo:") == 0) {
        // For "fifo:/tmp/j -k" the blank is at 11, so 11 - 5 = 6 bytes give /tmp/j.
        pipe_path = rest.substr(5, rest.find(' ') == std::string::npos ? std::string::npos
                                                                       : rest.find(' ') - 5);
        is_active = true;
      } else if (sscanf(rest.c_str(), "%d,%d%c", &r, &w, &extra) >= 2 && r > 0 && w > 0
                 && descriptor_is_open(r) && descriptor_is_open(w)) {
        read_fd = r;
        write_fd = w;
        is_active = true;
      } else {
        size_t blank = value.find(' ', at);
        // Cuts out just the unusable word: "-k --jobserver-auth=3,4 -s" becomes "-k  -s", with
        // both blanks kept.
        skipped_makeflags = "MAKEFLAGS=" + value.substr(0, at)
                            + (blank == std::string::npos ? "" : value.substr(blank));
        reason = "cannot access %<" + word + "%> file descriptors";
      }
    }
  }
  if (!reason.empty())
    error_text = "jobserver is not available: " + reason;
}

void jobserver_client::connect_jobserver()
{
  if (!pipe_path.empty())
    pipe_fd = open(pipe_path.c_str(), O_RDWR | O_NONBLOCK);
  is_connected = true;
}

void jobserver_client::disconnect()
{
  if (!pipe_path.empty()) {
    if (close(pipe_fd) != 0)
      report_failed_assertion(__FILE__, __LINE__, "disconnect");
    pipe_fd = -1;
  }
}

bool jobserver_client::get_token()
{
  char token;
  ssize_t n = read(pipe_path.empty() ? read_fd : pipe_fd, &token, 1);
  if (n == 1)
    return true;
  // An empty non-blocking fifo gives EAGAIN, which means no token for now rather than a failure.
  if (n < 0 && errno == EAGAIN)
    return false;
  report_failed_assertion(__FILE__, __LINE__, "get_token");
}

void jobserver_client::return_token()
{
  char token = 'G';
  if (write(pipe_path.empty() ? write_fd : pipe_fd, &token, 1) != 1)
    report_failed_assertion(__FILE__, __LINE__, "return_token");
}
