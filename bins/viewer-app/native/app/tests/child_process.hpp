#pragma once
// Runs the viewer-app executable for a test: its own environment, standard output and
// error captured in files, waited for with a time limit.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kestrova::app::testing {

class ChildProcess {
 public:
  // `env` changes the inherited environment: a value sets, nullopt removes.
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env,
               const std::filesystem::path& output_dir);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status, or nullopt when still running after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  bool running();
  void terminate();

  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_, err_;
};

}  // namespace kestrova::app::testing
