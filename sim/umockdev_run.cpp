// lumo-umockdev: runs a program (the real lumo-update or lumo-update-cli,
// as users get them) against the simulated adapters of LUMO_SIM presented
// as the kernel's hidraw nodes, in a umockdev testbed this process owns.
//
//   LUMO_SIM='SCENARIO' lumo-umockdev PROGRAM [ARGUMENT...]
//
// Ends with the program's exit status, or by the signal that ended it.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include <hidapi.h>

#include "sim.h"
#include "umockdev_face.h"

namespace {

constexpr char kUmockdevPreload[] = "libumockdev-preload.so.0";
constexpr char kStandInName[] = "liblumo-sim";
// How often the nodes are brought in line with the bus. A call on a node
// that has gone answers ENODEV at once, whatever this is.
constexpr auto kMirrorPause = std::chrono::milliseconds(2);
constexpr int kUsageStatus = 2;

pid_t child = 0;

void tell(const std::string& line) {
    std::fprintf(stderr, "lumo-umockdev: %s\n", line.c_str());
}

// A stop signal sent to this process (by kill) is the program's: passed on.
// One from the terminal reached the program by itself, in its process group.
void pass_on(int signal_number, siginfo_t* info, void*) {
    if (child > 0 && (info->si_code == SI_USER || info->si_code == SI_QUEUE)) {
        kill(child, signal_number);
    }
}

void pass_on_stop_signals() {
    struct sigaction action {};
    action.sa_sigaction = pass_on;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaction(s, &action, nullptr);
    }
}

// The stand-in preloaded as well would answer the program's hidapi calls
// itself: the emulated adapters are for the real hidapi.
bool stand_in_preloaded() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, kStandInName) != nullptr;
}

bool configure(sim::Scenario& scenario) {
    if (stand_in_preloaded()) {
        tell("LD_PRELOAD holds the hidapi stand-in: the emulated adapters are for the real hidapi");
        return false;
    }
    const char* text = std::getenv("LUMO_SIM");
    if (text == nullptr) {
        // As the stand-in does: nothing on the bus, and a line that says why.
        tell("the emulated adapters are not configured (LUMO_SIM is not set): "
             "no adapter is listed");
        scenario.adapters = 0;
        scenario.other_devices = 0;
        return true;
    }
    std::string error;
    if (!sim::parse_scenario(text, scenario, error)) {
        tell(error);
        return false;
    }
    return true;
}

// The program's environment: this one, with umockdev's library preloaded
// before the others.
std::vector<std::string> program_environment() {
    const char* before = std::getenv("LD_PRELOAD");
    std::string preload = std::string("LD_PRELOAD=") + kUmockdevPreload;
    if (before != nullptr && *before != '\0') {
        preload += std::string(":") + before;
    }
    std::vector<std::string> all{preload};
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0) {
            all.emplace_back(*e);
        }
    }
    return all;
}

// Everything is made before the fork: this process has threads (umockdev's),
// and the child may only call what is safe after a fork until it executes.
pid_t start(char** argv) {
    const std::vector<std::string> environment = program_environment();
    std::vector<char*> envp;
    for (const std::string& e : environment) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    static constexpr char kCannotStart[] = "lumo-umockdev: cannot start the program\n";
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Killed with this process, as the stand-in's program is when a test
        // kills it: no program left running on a bus that has gone.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(127);
        }
        execvpe(argv[0], argv, envp.data());
        const ssize_t ignored = write(STDERR_FILENO, kCannotStart, sizeof kCannotStart - 1);
        (void)ignored;
        _exit(127);
    }
    return pid;
}

// Mirrors the bus until the program ends; returns its wait status.
int run(sim::KernelFace& face, char** argv) {
    face.mirror_bus();
    child = start(argv);
    if (child < 0) {
        tell(std::string("cannot fork: ") + std::strerror(errno));
        return -1;
    }
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) {
            return status;
        }
        if (ended < 0 && errno != EINTR) {
            return -1;
        }
        face.mirror_bus();
        std::this_thread::sleep_for(kMirrorPause);
    }
}

// Ends as the program ended: its status, or its signal.
[[noreturn]] void end_like(int status) {
    if (status >= 0 && WIFSIGNALED(status)) {
        const int s = WTERMSIG(status);
        signal(s, SIG_DFL);
        raise(s);
    }
    std::exit(status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        tell("usage: LUMO_SIM='SCENARIO' lumo-umockdev PROGRAM [ARGUMENT...]");
        return kUsageStatus;
    }
    sim::Scenario scenario;
    if (!configure(scenario)) {
        return kUsageStatus;
    }
    sim::reset(scenario);
    if (const std::string error = sim::state_error(); !error.empty()) {
        tell(error);
        return kUsageStatus;
    }
    // A scenario's kill ends the program, right after the exchange: the
    // adapter's state is saved first, as for the stand-in.
    sim::set_power_cut([] { kill(child, SIGKILL); });
    pass_on_stop_signals();
    int status = -1;
    bool touched = false;
    try {
        sim::KernelFace face;
        status = run(face, argv + 1);
        face.close_all();
        touched = face.looked_at_bus();
    } catch (const std::exception& e) {
        tell(e.what());
        return 1;
    }
    // The stand-in writes its dump when the program shuts hidapi down; the
    // real hidapi's hid_exit reaches no device, so it is written here, once
    // a program that looked at the bus has ended by itself.
    if (touched && status >= 0 && WIFEXITED(status)) {
        hid_exit();
    }
    end_like(status);
}
