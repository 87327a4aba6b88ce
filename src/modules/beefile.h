// Thin file wrappers through which the system opens, reads and writes files,
// and the translating wrapper for text exchanged with the emulated machine.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Opens regular files only: anything else (a FIFO, a device, a directory)
// gives null with errno EINVAL (EISDIR for a directory), and never blocks.
// A file opened for writing is emptied only once it is known to be regular.
FILE *pc_fopen(const char *path, const char *mode);
// Why pc_fopen failed with `error`, in words for the user.
const char *pc_fopen_failure_text(int error);
// Why `path` was refused with `error` (by pc_fopen or a check of its own), in
// words for the user that name what the path is when it is no regular file
// ("it is a FIFO, not a file"); otherwise the system's reason.
const char *pc_file_refusal_text(const char *path, int error);
// Output that replaces a file whole or not at all: it is written to a
// temporary file made afresh in the target's folder (exclusively, so never
// through a link or into anything planted there), then renamed over the
// target. The target obeys pc_fopen's rules: anything but a regular file is
// refused, and a link to a regular file has the file it points at replaced.
// A target the user may not write is refused as an open for writing would be
// (EACCES, EROFS, ...); a replaced file keeps its owner where that may be
// given and its permission bits, a new one gets 0666 less the umask.
constexpr int pc_temp_name_size = 14;  // ".vt", six letters or digits, ".tmp" and the zero
struct pc_replacement {
    int fd = -1;                          // the temporary file, open for writing
    int folder_fd = -1;                   // the target's folder
    char temp_name[pc_temp_name_size] = {};  // the temporary file's name in that folder
    char *target_name = nullptr;          // the name in that folder that the temporary file takes
};
// 0 with `replacement` ready, or -1 with errno set.
int pc_replace_begin(const char *path, pc_replacement *replacement);
// Closes the temporary file and renames it over the target: 0, or -1 with
// errno set and the temporary file gone. `write_error`, when not 0, is an
// error met while writing: the target is left as it was and errno is it.
int pc_replace_end(pc_replacement *replacement, int write_error);
// The temporary names: a short name of fixed length, whatever the target's,
// so that it fits any folder the target fits. Each try takes fresh random
// bits from `pc_temp_name_bits` (tests may put a source of their own in).
void pc_temp_name(uint64_t bits, char (&name)[pc_temp_name_size]);
extern uint64_t (*pc_temp_name_bits)();
// Lines of a file, read a block at a time. A line is handed out without its
// newline, cut to `line_size` - 1 characters (the rest of it is skipped, never
// taken for a line of its own) and zero-terminated: a zero byte in it ends it
// as text. `stop`, when given, is asked before each block is read; once it
// says so, no more lines come.
class pc_line_reader {
public:
    pc_line_reader(FILE *file, char *line, size_t line_size, bool (*stop)() = nullptr)
        : file_(file), line_(line), line_size_(line_size), stop_(stop) {}
    // The next line into the caller's buffer; false at the end of the file,
    // after a read error, or once stopped.
    bool next();
    bool cut() const { return cut_; }  // the last line was longer than the buffer holds
    bool stopped() const { return stopped_; }
    long line_number() const { return line_number_; }  // of the last line, from 1

private:
    bool refill();
    FILE *file_;
    char *line_;
    size_t line_size_;
    bool (*stop_)();
    bool cut_ = false, stopped_ = false;
    long line_number_ = 0;
    size_t used_ = 0, at_ = 0;
    char block_[1 << 16];
};

// Reads up to `count` bytes of `file`: the bytes read, fewer only at the end
// of the file or when a read fails; `*error` is then the failure's errno, or
// 0 at the end. Through a pointer, so that a test can make reads fail.
using pc_fread_fn = size_t (*)(void *buffer, size_t count, FILE *file, int *error);
size_t pc_fread_stdio(void *buffer, size_t count, FILE *file, int *error);
extern pc_fread_fn pc_fread;  // pc_fread_stdio

int pc_fclose(FILE *file);
int pc_feof(FILE *file);
int pc_fgetc(FILE *file);
char *pc_fgets(char *buffer, int size, FILE *file);
int pc_fputc(int c, FILE *file);

// One pair of the translation table: a character as stored in the file and
// the same character as the machine sees it. A pair whose machine member is
// 255 ends the table.
struct bee_trans_pair {
    unsigned char file_char;
    unsigned char machine_char;
};

extern const bee_trans_pair *const transtab;

struct BEE_FILE {
    FILE *stream;
    int text_mode;  // 0 when the mode contains "b"
    int read_ahead; // next character to hand out, or EOF
};

BEE_FILE *bee_fopen(const char *path, const char *mode);
int bee_fclose(BEE_FILE *file);
int bee_feof(BEE_FILE *file);
int bee_fgetc(BEE_FILE *file);
int bee_fputc(int c, BEE_FILE *file);
int bee_fprintf(BEE_FILE *file, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Skips the rest of the current line, its line end included; returns the
// number of characters skipped.
int bee_fskip(BEE_FILE *file);

// Replaces every character that a DOS file name may not hold by `replacement`.
void fix_bee_filename(char *name, char replacement);
