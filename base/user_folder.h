#pragma once

#include <filesystem>
#include <string>

// The user's own folder of the program: $XDG_CONFIG_HOME/Tarvel/QuillonRS485, or
// ~/.config/Tarvel/QuillonRS485 (only an absolute XDG_CONFIG_HOME counts, as the XDG rules say).
std::filesystem::path UserConfigFolder();

// The user's folder for what the program keeps of its own accord (the exchange log):
// $XDG_STATE_HOME/Tarvel/QuillonRS485, or ~/.local/state/Tarvel/QuillonRS485.
std::filesystem::path UserStateFolder();

// How far a folder of the user's files may be trusted, as a value each front words.
struct FolderTrust {
    enum class Problem {
        None,
        CannotLook,      // the system would not say what it is (errnoValue)
        NotAFolder,      // a file or something else stands in its place
        OtherOwner,      // it belongs to `owner`, not to the user
        OthersMayWrite,  // its group or every user may write it
    };
    Problem problem = Problem::None;
    std::filesystem::path folder;  // the folder at fault: the one judged, or one above it
    std::string owner;             // OtherOwner: who owns it
    int errnoValue = 0;

    bool Trusted() const { return problem == Problem::None; }
};

// Judges a folder of the user's files as OpenSSH's StrictModes judges a configuration folder:
// it, and each folder above it up to the base of the user's files (XDG_CONFIG_HOME or ~/.config,
// XDG_STATE_HOME or ~/.local/state), must belong to the user (root, for root) and no other user
// may write it; links are followed. A folder that does not exist yet may be trusted.
FolderTrust JudgeFolder(const std::filesystem::path& folder);

// JudgeFolder in English: empty when the folder may be trusted; else a message that names the
// folder and what to do.
std::string FolderTrustProblem(const std::filesystem::path& folder);
std::string FolderTrustText(const FolderTrust& trust);

// Whether a path lies within the bases of the user's files (XDG_CONFIG_HOME, XDG_STATE_HOME or
// their defaults).
bool WithinUserFolders(const std::filesystem::path& path);

// Makes one of the user's folders when it is missing, each new level readable by the user alone
// (mode 0700), then checks it as FolderTrustProblem does; a folder of the user's files that is
// not trusted is refused before anything is made inside it. Empty on success, else why not.
std::string MakeUserFolder(const std::filesystem::path& folder);
