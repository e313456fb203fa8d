// The files the programs read and write, handled so that no file hangs them
// and no failure loses one.
//
// Inputs (settings images, firmware files, the configuration file, password
// files) are opened without blocking and taken only when they are regular
// files: a FIFO would otherwise wait in open() for a writer, a device would
// be read without end.
//
// Whole files the programs write (the configuration file, images, reports,
// backups) replace their target in one step: the bytes go to a temporary
// file in the target's folder, are flushed to disk, and the temporary file
// is renamed over the target, so the old file survives any failure. A target
// that is a symlink is followed (the file it names is replaced, the link
// stays); a target that is not a regular file (a device, a FIFO) is written
// in place and never replaced by a rename; a target that may not be written
// is refused. The temporary name is short, so a target whose name is as long
// as the file system allows still works.
//
// Files that grow while the program runs (a recording) are output streams:
// each record goes to the system in one write as soon as it is made, so
// nothing waits in the program when it ends. A record is written whole or
// not at all: one that only partly fits (a full disk) is cut off again, so
// the file ends with the last whole record.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

enum FileResult {
    FILE_OK = 0,
    FILE_ERR_OPEN = -1,         // the file could not be opened (see os_error)
    FILE_ERR_NOT_REGULAR = -2,  // an input that is a FIFO, a device or a folder
    FILE_ERR_READ = -3,         // a read failed (see os_error)
    FILE_ERR_READ_ONLY = -4,    // the target may not be written
    FILE_ERR_CREATE = -5,       // no temporary file could be made beside the target
    FILE_ERR_WRITE = -6,        // a write, the flush to disk, the close or the rename failed
    FILE_ERR_TOO_LARGE = -7,    // an input longer than the reader takes
};

// Why a file operation failed, in words for the user (translated): the
// result's own text, with the system's reason where there is one.
std::string file_result_text(int result, int os_error);

// Opens path for reading as a stream, without blocking on a FIFO or device.
// Returns nullptr and sets *result (and *os_error where the system said why)
// when the file cannot be opened or is not a regular file.
FILE* open_input_file(const char* path, int* result, int* os_error = nullptr);

// Reads the whole of the regular file path into out. A file longer than max
// bytes gives FILE_ERR_TOO_LARGE (out then holds its first max bytes).
int read_input_file(const char* path, std::string* out, size_t max, int* os_error = nullptr);

// Replaces the file at path with the n bytes of data, as described above.
// A new file gets the mode a plain create would give (0666 less the umask);
// a replaced one keeps its mode.
int replace_file(const char* path, const void* data, size_t n, int* os_error = nullptr);

// An output stream: a regular file and the length of its whole records.
struct OutputStream {
    int fd = -1;
    long long length = 0;
};

// Creates the regular file path, or empties an existing one (the user chose
// to replace it), for appending records. A FIFO, a device or a folder is
// refused (FILE_ERR_NOT_REGULAR) without waiting for a reader.
int open_output_stream(const char* path, OutputStream* stream, int* os_error = nullptr);
// Appends one record of n bytes, whole or not at all (FILE_ERR_WRITE, with
// the system's reason: a full disk, a file size limit, an I/O error).
int append_output_stream(OutputStream* stream, const void* data, size_t n, int* os_error = nullptr);
// Closes the stream; FILE_ERR_WRITE when the system reports a failure of
// what was written. A closed stream stays closed.
int close_output_stream(OutputStream* stream, int* os_error = nullptr);
