// Runs one test of this test binary again in a child process of its own: the
// toolkit and the sanitizers start afresh there, with an environment (or a
// system-call filter) of the parent's choosing. The test run so is a
// ChildSession test, which is not a test by itself (CMake leaves it out).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace child {

// Runs this binary's test Test (its full name) with Env put in its
// environment, in place of any value of the same names there. BeforeExec,
// when given, runs in the child right before it starts the binary, without
// taking any memory: an exit status to end the child with, or 0 to go on.
// Returns the child's exit status; -1 when it was killed or had to be
// stopped after a minute.
inline int RunChildSession(const std::string& Test, const std::map<std::string, std::string>& Env,
                           const std::function<int()>& BeforeExec = nullptr) {
  // Made before the fork: the child only calls BeforeExec and exec.
  std::vector<std::string> Entries;
  for (char** E = environ; *E != nullptr; ++E) {
    const std::string Entry = *E;
    if (Env.count(Entry.substr(0, Entry.find('='))) == 0) Entries.push_back(Entry);
  }
  for (const auto& [Name, Value] : Env) Entries.push_back(Name + "=" + Value);
  std::vector<char*> EnvP;
  for (std::string& Entry : Entries) EnvP.push_back(Entry.data());
  EnvP.push_back(nullptr);
  std::string Name = "test_app", Only = "--gtest_filter=" + Test;
  char* Argv[] = {Name.data(), Only.data(), nullptr};
  const pid_t Child = ::fork();
  if (Child == 0) {
    if (BeforeExec)
      if (const int Code = BeforeExec()) ::_exit(Code);
    ::execve("/proc/self/exe", Argv, EnvP.data());
    ::_exit(127);
  }
  if (Child < 0) return -1;
  const auto Until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int Status = 0;
  while (::waitpid(Child, &Status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > Until) {
      ::kill(Child, SIGKILL);
      ::waitpid(Child, &Status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

}  // namespace child
