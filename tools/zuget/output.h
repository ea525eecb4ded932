#ifndef ZUGET_OUTPUT_H
#define ZUGET_OUTPUT_H

// Where a download goes: standard output, or a file that appears under its
// name only once it is complete.

#include <zu/base/file.h>

#include <cstddef>
#include <string>

namespace zuget {

class OutputSink {
public:
    OutputSink();
    // Discards an uncommitted file.
    ~OutputSink();
    OutputSink(const OutputSink&) = delete;
    OutputSink& operator=(const OutputSink&) = delete;

    // Standard output for an empty path or "-". For a file: creates a
    // temporary file in the same directory (path + ".zuget-XXXXXX", mode
    // 0600 while it is written), registered for removal if the process is
    // interrupted (see InstallInterruptCleanup); for a symbolic link to a
    // file, beside the file it points to. An existing directory is refused;
    // an existing device or pipe (/dev/null, a FIFO) is opened and written
    // in place. False with ErrorText() set on failure.
    bool Open(const std::string& path);
    // Writes all size bytes; false with ErrorText() set when they could
    // not all be written.
    bool Write(const void* data, std::size_t size);
    // For a file: flushes it to the disk, gives it the mode of the file it
    // replaces (or 0666 less the umask), closes it and renames it to the
    // path; on failure the temporary file is removed. A device or pipe is
    // closed; standard output is left open. False with ErrorText() set on
    // failure.
    bool Commit();
    // Removes the temporary file, if any; the path is left as it was.
    void Discard();

    // One line, e.g. "out.bin: cannot write: No space left on device".
    const std::string& ErrorText() const { return m_error; }
    // The temporary file's name; empty for standard output or when none.
    const std::string& TempPath() const { return m_tempPath; }

private:
    void SetError(const std::string& what, int err);

    zuFile m_file;
    bool m_toStdout;
    // A device or pipe written in place, without a temporary file.
    bool m_direct;
    // The path as given (for messages) and the file that the temporary file
    // replaces.
    std::string m_path;
    std::string m_target;
    std::string m_tempPath;
    std::string m_error;
};

// Opens /dev/null on any of the descriptors 0, 1 and 2 that is closed, so
// that no file or socket opened later takes its place (a socket on
// descriptor 1 would receive the body). A standard output that was closed
// when the program started (also when a descriptor that a library opened
// while loading took its number) is remembered: an OutputSink for it then
// fails to open. Call first thing in main.
void GuardStandardDescriptors();

// Makes SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the temporary file of
// the open OutputSink before the process ends with the signal. A signal
// that is ignored when this is called stays ignored.
void InstallInterruptCleanup();

}

#endif
