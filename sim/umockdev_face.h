// The simulated adapter's second face: the adapters of a scenario as the
// Linux kernel presents a USB HID device, hidraw nodes in a umockdev testbed,
// so that the real hidapi (Debian's libhidapi-hidraw) talks to them. Every
// request that reaches a node goes to the same model, faults and bus as the
// hidapi stand-in's (sim.h); this face only translates.
#pragma once

#include <memory>
#include <string>

namespace sim {

struct KernelFaceState;

class KernelFace {
  public:
    // Creates the testbed (and sets UMOCKDEV_DIR to it for the programs
    // started from here) with the emulated bus's mark in it.
    KernelFace();
    ~KernelFace();
    KernelFace(const KernelFace&) = delete;
    KernelFace& operator=(const KernelFace&) = delete;

    // Brings the nodes in line with the bus: a new node (the next hidraw
    // number) for each adapter interface that is listed and has none, and
    // the node of each one that has left removed, as the kernel does when a
    // device leaves. Called from one thread, again and again.
    void mirror_bus();

    // Every handle still open through a node closed, as the kernel closes a
    // program's files when it ends.
    void close_all();

    // Whether the program has listed the bus or opened a node so far.
    bool looked_at_bus();

    // The testbed's folder (UMOCKDEV_DIR).
    std::string root() const;

  private:
    std::unique_ptr<KernelFaceState> state_;
};

} // namespace sim
