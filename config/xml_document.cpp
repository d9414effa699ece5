/*
 * Holds the XML element tree behind the settings: building elements, splitting a tag's attribute
 * text into names and values, and finding or changing elements by path. GetValue and SetValue both
 * go through Find, which hands the path to the recursive FindFrom. Elements keep only a pointer to
 * their name, which lives in the document's pool, so the document must outlive its elements.
 */
#include "config/xml_document.h"

#include <cwctype>
#include <string_view>

XmlElement::XmlElement(XmlDocument& document, const char16_t* name)
    : document(document), name(&document.InternName(name)) {}

// The returned pointer stays good while more children are added, since the list owns each child
// through its own heap allocation.
XmlElement* XmlElement::AddChild(const char16_t* childName) {
    children.push_back(std::make_unique<XmlElement>(document, childName));
    return children.back().get();
}

void XmlElement::AppendChild(std::unique_ptr<XmlElement> child) {
    children.push_back(std::move(child));
}

void XmlElement::SetText(const XCStringW& value) {
    if (!text) {
        text.emplace();
    }
    text->Assign(value.AsView());
}

// An empty name is ignored, and a repeated name overwrites the earlier value.
void XmlElement::SetAttribute(const char16_t* attributeName, const char16_t* value) {
    if (attributeName[0] == 0) {
        return;
    }
    attributes[XCStringW(attributeName)] = XCStringW(value);
}

namespace {

// Double quotes are looked for first; single quotes count only when the rest has no double
// quote at all.
std::size_t FindQuote(std::u16string_view text) {
    const std::size_t doubleQuote = text.find(u'"');
    return doubleQuote != std::u16string_view::npos ? doubleQuote : text.find(u'\'');
}

}  // namespace

// Takes one name and quoted value per round and stops at the first malformed piece, keeping what
// was already stored. For a="1" b="2" the first round stores a as 1 and leaves b="2" for the next.
void XmlElement::ParseAttributes(const XCStringW& part) {
    XCStringW rest = part;
    rest.SetReserveMode(ReserveMode::Small);
    for (;;) {
        rest.Trim();
        if (rest.IsEmpty()) {
            return;
        }
        const int equals = rest.Find(u"=");
        if (equals < 0) {
            return;
        }
        const XCStringW attributeName(rest.AsView().substr(0, static_cast<std::size_t>(equals)));
        std::u16string_view after = rest.AsView().substr(static_cast<std::size_t>(equals) + 1);
        if (FindQuote(after) != 0) {
            return;  // no quote, or not right after the "="
        }
        after.remove_prefix(1);
        const std::size_t closing = FindQuote(after);
        if (closing == std::u16string_view::npos) {
            return;
        }
        const XCStringW value(after.substr(0, closing));
        // Both copies must be made before rest is assigned, because the view they are cut from
        // points into rest's own buffer.
        const XCStringW remaining(after.substr(closing + 1));
        SetAttribute(attributeName.Data(), value.Data());
        rest.Assign(remaining.AsView());
    }
}

XmlElement* XmlElement::Find(const char16_t* path) {
    return FindFrom(path);
}

// Walks one path segment per call. For "a?b=1?/c" it takes the first child a whose b has the text
// 1, then looks for c inside it; "a?b?" only asks that b exists. An empty path yields the element
// itself, so "a/" finds a.
XmlElement* XmlElement::FindFrom(std::u16string_view path) {
    while (!path.empty() && path.front() == u'/') {
        path.remove_prefix(1);
    }
    if (path.empty()) {
        return this;
    }
    const std::size_t stop = path.find_first_of(u"/?");
    const std::u16string_view childName = path.substr(0, stop);
    std::optional<std::u16string_view> rest;
    std::optional<std::u16string_view> subPath;
    std::optional<std::u16string_view> wantedValue;
    if (stop != std::u16string_view::npos && path[stop] == u'?') {
        const std::u16string_view query = path.substr(stop + 1);
        const std::size_t close = query.find(u'?');
        if (close == std::u16string_view::npos) {
            return nullptr;
        }
        const std::u16string_view condition = query.substr(0, close);
        const std::size_t equals = condition.find(u'=');
        subPath = condition.substr(0, equals);
        if (equals != std::u16string_view::npos) {
            wantedValue = condition.substr(equals + 1);
        }
        const std::u16string_view after = query.substr(close + 1);
        // The closing "?" must end its segment.
        if (!after.empty() && after.front() != u'/') {
            return nullptr;
        }
        if (!after.empty()) {
            rest = after.substr(1);
        }
    } else if (stop != std::u16string_view::npos) {
        rest = path.substr(stop + 1);
    }

    XmlElement* taken = nullptr;
    for (const auto& child : children) {
        if (child->Name().AsView() != childName) {
            continue;
        }
        if (subPath) {
            const XmlElement* found = child->FindFrom(*subPath);
            if (found == nullptr) {
                continue;
            }
            if (wantedValue) {
                // An element without text compares as empty, so "a?b=?" accepts it.
                const std::u16string_view actual =
                    found->text ? found->text->AsView() : std::u16string_view();
                if (actual != *wantedValue) {
                    continue;
                }
            }
        }
        taken = child.get();
        break;
    }
    if (taken == nullptr || !rest) {
        return taken;
    }
    // No backtracking: later children of the same name are not tried.
    return taken->FindFrom(*rest);
}

// A missing element and one without text both give an empty string, which the settings loader
// takes as the cue for a default.
XCStringW XmlElement::GetValue(const char16_t* path) {
    const XmlElement* found = Find(path);
    if (found == nullptr || !found->text) {
        return {};
    }
    return *found->text;
}

// When nothing is found, the whole path becomes the name of one new direct child, so pass a plain
// name for values that may be absent.
void XmlElement::SetValue(const char16_t* path, const XCStringW& value) {
    XmlElement* found = Find(path);
    if (found == nullptr) {
        found = AddChild(path);
    }
    found->SetText(value);
}

void XmlDocument::Clear() {
    // Elements refer to pool entries, so the tree goes first.
    root.reset();
    namePool.clear();
}

const XCStringW& XmlDocument::InternName(const char16_t* name) {
    // An equal name already in the pool is reused. Elements keep this address, so pool entries
    // must not move when others are added.
    return *namePool.emplace(name).first;
}
