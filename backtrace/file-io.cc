// Opening, closing and viewing the files the readers look at.
#include "backtrace/internal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

// Wraps open, close, mmap and munmap so that failures reach the caller's error callback with
// errno. A descriptor from open_for_reading can feed map_file_view, which fills a view that
// unmap_file_view later releases.
int open_for_reading(const char *path, lookup_error_callback on_error,
                     void *data, int *does_not_exist) {
  if (does_not_exist) *does_not_exist = 0;
  int descriptor = open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    // With the flag supplied, a missing or inaccessible file sets it and skips the callback.
    if (does_not_exist && (errno == ENOENT || errno == EACCES))
      *does_not_exist = 1;
    else
      on_error(data, path, errno);
    return -1;
  }
  // In case O_CLOEXEC was ignored; a failure here changes nothing.
  fcntl(descriptor, F_SETFD, FD_CLOEXEC);
  return descriptor;
}

int close_descriptor(int descriptor, lookup_error_callback on_error,
                     void *data) {
  if (close(descriptor) < 0) {
    on_error(data, "close", errno);
    return 0;
  }
  return 1;
}

int map_file_view(frame_lookup_state *, int descriptor, int64_t offset,
                  uint64_t size, lookup_error_callback on_error, void *data,
                  file_view *view) {
  uint64_t pagesize = static_cast<uint64_t>(getpagesize());
  // Slack stays below one page, so this bound keeps the rounding sum from wrapping.
  if (offset < 0 || size > UINT64_MAX - pagesize * 2) {
    on_error(data, "mmap", EINVAL);
    return 0;
  }
  // mmap needs a page-aligned offset: with 4096-byte pages, offset 5000 and size 100 give
  // page_offset 4096, slack 904, length 4096.
  uint64_t page_offset = static_cast<uint64_t>(offset) & ~(pagesize - 1);
  uint64_t slack = static_cast<uint64_t>(offset) - page_offset;
  uint64_t length = (size + slack + pagesize - 1) & ~(pagesize - 1);
  // Size 0 at an aligned offset gives 0, which mmap rejects.
  if (length == 0) length = pagesize;
  void *map = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, descriptor,
                   static_cast<off_t>(page_offset));
  if (map == MAP_FAILED) {
    on_error(data, "mmap", errno);
    return 0;
  }
  view->data = static_cast<char *>(map) + slack;
  view->map_base = map;
  view->map_length = length;
  return 1;
}

void unmap_file_view(frame_lookup_state *, file_view *view,
                     lookup_error_callback on_error, void *data) {
  // Takes map_base, since data may lie slack bytes into the mapping.
  if (munmap(view->map_base, view->map_length) < 0)
    on_error(data, "munmap", errno);
}
