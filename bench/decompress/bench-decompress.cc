// Decoding time of our DEFLATE, zstd and xz decoders beside the reference
// libraries, in one run on the same real data: about 60 MB of machine code
// (the system's shared libraries) and about 58 MB of debug sections (the
// system's separate debug files, then this checkout's own debug builds),
// each compressed by the command-line tools gzip, zstd and xz.
//
// The data and its compressed forms are made once and kept in the data
// directory (first argument, default beside this program); remove it to
// make them afresh.  Each decoder runs several rounds, alternating with its
// reference, and the best round of each counts.
#include "testsuite/kit/system-dirs.h"

#include <dirent.h>
#include <lzma.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "backtrace/decompress.h"

namespace {

// Each data set goes from a gather function to prepare, which stores it, has the shell tools pack
// it and reads everything back for the bench functions. These hand measure two decoders and a
// comparison as lambdas, and print_row turns the resulting pair of times into one table line. A
// decoder failure travels as a negative time and shows in the table, while a set that cannot be
// prepared is skipped and makes the exit status 1.
typedef std::vector<unsigned char> bytes;

// Limits are in binary units but the table divides by 1e6, so a full code set of 62,914,560 bytes
// prints as 62.9.
const size_t code_limit = 60u << 20;
const size_t debug_limit = 58u << 20;
// Larger libraries would crowd out the rest of the mix.
const size_t code_file_limit = 8u << 20;

bool read_file(const std::string &path, bytes *out) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  unsigned char buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  fclose(f);
  return true;
}

bool write_file(const std::string &path, const bytes &data) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose comes first so that the file is closed even after a short write; its result counts
  // because it flushes buffered data.
  return fclose(f) == 0 && ok;
}

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Regular files under DIR (not through symbolic links), sorted.
void list_files(const std::string &dir, std::vector<std::string> *out) {
  DIR *d = opendir(dir.c_str());
  // A directory that cannot be opened adds nothing, so an absent debug or build tree is no error.
  if (!d) return;
  std::vector<std::string> names;
  while (dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
      names.push_back(e->d_name);
  // Closed before the recursion, so a deep tree does not hold one handle per level.
  closedir(d);
  // readdir promises no order; sorting makes the choice of files under the size limits repeatable.
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) {
    std::string path = dir + "/" + name;
    struct stat st;
    // lstat describes the link itself, so a library is not gathered again through its version
    // links.
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      list_files(path, out);
    else if (S_ISREG(st.st_mode))
      out->push_back(path);
  }
}

bool is_elf64(const bytes &f) {
  // An ELF64 header takes 64 bytes; byte 4 is 2 for 64-bit and byte 5 is 1 for little-endian. The
  // literal is split because the E would otherwise be read as part of the hex escape.
  return f.size() >= 64 && memcmp(f.data(), "\x7f" "ELF", 4) == 0 && f[4] == 2 &&
         f[5] == 1;
}

template <typename T>
T get(const bytes &f, size_t at) {
  T v = 0;
  // memcpy, because a file offset need not be aligned for T.
  if (at + sizeof v <= f.size()) memcpy(&v, f.data() + at, sizeof v);
  return v;
}

// Appends the contents of FILE's ".debug_" sections, decompressing the
// compressed ones with the reference libraries.
void append_debug_sections(const bytes &f, bytes *out, size_t limit) {
  // ELF64 header fields: section table offset, entry size, entry count, and the index of the
  // section that holds the section names.
  uint64_t shoff = get<uint64_t>(f, 0x28);
  unsigned entsize = get<uint16_t>(f, 0x3a), count = get<uint16_t>(f, 0x3c),
           strndx = get<uint16_t>(f, 0x3e);
  if (entsize < 64 || strndx >= count || shoff + uint64_t(count) * entsize > f.size())
    return;
  // Offset 24 of a section header is the section's file offset, here that of the name strings.
  uint64_t names = get<uint64_t>(f, shoff + strndx * entsize + 24);
  for (unsigned i = 0; i < count && out->size() < limit; ++i) {
    size_t h = shoff + i * entsize;
    uint32_t name = get<uint32_t>(f, h), type = get<uint32_t>(f, h + 4);
    uint64_t flags = get<uint64_t>(f, h + 8), off = get<uint64_t>(f, h + 24),
             size = get<uint64_t>(f, h + 32);
    if (type == 8 /* no bits */ || names + name >= f.size() || off > f.size() ||
        size > f.size() - off ||
        strncmp(reinterpret_cast<const char *>(f.data() + names + name),
                ".debug_", 7) != 0)
      continue;
    const unsigned char *p = f.data() + off;
    bytes section;
    if (flags & 0x800 /* compressed */) {
      // A compressed section starts with a 24-byte header: the kind at 0 (1 is zlib, 2 is zstd)
      // and the full size at 8. The packed data follows it.
      if (size < 24) continue;
      uint32_t kind = get<uint32_t>(f, off);
      uint64_t full = get<uint64_t>(f, off + 8);
      // Bounds the allocation below, since the size comes straight from the file.
      if (full > (256u << 20)) continue;
      section.resize(full);
      if (kind == 1) {
        uLongf n = full;
        if (uncompress(section.data(), &n, p + 24, size - 24) != Z_OK || n != full)
          continue;
      } else if (kind == 2) {
        // zstd returns errors as huge size_t values, far above the 256 MiB bound, so this one
        // comparison catches both errors and short output.
        if (ZSTD_decompress(section.data(), full, p + 24, size - 24) != full)
          continue;
      } else {
        continue;
      }
    } else {
      section.assign(p, p + size);
    }
    out->insert(out->end(), section.begin(), section.end());
  }
  // The loop tests the limit only between sections, so the last one may overshoot.
  if (out->size() > limit) out->resize(limit);
}

bytes gather_code() {
  std::vector<std::string> files;
  list_files(multiarch_dir("/usr/lib"), &files);
  bytes out, f;
  for (const std::string &path : files) {
    if (out.size() >= code_limit) break;
    struct stat st;
    // The cheap tests come before reading the file. The name test accepts ".so" anywhere in the
    // path, so versioned names such as libz.so.1 match.
    if (stat(path.c_str(), &st) != 0 || size_t(st.st_size) > code_file_limit ||
        path.find(".so") == std::string::npos || !read_file(path, &f) ||
        !is_elf64(f))
      continue;
    out.insert(out.end(), f.begin(), f.end());
  }
  if (out.size() > code_limit) out.resize(code_limit);
  return out;
}

bytes gather_debug() {
  std::vector<std::string> files;
  list_files("/usr/lib/debug", &files);
  for (const char *tree : {"build/release", "build/asan", "build/fuzz"})
    list_files(std::string(BENCH_SOURCE_ROOT) + "/" + tree, &files);
  bytes out, f;
  for (const std::string &path : files) {
    if (out.size() >= debug_limit) break;
    if (read_file(path, &f) && is_elf64(f)) append_debug_sections(f, &out, debug_limit);
  }
  return out;
}

bool run(const std::string &command) {
  // Goes to stderr, which keeps the table on stdout free of progress lines.
  fprintf(stderr, "  %s\n", command.c_str());
  return system(command.c_str()) == 0;
}

// A gzip member's DEFLATE data rewrapped as a zlib stream, the form that
// compressed sections hold.  Empty when the member is malformed.
bytes gzip_to_zlib(const bytes &gz, const bytes &data) {
  // 18 bytes are the fixed 10-byte header plus the 8-byte trailer; method 8 is DEFLATE.
  if (gz.size() < 18 || gz[0] != 0x1f || gz[1] != 0x8b || gz[2] != 8) return bytes();
  unsigned flags = gz[3];
  size_t p = 10;
  // Optional extra field with a little-endian length: bytes 5 and 0 move p from 10 to 17.
  if (flags & 4) p += 2 + (gz[p] | (gz[p + 1] << 8));
  // File name, then comment, each ending in a zero byte.
  for (unsigned bit : {8u, 16u})
    if (flags & bit) {
      while (p < gz.size() && gz[p]) ++p;
      ++p;
    }
  // Optional 16-bit header checksum.
  if (flags & 2) p += 2;
  if (p > gz.size() - 8) return bytes();
  // Read as one big-endian number, a zlib header must be a multiple of 31: 0x789c is 30876, or 31
  // * 996.
  bytes z = {0x78, 0x9c};
  z.insert(z.end(), gz.begin() + static_cast<long>(p), gz.end() - 8);
  // zlib ends in the Adler-32 of the unpacked bytes, high byte first, in place of gzip's CRC and
  // length. DATA must therefore be exactly what GZ unpacks to.
  uLong a = adler32(1, data.data(), static_cast<uInt>(data.size()));
  for (int shift = 24; shift >= 0; shift -= 8) z.push_back(static_cast<unsigned char>(a >> shift));
  return z;
}

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Failure is -1, which a difference of monotonic times cannot be.
template <typename F>
double seconds(F decode) {
  double start = now();
  if (!decode()) return -1;
  return now() - start;
}

void ignore_error(void *, const char *, int) {}

int rounds() {
  const char *env = getenv("ZAV_BENCH_ROUNDS");
  // Unset, non-numeric, zero and negative values all give 5 rounds.
  int n = env ? atoi(env) : 0;
  return n > 0 ? n : 5;
}

// Best times of OURS and REF over alternating rounds; negative when a
// decoder failed or OURS gave other bytes than DATA (CHECK says).
struct result {
  double ours, ref;
};

template <typename Ours, typename Check, typename Ref>
result measure(Ours ours, Check check, Ref ref) {
  // Larger than any real round, so the first time replaces it. Being positive, it also keeps the
  // reference from showing as failed when OURS stops the loop first.
  result r = {1e9, 1e9};
  for (int i = 0; i < rounds(); ++i) {
    double t = seconds(ours);
    // The comparison runs after seconds has returned, so it is not timed, and only in the first
    // round.
    if (t < 0 || (i == 0 && !check())) {
      r.ours = -1;
      break;
    }
    r.ours = std::min(r.ours, t);
    t = seconds(ref);
    if (t < 0) {
      r.ref = -1;
      break;
    }
    r.ref = std::min(r.ref, t);
  }
  return r;
}

void print_row(const char *data, const char *format, size_t packed, size_t size,
               result r) {
  if (r.ours < 0 || r.ref < 0) {
    printf("%-6s %-9s %8.1f %8.1f %10s %10s %7s\n", data, format, packed / 1e6,
           size / 1e6, r.ours < 0 ? "FAILED" : "", r.ref < 0 ? "FAILED" : "", "");
    return;
  }
  // For example, 0.150 s against 0.200 s prints 150.0, 200.0 and 0.750.
  printf("%-6s %-9s %8.1f %8.1f %10.1f %10.1f %7.3f\n", data, format, packed / 1e6,
         size / 1e6, r.ours * 1e3, r.ref * 1e3, r.ours / r.ref);
  fflush(stdout);
}

void bench_deflate(const char *name, const bytes &data, const bytes &packed) {
  static uint16_t work[zstd_work_table_bytes / 2];
  bytes out(data.size()), ref_out(data.size());
  result r = measure(
      [&] {
        // zlib's inflate verifies the checksum itself, so ours does so within the timed span too.
        // The sum is the last 4 bytes, where gzip_to_zlib put it.
        return inflate_stream(packed.data(), packed.size(), work, out.data(),
                              out.size()) &&
               verify_adler32(packed.data() + packed.size() - 4, out.data(),
                              out.size());
      },
      [&] { return out == data; },
      [&] {
        z_stream z;
        // Null allocator fields make zlib use its default ones; they must be set before
        // inflateInit.
        memset(&z, 0, sizeof z);
        if (inflateInit(&z) != Z_OK) return false;
        z.next_in = const_cast<unsigned char *>(packed.data());
        z.avail_in = static_cast<uInt>(packed.size());
        z.next_out = ref_out.data();
        z.avail_out = static_cast<uInt>(ref_out.size());
        // The output buffer holds the whole result, so one call must reach the stream's end.
        int ret = inflate(&z, Z_FINISH);
        inflateEnd(&z);
        return ret == Z_STREAM_END;
      });
  print_row(name, "gzip -6", packed.size(), data.size(), r);
}

void bench_zstd(const char *name, const char *level, const bytes &data,
                const bytes &packed) {
  // A plain byte array would promise only 1-byte alignment.
  alignas(8) static unsigned char work[zstd_work_table_bytes];
  bytes out(data.size()), ref_out(data.size());
  result r = measure(
      [&] {
        return zstd_decompress_frame(packed.data(), packed.size(), work,
                                     out.data(), out.size());
      },
      [&] { return out == data; },
      [&] {
        return ZSTD_decompress(ref_out.data(), ref_out.size(), packed.data(),
                               packed.size()) == ref_out.size();
      });
  print_row(name, level, packed.size(), data.size(), r);
}

// Both decode into a buffer reused across rounds.  (The ELF reader lets
// ours allocate the output, which then costs a fresh mapping.)
void bench_xz(const char *name, const bytes &data, const bytes &packed) {
  // Made once, outside the timed rounds. If it is null, the lambda returns false and the row says
  // FAILED.
  static frame_lookup_state *state =
      create_frame_lookup_state(nullptr, 0, ignore_error, nullptr);
  bytes out(data.size()), ref_out(data.size());
  result r = measure(
      [&] {
        return state && xz_decompress_into(state, packed.data(), packed.size(),
                                           ignore_error, nullptr, out.data(),
                                           out.size());
      },
      [&] { return out == data; },
      [&] {
        uint64_t memlimit = UINT64_MAX;
        // The call advances both positions, so every round starts them at 0. Comparing out_pos
        // afterwards rejects a stream that unpacks to less.
        size_t in_pos = 0, out_pos = 0;
        return lzma_stream_buffer_decode(&memlimit, 0, nullptr, packed.data(),
                                         &in_pos, packed.size(), ref_out.data(),
                                         &out_pos, ref_out.size()) == LZMA_OK &&
               out_pos == ref_out.size();
      });
  print_row(name, "xz -6", packed.size(), data.size(), r);
}

// Makes (once) and reads the data set NAME and its compressed forms.
struct data_set {
  // gz holds the rewrapped zlib stream, not the bytes of the .gz file.
  bytes data, gz, zst3, zst19, xz;
};

bool prepare(const std::string &dir, const char *name, bytes (*gather)(),
             data_set *set) {
  std::string raw = dir + "/" + name;
  if (!exists(raw)) {
    fprintf(stderr, "gathering %s\n", raw.c_str());
    bytes data = gather();
    if (data.empty() || !write_file(raw, data)) return false;
  }
  // The suffix must match the output name in its command, as it decides whether the tool runs at
  // all. Both %s take the raw path.
  const char *tools[][2] = {{".gz", "gzip -6 -n -c '%s' > '%s.gz'"},
                            {".3.zst", "zstd -q -3 -f '%s' -o '%s.3.zst'"},
                            {".19.zst", "zstd -q -19 -f '%s' -o '%s.19.zst'"},
                            {".xz", "xz -6 -T1 -c '%s' > '%s.xz'"}};
  for (const auto &tool : tools) {
    if (exists(raw + tool[0])) continue;
    char command[4096];
    snprintf(command, sizeof command, tool[1], raw.c_str(), raw.c_str());
    if (!run(command)) {
      // The shell creates the output before the tool runs; a partial file left here would pass for
      // a finished one next time.
      remove((raw + tool[0]).c_str());
      return false;
    }
  }
  bytes gz;
  if (!read_file(raw, &set->data) || !read_file(raw + ".gz", &gz) ||
      !read_file(raw + ".3.zst", &set->zst3) ||
      !read_file(raw + ".19.zst", &set->zst19) || !read_file(raw + ".xz", &set->xz))
    return false;
  // Needs the raw data read above for its checksum.
  set->gz = gzip_to_zlib(gz, set->data);
  return !set->gz.empty();
}

}  // namespace

int main(int argc, char **argv) {
  std::string dir = argc > 1 ? argv[1] : BENCH_DATA_DIR;
  // Usually the directory exists already, so the result is ignored; an unusable one makes prepare
  // fail.
  mkdir(dir.c_str(), 0777);
  struct {
    const char *name;
    bytes (*gather)();
  } sets[] = {{"code", gather_code}, {"debug", gather_debug}};
  printf("Decoding time, best of %d rounds; data in %s\n", rounds(), dir.c_str());
  printf("%-6s %-9s %8s %8s %10s %10s %7s\n", "data", "format", "in MB",
         "out MB", "ours ms", "ref ms", "ratio");
  int status = 0;
  for (const auto &s : sets) {
    // Declared inside the loop so that one set's buffers are freed before the next is gathered.
    data_set set;
    if (!prepare(dir, s.name, s.gather, &set)) {
      fprintf(stderr, "cannot make the %s data set in %s\n", s.name, dir.c_str());
      status = 1;
      continue;
    }
    bench_deflate(s.name, set.data, set.gz);
    bench_zstd(s.name, "zstd -3", set.data, set.zst3);
    bench_zstd(s.name, "zstd -19", set.data, set.zst19);
    bench_xz(s.name, set.data, set.xz);
  }
  printf("ratio: our time / the reference's (below 1 is faster); references: "
         "zlib inflate, libzstd, liblzma\n");
  return status;
}
