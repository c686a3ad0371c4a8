// The history on Linux: real kills, permissions, a file size limit, full and
// read-only file systems, the writers' lock among processes, the folders'
// modes and where the file lives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "history.h"
#include "history_support.h"

namespace {

using namespace history_test;

// A run of `body` in a child process: its exit status, or 1000 + the signal
// that ended it.
int InChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int status = body();
        std::fflush(nullptr);
        _exit(status);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

constexpr int kNotKept = 0;
constexpr int kKept = 1;
constexpr int kCannotSetUp = 77;

// Append's answer in a child, with the time it took printed as a figure.
int AppendInChild(
    const std::string& path, const h::Entry& entry,
    const std::function<bool()>& prepare = [] { return true; }) {
    return InChild([&] {
        if (!prepare()) {
            return kCannotSetUp;
        }
        const auto start = std::chrono::steady_clock::now();
        const bool kept = h::Append(path, entry);
        const auto ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        std::printf("  Append(%s) -> %s in %.2f ms\n", path.c_str(), kept ? "kept" : "not kept",
                    ms);
        return kept ? kKept : kNotKept;
    });
}

// Without root's rights (a child of a root test run gives them up), so that
// permissions hold.
bool AsOrdinaryUser() {
    if (geteuid() != 0) {
        return true;
    }
    return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}

// A private tmpfs of `options` on `folder`, in a mount namespace of this
// process alone (a user namespace too when not root).
bool PrivateTmpfs(const std::string& folder, const char* options) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return false;
        }
        Spit("/proc/self/setgroups", "deny");
        Spit("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        Spit("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    } else if (unshare(CLONE_NEWNS) != 0) {
        return false;
    }
    // Nothing mounted here may reach the rest of the system.
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("lumo-history-test", folder.c_str(), "tmpfs", 0, options) == 0;
}

TEST(HistoryPosix, FoldersAndFileAreTheUsersAlone) {
    EXPECT_EQ(h::ThisPlatform(), h::Platform::Linux);
    TempFolder folder;
    const std::string path = folder / "state/lumo-update/history.jsonl";
    ASSERT_TRUE(h::Append(path, Sample(1)));
    struct stat info {};
    for (const char* made : {"state", "state/lumo-update"}) {
        ASSERT_EQ(stat((folder / made).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
    }
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Real kills: a child appending without pause, killed at a different moment
// each time. Whatever each kill cut, every line read is one that was written,
// in order, and the next append is read.
TEST(HistoryTornWrite, AWriterKilledAtRandomMomentsLeavesOnlyTrueLines) {
    TempFolder folder;
    const std::string path = folder / "history.jsonl";
    int next_index = 0;
    for (int kill = 0; kill < 25; ++kill) {
        const int start = next_index;
        const pid_t pid = fork();
        if (pid == 0) {
            for (int i = start;; ++i) {
                h::Append(path, Sample(i));
            }
        }
        usleep(static_cast<useconds_t>(300 + kill * 397 % 5000));
        ::kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        // Lines the child may have written: each is one of its entries, in order.
        const h::ReadResult read = h::Read(path);
        int expected = 0;
        for (const h::Entry& e : read.entries) {
            while (expected < 1000000 && !(e == Sample(expected))) {
                ++expected;
            }
            ASSERT_LT(expected, 1000000) << "a line read that was never written";
            ++expected;
        }
        next_index = expected + 1;
        for (const h::Skipped& s : read.skipped) {
            EXPECT_TRUE(s.why == "torn" || s.why == "no-check" || s.why == "check-mismatch")
                << s.why << " at line " << s.line;
        }
    }
    const h::Entry last = Sample(next_index + 1);
    ASSERT_TRUE(h::Append(path, last));
    const h::ReadResult read = h::Read(path);
    ASSERT_FALSE(read.entries.empty());
    EXPECT_EQ(read.entries.back(), last);
    std::printf("  %zu lines read after 25 kills, %zu named\n", read.entries.size(),
                read.skipped.size());
}

TEST(HistoryUnwritable, AppendSaysNotKeptAndNothingStops) {
    TempFolder folder;
    // Traversable, so that a child without root's rights reaches it.
    chmod(folder.path.c_str(), 0755);
    mkdir((folder / "read-only").c_str(), 0755);
    Spit(folder / "read-only/history.jsonl", h::ToJsonLine(Sample(1)) + '\n');
    chmod((folder / "read-only").c_str(), 0555);
    chmod((folder / "read-only/history.jsonl").c_str(), 0444);
    mkdir((folder / "read-only-folder").c_str(), 0555);
    mkfifo((folder / "a-pipe").c_str(), 0666);

    struct Case {
        const char* name;
        std::string path;
        bool ordinary_user;
    };
    const Case cases[] = {
        {"read-only history file", folder / "read-only/history.jsonl", true},
        {"read-only folder, no history yet", folder / "read-only-folder/history.jsonl", true},
        {"read-only folder above the history's", folder / "read-only-folder/lumo-update/h.jsonl",
         true},
        {"a pipe where the file should be (nobody reads it)", folder / "a-pipe", false},
        {"a device that is always full", "/dev/full", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::printf("%s\n", c.name);
        const int answer =
            AppendInChild(c.path, Sample(2), [&] { return !c.ordinary_user || AsOrdinaryUser(); });
        EXPECT_EQ(answer, kNotKept);
    }
    // What was there is untouched.
    EXPECT_EQ(h::Read(folder / "read-only/history.jsonl").entries,
              std::vector<h::Entry>{Sample(1)});
}

// RLIMIT_FSIZE stands for a full disk: the process lives on whatever
// SIGXFSZ's disposition. A limit reached within the line (the kernel
// writes part of it, without the signal) leaves a torn line that the next
// append ends; a limit already reached (the write fails and the signal is
// raised) leaves nothing.
TEST(HistoryUnwritable, AFileSizeLimitFailsTheAppendAndNeverStopsTheProcess) {
    for (const auto disposition : {SIG_DFL, SIG_IGN}) {
        for (const rlim_t room : {10, 0}) {
            SCOPED_TRACE(
                std::string(disposition == SIG_DFL ? "SIGXFSZ as by default" : "SIGXFSZ ignored") +
                ", room for " + std::to_string(room) + " bytes");
            TempFolder folder;
            const std::string path = folder / "history.jsonl";
            ASSERT_TRUE(h::Append(path, Sample(1)));
            const rlim_t limit = fs::file_size(path) + room;
            const int answer = AppendInChild(path, Sample(2), [&] {
                signal(SIGXFSZ, disposition);
                const rlimit r{limit, limit};
                return setrlimit(RLIMIT_FSIZE, &r) == 0;
            });
            EXPECT_EQ(answer, kNotKept);
            const std::vector<h::Skipped> torn{{"history.jsonl", 2, "torn", ""}};
            h::ReadResult read = h::Read(path);
            EXPECT_EQ(read.entries, std::vector<h::Entry>{Sample(1)});
            EXPECT_EQ(read.skipped, room > 0 ? torn : std::vector<h::Skipped>{});
            ASSERT_TRUE(h::Append(path, Sample(3)));
            read = h::Read(path);
            EXPECT_EQ(read.entries, (std::vector<h::Entry>{Sample(1), Sample(3)}));
            const std::vector<h::Skipped> ended{{"history.jsonl", 2, "no-check", ""}};
            EXPECT_EQ(read.skipped, room > 0 ? ended : std::vector<h::Skipped>{});
        }
    }
}

// A file system that is full or read-only: a small tmpfs of the child's own.
TEST(HistoryUnwritable, AFullOrReadOnlyFileSystem) {
    TempFolder folder;
    const std::string mount_point = folder / "fs";
    mkdir(mount_point.c_str(), 0755);
    const std::string path = mount_point + "/lumo-update/history.jsonl";
    const int full = InChild([&] {
        if (!PrivateTmpfs(mount_point, "size=64k")) {
            return kCannotSetUp;
        }
        // A history that ends at a page's end, then the rest filled: the
        // next line needs room the file system does not have.
        if (!h::Append(path, Sample(1))) {
            return 10;
        }
        std::vector<h::Entry> kept_before;
        Spit(path, LinesFilling(4096, 1, kept_before));
        const int fd = open((mount_point + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string block(4096, 'x');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
        const bool kept = h::Append(path, Sample(2));
        const h::ReadResult read = h::Read(path);
        if (read.entries != kept_before || !read.skipped.empty()) {
            std::printf("  read back %zu entries, %zu named\n", read.entries.size(),
                        read.skipped.size());
            return 11;
        }
        return kept ? kKept : kNotKept;
    });
    const int read_only = InChild([&] {
        if (!PrivateTmpfs(mount_point, "size=64k")) {
            return kCannotSetUp;
        }
        if (!h::Append(path, Sample(1)) ||
            mount(nullptr, mount_point.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            return 10;
        }
        const bool kept =
            h::Append(path, Sample(2)) || h::Append(mount_point + "/new/h.jsonl", Sample(2));
        return kept ? kKept : kNotKept;
    });
    if (full == kCannotSetUp || read_only == kCannotSetUp) {
        GTEST_SKIP() << "no private mount namespace here: the full and read-only file systems "
                        "are not tried";
    }
    EXPECT_EQ(full, kNotKept);
    EXPECT_EQ(read_only, kNotKept);
}

// Writers at once, the bound crossed by their first lines: one of them moves
// the file, the others append to the new one; each one's lines all kept, in
// its order.
TEST(HistoryRotation, WritersAtOnceLoseNothingWhenTheFileMoves) {
    TempFolder folder;
    const std::string path = folder / "history.jsonl";
    constexpr int kWriters = 8;
    constexpr int kEach = 15;
    std::vector<h::Entry> prefilled;
    Spit(path, LinesFilling(h::kMaxFileBytes - 10, 1, prefilled));
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = fork();
        if (pid == 0) {
            char go;
            close(start[1]);
            bool all = read(start[0], &go, 1) == 1;
            for (int i = 0; i < kEach; ++i) {
                all = h::Append(path, Sample(1000000 + w * 1000 + i)) && all;
            }
            _exit(all ? 0 : 1);
        }
        writers.push_back(pid);
    }
    close(start[0]);
    const std::string go(kWriters, 'g');
    ASSERT_EQ(write(start[1], go.data(), go.size()), static_cast<ssize_t>(go.size()));
    close(start[1]);
    for (const pid_t pid : writers) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer's line not kept";
    }
    const h::ReadResult read = h::Read(path);
    EXPECT_TRUE(read.skipped.empty());
    EXPECT_TRUE(std::equal(prefilled.begin(), prefilled.end(), read.entries.begin()))
        << "history.1.jsonl does not begin with what was there";
    std::vector<int> next(kWriters, 0);
    size_t from_writers = 0;
    for (const h::Entry& e : read.entries) {
        const int index = std::stoi(e.serial.substr(2)) - 100000;
        if (index < 1000000) {
            continue;
        }
        const int writer = (index - 1000000) / 1000;
        ASSERT_LT(writer, kWriters);
        EXPECT_EQ(index - 1000000 - writer * 1000, next[writer]++) << "writer " << writer;
        ++from_writers;
    }
    EXPECT_EQ(from_writers, static_cast<size_t>(kWriters * kEach));
    EXPECT_LE(fs::file_size(path), h::kMaxFileBytes);
}

// The writers' lock, as another writer holds it. `hold` runs while the
// lock is held and a child appends Sample(7); the child's Append answer.
int AppendWhileLocked(const std::string& path, const std::function<void()>& hold) {
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(h::Append(path, Sample(7)) ? kKept : kNotKept);
    }
    hold();
    flock(fd, LOCK_UN);
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// Another writer moves the full file while this one waits for the lock:
// this one then appends to the new file, and moves nothing again.
TEST(HistoryLock, AWriterWaitingForTheLockFollowsTheFileMovedMeanwhile) {
    TempFolder folder;
    const std::string path = folder / "history.jsonl";
    std::vector<h::Entry> entries;
    const std::string full = LinesFilling(h::kMaxFileBytes - 10, 1, entries);
    Spit(path, full);
    const int answer = AppendWhileLocked(path, [&] {
        usleep(200 * 1000); // the child is waiting for the lock by now
        rename(path.c_str(), (folder / "history.1.jsonl").c_str());
        Spit(path, h::ToJsonLine(Sample(6)) + '\n');
    });
    EXPECT_EQ(answer, kKept);
    EXPECT_TRUE(Slurp(folder / "history.1.jsonl") == full) << "the moved history was replaced";
    entries.push_back(Sample(6));
    entries.push_back(Sample(7));
    EXPECT_EQ(h::Read(path).entries, entries);
}

// A lock held longer than a writer waits: the line is appended all the same,
// and only the holder may move the file.
TEST(HistoryLock, ALockHeldTooLongIsNotWaitedForAndNothingMoves) {
    TempFolder folder;
    const std::string path = folder / "history.jsonl";
    std::vector<h::Entry> entries;
    Spit(path, LinesFilling(h::kMaxFileBytes - 10, 1, entries));
    const auto start = std::chrono::steady_clock::now();
    const int answer = AppendWhileLocked(path, [&] {
        // Hold until the child has given up waiting and appended.
        const size_t before = fs::file_size(path);
        while (fs::file_size(path) == before &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
            usleep(10 * 1000);
        }
    });
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("  the writer appended %.2f s after the lock was taken\n", waited);
    EXPECT_EQ(answer, kKept);
    EXPECT_FALSE(fs::exists(folder / "history.1.jsonl"));
    entries.push_back(Sample(7));
    EXPECT_EQ(h::Read(path).entries, entries);
}

// ---- where the history lives ------------------------------------------------------------

class EnvironmentGuard {
  public:
    EnvironmentGuard() {
        for (const char* name : {"HOME", "XDG_STATE_HOME"}) {
            const char* value = std::getenv(name);
            saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        }
    }
    ~EnvironmentGuard() {
        for (const auto& [name, value] : saved_) {
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
        }
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(HistoryPath, DefaultPathFollowsXdgStateHomeAndHome) {
    EnvironmentGuard guard;
    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    const std::string account_home = user->pw_dir;
    struct Case {
        const char* name;
        std::optional<std::string> home;
        std::optional<std::string> state;
        std::string path;
    };
    const Case cases[] = {
        {"XDG_STATE_HOME set", "/home/a", "/srv/state", "/srv/state/lumo-update/history.jsonl"},
        {"XDG_STATE_HOME unset", "/home/a", std::nullopt,
         "/home/a/.local/state/lumo-update/history.jsonl"},
        {"XDG_STATE_HOME empty", "/home/a", "", "/home/a/.local/state/lumo-update/history.jsonl"},
        {"XDG_STATE_HOME relative", "/home/a", "state",
         "/home/a/.local/state/lumo-update/history.jsonl"},
        {"HOME unset: the account's home", std::nullopt, std::nullopt,
         account_home + "/.local/state/lumo-update/history.jsonl"},
        {"HOME empty: the account's home", "", std::nullopt,
         account_home + "/.local/state/lumo-update/history.jsonl"},
        {"HOME unset, XDG_STATE_HOME set", std::nullopt, "/srv/state",
         "/srv/state/lumo-update/history.jsonl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.home ? setenv("HOME", c.home->c_str(), 1) : unsetenv("HOME");
        c.state ? setenv("XDG_STATE_HOME", c.state->c_str(), 1) : unsetenv("XDG_STATE_HOME");
        EXPECT_EQ(h::DefaultPath(), c.path);
    }
    EXPECT_EQ(h::RotatedPath("/x/history.jsonl"), "/x/history.1.jsonl");
    EXPECT_EQ(h::RotatedPath("/x/log"), "/x/log.1");
}

} // namespace
