// Loading the kernel module, starting it and finding its entry points.
#pragma once

#include <string>
#include <string_view>

#include "tk/abi.h"
#include "tk_host/errors.h"

namespace tk::host {

// The path of the module to load: $TK_MODULE when it is set and not empty,
// else `fallback`.
std::string module_path_or_override(const char* fallback);

// The module a program loads when it names none. Programs built against the
// `tk_host` target of this build get this build's module; programs built
// against `tk::host` of an installed package get the installed module, found
// from the prefix the package was found in. Elsewhere the name alone is
// given to the loader, which then searches its library path.
#ifndef TK_DEFAULT_MODULE_PATH
#define TK_DEFAULT_MODULE_PATH "libtk_kernels.so"
#endif

// That module, or $TK_MODULE when set.
inline std::string default_module_path() { return module_path_or_override(TK_DEFAULT_MODULE_PATH); }

class Module {
 public:
  // Loads the module without starting it. Throws LoadError when the file
  // cannot be loaded or lacks either start-up export. Before the dynamic
  // loader sees the file, two checks give a LoadError that says what is
  // wrong instead of a crash: the processor must have what the module is
  // built for (x86-64-v3: AVX2, FMA, BMI1/2, F16C, LZCNT, MOVBE, with the
  // AVX register state enabled by the operating system), and the file must
  // be a whole little-endian ELF64 shared object for this machine (its ELF
  // header, program headers and segments inside the file). A path without a
  // '/' is searched by the loader and only the processor is checked.
  static Module open(const std::string& path);

  // Loads and starts the module with the reference host functions:
  // burst.initialize(resolve_host_function), then
  // burst.setup_extra(frame_chain_head). Throws LoadError if the module asked
  // for a host function this host does not have.
  static Module load(const std::string& path = default_module_path());

  Module(Module&&) noexcept;
  Module& operator=(Module&&) noexcept;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  ~Module();

  // The two start-up calls, for hosts that bring their own functions.
  void initialize(ResolverFn resolver) const;
  void setup_extra(FrameChainFn accessor) const;

  // An exported function by name, or null when the module lacks it.
  void* symbol(const std::string& name) const;

  // A kernel entry point by hash; throws LoadError naming the hash if absent.
  EntryFn entry(std::string_view hash) const;
  // A kernel entry point by kernel name (the first catalogue row of that
  // name); throws LoadError if the name is not in the catalogue or not
  // exported.
  EntryFn kernel(std::string_view name) const;

  const std::string& path() const { return path_; }

 private:
  Module(void* handle, std::string path);
  void* handle_ = nullptr;
  std::string path_;
};

}  // namespace tk::host
