#include "tests/gpu/GpuTestSupport.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

extern char** environ;

namespace nuvrel::gpu::testing {

bool FakeDevice::run(int kernel, int gx, int gy, DeviceImage* dst, const DeviceImage* a, const DeviceImage* b,
                     const DeviceImage* c, const float* table, int, const void* block,
                     std::size_t blockSize) {
  const KernelInfo* info = kernelInfo(kernel);
  if (refuseRuns || !info || !info->cpu || !dst || gx <= 0 || gy <= 0) return false;
  std::vector<std::uint32_t> params((std::max({blockSize, info->blockSize, std::size_t(8)}) + 3) / 4, 0u);
  if (block && blockSize) std::memcpy(params.data(), block, blockSize);
  params[0] = std::uint32_t(gx);
  params[1] = std::uint32_t(gy);
  auto px = [](const DeviceImage* i) { return i ? static_cast<const float*>(i->buffer) : nullptr; };
  info->cpu(static_cast<float*>(dst->buffer), px(a), px(b), px(c), table, params.data(), gx, gy, 0,
            gy == 1 ? gx : gy);
  return true;
}

ChildResult runSelf(const std::vector<std::string>& extraEnvironment) {
  ChildResult result;
  std::vector<std::string> env(extraEnvironment);
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  char* argv[] = {self.data(), nullptr};

  int pipeFds[2];
  if (pipe(pipeFds) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (spawned == 0) {
    char buffer[512];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, std::size_t(n));
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(pipeFds[0]);
  return result;
}

}  // namespace nuvrel::gpu::testing
