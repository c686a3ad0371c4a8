// The history on Windows: where it lives (a user folder named in any
// language), a file another program holds, and the writers' lock among
// handles.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "history.h"
#include "history_support.h"

namespace {

using namespace history_test;

std::wstring Wide(const std::string& utf8) {
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

class LocalAppDataGuard {
  public:
    LocalAppDataGuard() {
        const wchar_t* value = _wgetenv(L"LOCALAPPDATA");
        if (value != nullptr) {
            saved_ = value;
        }
    }
    ~LocalAppDataGuard() { _wputenv_s(L"LOCALAPPDATA", saved_ ? saved_->c_str() : L""); }

  private:
    std::optional<std::wstring> saved_;
};

TEST(HistoryWindows, ItLivesInLocalAppDataWhateverTheFoldersName) {
    EXPECT_EQ(h::ThisPlatform(), h::Platform::Windows);
    LocalAppDataGuard guard;
    TempFolder folder;
    // "Jürgen 日本": a user folder outside the ANSI code page.
    const std::string local = folder / "J\xc3\xbcrgen \xe6\x97\xa5\xe6\x9c\xac";
    ASSERT_EQ(_wputenv_s(L"LOCALAPPDATA", Wide(local).c_str()), 0);
    const std::string path = h::DefaultPath();
    EXPECT_EQ(path, local + "\\Lumo Update\\history.jsonl");
    ASSERT_TRUE(h::Append(path, Sample(1)));
    ASSERT_TRUE(h::Append(path, Sample(2)));
    EXPECT_TRUE(fs::exists(fs::path(Wide(local)) / L"Lumo Update" / L"history.jsonl"));
    EXPECT_EQ(h::Read(path).entries, (std::vector<h::Entry>{Sample(1), Sample(2)}));
    EXPECT_EQ(h::RotatedPath(path), local + "\\Lumo Update\\history.1.jsonl");

    ASSERT_EQ(_wputenv_s(L"LOCALAPPDATA", L""), 0);
    EXPECT_EQ(h::DefaultPath(), "");
}

// Another program holding the history open without sharing it (an editor,
// a virus scanner): the line is not kept, and nothing waits for it.
TEST(HistoryWindows, AHistoryHeldOpenByAnotherProgramIsNotWritten) {
    TempFolder folder;
    const std::string path = folder / "history.jsonl";
    ASSERT_TRUE(h::Append(path, Sample(1)));
    const HANDLE held = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(h::Append(path, Sample(2)));
    EXPECT_EQ(h::Read(path).entries, std::vector<h::Entry>{Sample(1)});
    CloseHandle(held);
    EXPECT_TRUE(h::Append(path, Sample(3)));
    EXPECT_EQ(h::Read(path).entries, (std::vector<h::Entry>{Sample(1), Sample(3)}));
}

// Another writer's lock, as the history takes it: a byte far beyond the data.
class HeldLock {
  public:
    explicit HeldLock(const std::string& path) {
        handle_ = CreateFileW(Wide(path).c_str(), GENERIC_READ | FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        OVERLAPPED where{};
        where.Offset = 0xFFFFFFFFu;
        where.OffsetHigh = 0x7FFFFFFFu;
        held_ = handle_ != INVALID_HANDLE_VALUE &&
                LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &where) != 0;
    }
    ~HeldLock() { Release(); }
    void Release() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_); // releases the lock
            handle_ = INVALID_HANDLE_VALUE;
        }
    }
    bool held() const { return held_; }

  private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    bool held_ = false;
};

// Another writer moves the full file while this one waits for the lock:
// this one then appends to the new file and replaces nothing.
TEST(HistoryWindows, AWriterWaitingForTheLockFollowsTheFileMovedMeanwhile) {
    TempFolder folder;
    const std::string path = folder / "history.jsonl";
    const std::string moved_path = folder / "history.1.jsonl";
    std::vector<h::Entry> entries;
    const std::string full = LinesFilling(h::kMaxFileBytes - 10, 1, entries);
    Spit(path, full);
    HeldLock lock(path);
    ASSERT_TRUE(lock.held());
    bool kept = false;
    std::thread writer([&] { kept = h::Append(path, Sample(7)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // No ASSERT while the writer runs: it is joined whatever happens.
    const bool moved =
        MoveFileExW(Wide(path).c_str(), Wide(moved_path).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    Spit(path, h::ToJsonLine(Sample(6)) + '\n');
    lock.Release();
    writer.join();
    ASSERT_TRUE(moved);
    EXPECT_TRUE(kept);
    EXPECT_TRUE(Slurp(moved_path) == full) << "the moved history was replaced";
    entries.push_back(Sample(6));
    entries.push_back(Sample(7));
    EXPECT_EQ(h::Read(path).entries, entries);
}

// A lock held longer than a writer waits: the line is appended all the same,
// and the file is not moved.
TEST(HistoryWindows, ALockHeldTooLongIsNotWaitedForAndNothingMoves) {
    TempFolder folder;
    const std::string path = folder / "history.jsonl";
    std::vector<h::Entry> entries;
    Spit(path, LinesFilling(h::kMaxFileBytes - 10, 1, entries));
    HeldLock lock(path);
    ASSERT_TRUE(lock.held());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(h::Append(path, Sample(7)));
    std::printf("  appended %.2f s after the lock was taken\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    lock.Release();
    EXPECT_FALSE(fs::exists(folder / "history.1.jsonl"));
    entries.push_back(Sample(7));
    EXPECT_EQ(h::Read(path).entries, entries);
}

} // namespace
