#ifndef ZU_BASE_FILENAME_H
#define ZU_BASE_FILENAME_H

#include <zu/base/defs.h>
#include <zu/base/file.h>
#include <zu/base/string.h>

// File name helpers.
class ZU_BASE_API zuFileName
{
public:
    // The directory for temporary files: $TMPDIR when it is set to an
    // absolute path, else "/tmp".
    static zuString GetTempDir();

    // Creates a new, empty temporary file and returns its name; an empty
    // text on failure. The file is created exclusively (O_EXCL, with a
    // random suffix, retried on collision as mkstemp does) with mode 0600,
    // so no other process can have made or swapped the name first. Its
    // name is prefix followed by the suffix, in GetTempDir(); a prefix that
    // contains '/' is a path of its own ("dir/name" makes "dir/nameXXXXXX").
    // With file given, the file is left open for reading and writing in it
    // (the object takes the descriptor); otherwise it is closed. The caller
    // removes the file (zuRemoveFile) when done with it.
    static zuString CreateTempFileName(const zuString& prefix, zuFile* file = nullptr);
};

#endif
