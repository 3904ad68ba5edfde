// The machine's multiarch directories (the target triplet's folder under
// /usr/include and /usr/lib), found by looking rather than by name.
#ifndef ZAV_TESTSUITE_KIT_SYSTEM_DIRS_H
#define ZAV_TESTSUITE_KIT_SYSTEM_DIRS_H

#include <cstring>
#include <dirent.h>
#include <string>

// The first directory under ROOT whose name starts "x86_64-linux-", with
// ROOT in front; empty when there is none.
inline std::string multiarch_dir(const std::string &root)
{
  std::string found;
  if (DIR *d = opendir(root.c_str())) {
    while (dirent *entry = readdir(d)) {
      std::string name = entry->d_name;
      if (name.compare(0, 13, "x86_64-linux-") == 0
          && (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN)) {
        found = root + "/" + name;
        break;
      }
    }
    closedir(d);
  }
  return found;
}

#endif
