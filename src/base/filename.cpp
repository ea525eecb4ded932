/*
 * Makes uniquely named temporary files, in the temporary directory unless the prefix brings its
 * own path; an empty result means failure.
 */
#include <zu/base/filename.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

zuString zuFileName::GetTempDir()
{
    const char* dir = std::getenv("TMPDIR");
    if (dir && dir[0] == '/')
        return zuString(dir);
    return zuString("/tmp");
}

zuString zuFileName::CreateTempFileName(const zuString& prefix, zuFile* file)
{
    // mkostemp reads a C string, so an embedded NUL would hide the XXXXXX suffix from it.
    if (prefix.Find('\0') != zuNOT_FOUND)
        return zuString();
    zuString path;
    if (prefix.Find('/') != zuNOT_FOUND)
        path = prefix;
    else
    {
        path = GetTempDir();
        if (path.Last() != '/')
            path += '/';
        path += prefix;
    }
    path += "XXXXXX";

    // mkostemp overwrites the six X's in place, so it needs a writable, terminated copy.
    std::vector<char> name(path.data(), path.data() + path.Len() + 1);
    // mkostemp opens with O_CREAT | O_EXCL and mode 0600, trying further
    // random names while one exists.
    int fd;
    do
        fd = ::mkostemp(name.data(), O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return zuString();

    if (file)
        file->Attach(fd);
    else
        ::close(fd);
    return zuString(name.data());
}
