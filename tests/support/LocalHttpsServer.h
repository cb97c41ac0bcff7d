#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// The throw-away HTTPS server of https_server.py on 127.0.0.1, started for one test and stopped
// with it. Its certificates are made once for the build tree and shared by every test's server.
class LocalHttpsServer {
 public:
  LocalHttpsServer() {
    char pattern[] = "/tmp/zelvo-https-XXXXXX";
    folder_ = mkdtemp(pattern);
    std::string script = std::string(ZELVO_SOURCE_DIR) + "/tests/support/https_server.py";
    std::vector<std::string> words = {"python3", script, folder_.string(), certificateFolder()};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 1);
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    // The server writes its port once it listens and nothing before; a server that dies first
    // closes the pipe and leaves port 0. No clock: a loaded machine only makes this wait longer.
    std::string line;
    char c = 0;
    while (pid_ != 0 && read(ready[0], &c, 1) == 1 && c != '\n') line += c;
    close(ready[0]);
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) port_ = std::stoi(line);
  }

  // Where the shared certificates live: a folder of the build tree, so every test run of one
  // build shares them and two builds never mix theirs.
  static std::string certificateFolder() {
    return std::string(ZELVO_BINARY_DIR) + "/tests/https-certificates";
  }

  ~LocalHttpsServer() {
    if (pid_ != 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    std::error_code error;
    std::filesystem::remove_all(folder_, error);
  }

  bool running() const { return port_ != 0; }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string plainUrl(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string caFile() const { return (folder_ / "ca.pem").string(); }
  std::string otherCaFile() const { return (folder_ / "other-ca.pem").string(); }

  // From now on `path` (without its query) is answered with this status, headers and body. A held
  // answer sends its headers and first byte, then nothing until the client gives up.
  void serve(const std::string& path, int status, const std::string& body,
             const std::vector<std::pair<std::string, std::string>>& headers = {}, bool hold = false) const {
    static const char digits[] = "0123456789abcdef";
    auto hex = [](const std::string& bytes) {
      std::string text;
      for (unsigned char c : bytes) text += {digits[c >> 4], digits[c & 15]};
      return text;
    };
    nlohmann::json route = {{"status", status}, {"body", hex(body)}, {"headers", headers}, {"hold", hold}};
    std::filesystem::create_directories(folder_ / "routes");
    const auto name = folder_ / "routes" / (hex(path) + ".json");
    std::ofstream(name.string() + ".tmp") << route.dump();
    std::filesystem::rename(name.string() + ".tmp", name);
  }

  // The requests served so far, oldest first.
  std::vector<nlohmann::json> log() const {
    std::vector<nlohmann::json> entries;
    std::ifstream in(folder_ / "log");
    std::string line;
    while (std::getline(in, line)) entries.push_back(nlohmann::json::parse(line));
    return entries;
  }

  // The log entry of the first request for `path`, waiting a little for a handler still finishing.
  nlohmann::json entryFor(const std::string& path) const {
    for (int i = 0; i < 200; ++i) {
      for (const auto& entry : log())
        if (entry["path"] == path) return entry;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return nullptr;
  }

 private:
  std::filesystem::path folder_;
  pid_t pid_ = 0;
  int port_ = 0;
};
