#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/xc_string.h"

class XmlDocument;

// One element: a name from the document's pool, an optional text, attributes ordered by name
// and children in the order they were appended (after a parse, the order in the file).
class XmlElement {
  public:
    XmlElement(XmlDocument& document, const char16_t* name);
    XmlElement(const XmlElement&) = delete;
    XmlElement& operator=(const XmlElement&) = delete;

    XmlElement* AddChild(const char16_t* name);
    void AppendChild(std::unique_ptr<XmlElement> child);
    void SetText(const XCStringW& value);
    void SetText(const char16_t* value) { SetText(XCStringW(value)); }
    // An empty name is ignored; an existing attribute gets the new value.
    void SetAttribute(const char16_t* name, const char16_t* value);
    // Reads the attribute part of a start tag; a malformed part stops reading, keeping what was
    // read.
    void ParseAttributes(const XCStringW& part);

    // Resolves a slash-separated path of child names; a segment may carry a query
    // "name?sub/path?" or "name?sub/path=value?" that the child must satisfy. "" names this
    // element. None when nothing matches.
    XmlElement* Find(const char16_t* path);
    // The text of the element at `path`; empty when there is none.
    XCStringW GetValue(const char16_t* path);
    // Sets the text of the element at `path`, adding a child named by the whole path if needed.
    void SetValue(const char16_t* path, const XCStringW& value);

    // Appends the element's serialisation as UTF-8.
    void Write(XCStringA& out) const;

    // Stores the name of the windows' icon file (given as UTF-8) under "icono".
    void SetIconFile(const XCStringA& fileName);
    void SetDefaultIconFile();

    const XCStringW& Name() const { return *name; }
    const std::optional<XCStringW>& Text() const { return text; }
    const std::vector<std::unique_ptr<XmlElement>>& Children() const { return children; }
    const std::map<XCStringW, XCStringW>& Attributes() const { return attributes; }

  private:
    XmlElement* FindFrom(std::u16string_view path);

    XmlDocument& document;
    const XCStringW* name;
    std::optional<XCStringW> text;
    std::vector<std::unique_ptr<XmlElement>> children;
    std::map<XCStringW, XCStringW> attributes;
};

// A small XML document read from and written to one file: an optional byte order mark and
// first declaration, one root element, nested elements with attributes, character data with the
// five predefined entities. Anything else (comments, CDATA, doctype) fails the load as a whole.
class XmlDocument {
  public:
    // Documents nested deeper than this fail to parse instead of exhausting the stack.
    static constexpr int kMaxDepth = 256;

    XmlDocument() = default;
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;
    virtual ~XmlDocument() = default;

    // Empties the name pool and deletes the tree; the file name stays.
    void Clear();
    const XCStringW& InternName(const char16_t* name);

    // Reads the file named by fileName; true when a root element was read. A file that cannot
    // be opened leaves the document as it was.
    bool LoadFile();
    // Clears, then builds the tree from zero-terminated UTF-8; true when a root element was read.
    bool Parse(const char* text);
    // Writes the declaration and the tree to fileName, replacing the file only when the whole
    // document was written; an existing file that is read-only or cannot be opened stays as it was.
    bool Save();

    // Loads "default.xcfg" from the working directory.
    bool LoadDefault();
    // Starts a new configuration: an empty root element "config".
    void NewConfig();

    XmlElement* Root() { return root.get(); }
    void SetFileName(const XCStringW& name) { fileName = name; }

  private:
    // Parses one element at the cursor (which must be at "<") with all its content, and moves
    // the cursor behind it; none on any syntax error.
    std::unique_ptr<XmlElement> ParseElement(const char*& cursor, int depth);

    std::set<XCStringW> namePool;
    std::unique_ptr<XmlElement> root;
    XCStringW fileName;
};

// Creates the directories of a file path one by one; true when the last one tried was created.
bool MakeDirectories(const char16_t* path);

// Whether a save may replace the file at `path`: none there yet, or a regular file that has a
// write permission bit and opens for writing. A file marked read-only stays as it is, for root
// too.
bool SettingsFileMayBeReplaced(const std::string& path);

// A settings file larger than this counts as unreadable.
inline constexpr std::size_t kMaxConfigFileBytes = 1024 * 1024;

// The declaration every saved document starts with.
inline constexpr const char* kXmlDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
