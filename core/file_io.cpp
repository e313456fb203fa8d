#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "core/catalog.h"

namespace {

// Symlinks followed before a target is taken as it is (the kernel's own limit).
constexpr int LINK_DEPTH_MAX = 40;

bool write_all(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) {
            errno = EIO;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

int fail(int result, int* os_error, int err) {
    if (os_error) *os_error = err;
    return result;
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The file a chain of symlinks ends at (the path itself when it is no link,
// or when the chain is too long or broken by an unreadable link: the caller
// then meets the error the system gives for it).
std::string final_target(const std::string& path) {
    std::string at = path;
    for (int depth = 0; depth < LINK_DEPTH_MAX; ++depth) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        char link[PATH_MAX];
        const ssize_t n = readlink(at.c_str(), link, sizeof link - 1);
        if (n <= 0) return at;
        link[n] = '\0';
        at = link[0] == '/' ? std::string(link) : folder_of(at) + "/" + link;
    }
    return at;
}

mode_t creation_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// A target that is a device or a FIFO: written where it is. Opening without
// blocking makes a FIFO without a reader an error instead of a wait.
int write_in_place(const std::string& path, const void* data, size_t n, int* os_error) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(FILE_ERR_OPEN, os_error, errno);
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    bool ok = write_all(fd, data, n);
    int err = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    return ok ? FILE_OK : fail(FILE_ERR_WRITE, os_error, err);
}

}  // namespace

std::string file_result_text(int result, int os_error) {
    const char* what = nullptr;
    switch (result) {
    case FILE_OK: return "";
    case FILE_ERR_NOT_REGULAR: return tr("not a regular file");
    case FILE_ERR_READ_ONLY: return tr("the file is read-only");
    case FILE_ERR_TOO_LARGE: return tr("the file is too large");
    case FILE_ERR_CREATE: what = tr("no new file can be made in its folder"); break;
    case FILE_ERR_READ: what = tr("the file cannot be read"); break;
    case FILE_ERR_WRITE: what = tr("the file cannot be written"); break;
    default: break;
    }
    const std::string reason = os_error ? strerror(os_error) : "";
    if (!what) return reason.empty() ? tr("the file cannot be opened") : reason;
    return reason.empty() ? what : std::string(what) + ": " + reason;
}

FILE* open_input_file(const char* path, int* result, int* os_error) {
    int ignored;
    if (!result) result = &ignored;
    if (!path || !*path) {
        *result = fail(FILE_ERR_OPEN, os_error, ENOENT);
        return nullptr;
    }
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *result = fail(FILE_ERR_OPEN, os_error, errno);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *result = fail(FILE_ERR_NOT_REGULAR, os_error, 0);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "rb");
    if (!f) {
        *result = fail(FILE_ERR_OPEN, os_error, errno);
        close(fd);
        return nullptr;
    }
    *result = FILE_OK;
    return f;
}

int read_input_file(const char* path, std::string* out, size_t max, int* os_error) {
    int result = FILE_OK;
    FILE* f = open_input_file(path, &result, os_error);
    if (!f) return result;
    out->clear();
    char buf[4096];
    // One byte past max tells a file of exactly max bytes from a longer one.
    while (out->size() <= max) {
        const size_t want = std::min(sizeof buf, max + 1 - out->size());
        const size_t got = fread(buf, 1, want, f);
        out->append(buf, got);
        if (got < want) break;
    }
    const bool failed = ferror(f) != 0;
    const int err = errno;
    fclose(f);
    if (failed) return fail(FILE_ERR_READ, os_error, err);
    if (out->size() > max) {
        out->resize(max);
        return FILE_ERR_TOO_LARGE;
    }
    return FILE_OK;
}

int replace_file(const char* path, const void* data, size_t n, int* os_error) {
    if (!path || !*path) return fail(FILE_ERR_OPEN, os_error, ENOENT);
    const std::string target = final_target(path);

    mode_t mode = creation_mode();
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists) {
        if (S_ISDIR(st.st_mode)) return fail(FILE_ERR_OPEN, os_error, EISDIR);
        if (!S_ISREG(st.st_mode)) return write_in_place(target, data, n, os_error);
        // The mode bits too: root may write a file that says it is read-only.
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return fail(FILE_ERR_READ_ONLY, os_error, EACCES);
        if (access(target.c_str(), W_OK) != 0) return fail(FILE_ERR_READ_ONLY, os_error, errno);
        mode = st.st_mode & 07777;
    }

    const std::string folder = folder_of(target);
    std::string tmp = folder + "/.vx_XXXXXX";
    const int fd = mkstemp(&tmp[0]);
    if (fd < 0) return fail(FILE_ERR_CREATE, os_error, errno);

    bool ok = fchmod(fd, mode) == 0;
    // Root replacing another user's file gives the new one the same owner.
    if (ok && exists && geteuid() == 0 && (st.st_uid != 0 || st.st_gid != 0))
        ok = fchown(fd, st.st_uid, st.st_gid) == 0;
    ok = ok && write_all(fd, data, n) && fsync(fd) == 0;
    int err = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(tmp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(tmp.c_str());
        return fail(FILE_ERR_WRITE, os_error, err);
    }
    // The rename itself reaches the disk with the folder.
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return FILE_OK;
}

int open_output_stream(const char* path, OutputStream* stream, int* os_error) {
    close_output_stream(stream);
    if (!path || !*path) return fail(FILE_ERR_OPEN, os_error, ENOENT);
    // Without blocking, a FIFO with nobody reading it is an error at once
    // instead of a wait in open().
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return fail(FILE_ERR_OPEN, os_error, errno);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return fail(FILE_ERR_NOT_REGULAR, os_error, 0);
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (ftruncate(fd, 0) != 0) {
        const int err = errno;
        close(fd);
        return fail(FILE_ERR_WRITE, os_error, err);
    }
    stream->fd = fd;
    stream->length = 0;
    return FILE_OK;
}

int append_output_stream(OutputStream* stream, const void* data, size_t n, int* os_error) {
    if (stream->fd < 0) return fail(FILE_ERR_WRITE, os_error, EBADF);
    if (write_all(stream->fd, data, n)) {
        stream->length += (long long)n;
        return FILE_OK;
    }
    const int err = errno;
    // Part of the record may be in the file: the file ends with the last
    // whole one again.
    if (ftruncate(stream->fd, off_t(stream->length)) != 0) {
        // Nothing more to do: the reason of the failed write is what counts.
    }
    return fail(FILE_ERR_WRITE, os_error, err);
}

int close_output_stream(OutputStream* stream, int* os_error) {
    if (stream->fd < 0) return FILE_OK;
    const int r = close(stream->fd);
    const int err = errno;
    stream->fd = -1;
    return r == 0 ? FILE_OK : fail(FILE_ERR_WRITE, os_error, err);
}
