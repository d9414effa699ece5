/*
 * Serialises the element tree and puts it into its file. Save builds the whole content in memory
 * before it touches the disk, asks whether the target may be replaced, and then calls ReplaceFile.
 * Only the result NoTemporary leads to a second way: writing in place when the file exists, or
 * else creating its folders and trying once more.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/replace_file.h"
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

}  // namespace

// Children come before the element's text, whatever their order was in the file: the parser joins
// all text runs into one, so "<a>x<b></b>y</a>" is written as "<a><b></b>xy</a>". An element
// without content still gets a start and an end tag.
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

// The administrator's bypass of permissions must not override a file marked read-only.
bool SettingsFileMayBeReplaced(const std::string& path) {
    struct stat info {};
    // Only a missing file counts as free to create. Another failure, such as a folder that may not
    // be searched, refuses the save.
    if (::stat(path.c_str(), &info) != 0) {
        return errno == ENOENT;
    }
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    // Opened without O_TRUNC or O_CREAT, so the trial neither empties nor creates a file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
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
    const std::string path(pathBytes.Data());
    if (!SettingsFileMayBeReplaced(path)) {
        return false;
    }
    const std::string_view bytes(content.Data(), static_cast<std::size_t>(content.Length()));
    ReplaceResult result = ReplaceFile(path, bytes);
    if (result == ReplaceResult::NoTemporary) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            // A file the user may write in a folder the user may not: written in place, which
            // keeps the settings where a replacement cannot be made.
            return OverwriteFileInPlace(path, bytes) == ReplaceResult::Replaced;
        }
        // The file does not exist here, so its folder may be missing. When no new folder could be
        // made, a second attempt would meet the same conditions, and the save gives up.
        if (!MakeDirectories(fileName.Data())) {
            return false;
        }
        result = ReplaceFile(path, bytes);
    }
    return result == ReplaceResult::Replaced;
}

// What follows the last slash is taken as the file name and not created: "a/b/c.xml" makes "a/"
// and then "a/b/".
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
        // A failure does not end the loop, because parents that already exist fail here too. Each
        // round overwrites the result, so a last folder that was already there gives false.
        created = ::mkdir(built.c_str(), 0777) == 0;
    }
    return created;
}
