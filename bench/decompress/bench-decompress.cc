// Decoding speed of our DEFLATE, zstd and xz decoders beside the reference
// libraries, on the same inputs: 4 MB of text (this repository's sources,
// then the system's Perl library and licence texts) and 4 MB of machine
// code, compressed by the reference libraries at several levels.  Prints
// MB/s of decoded output for each, side by side.
#include <dirent.h>
#include <lzma.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <zlib.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "backtrace/decompress.h"

namespace {

typedef std::vector<unsigned char> bytes;

const size_t data_limit = 4u << 20;

bool append_file(const std::string &path, bytes *out, size_t limit) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  unsigned char buf[65536];
  size_t n;
  while (out->size() < limit && (n = fread(buf, 1, sizeof buf, f)) > 0)
    out->insert(out->end(), buf, buf + n);
  fclose(f);
  if (out->size() > limit) out->resize(limit);
  return true;
}

bool is_text_name(const std::string &name) {
  for (const char *suffix : {".cc", ".h", ".md", ".txt", ".pm", ".pod"}) {
    size_t n = strlen(suffix);
    if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0)
      return true;
  }
  return false;
}

void collect_text(const std::string &dir, bytes *out) {
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent *e = readdir(d)) names.push_back(e->d_name);
  closedir(d);
  for (const std::string &name : names) {
    if (out->size() >= data_limit) break;
    if (name[0] == '.' || name.compare(0, 5, "build") == 0) continue;
    std::string path = dir + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      collect_text(path, out);
    else if (is_text_name(name))
      append_file(path, out, data_limit);
  }
}

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// MB/s of OUTPUT_SIZE bytes per run of DECODE, repeated for about 0.3 s.
template <typename F>
double speed(size_t output_size, F decode) {
  int runs = 0;
  double start = now(), elapsed;
  do {
    if (!decode()) return -1;
    ++runs;
    elapsed = now() - start;
  } while (elapsed < 0.3);
  return output_size * runs / elapsed / 1e6;
}

void ignore_error(void *, const char *, int) {}

void print_row(const char *format, const char *level, const char *data,
               size_t in, size_t out, double ours, double ref) {
  printf("%-6s %-6s %-7s %9zu %9zu %10.1f %10.1f %7.2f\n", format, level, data,
         in, out, ours, ref, ref > 0 ? ours / ref : 0.0);
}

void bench_zlib(const char *name, const bytes &data) {
  static uint16_t work[zstd_work_table_bytes / 2];
  for (int level : {1, 6, 9}) {
    uLongf size = compressBound(data.size());
    bytes packed(size);
    compress2(packed.data(), &size, data.data(), data.size(), level);
    packed.resize(size);
    bytes out(data.size());
    double ours = speed(out.size(), [&] {
      return inflate_stream(packed.data(), packed.size(), work, out.data(),
                            out.size()) &&
             verify_adler32(packed.data() + packed.size() - 4, out.data(),
                            out.size());
    });
    if (out != data) ours = -1;
    double ref = speed(out.size(), [&] {
      uLongf n = out.size();
      return uncompress(out.data(), &n, packed.data(), packed.size()) == Z_OK;
    });
    print_row("zlib", std::to_string(level).c_str(), name, packed.size(),
              out.size(), ours, ref);
  }
}

void bench_zstd(const char *name, const bytes &data) {
  alignas(8) static unsigned char work[zstd_work_table_bytes];
  for (int level : {1, 3, 19}) {
    // A window as large as the data makes the frame single-segment, the
    // form that compressed sections use.
    ZSTD_CCtx *cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, 23);
    bytes packed(ZSTD_compressBound(data.size()));
    size_t n = ZSTD_compress2(cctx, packed.data(), packed.size(), data.data(),
                              data.size());
    ZSTD_freeCCtx(cctx);
    if (ZSTD_isError(n)) return;
    packed.resize(n);
    bytes out(data.size());
    double ours = speed(out.size(), [&] {
      return zstd_decompress_frame(packed.data(), packed.size(), work,
                                   out.data(), out.size());
    });
    if (out != data) ours = -1;
    double ref = speed(out.size(), [&] {
      return !ZSTD_isError(ZSTD_decompress(out.data(), out.size(),
                                           packed.data(), packed.size()));
    });
    print_row("zstd", std::to_string(level).c_str(), name, packed.size(),
              out.size(), ours, ref);
  }
}

void bench_xz(const char *name, const bytes &data) {
  frame_lookup_state *state =
      create_frame_lookup_state(nullptr, 0, ignore_error, nullptr);
  if (!state) return;
  for (unsigned level : {1u, 6u, 9u}) {
    bytes packed(lzma_stream_buffer_bound(data.size()));
    size_t n = 0;
    if (lzma_easy_buffer_encode(level, LZMA_CHECK_CRC64, nullptr, data.data(),
                                data.size(), packed.data(), &n,
                                packed.size()) != LZMA_OK)
      return;
    packed.resize(n);
    bytes out(data.size());
    bool same = false;
    double ours = speed(out.size(), [&] {
      unsigned char *decoded;
      size_t size;
      if (!xz_decompress(state, packed.data(), packed.size(), ignore_error,
                         nullptr, &decoded, &size))
        return false;
      same = size == data.size() && memcmp(decoded, data.data(), size) == 0;
      state_free(state, decoded, size, ignore_error, nullptr);
      return true;
    });
    if (!same) ours = -1;
    double ref = speed(out.size(), [&] {
      uint64_t memlimit = UINT64_MAX;
      size_t in_pos = 0, out_pos = 0;
      return lzma_stream_buffer_decode(&memlimit, 0, nullptr, packed.data(),
                                       &in_pos, packed.size(), out.data(),
                                       &out_pos, out.size()) == LZMA_OK;
    });
    print_row("xz", std::to_string(level).c_str(), name, packed.size(),
              out.size(), ours, ref);
  }
}

}  // namespace

int main() {
  bytes text, binary;
  for (const char *root : {BENCH_TEXT_ROOT, "/usr/share/perl", "/usr/share/perl5",
                           "/usr/share/common-licenses"})
    collect_text(root, &text);
  for (const char *path : {"/proc/self/exe", "/usr/bin/cmake", "/usr/bin/perl",
                           "/usr/bin/objcopy"})
    append_file(path, &binary, data_limit);
  printf("%-6s %-6s %-7s %9s %9s %10s %10s %7s\n", "format", "level", "data",
         "packed", "bytes", "ours MB/s", "ref MB/s", "ratio");
  for (const auto &d : {std::make_pair("text", &text),
                        std::make_pair("binary", &binary)}) {
    if (d.second->empty()) continue;
    bench_zlib(d.first, *d.second);
    bench_zstd(d.first, *d.second);
    bench_xz(d.first, *d.second);
  }
  printf("(a negative speed means our output differed from the input)\n");
  return 0;
}
