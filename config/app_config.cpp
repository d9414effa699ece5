#include "config/app_config.h"

#include <stdio.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/program_folder.h"
#include "base/read_file.h"
#include "base/replace_file.h"
#include "config/xml_text.h"
#include "i18n/utf8.h"

namespace {

constexpr const char16_t* kPortKey = u"port";
constexpr const char16_t* kPortConfigKey = u"portConfig";
constexpr const char16_t* kStationKey = u"stNum";
constexpr const char16_t* kProductNameKey = u"productName";
constexpr const char16_t* kIconKey = u"icono";
constexpr const char16_t* kRootName = u"config";

XCStringW DecimalText(int value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    return WidenLatin1(buffer);
}

// Finds the child `key` of the root or appends it, then sets its text.
void SetChildText(XmlElement& root, const char16_t* key, const XCStringW& text) {
    XmlElement* element = root.Find(key);
    if (element == nullptr) {
        element = root.AddChild(key);
    }
    element->SetText(text);
}

std::string ConfigFileName() {
    XCStringA name;
    Utf16ToUtf8(name, kConfigFileName);
    return name.Data();
}

// A settings file that cannot be used is kept as "default.xcfg.bad" (replacing an older one)
// before the defaults take its place, so a damaged file costs the user nothing. One the save may
// not replace (marked read-only) stays as it is; one behind a link the save follows is copied
// beside the link's target, so that the link stays.
void KeepUnusableFile() {
    const std::string path = ConfigFileName();
    std::string target;
    if (!SettingsFileMayBeReplaced(path) ||
        ResolveWritableTarget(path, target) != ReplaceResult::Replaced) {
        return;
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        ::rename(path.c_str(), (path + ".bad").c_str());
        return;
    }
    std::string content;
    if (ReadRegularFile(target, kMaxConfigFileBytes, content) == FileReadResult::Read) {
        ReplaceFile(target + ".bad", content);
    }
}

// The settings file a start would have read, when one is there, and why it could not be used.
void JudgeUnusableFile(MainWindowConfig& config) {
    const std::string path = ReadablePath(ConfigFileName());
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return;  // none: a first start
    }
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    config.unusableFile = error ? path : absolute.string();
    std::string content;
    if (ReadRegularFile(path, kMaxConfigFileBytes, content) != FileReadResult::Read) {
        config.problem = SettingsFileProblem::Unreadable;
    } else if (content.find("<!--") != std::string::npos) {
        config.problem = SettingsFileProblem::HoldsComment;
    } else {
        config.problem = SettingsFileProblem::NotSettings;
    }
}

}  // namespace

bool XmlDocument::LoadDefault() {
    Clear();
    fileName = XCStringW(kConfigFileName);
    return LoadFile();
}

void XmlDocument::NewConfig() {
    Clear();
    root = std::make_unique<XmlElement>(*this, kRootName);
}

void XmlElement::SetIconFile(const XCStringA& iconFileName) {
    XCStringW wide;
    Utf8ToUtf16(wide, iconFileName.Data());
    SetValue(kIconKey, wide);
}

void XmlElement::SetDefaultIconFile() {
    SetIconFile(XCStringA(kDefaultIconFile));
}

int ConfigNumber(const XCStringW& text) {
    // Digits, signs and white space are ASCII; any other unit ends the number like a letter does.
    std::string ascii;
    for (const char16_t unit : text.Str()) {
        ascii.push_back(unit < 0x80 ? static_cast<char>(unit) : '\x01');
    }
    const long value = std::strtol(ascii.c_str(), nullptr, 10);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

MainWindowConfig LoadMainWindowConfig(XmlDocument& document) {
    MainWindowConfig config;
    if (document.LoadDefault()) {
        XmlElement& root = *document.Root();
        config.port = ConfigNumber(root.GetValue(kPortKey));
        config.portConfig = ConfigNumber(root.GetValue(kPortConfigKey));
        config.stNum = ConfigNumber(root.GetValue(kStationKey));
        config.productName = root.GetValue(kProductNameKey);
        if (config.productName.IsEmpty()) {
            config.productName = XCStringW(kDefaultProductName);
            root.SetValue(kProductNameKey, config.productName);
        }
        config.iconFile = root.GetValue(kIconKey);
        if (config.iconFile.IsEmpty()) {
            // Stored for the next start; this one keeps the built-in icon.
            root.SetDefaultIconFile();
        }
    } else {
        JudgeUnusableFile(config);
        KeepUnusableFile();
        config.productName = XCStringW(kDefaultProductName);
        document.NewConfig();
        document.Root()->SetValue(kProductNameKey, config.productName);
        document.Root()->SetIconFile(XCStringA(kDefaultIconFile));
    }
    document.Save();
    return config;
}

bool StoreConnectionSettings(XmlDocument& document, int station, int portConfig, int port) {
    XmlElement* root = document.Root();
    if (root == nullptr) {
        return false;
    }
    if (station <= 0) {
        root->SetValue(kStationKey, XCStringW());
    } else {
        SetChildText(*root, kStationKey, DecimalText(station));
    }
    SetChildText(*root, kPortConfigKey, DecimalText(portConfig));
    SetChildText(*root, kPortKey, DecimalText(port));
    return document.Save();
}

DialogConfig LoadDialogConfig(XmlDocument& document) {
    DialogConfig config;
    if (document.LoadDefault()) {
        config.iconFile = document.Root()->GetValue(kIconKey);
        config.productName = document.Root()->GetValue(kProductNameKey);
    }
    return config;
}
