#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/fd_io.h"
#include "config/xml_document.h"
#include "config/xml_text.h"

namespace {

void AppendEscaped(XCStringA& out, const XCStringW& text) {
    XCStringA bytes;
    bytes.SetReserveMode(ReserveMode::Large);
    Utf16ToUtf8(bytes, text.Data());
    XCStringA escaped;
    escaped.SetReserveMode(ReserveMode::Large);
    EscapeXml(escaped, bytes);
    out += escaped;
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether an existing file may be replaced: it must open for writing and not be marked
// read-only (no write permission for anyone; the administrator's bypass must not override it).
bool ExistingFileIsWritable(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return errno == ENOENT;
    }
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || S_ISDIR(info.st_mode)) {
        return false;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

// Creates a new file beside `path` to write the document into; -1 when the folder refuses.
int CreateTemporary(const std::string& path, std::string& temporary) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        // Mode 0666 before the umask, like any new file of the user.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// A settings file that is a symbolic link is written where the link points, keeping the link.
std::string ResolveLink(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        return path;
    }
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return path;
    }
    std::string target(resolved);
    std::free(resolved);
    return target;
}

void SyncDirectory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

void XmlElement::Write(XCStringA& out) const {
    out += "<";
    AppendEscaped(out, *name);
    for (const auto& [attributeName, value] : attributes) {
        // Attribute texts are written as they stand, without escaping.
        XCStringW attribute(u" ");
        attribute += attributeName;
        attribute += u"=\"";
        attribute += value;
        attribute += u"\"";
        XCStringA bytes;
        Utf16ToUtf8(bytes, attribute.Data());
        out += bytes;
    }
    out += ">";
    for (const auto& child : children) {
        child->Write(out);
    }
    if (text && !text->IsEmpty()) {
        AppendEscaped(out, *text);
    }
    out += "</";
    AppendEscaped(out, *name);
    out += ">";
}

bool XmlDocument::Save() {
    if (!root) {
        return false;
    }
    XCStringA content;
    content.SetReserveMode(ReserveMode::Large);
    content += kXmlDeclaration;
    root->Write(content);

    XCStringA pathBytes;
    Utf16ToUtf8(pathBytes, fileName.Data());
    const std::string path = ResolveLink(pathBytes.Data());
    if (!ExistingFileIsWritable(path)) {
        return false;
    }
    std::string temporary;
    int fd = CreateTemporary(path, temporary);
    if (fd < 0) {
        if (!MakeDirectories(fileName.Data())) {
            return false;
        }
        fd = CreateTemporary(path, temporary);
        if (fd < 0) {
            return false;
        }
    }
    // The replacement keeps the permissions the file had.
    struct stat previous {};
    if (::stat(path.c_str(), &previous) == 0) {
        ::fchmod(fd, previous.st_mode & 07777);
    }
    // The new content replaces the file only once it is wholly on disk, so an interrupted save
    // (a full disk, a crash, a pulled cable) leaves the previous settings intact.
    bool written = WriteAllBytes(fd, content.Data(), static_cast<std::size_t>(content.Length())) &&
                   ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    SyncDirectory(DirectoryOf(path));
    return true;
}

bool MakeDirectories(const char16_t* path) {
    XCStringA bytes;
    Utf16ToUtf8(bytes, path);
    const std::string fullPath(bytes.Data());
    const std::size_t lastSlash = fullPath.rfind('/');
    if (lastSlash == std::string::npos) {
        return false;  // no directory part: nothing to create
    }
    std::string remaining = fullPath.substr(0, lastSlash + 1);
    std::string built;
    bool created = false;
    while (!remaining.empty()) {
        const std::size_t separator = remaining.find('/');
        if (separator == std::string::npos) {
            break;
        }
        built += remaining.substr(0, separator + 1);
        remaining.erase(0, separator + 1);
        created = ::mkdir(built.c_str(), 0777) == 0;
    }
    return created;
}
