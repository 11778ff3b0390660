// The errors the reference host throws: a kernel's abort, and a module that
// cannot be loaded or started.
#pragma once

#include <stdexcept>
#include <string>

namespace tk::host {

// A kernel aborted: `type_name` is the host exception type it named (for
// example "System.ArgumentNullException"), `message` its message.
class KernelError : public std::runtime_error {
 public:
  KernelError(std::string type_name, std::string message);
  const std::string& type_name() const { return type_name_; }
  const std::string& message() const { return message_; }

 private:
  std::string type_name_;
  std::string message_;
};

// The module could not be loaded or started: the message names the file,
// export or host function at fault.
class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tk::host
