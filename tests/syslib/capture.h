// Test helpers: what the code under test writes to standard error (fd 2)
// or another descriptor, and a command line set for the length of a scope.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/cmdline.h"

namespace testsupport {

class StderrCapture {
 public:
  explicit StderrCapture(int fd = STDERR_FILENO) : fd_(fd) {
    std::fflush(stderr);
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_ = ::dup(fd_);
    ::dup2(::fileno(file_), fd_);
  }
  ~StderrCapture() { Finish(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Restores standard error and gives everything written meanwhile.
  std::string Finish() {
    if (file_ == nullptr) return text_;
    std::fflush(stderr);
    std::fflush(stdout);
    ::dup2(saved_, fd_);
    ::close(saved_);
    std::rewind(file_);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text_.append(buf, n);
    std::fclose(file_);
    file_ = nullptr;
    return text_;
  }

 private:
  int fd_;
  std::FILE* file_ = nullptr;
  int saved_ = -1;
  std::string text_;
};

class CommandLineScope {
 public:
  explicit CommandLineScope(std::vector<std::string> args) { platform::SetCommandLine(std::move(args)); }
  ~CommandLineScope() { platform::SetCommandLine(std::vector<std::string>{}); }
  CommandLineScope(const CommandLineScope&) = delete;
  CommandLineScope& operator=(const CommandLineScope&) = delete;
};

}  // namespace testsupport
