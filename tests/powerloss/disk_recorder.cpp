// tests/powerloss/disk_recorder.cpp - powerloss-recorder: a FUSE file system
// that serves one file, a disk image, and logs every change made to it.
// Usage: powerloss-recorder IMAGE LOG MOUNTPOINT
// The mount point shows one file, "disk", whose bytes are IMAGE's (its size
// fixed). Every write, every range zeroed or punched and every fsync is
// appended to LOG in the order it was served, each stamped with the host's
// CLOCK_REALTIME, so that a test can rebuild what a disk held at any
// instant. A loop device over "disk" turns the cache flushes of the file
// system on it into fsyncs: each fsync record is a point where the disk's
// cache was flushed.
// It runs in the foreground and single-threaded, every read and write
// direct (no page cache, no write-back cache), so the log's order is the
// order in which the kernel's requests completed. It ends on SIGTERM or
// SIGINT or when unmounted, the log then flushed; exit status 0, 1 when
// the image or log cannot be opened or the log cannot be written.
//
// Log records, little-endian: u32 kind ('W' write, 'Z' zeroed range,
// 'F' fsync), u32 length, u64 offset, u64 nanoseconds since the epoch,
// then for 'W' the length's bytes.
#define FUSE_USE_VERSION 35
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr const char kDiskName[] = "disk";
constexpr const char kDiskPath[] = "/disk";

struct Recorder {
  int image = -1;
  off_t size = 0;
  std::FILE* log = nullptr;
  bool logFailed = false;
  std::vector<char> logBuffer = std::vector<char>(1 << 22);
};

Recorder& The() {
  static Recorder recorder;
  return recorder;
}

std::uint64_t NowNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// Appends one record; a failed log write is remembered and ends the run
// with exit status 1 (the test then has no log to trust).
void Record(std::uint32_t kind, std::uint64_t offset, const char* data, std::uint32_t length) {
  Recorder& r = The();
  struct {
    std::uint32_t kind, length;
    std::uint64_t offset, when;
  } head{kind, length, offset, NowNanoseconds()};
  static_assert(sizeof(head) == 24, "log record header is 24 bytes");
  if (std::fwrite(&head, sizeof(head), 1, r.log) != 1 ||
      (data != nullptr && length > 0 && std::fwrite(data, length, 1, r.log) != 1)) {
    if (!r.logFailed) std::fprintf(stderr, "powerloss-recorder: cannot write the log: %s\n", std::strerror(errno));
    r.logFailed = true;
  }
}

bool IsDisk(const char* path) { return std::strcmp(path, kDiskPath) == 0; }

void* Init(fuse_conn_info* conn, fuse_config* cfg) {
  // Requests in the order the kernel sends them, none cached or merged.
  cfg->direct_io = 1;
  cfg->kernel_cache = 0;
  cfg->attr_timeout = 0;
  cfg->entry_timeout = 0;
  conn->want &= ~(FUSE_CAP_ASYNC_DIO | FUSE_CAP_WRITEBACK_CACHE | FUSE_CAP_ASYNC_READ);
  return nullptr;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  std::memset(st, 0, sizeof(*st));
  if (std::strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (!IsDisk(path)) return -ENOENT;
  st->st_mode = S_IFREG | 0600;
  st->st_nlink = 1;
  st->st_size = The().size;
  return 0;
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOENT;
  fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buf, kDiskName, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  if (!IsDisk(path)) return -ENOENT;
  if ((fi->flags & O_TRUNC) != 0) return -EPERM;
  fi->direct_io = 1;
  fi->keep_cache = 0;
  return 0;
}

int Read(const char*, char* buf, size_t size, off_t offset, fuse_file_info*) {
  ssize_t got = pread(The().image, buf, size, offset);
  return got < 0 ? -errno : static_cast<int>(got);
}

int Write(const char*, const char* buf, size_t size, off_t offset, fuse_file_info*) {
  Recorder& r = The();
  if (offset < 0 || offset + static_cast<off_t>(size) > r.size) return -ENOSPC;
  size_t done = 0;
  while (done < size) {
    ssize_t put = pwrite(r.image, buf + done, size - done, offset + static_cast<off_t>(done));
    if (put < 0) return -errno;
    done += static_cast<size_t>(put);
  }
  Record('W', static_cast<std::uint64_t>(offset), buf, static_cast<std::uint32_t>(size));
  return static_cast<int>(size);
}

int Fsync(const char*, int, fuse_file_info*) {
  Record('F', 0, nullptr, 0);
  return 0;
}

// The loop device's discards and write-zeroes arrive as hole punches and
// zeroed ranges: both leave zeros, recorded as such. A plain allocation
// changes no byte.
int Fallocate(const char*, int mode, off_t offset, off_t length, fuse_file_info*) {
  Recorder& r = The();
  if (offset < 0 || length <= 0 || offset + length > r.size) return -EINVAL;
  if ((mode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE)) == 0) return 0;
  if (fallocate(r.image, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length) != 0) return -errno;
  for (off_t at = offset; at < offset + length;) {
    const off_t piece = std::min<off_t>(offset + length - at, off_t{1} << 30);
    Record('Z', static_cast<std::uint64_t>(at), nullptr, static_cast<std::uint32_t>(piece));
    at += piece;
  }
  return 0;
}

int Truncate(const char*, off_t length, fuse_file_info*) { return length == The().size ? 0 : -EPERM; }

void Destroy(void*) {
  Recorder& r = The();
  if (r.log != nullptr && std::fflush(r.log) != 0) r.logFailed = true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: powerloss-recorder IMAGE LOG MOUNTPOINT\n", stderr);
    return 2;
  }
  Recorder& r = The();
  r.image = open(argv[1], O_RDWR | O_CLOEXEC);
  struct stat st{};
  if (r.image < 0 || fstat(r.image, &st) != 0) {
    std::fprintf(stderr, "powerloss-recorder: cannot open %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  r.size = st.st_size;
  r.log = std::fopen(argv[2], "wbe");
  if (r.log == nullptr) {
    std::fprintf(stderr, "powerloss-recorder: cannot open %s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  std::setvbuf(r.log, r.logBuffer.data(), _IOFBF, r.logBuffer.size());

  fuse_operations ops{};
  ops.init = Init;
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.read = Read;
  ops.write = Write;
  ops.fsync = Fsync;
  ops.fallocate = Fallocate;
  ops.truncate = Truncate;
  ops.destroy = Destroy;
  std::string program = argv[0];
  std::string mountPoint = argv[3];
  std::string options = "fsname=powerloss,subtype=powerloss";
  std::vector<char*> args = {program.data(), mountPoint.data(), const_cast<char*>("-f"), const_cast<char*>("-s"),
                             const_cast<char*>("-o"), options.data()};
  int status = fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
  Destroy(nullptr);
  if (std::fclose(r.log) != 0) r.logFailed = true;
  r.log = nullptr;
  close(r.image);
  return status != 0 || r.logFailed ? 1 : 0;
}
