// File handling for the programs of tools/ (see file_io.h): descriptors,
// signals, outputs under temporary names, file attributes, messages and
// numbers.
#include "tools/file_io.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// ---- Signals ------------------------------------------------------------------

// The temporary output that a signal handler must remove. This is the only
// mutable global state of the tools, and it is here because a handler can
// reach nothing else. temp_path is written only while the signals that
// read it are blocked, and temp_armed says whether it holds a name.
volatile sig_atomic_t temp_armed = 0;
char temp_path[PATH_MAX];

constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t cleanup_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : CLEANUP_SIGNALS) sigaddset(&set, sig);
    return set;
}

// Blocks the cleanup signals around a change of the temporary file and its
// record, so that a handler never sees the one without the other.
void block_cleanup(sigset_t* old) {
    const sigset_t set = cleanup_set();
    sigprocmask(SIG_BLOCK, &set, old);
}

void restore_signals(const sigset_t* old) {
    sigprocmask(SIG_SETMASK, old, nullptr);
}

// Removes the temporary file, then ends the program by the signal itself, so
// that the parent sees the usual status (128 + the signal in a shell). The
// signal stays blocked while the handler runs: the raise takes effect as it
// returns, with the default action in place.
void on_cleanup_signal(int sig) {
    if (temp_armed) unlink(temp_path);
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    raise(sig);
}

// ---- Temporary files --------------------------------------------------------

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The longest name that the directory of path takes.
int64_t name_max_for(const std::string& path) {
    const long max = pathconf(directory_of(path).c_str(), _PC_NAME_MAX);
    return max > 0 ? max : NAME_MAX;
}

int32_t create_temp(fio_output* out) {
    out->temp = fio_temp_name(out->name, name_max_for(out->name));
    if (out->temp.size() >= sizeof temp_path) {
        errno = ENAMETOOLONG;
        return FIO_ERR_SYSTEM;
    }
    sigset_t old;
    block_cleanup(&old);
    const int fd = mkstemp(out->temp.data());
    const int saved = errno;
    if (fd >= 0) {
        std::memcpy(temp_path, out->temp.c_str(), out->temp.size() + 1);
        temp_armed = 1;
    }
    restore_signals(&old);
    if (fd < 0) {
        errno = saved;
        return FIO_ERR_SYSTEM;
    }
    out->fd = fd;
    out->kind = FIO_OUT_TEMP;
    return FIO_OK;
}

// Removes the temporary file (closed already) and forgets it. Keeps errno.
void drop_temp(fio_output* out) {
    const int saved = errno;
    sigset_t old;
    block_cleanup(&old);
    unlink(out->temp.c_str());
    temp_armed = 0;
    restore_signals(&old);
    out->kind = FIO_OUT_NONE;
    errno = saved;
}

// Moves the closed temporary file to its name. Without force a name that
// appeared since the output was opened is not replaced: link refuses an
// existing name, and where a file system has no hard links, rename does it
// after a last look. With force the name is replaced, unless it has become
// something that must not be (a device, a FIFO, a directory) meanwhile.
int32_t place_temp(fio_output* out, bool force) {
    sigset_t old;
    block_cleanup(&old);
    int32_t rc = FIO_OK;
    struct stat st;
    if (force) {
        if (lstat(out->name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
            rc = FIO_ERR_SYSTEM;
        } else if (std::rename(out->temp.c_str(), out->name.c_str()) != 0) {
            rc = FIO_ERR_SYSTEM;
        }
    } else if (link(out->temp.c_str(), out->name.c_str()) != 0) {
        if (errno == EEXIST || lstat(out->name.c_str(), &st) == 0)
            rc = FIO_ERR_EXISTS;
        else if (std::rename(out->temp.c_str(), out->name.c_str()) != 0)
            rc = FIO_ERR_SYSTEM;
    }
    const int saved = errno;
    unlink(out->temp.c_str());
    temp_armed = 0;
    restore_signals(&old);
    out->kind = FIO_OUT_NONE;
    errno = saved;
    return rc;
}

// ---- Attributes ---------------------------------------------------------------

mode_t usual_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The input's owner and group where they can be kept (a user may give a file
// only a group of their own, root anything), then its permission bits, with
// a set-id bit only where the owner or group it belongs to was kept, as
// gzip and cp -p do; then its times, to the nanosecond. fchown comes first
// since it may clear set-id bits.
int32_t copy_attributes(int fd, const struct stat& from) {
    if (fchown(fd, from.st_uid, from.st_gid) != 0) (void)!fchown(fd, static_cast<uid_t>(-1), from.st_gid);
    struct stat now;
    if (fstat(fd, &now) != 0) return FIO_ERR_SYSTEM;
    mode_t mode = from.st_mode & 0777;
    if (now.st_uid == from.st_uid) mode |= from.st_mode & S_ISUID;
    if (now.st_gid == from.st_gid) mode |= from.st_mode & S_ISGID;
    if (fchmod(fd, mode) != 0) return FIO_ERR_SYSTEM;
    const struct timespec times[2] = {from.st_atim, from.st_mtim};
    if (futimens(fd, times) != 0) return FIO_ERR_SYSTEM;
    return FIO_OK;
}

bool named_regular(const fio_input* in) {
    return in && !in->is_stdin && in->has_stat && S_ISREG(in->st.st_mode);
}

// Whether b is the file of a. Character devices read and write apart (a
// terminal as input and output is two streams), so they never count.
bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && !S_ISCHR(b.st_mode);
}

// fsync of what a file system or device cannot sync (a pipe, a terminal)
// fails with EINVAL: nothing was asked of it, so that is no failure.
bool sync_fd(int fd) {
    return fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
}

// Makes the rename of a new file durable: the directory entry is in the
// directory's data.
int32_t sync_directory(const std::string& name) {
    const int fd = open(directory_of(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FIO_ERR_SYSTEM;
    const bool ok = sync_fd(fd);
    const int saved = errno;
    close(fd);
    errno = saved;
    return ok ? FIO_OK : FIO_ERR_SYSTEM;
}

}  // namespace

// ---- The process --------------------------------------------------------------

int32_t fio_start() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower descriptors are open by now, so this one is the lowest free.
        const int got = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (got != fd) {
            if (got >= 0) close(got);
            return FIO_ERR_SYSTEM;
        }
    }
    struct sigaction action = {};
    action.sa_handler = on_cleanup_signal;
    action.sa_mask = cleanup_set();
    for (const int sig : CLEANUP_SIGNALS) {
        // A signal ignored from the start stays ignored: nohup, or a job
        // that the shell started in the background, asked for that.
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &action, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    return FIO_OK;
}

void fio_remove_temp() {
    sigset_t old;
    block_cleanup(&old);
    if (temp_armed) unlink(temp_path);
    temp_armed = 0;
    restore_signals(&old);
}

// ---- Messages and numbers -----------------------------------------------------

void fio_vmessage(const char* program, const char* name, const char* format, va_list args) {
    // One line in one write where it fits, so that lines of programs that
    // share a terminal do not mix.
    char line[1024];
    int n = name ? std::snprintf(line, sizeof line, "%s: %s: ", program, name)
                 : std::snprintf(line, sizeof line, "%s: ", program);
    if (n >= 0 && static_cast<size_t>(n) < sizeof line - 1) {
        const int more = std::vsnprintf(line + n, sizeof line - static_cast<size_t>(n), format, args);
        if (more >= 0 && static_cast<size_t>(n) + static_cast<size_t>(more) < sizeof line - 1) {
            n += more;
            line[n++] = '\n';
            std::fwrite(line, 1, static_cast<size_t>(n), stderr);
            return;
        }
    }
    // A longer line (a long file name) in parts.
    if (name)
        std::fprintf(stderr, "%s: %s: ", program, name);
    else
        std::fprintf(stderr, "%s: ", program);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

void fio_message(const char* program, const char* name, const char* format, ...) {
    va_list args;
    va_start(args, format);
    fio_vmessage(program, name, format, args);
    va_end(args);
}

bool fio_print(const char* program, const char* format, ...) {
    errno = 0;
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    const int error = errno ? errno : EIO;
    fio_message(program, "(stdout)", "write error: %s", std::strerror(error));
    return false;
}

bool fio_parse_number(const char* text, uint64_t max, uint64_t* value) {
    if (!text || !(*text >= '0' && *text <= '9')) return false;
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = hex ? text + 2 : text;
    // strtoull would take a sign or leading blanks after 0x.
    if (!std::isxdigit(static_cast<unsigned char>(*digits))) return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(digits, &end, hex ? 16 : 10);
    if (errno || *end || v > max) return false;
    *value = v;
    return true;
}

// ---- Input --------------------------------------------------------------------

int32_t fio_open_input(fio_input* in, const char* name) {
    in->is_stdin = !name;
    in->fd = name ? open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC) : STDIN_FILENO;
    if (in->fd < 0) return FIO_ERR_SYSTEM;
    in->has_stat = fstat(in->fd, &in->st) == 0;
    if (in->has_stat && S_ISDIR(in->st.st_mode)) {
        fio_close_input(in);
        errno = EISDIR;
        return FIO_ERR_SYSTEM;
    }
    return FIO_OK;
}

void fio_close_input(fio_input* in) {
    if (!in->is_stdin && in->fd >= 0) close(in->fd);
    in->fd = -1;
}

namespace {

constexpr size_t HUGE_PAGE = size_t{2} << 20;

// A large buffer faulted in by the megabyte: where the kernel takes the
// hint, the pages of its 2 MiB-aligned interior come 2 MiB at a time, and
// reading a few hundred MiB into fresh memory no longer spends most of its
// time in page faults (a VM's faults can cost microseconds each).
// Elsewhere nothing changes.
void advise_large(void* data, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (size < 4 * HUGE_PAGE) return;
    const auto begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t from = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const uintptr_t to = (begin + size) & ~(HUGE_PAGE - 1);
    if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace

bool fio_read_all(int fd, std::vector<uint8_t>* data) {
    constexpr size_t CHUNK = 1 << 20;
    struct stat st;
    // Room for the file and the chunk that finds its end, so that the
    // buffer is never moved.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        data->reserve(data->size() + static_cast<size_t>(st.st_size) + CHUNK);
        advise_large(data->data(), data->capacity());
    }
    for (;;) {
        const size_t at = data->size();
        data->resize(at + CHUNK);
        const ssize_t got = read(fd, data->data() + at, CHUNK);
        data->resize(at + (got > 0 ? static_cast<size_t>(got) : 0));
        if (got == 0) return true;
        if (got < 0 && errno != EINTR) return false;
    }
}

namespace {

constexpr size_t READ_CHUNK = size_t{1} << 20;

// A buffer of size bytes or more; a large one aligned to 2 MiB, all of it
// in 2 MiB pages where the kernel takes the hint (advise_large).
uint8_t* alloc_large(size_t size) {
    if (size < 4 * HUGE_PAGE) return static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
    const size_t rounded = (size + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    void* p = std::aligned_alloc(HUGE_PAGE, rounded);
    if (p) advise_large(p, rounded);
    return static_cast<uint8_t*>(p);
}

// Room for need bytes in *b, keeping what it holds.
bool reserve_bytes(fio_bytes* b, size_t need) {
    if (need <= b->capacity) return true;
    const size_t capacity = std::max(need, b->capacity / 2 * 3);
    uint8_t* p = alloc_large(capacity);
    if (!p) {
        errno = ENOMEM;
        return false;
    }
    if (b->size != 0) std::memcpy(p, b->data, b->size);
    std::free(b->data);
    b->data = p;
    b->capacity = capacity;
    return true;
}

uint32_t cpus_to_use() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<uint32_t>(CPU_COUNT(&set));
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

// One thread's stretch of a file: what it read, and how it ended.
struct stretch {
    uint8_t* into;
    off_t offset;
    size_t size;
    size_t got = 0;
    int error = 0;
};

void read_stretch(int fd, stretch* r) {
    while (r->got < r->size) {
        const ssize_t n =
            pread(fd, r->into + r->got, std::min(READ_CHUNK, r->size - r->got), r->offset + static_cast<off_t>(r->got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) r->error = errno;
        if (n <= 0) return;
        r->got += static_cast<size_t>(n);
    }
}

// Reads size bytes of fd from offset on threads threads into data; the
// bytes there up to the first stretch that came short (the file was cut
// meanwhile) in *got. False with errno on a failure within them.
bool read_stretches(int fd, off_t offset, size_t size, uint32_t threads, uint8_t* data, size_t* got) {
    std::vector<stretch> parts;
    for (uint32_t k = 0; k < threads; k++) {
        const size_t from = size / threads * k, to = k + 1 == threads ? size : size / threads * (k + 1);
        parts.push_back({data + from, offset + static_cast<off_t>(from), to - from});
    }
    std::vector<std::thread> readers;
    std::vector<stretch*> left;  // those no thread could be had for
    for (size_t k = 1; k < parts.size(); k++) {
        try {
            readers.emplace_back(read_stretch, fd, &parts[k]);
        } catch (const std::system_error&) {
            left.push_back(&parts[k]);
        }
    }
    read_stretch(fd, &parts[0]);
    for (stretch* r : left) read_stretch(fd, r);
    for (std::thread& t : readers) t.join();
    *got = 0;
    for (const stretch& r : parts) {
        if (r.error != 0) {
            errno = r.error;
            return false;
        }
        *got += r.got;
        if (r.got < r.size) break;
    }
    return true;
}

}  // namespace

void fio_bytes_free(fio_bytes* b) {
    std::free(b->data);
    *b = fio_bytes{};
}

bool fio_read_whole(int fd, uint32_t threads, fio_bytes* out) {
    // Below this a thread or two read as fast as more of them would.
    constexpr size_t SHARED_READ_MIN = size_t{64} << 20;
    constexpr size_t STRETCH_MIN = size_t{16} << 20;
    struct stat st;
    const off_t start = lseek(fd, 0, SEEK_CUR);
    size_t expect = 0;
    if (start >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > start)
        expect = static_cast<size_t>(st.st_size - start);
    if (!reserve_bytes(out, expect + READ_CHUNK)) return false;
    if (threads == 0) threads = cpus_to_use();
    threads = static_cast<uint32_t>(std::min<size_t>(threads, expect / STRETCH_MIN));
    if (expect >= SHARED_READ_MIN && threads > 1) {
        if (!read_stretches(fd, start, expect, threads, out->data, &out->size)) return false;
        if (lseek(fd, start + static_cast<off_t>(out->size), SEEK_SET) < 0) return false;
    }
    // The rest as it comes: all of a pipe, or what a file grew by.
    for (;;) {
        if (!reserve_bytes(out, out->size + READ_CHUNK)) return false;
        const ssize_t got = read(fd, out->data + out->size, READ_CHUNK);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out->size += static_cast<size_t>(got);
    }
}

bool fio_write_all(int fd, const void* data, size_t size, uint64_t* written) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // Pipes and signals may take a write in parts; Linux takes at most
        // about 2 GiB at once.
        const ssize_t put = write(fd, p, std::min<size_t>(size, 1u << 30));
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (put == 0) {
            errno = EIO;
            return false;
        }
        p += put;
        size -= static_cast<size_t>(put);
        if (written) *written += static_cast<uint64_t>(put);
    }
    return true;
}

// ---- Output -------------------------------------------------------------------

int32_t fio_open_stdout(fio_output* out, const fio_input* in) {
    out->name.clear();
    struct stat st;
    if (in && in->has_stat && fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode) && same_file(in->st, st))
        return FIO_ERR_SAME;
    out->fd = STDOUT_FILENO;
    out->kind = FIO_OUT_STDOUT;
    return FIO_OK;
}

int32_t fio_open_output(fio_output* out, const char* name, const fio_input* in, bool force) {
    out->name = name;
    struct stat link_st;
    if (lstat(name, &link_st) != 0) {
        // Nothing there: a new file (a missing directory makes creating it
        // fail alike). Any other reason, such as a name too long, stands now:
        // the temporary name would be cut to fit, and the whole run would
        // fail only at the rename.
        return errno == ENOENT ? create_temp(out) : FIO_ERR_SYSTEM;
    }
    struct stat st;
    const bool leads_somewhere = stat(name, &st) == 0;
    if (leads_somewhere && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return FIO_ERR_SYSTEM;
    }
    if (leads_somewhere && in && in->has_stat && same_file(in->st, st)) return FIO_ERR_SAME;
    if (leads_somewhere && !S_ISREG(st.st_mode)) {
        const int fd = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return FIO_ERR_SYSTEM;
        // The name may have changed between the look and the open: what was
        // opened decides.
        struct stat opened;
        if (fstat(fd, &opened) != 0) {
            const int saved = errno;
            close(fd);
            errno = saved;
            return FIO_ERR_SYSTEM;
        }
        const bool is_input = in && in->has_stat && same_file(in->st, opened);
        if (!is_input && !S_ISREG(opened.st_mode)) {
            out->fd = fd;
            out->kind = FIO_OUT_DIRECT;
            return FIO_OK;
        }
        close(fd);
        if (is_input) return FIO_ERR_SAME;
    }
    if (!force) return FIO_ERR_EXISTS;
    return create_temp(out);
}

int32_t fio_finish_output(fio_output* out, const fio_input* in, bool force, bool sync) {
    if (out->kind == FIO_OUT_STDOUT) {
        out->kind = FIO_OUT_NONE;
        struct stat st;
        if (sync && fstat(out->fd, &st) == 0 && !sync_fd(out->fd)) return FIO_ERR_SYSTEM;
        return FIO_OK;
    }
    if (out->kind == FIO_OUT_DIRECT) {
        out->kind = FIO_OUT_NONE;
        bool ok = !sync || sync_fd(out->fd);
        const int saved = errno;
        ok = close(out->fd) == 0 && ok;
        if (!ok && saved) errno = saved;
        out->fd = -1;
        return ok ? FIO_OK : FIO_ERR_SYSTEM;
    }
    if (out->kind != FIO_OUT_TEMP) return FIO_OK;

    int32_t rc = named_regular(in) ? copy_attributes(out->fd, in->st)
                                   : (fchmod(out->fd, usual_mode()) == 0 ? FIO_OK : FIO_ERR_SYSTEM);
    if (rc == FIO_OK && sync && fsync(out->fd) != 0) rc = FIO_ERR_SYSTEM;
    int saved = errno;
    // Some file systems report a failed write only here.
    if (close(out->fd) != 0 && rc == FIO_OK) {
        rc = FIO_ERR_SYSTEM;
        saved = errno;
    }
    out->fd = -1;
    if (rc != FIO_OK) {
        errno = saved;
        drop_temp(out);
        return rc;
    }
    rc = place_temp(out, force);
    if (rc != FIO_OK) return rc;
    return sync ? sync_directory(out->name) : FIO_OK;
}

void fio_discard_output(fio_output* out) {
    const int saved = errno;
    if (out->kind == FIO_OUT_TEMP) {
        close(out->fd);
        drop_temp(out);
    } else if (out->kind == FIO_OUT_DIRECT) {
        close(out->fd);
    }
    out->kind = FIO_OUT_NONE;
    out->fd = -1;
    errno = saved;
}

std::string fio_temp_name(const std::string& name, int64_t name_max) {
    constexpr size_t SUFFIX = sizeof ".XXXXXX" - 1;
    const size_t slash = name.rfind('/');
    const size_t base_at = slash == std::string::npos ? 0 : slash + 1;
    size_t base = name.size() - base_at;
    const size_t room = name_max > static_cast<int64_t>(SUFFIX) ? static_cast<size_t>(name_max) - SUFFIX : 0;
    base = std::min(base, room);
    return name.substr(0, base_at + base) + ".XXXXXX";
}
