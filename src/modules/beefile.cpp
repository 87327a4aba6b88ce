#include "modules/beefile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Anything but a regular file (a FIFO, a device, a directory) is refused: it
// could block the open or a read, or never come to an end.
int refusal_of(const struct stat &info) { return S_ISDIR(info.st_mode) ? EISDIR : EINVAL; }

int open_flags(const char *mode) {
    const bool both = std::strchr(mode, '+') != nullptr;
    int flags = 0;
    switch (mode[0]) {
    case 'r': flags = both ? O_RDWR : O_RDONLY; break;
    case 'w': flags = (both ? O_RDWR : O_WRONLY) | O_CREAT; break;
    case 'a': flags = (both ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: return -1;
    }
    if (std::strchr(mode, 'x') != nullptr) flags |= O_EXCL;
    return flags;
}

}  // namespace

FILE *pc_fopen(const char *path, const char *mode) {
    const int flags = open_flags(mode);
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    // Looked at before the open, so that a FIFO with no writer never blocks it
    // nor one with no reader gives a puzzling reason; and again after it,
    // through O_NONBLOCK, for a name that changed in between.
    struct stat info {};
    if (::stat(path, &info) == 0 && !S_ISREG(info.st_mode)) {
        errno = refusal_of(info);
        return nullptr;
    }
    const int fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    int failure = 0;
    if (::fstat(fd, &info) != 0) {
        failure = errno;
    } else if (!S_ISREG(info.st_mode)) {
        failure = refusal_of(info);
    } else if (mode[0] == 'w' && ::ftruncate(fd, 0) != 0) {  // only now: a refused file keeps its bytes
        failure = errno;
    } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        failure = errno;
    }
    FILE *file = failure == 0 ? ::fdopen(fd, mode) : nullptr;
    if (file == nullptr) {
        if (failure == 0) failure = errno;
        ::close(fd);
        errno = failure;
    }
    return file;
}
namespace {

void free_replacement(pc_replacement *replacement) {
    if (replacement->folder_fd >= 0) ::close(replacement->folder_fd);
    std::free(replacement->target_name);
    *replacement = pc_replacement{};
}

int fail_replacement(pc_replacement *replacement, int error) {
    free_replacement(replacement);
    errno = error;
    return -1;
}

// Names a temporary file may take beside the target before the folder is
// given up as one where nothing can be made.
constexpr int temp_names = 100;

uint64_t random_bits() {
    uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) return bits;
    // No entropy yet (early boot): the clock and the process still differ between tries.
    static uint64_t count = 0;
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15u ^ static_cast<uint64_t>(::getpid()) << 32 ^ ++count;
}

// What the target is to the user, found by opening it for writing as any
// program writing it would: the answer is the kernel's, for root as for
// anyone (permission bits, ACLs, a read-only mount, an immutable file).
struct target_state {
    bool exists = false;
    struct stat info {};
};

int look_at_target(int folder, const char *name, target_state *target) {
    const int fd = ::openat(folder, name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : errno;
    int error = ::fstat(fd, &target->info) != 0 ? errno : !S_ISREG(target->info.st_mode) ? refusal_of(target->info) : 0;
    ::close(fd);
    target->exists = error == 0;
    return error;
}

// The temporary file takes the replaced file's owner (where the system lets
// it be given) and its permission bits; the set-id and sticky bits are not
// passed on (a write to the file by anyone but root clears set-id bits too).
int take_target_mode(int fd, const struct stat &target) {
    struct stat own {};
    if (::fstat(fd, &own) != 0) return errno;
    if ((own.st_uid != target.st_uid || own.st_gid != target.st_gid) &&
        ::fchown(fd, target.st_uid, target.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), target.st_gid) != 0) {
        // Only root may give a file away, and only to a group of one's own:
        // the file is the user's then, as any file the user makes.
    }
    return ::fchmod(fd, target.st_mode & 0777) != 0 ? errno : 0;
}

}  // namespace

uint64_t (*pc_temp_name_bits)() = random_bits;

void pc_temp_name(uint64_t bits, char (&name)[pc_temp_name_size]) {
    static const char letters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::memcpy(name, ".vt", 3);
    for (int i = 0; i < 6; ++i, bits /= 36) name[3 + i] = letters[bits % 36];
    std::memcpy(name + 9, ".tmp", 5);
}

int pc_replace_begin(const char *path, pc_replacement *replacement) {
    *replacement = pc_replacement{};
    struct stat info {};
    if (path[0] == '\0') {
        errno = ENOENT;
        return -1;
    }
    if (::stat(path, &info) == 0) {
        if (!S_ISREG(info.st_mode)) {
            errno = refusal_of(info);
            return -1;
        }
    } else if (errno != ENOENT) {
        return -1;
    } else if (::lstat(path, &info) == 0) {
        errno = EINVAL;  // a link that leads nowhere is no file to replace
        return -1;
    }
    // Through a link, the file it points at is the one replaced.
    char *target = ::lstat(path, &info) == 0 && S_ISLNK(info.st_mode) ? ::realpath(path, nullptr) : ::strdup(path);
    if (target == nullptr) return fail_replacement(replacement, errno);
    char *slash = std::strrchr(target, '/');
    const char *name = slash != nullptr ? slash + 1 : target;
    if (slash == target) {
        replacement->folder_fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    } else if (slash != nullptr) {
        *slash = '\0';
        replacement->folder_fd = ::open(target, O_PATH | O_DIRECTORY | O_CLOEXEC);
    } else {
        replacement->folder_fd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    int error = replacement->folder_fd < 0 ? errno : name[0] == '\0' ? EISDIR : 0;
    if (error == 0 && (replacement->target_name = ::strdup(name)) == nullptr) error = ENOMEM;
    std::free(target);
    target_state old;
    if (error == 0) error = look_at_target(replacement->folder_fd, replacement->target_name, &old);
    if (error != 0) return fail_replacement(replacement, error);
    // Nobody but the user sees what goes into the temporary file before it has the replaced file's mode.
    const mode_t first_mode = old.exists ? 0600 : 0666;
    for (int n = 0; n < temp_names && replacement->fd < 0; ++n) {
        pc_temp_name(pc_temp_name_bits(), replacement->temp_name);
        replacement->fd = ::openat(replacement->folder_fd, replacement->temp_name,
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, first_mode);
        if (replacement->fd < 0 && errno != EEXIST) break;
    }
    if (replacement->fd < 0) return fail_replacement(replacement, errno);
    if (old.exists && (error = take_target_mode(replacement->fd, old.info)) != 0) {
        ::close(replacement->fd);
        ::unlinkat(replacement->folder_fd, replacement->temp_name, 0);
        return fail_replacement(replacement, error);
    }
    return 0;
}

int pc_replace_end(pc_replacement *replacement, int write_error) {
    int error = write_error;
    if (::close(replacement->fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::renameat(replacement->folder_fd, replacement->temp_name, replacement->folder_fd,
                                 replacement->target_name) != 0) {
        error = errno;
    }
    if (error != 0) ::unlinkat(replacement->folder_fd, replacement->temp_name, 0);
    free_replacement(replacement);
    errno = error;
    return error == 0 ? 0 : -1;
}

bool pc_line_reader::refill() {
    if (stop_ != nullptr && stop_()) {
        stopped_ = true;
        return false;
    }
    used_ = std::fread(block_, 1, sizeof block_, file_);
    at_ = 0;
    return used_ > 0;
}

bool pc_line_reader::next() {
    size_t kept = 0;
    bool seen = false;
    cut_ = false;
    for (;;) {
        if (at_ == used_ && !refill()) break;
        seen = true;
        const char *begin = block_ + at_;
        const auto *newline = static_cast<const char *>(std::memchr(begin, '\n', used_ - at_));
        const size_t length = static_cast<size_t>((newline != nullptr ? newline : block_ + used_) - begin);
        const size_t room = line_size_ - 1 - kept;
        const size_t taken = length < room ? length : room;
        std::memcpy(line_ + kept, begin, taken);
        kept += taken;
        cut_ |= taken < length;
        at_ += length;
        if (newline != nullptr) {
            ++at_;
            break;
        }
    }
    if (!seen || stopped_) return false;
    line_[kept] = '\0';
    ++line_number_;
    return true;
}

const char *pc_fopen_failure_text(int error) {
    return error == EINVAL ? "it is no regular file" : std::strerror(error);
}
const char *pc_file_refusal_text(const char *path, int error) {
    // Looked at again: the error alone cannot tell a FIFO from a device.
    struct stat info {};
    if ((error == EINVAL || error == EISDIR) && path != nullptr) {
        if (::stat(path, &info) == 0) {
            if (S_ISDIR(info.st_mode)) return "it is a folder, not a file";
            if (S_ISFIFO(info.st_mode)) return "it is a FIFO, not a file";
            if (S_ISCHR(info.st_mode)) return "it is a character device, not a file";
            if (S_ISBLK(info.st_mode)) return "it is a block device, not a file";
            if (S_ISSOCK(info.st_mode)) return "it is a socket, not a file";
        } else if (::lstat(path, &info) == 0 && S_ISLNK(info.st_mode)) {
            return "it is a link that leads nowhere";
        }
    }
    return pc_fopen_failure_text(error);
}
size_t pc_fread_stdio(void *buffer, size_t count, FILE *file, int *error) {
    errno = 0;
    const size_t got = std::fread(buffer, 1, count, file);
    *error = got < count && std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
    return got;
}
pc_fread_fn pc_fread = pc_fread_stdio;
int pc_fclose(FILE *file) { return std::fclose(file); }
int pc_feof(FILE *file) { return std::feof(file); }
int pc_fgetc(FILE *file) { return std::fgetc(file); }
char *pc_fgets(char *buffer, int size, FILE *file) { return std::fgets(buffer, size, file); }
int pc_fputc(int c, FILE *file) { return std::fputc(c, file); }

namespace {

constexpr unsigned char machine_cr = 0x0D;
constexpr unsigned char file_lf = 0x0A;

// Printable ASCII and tab pass unchanged; the file's line feed is the
// machine's carriage return.
constexpr std::array<bee_trans_pair, 2 + 0x5F + 1> make_transtab() {
    std::array<bee_trans_pair, 2 + 0x5F + 1> table{};
    size_t i = 0;
    table[i++] = {file_lf, machine_cr};
    table[i++] = {'\t', '\t'};
    for (int c = 0x20; c < 0x7F; ++c) table[i++] = {static_cast<unsigned char>(c), static_cast<unsigned char>(c)};
    table[i] = {0, 255};
    return table;
}

constexpr auto transtab_array = make_transtab();

int translate_in(int c) {
    for (const bee_trans_pair *pair = transtab; pair->machine_char != 255; ++pair) {
        if (pair->file_char == c) return pair->machine_char;
    }
    return -1;
}

// Next machine character of the stream; text mode drops what the table lacks.
int next_char(BEE_FILE *file) {
    for (;;) {
        int c = pc_fgetc(file->stream);
        if (c == EOF || !file->text_mode) return c;
        int translated = translate_in(c);
        if (translated >= 0) return translated;
    }
}

}  // namespace

const bee_trans_pair *const transtab = transtab_array.data();

BEE_FILE *bee_fopen(const char *path, const char *mode) {
    FILE *stream = pc_fopen(path, mode);
    if (stream == nullptr) return nullptr;
    auto *file = static_cast<BEE_FILE *>(std::malloc(sizeof(BEE_FILE)));
    if (file == nullptr) {
        pc_fclose(stream);
        return nullptr;
    }
    file->stream = stream;
    file->text_mode = std::strchr(mode, 'b') == nullptr;
    file->read_ahead = mode[0] == 'r' ? next_char(file) : EOF;
    return file;
}

int bee_fclose(BEE_FILE *file) {
    if (file == nullptr) return EOF;
    int result = pc_fclose(file->stream);
    std::free(file);
    return result;
}

int bee_feof(BEE_FILE *file) { return file->read_ahead == EOF; }

int bee_fgetc(BEE_FILE *file) {
    int c = file->read_ahead;
    if (c != EOF) file->read_ahead = next_char(file);
    return c;
}

int bee_fputc(int c, BEE_FILE *file) {
    unsigned char out = static_cast<unsigned char>(c);
    if (file->text_mode && out == machine_cr) out = file_lf;
    return pc_fputc(out, file->stream) == EOF ? EOF : static_cast<unsigned char>(c);
}

int bee_fprintf(BEE_FILE *file, const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0) {
        va_end(args);
        return length;
    }
    char *text = static_cast<char *>(std::malloc(static_cast<size_t>(length) + 1));
    if (text == nullptr) {
        va_end(args);
        return -1;
    }
    std::vsnprintf(text, static_cast<size_t>(length) + 1, format, args);
    va_end(args);
    int written = 0;
    for (int i = 0; i < length; ++i) {
        if (bee_fputc(static_cast<unsigned char>(text[i]), file) == EOF) {
            written = -1;
            break;
        }
        ++written;
    }
    std::free(text);
    return written;
}

int bee_fskip(BEE_FILE *file) {
    int skipped = 0;
    for (;;) {
        int c = bee_fgetc(file);
        if (c == EOF) return skipped;
        ++skipped;
        if (c == machine_cr && file->read_ahead == file_lf) {
            bee_fgetc(file);  // a CR LF line end in a binary file
            return skipped + 1;
        }
        if (c == machine_cr || c == file_lf) return skipped;
    }
}

void fix_bee_filename(char *name, char replacement) {
    for (; *name != '\0'; ++name) {
        unsigned char c = static_cast<unsigned char>(*name);
        if (c < 0x20 || c >= 0x7F || std::strchr("\"*/:<>?\\|", c) != nullptr) *name = replacement;
    }
}
