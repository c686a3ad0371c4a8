// LUMO_SIM set or cleared for one scope, then restored.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace lumo_test {

// Saves an environment variable when built, changes it, and puts it back when destroyed.
class SimVariable {
  public:
    explicit SimVariable(const char* value) {
        if (const char* old = std::getenv("LUMO_SIM")) {
            // Copied, since the setenv below may invalidate getenv's pointer.
            saved_ = old;
        }
        if (value == nullptr) {
            unsetenv("LUMO_SIM");
        } else {
            setenv("LUMO_SIM", value, 1);
        }
    }
    ~SimVariable() {
        if (saved_) {
            setenv("LUMO_SIM", saved_->c_str(), 1);
        } else {
            unsetenv("LUMO_SIM");
        }
    }

  private:
    // No value means it was unset, not empty.
    std::optional<std::string> saved_;
};

} // namespace lumo_test
