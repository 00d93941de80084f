// A variable of the test process's own environment, set for one scope and then restored.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace zell::unit_test {

class ExportedVariable {
 public:
  ExportedVariable(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    set(value.c_str());
  }
  ExportedVariable(const ExportedVariable&) = delete;
  ExportedVariable& operator=(const ExportedVariable&) = delete;
  // Back to the value it had, or unset when it had none.
  ~ExportedVariable() { set(previous_ ? previous_->c_str() : nullptr); }

 private:
  // Sets the variable to `value`, or unsets it for nullptr.
  void set(const char* value) {
#ifdef _WIN32
    _putenv_s(name_.c_str(), value != nullptr ? value : "");
#else
    if (value != nullptr) {
      ::setenv(name_.c_str(), value, 1);
    } else {
      ::unsetenv(name_.c_str());
    }
#endif
  }

  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace zell::unit_test
