// Runs one side of a benchmark in a child process of its own, so each side
// starts from a fresh application and its peak memory is its own.
//
// The child makes its application (a TApp), runs `work` and writes the figures it
// returns (a plain struct) into a pipe; the parent waits for them. A child
// that dies without its figures ends the whole run with a message.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <type_traits>

namespace vt::bench {

template <typename TFigures, typename TApp = QApplication>
TFigures FiguresInChild(const char* programName, const std::function<TFigures()>& work) {
  static_assert(std::is_trivially_copyable_v<TFigures>, "figures cross the pipe as bytes");
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    int argc = 1;
    char* argv[] = {const_cast<char*>(programName), nullptr};
    TApp app(argc, argv);
    const TFigures figures = work();
    if (write(fds[1], &figures, sizeof figures) != static_cast<ssize_t>(sizeof figures)) _exit(1);
    close(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  TFigures figures;
  if (read(fds[0], &figures, sizeof figures) != static_cast<ssize_t>(sizeof figures)) {
    std::fprintf(stderr, "a side failed\n");
    std::exit(1);
  }
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return figures;
}

}  // namespace vt::bench
