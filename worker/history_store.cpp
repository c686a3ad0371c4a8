#include "history_store.h"

#include <filesystem>
#include <system_error>

#include "history_file.h"

namespace lumo::history {

namespace {

namespace fs = std::filesystem;

constexpr int kAppendAttempts = 3;

// Paths are UTF-8 strings here and in the file layer. A name that does not
// convert (not UTF-8, on Windows) becomes the empty path: no folder, no
// file, and the append fails as for any path that cannot be opened.
fs::path PathOf(const std::string& utf8) {
    try {
        return fs::u8path(utf8);
    } catch (const std::exception&) {
        return {};
    }
}

std::string Utf8Of(const fs::path& path) {
    try {
        return path.u8string();
    } catch (const std::exception&) {
        return {};
    }
}

std::string FolderOf(const std::string& path) {
    return Utf8Of(PathOf(path).parent_path());
}

std::string NameOf(const std::string& path) {
    return Utf8Of(PathOf(path).filename());
}

// The folder and the missing ones above it, each private to the user (the
// standard library's create_directories takes no mode). True when the
// folder exists.
bool MakeFolders(const std::string& folder) {
    if (folder.empty()) {
        return true;
    }
    switch (file::WhatIsAt(folder)) {
    case file::Found::Folder:
        return true;
    case file::Found::Other:
    case file::Found::Unknown:
        return false;
    case file::Found::Nothing:
        break;
    }
    const std::string parent = FolderOf(folder);
    if (parent != folder && !MakeFolders(parent)) {
        return false;
    }
    return file::MakePrivateFolder(folder);
}

void ReadLine(const std::string& line, const std::string& file, size_t number, ReadResult& result) {
    LineFault fault;
    std::optional<Entry> entry = FromJsonLine(line, fault);
    if (entry) {
        result.entries.push_back(std::move(*entry));
    } else {
        result.skipped.push_back(Skipped{file, number, fault.why, fault.detail});
    }
}

void ReadFile(const std::string& path, ReadResult& result) {
    const std::string name = NameOf(path);
    std::string bytes;
    switch (file::ReadWhole(path, bytes)) {
    case file::ReadStatus::Missing:
        return;
    case file::ReadStatus::Unreadable:
        result.skipped.push_back(Skipped{name, 0, "unreadable", {}});
        return;
    case file::ReadStatus::Read:
        break;
    }
    size_t start = 0;
    for (size_t number = 1; start < bytes.size(); ++number) {
        const size_t end = bytes.find('\n', start);
        if (end == std::string::npos) {
            // A write that never finished: whatever it holds, it is not a line.
            result.skipped.push_back(Skipped{name, number, "torn", {}});
            return;
        }
        ReadLine(bytes.substr(start, end - start), name, number, result);
        start = end + 1;
    }
}

// ---- appending ----------------------------------------------------------------

enum class Attempt { Written, Failed, Again };

// One try at the end of the file at `path`: moves a full file away first
// (once: `rotated`), and starts with a newline when the last write was torn.
Attempt TryAppend(const std::string& path, const std::string& line, bool& rotated) {
    const file::File f = file::OpenForAppend(path);
    if (!f) {
        return Attempt::Failed;
    }
    // Without the lock another writer may be moving the file: append, but
    // leave the moving to the one that holds it.
    const bool locked = file::LockBriefly(*f);
    if (locked && !file::IsStillAt(*f, path)) {
        return Attempt::Again;
    }
    std::uint64_t size = 0;
    char last = '\n';
    if (!file::SizeOf(*f, size) || (size > 0 && !file::LastByte(*f, size, last))) {
        return Attempt::Failed;
    }
    const std::string bytes = last == '\n' ? line : '\n' + line;
    if (locked && !rotated && size > 0 && size + bytes.size() > kMaxFileBytes) {
        if (!file::MoveReplacing(path, RotatedPath(path))) {
            return Attempt::Failed; // the bound holds: better no line than no bound
        }
        rotated = true;
        file::SyncFolder(FolderOf(path));
        return Attempt::Again;
    }
    const bool created = size == 0;
    const bool written = file::WriteOnceAndSync(*f, bytes);
    if (written && created) {
        file::SyncFolder(FolderOf(path));
    }
    return written ? Attempt::Written : Attempt::Failed;
}

} // namespace

bool Skipped::operator==(const Skipped& o) const {
    return file == o.file && line == o.line && why == o.why && detail == o.detail;
}

std::string RotatedPath(const std::string& path) {
    const fs::path named = PathOf(path);
    if (named.extension() == ".jsonl" && named.stem() != "") {
        fs::path rotated = named;
        return Utf8Of(rotated.replace_extension(".1.jsonl"));
    }
    return path + ".1";
}

bool Append(const std::string& path, const Entry& entry) {
    if (path.empty() || !MakeFolders(FolderOf(path))) {
        return false;
    }
    const std::string line = ToJsonLine(entry) + '\n';
    bool rotated = false;
    for (int attempt = 0; attempt < kAppendAttempts; ++attempt) {
        switch (TryAppend(path, line, rotated)) {
        case Attempt::Written:
            return true;
        case Attempt::Failed:
            return false;
        case Attempt::Again:
            break;
        }
    }
    return false;
}

ReadResult Read(const std::string& path) {
    ReadResult result;
    if (!path.empty()) {
        ReadFile(RotatedPath(path), result);
        ReadFile(path, result);
    }
    return result;
}

std::vector<std::string> LastLines(const ReadResult& result, std::size_t count) {
    const size_t first = result.entries.size() > count ? result.entries.size() - count : 0;
    std::vector<std::string> lines;
    for (size_t i = first; i < result.entries.size(); ++i) {
        lines.push_back(ToJsonLine(result.entries[i]));
    }
    return lines;
}

} // namespace lumo::history
