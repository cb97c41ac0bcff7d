#include "engine/gpu/OpenClDevice.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#include "engine/gpu/KernelLibrary.h"
#include "engine/gpu/OpenClCache.h"
#include "engine/gpu/SignalGuard.h"
#include "engine/trust/DriverVariables.h"

namespace nuvrel::gpu {

namespace {

constexpr const char* kNoDevice = "no OpenCL device on this machine";
constexpr const char* kCacheNotChosen =
    "OpenCL is not used: this program did not choose a folder for compiled kernels before its threads "
    "started";
constexpr const char* kOnlyProcessor =
    "no GPU: the only OpenCL device is the processor, where Zelvo's own CPU paths are faster "
    "(ZELV_OPENCL_CPU=1 uses it)";
constexpr const char* kGivenUp = "the OpenCL device was not made: its making was given up";

std::atomic<OpenClRefusalReport> g_refusalReport{nullptr};
std::atomic<bool> g_refusalTold{false};

// Why the runtime may not start, told once a process where the user looks.
std::optional<std::string> openClRefusal() {
  const std::optional<std::string> distrust = openClVariablesDistrust();
  if (!distrust) return std::nullopt;
  const std::string sentence = "OpenCL is off: " + *distrust;
  if (const OpenClRefusalReport report = g_refusalReport.load(); report && !g_refusalTold.exchange(true)) {
    try {
      report(sentence);
    } catch (...) {
    }
  }
  return sentence;
}

cl_mem memOf(const DeviceImage* image) { return image ? static_cast<cl_mem>(image->buffer) : nullptr; }

std::string deviceText(cl_device_id device, cl_device_info what) {
  std::size_t size = 0;
  if (clGetDeviceInfo(device, what, 0, nullptr, &size) != CL_SUCCESS || size == 0) return {};
  std::string text(size, '\0');
  if (clGetDeviceInfo(device, what, size, text.data(), nullptr) != CL_SUCCESS) return {};
  text.resize(std::strlen(text.c_str()));
  const auto first = text.find_first_not_of(' ');
  const auto last = text.find_last_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

std::string buildLog(cl_program program, cl_device_id device) {
  std::size_t size = 0;
  if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) != CL_SUCCESS ||
      size == 0)
    return {};
  std::string log(size, '\0');
  if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr) != CL_SUCCESS)
    return {};
  log.resize(std::strlen(log.c_str()));
  while (!log.empty() && (log.back() == '\n' || log.back() == ' ')) log.pop_back();
  return log;
}

// A pending command reports CL_QUEUED, CL_SUBMITTED or CL_RUNNING (all above CL_COMPLETE); a
// failed one a negative code. An event that cannot be asked counts as failed.
cl_int eventStatus(cl_event event) {
  cl_int status = CL_COMPLETE;
  if (clGetEventInfo(event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof status, &status, nullptr) != CL_SUCCESS)
    return CL_INVALID_EVENT;
  return status;
}

// The machine's usable devices in platform order, with their types.
void listDevices(std::vector<cl_device_id>& devices, std::vector<cl_device_type>& types) {
  cl_uint platformCount = 0;
  if (clGetPlatformIDs(0, nullptr, &platformCount) != CL_SUCCESS || platformCount == 0) return;
  std::vector<cl_platform_id> platforms(platformCount);
  if (clGetPlatformIDs(platformCount, platforms.data(), nullptr) != CL_SUCCESS) return;
  for (cl_platform_id platform : platforms) {
    cl_uint count = 0;
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &count) != CL_SUCCESS || count == 0)
      continue;
    std::vector<cl_device_id> found(count);
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, count, found.data(), nullptr) != CL_SUCCESS) continue;
    for (cl_device_id device : found) {
      cl_bool available = CL_FALSE;
      cl_device_type type = 0;
      if (clGetDeviceInfo(device, CL_DEVICE_AVAILABLE, sizeof available, &available, nullptr) != CL_SUCCESS ||
          !available)
        continue;
      if (clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof type, &type, nullptr) != CL_SUCCESS) continue;
      devices.push_back(device);
      types.push_back(type);
    }
  }
}

}  // namespace

WorkGroup workGroupFor(int gx, int gy, std::size_t maxThreads) {
  const std::size_t m = std::max<std::size_t>(maxThreads, 1);
  WorkGroup g{};
  if (gy == 1) {
    g.local[0] = std::min<std::size_t>(m, 64);
    g.local[1] = 1;
  } else {
    // A kernel that allows fewer than 16 work-items a group gets a narrower group rather than
    // one the device would refuse.
    g.local[0] = std::min<std::size_t>(m, 16);
    g.local[1] = m >= 256 ? 16 : std::max<std::size_t>(m / 16, 1);
  }
  const std::size_t cells[2] = {std::size_t(std::max(gx, 0)), std::size_t(std::max(gy, 0))};
  for (int d = 0; d < 2; ++d) g.global[d] = (cells[d] + g.local[d] - 1) / g.local[d] * g.local[d];
  return g;
}

int preferredDevice(const std::vector<cl_device_type>& types, bool processorAllowed) {
  for (std::size_t i = 0; i < types.size(); ++i)
    if (types[i] & CL_DEVICE_TYPE_GPU) return int(i);
  if (processorAllowed) return types.empty() ? -1 : 0;
  for (std::size_t i = 0; i < types.size(); ++i)
    if (!(types[i] & CL_DEVICE_TYPE_CPU)) return int(i);
  return -1;
}

void setOpenClRefusalReport(OpenClRefusalReport report) { g_refusalReport.store(report); }

std::string openClErrorText(cl_int code) {
  const char* name = nullptr;
  switch (code) {
#define ERROR_CASE(e) \
  case e:             \
    name = #e;        \
    break;
    ERROR_CASE(CL_DEVICE_NOT_FOUND)
    ERROR_CASE(CL_DEVICE_NOT_AVAILABLE)
    ERROR_CASE(CL_COMPILER_NOT_AVAILABLE)
    ERROR_CASE(CL_MEM_OBJECT_ALLOCATION_FAILURE)
    ERROR_CASE(CL_OUT_OF_RESOURCES)
    ERROR_CASE(CL_OUT_OF_HOST_MEMORY)
    ERROR_CASE(CL_BUILD_PROGRAM_FAILURE)
    ERROR_CASE(CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST)
    ERROR_CASE(CL_INVALID_VALUE)
    ERROR_CASE(CL_INVALID_DEVICE)
    ERROR_CASE(CL_INVALID_CONTEXT)
    ERROR_CASE(CL_INVALID_COMMAND_QUEUE)
    ERROR_CASE(CL_INVALID_MEM_OBJECT)
    ERROR_CASE(CL_INVALID_BUILD_OPTIONS)
    ERROR_CASE(CL_INVALID_PROGRAM)
    ERROR_CASE(CL_INVALID_PROGRAM_EXECUTABLE)
    ERROR_CASE(CL_INVALID_KERNEL_NAME)
    ERROR_CASE(CL_INVALID_KERNEL_DEFINITION)
    ERROR_CASE(CL_INVALID_KERNEL)
    ERROR_CASE(CL_INVALID_ARG_INDEX)
    ERROR_CASE(CL_INVALID_ARG_VALUE)
    ERROR_CASE(CL_INVALID_ARG_SIZE)
    ERROR_CASE(CL_INVALID_KERNEL_ARGS)
    ERROR_CASE(CL_INVALID_WORK_DIMENSION)
    ERROR_CASE(CL_INVALID_WORK_GROUP_SIZE)
    ERROR_CASE(CL_INVALID_WORK_ITEM_SIZE)
    ERROR_CASE(CL_INVALID_GLOBAL_WORK_SIZE)
    ERROR_CASE(CL_INVALID_EVENT)
    ERROR_CASE(CL_INVALID_OPERATION)
    ERROR_CASE(CL_INVALID_BUFFER_SIZE)
#undef ERROR_CASE
    default:
      break;
  }
  return std::string(name ? name : "OpenCL error") + " (" + std::to_string(code) + ")";
}

cl_device_id chooseOpenClDevice(bool processorAllowed, std::string* why) {
  // Started without a folder chosen for its kernels, the runtime would pick its own below the
  // user's cache folder, following any link there; choosing one here, on whatever thread asks
  // first, would set the environment while other threads may read it.
  if (!openClKernelCacheChosen()) {
    if (why) *why = kCacheNotChosen;
    return nullptr;
  }
  // The ICD loader reads its vendors at the first call, and loads them all.
  if (const std::optional<std::string> refusal = openClRefusal()) {
    if (why) *why = *refusal;
    return nullptr;
  }
  const SignalGuard keep;
  std::vector<cl_device_id> devices;
  std::vector<cl_device_type> types;
  listDevices(devices, types);
  const int chosen = preferredDevice(types, processorAllowed);
  if (chosen >= 0) return devices[std::size_t(chosen)];
  if (why) *why = types.empty() ? kNoDevice : kOnlyProcessor;
  return nullptr;
}

std::unique_ptr<Device> createOpenClDevice(std::string& error, const char* source, bool processorAllowed,
                                           const GiveUp& giveUp) {
  const SignalGuard keep;
  // Asked before each step that may take long (the compile above all); what was made goes with
  // the device's destructor.
  const auto gaveUp = [&giveUp, &error] {
    if (!giveUp || !giveUp()) return false;
    error = kGivenUp;
    return true;
  };
  if (gaveUp()) return nullptr;
  cl_device_id device = chooseOpenClDevice(processorAllowed, &error);
  if (!device || gaveUp()) return nullptr;

  std::unique_ptr<OpenClDevice> d(new OpenClDevice);
  d->device_ = device;
  const std::string deviceName = deviceText(d->device_, CL_DEVICE_NAME);
  d->name_ = (deviceName.empty() ? std::string("OpenCL device") : deviceName) + " (OpenCL)";
  cl_ulong total = 0;
  if (clGetDeviceInfo(d->device_, CL_DEVICE_GLOBAL_MEM_SIZE, sizeof total, &total, nullptr) == CL_SUCCESS)
    d->totalMemory_ = total;
  cl_device_type type = 0;
  cl_bool unified = CL_FALSE;
  d->hostMemory_ = (clGetDeviceInfo(d->device_, CL_DEVICE_TYPE, sizeof type, &type, nullptr) == CL_SUCCESS &&
                    (type & CL_DEVICE_TYPE_CPU)) ||
                   (clGetDeviceInfo(d->device_, CL_DEVICE_HOST_UNIFIED_MEMORY, sizeof unified, &unified,
                                    nullptr) == CL_SUCCESS &&
                    unified == CL_TRUE);

  cl_int err = CL_SUCCESS;
  d->context_ = clCreateContext(nullptr, 1, &d->device_, nullptr, nullptr, &err);
  if (err == CL_SUCCESS) d->queue_ = clCreateCommandQueue(d->context_, d->device_, 0, &err);
  if (err == CL_SUCCESS) d->placeholder_ = clCreateBuffer(d->context_, CL_MEM_READ_WRITE, 16, nullptr, &err);
  if (err != CL_SUCCESS) {
    error = "OpenCL could not open " + d->name_ + ": " + openClErrorText(err);
    return nullptr;
  }
  if (gaveUp()) return nullptr;

  // No fast-math options: the kernels rely on IEEE results, and the prelude turns contraction
  // off. Correctly rounded division and square roots, where the device has them, make those
  // give the CPU build's bits too.
  cl_device_fp_config fp = 0;
  clGetDeviceInfo(d->device_, CL_DEVICE_SINGLE_FP_CONFIG, sizeof fp, &fp, nullptr);
  const char* options =
      (fp & CL_FP_CORRECTLY_ROUNDED_DIVIDE_SQRT) ? "-cl-fp32-correctly-rounded-divide-sqrt" : "";
  const char* text = source ? source : kernelSource();
  d->program_ = clCreateProgramWithSource(d->context_, 1, &text, nullptr, &err);
  if (err == CL_SUCCESS) err = clBuildProgram(d->program_, 1, &d->device_, options, nullptr, nullptr);
  if (err != CL_SUCCESS) {
    std::string log = d->program_ ? buildLog(d->program_, d->device_) : std::string();
    error = "OpenCL could not compile Zelvo's kernels: " + (log.empty() ? openClErrorText(err) : log);
    return nullptr;
  }

  for (int id = 0; id < kernelCount(); ++id) {
    if (gaveUp()) return nullptr;
    cl_kernel kernel = clCreateKernel(d->program_, kernelName(id), &err);
    std::size_t group = 0;
    if (err == CL_SUCCESS)
      err = clGetKernelWorkGroupInfo(kernel, d->device_, CL_KERNEL_WORK_GROUP_SIZE, sizeof group, &group,
                                     nullptr);
    if (err != CL_SUCCESS) {
      if (kernel) clReleaseKernel(kernel);
      error = std::string("OpenCL kernel ") + kernelName(id) + " failed: " + openClErrorText(err);
      return nullptr;
    }
    d->kernels_.push_back(kernel);
    d->maxGroupSizes_.push_back(group);
  }
  return d;
}

OpenClDevice::~OpenClDevice() {
  // Buffers still pooled need this device's rawFree, so they go first; queued work is finished
  // so that nothing runs on buffers the pool gave back.
  trimPool(0);
  if (queue_) clFinish(queue_);
  for (cl_event e : inFlight_) clReleaseEvent(e);
  if (placeholder_) clReleaseMemObject(placeholder_);
  for (cl_kernel k : kernels_) clReleaseKernel(k);
  if (program_) clReleaseProgram(program_);
  if (queue_) clReleaseCommandQueue(queue_);
  if (context_) clReleaseContext(context_);
}

std::uint64_t OpenClDevice::freeMemory() const {
  const std::uint64_t used = allocated_.load();
  return used >= totalMemory_ ? 0 : totalMemory_ - used;
}

void* OpenClDevice::rawAllocate(std::size_t bytes) {
  const std::size_t size = std::max<std::size_t>(bytes, 16);
  cl_int err = CL_SUCCESS;
  cl_mem buffer = clCreateBuffer(context_, CL_MEM_READ_WRITE, size, nullptr, &err);
  if (err != CL_SUCCESS || !buffer) return nullptr;
  allocated_ += size;
  return buffer;
}

void OpenClDevice::rawFree(void* buffer) {
  if (!buffer) return;
  cl_mem mem = static_cast<cl_mem>(buffer);
  std::size_t size = 0;
  if (clGetMemObjectInfo(mem, CL_MEM_SIZE, sizeof size, &size, nullptr) == CL_SUCCESS) allocated_ -= size;
  // OpenCL keeps the buffer until the queued commands that use it have finished.
  clReleaseMemObject(mem);
}

void OpenClDevice::retireLocked() {
  while (!inFlight_.empty()) {
    cl_event oldest = inFlight_.front();
    cl_int status = eventStatus(oldest);
    if (status > CL_COMPLETE) {
      if (inFlight_.size() < kMaxInFlight) return;
      clWaitForEvents(1, &oldest);
      status = eventStatus(oldest);
    }
    if (status < 0) ++failures_;
    clReleaseEvent(oldest);
    inFlight_.pop_front();
  }
}

bool OpenClDevice::waitLocked() {
  const std::uint64_t before = failures_;
  for (cl_event e : inFlight_) {
    // A failed command makes the wait report an error; its own status tells which.
    clWaitForEvents(1, &e);
    if (eventStatus(e) < 0) ++failures_;
    clReleaseEvent(e);
  }
  inFlight_.clear();
  return failures_ == before;
}

void OpenClDevice::track(cl_event event) {
  if (!event) return;
  std::lock_guard<std::mutex> lock(mutex_);
  retireLocked();
  inFlight_.push_back(event);
}

std::size_t OpenClDevice::inFlight() {
  std::lock_guard<std::mutex> lock(mutex_);
  return inFlight_.size();
}

std::uint64_t OpenClDevice::failureCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failures_;
}

bool OpenClDevice::finish(std::uint64_t mark) {
  std::lock_guard<std::mutex> lock(mutex_);
  waitLocked();
  return failures_ == mark;
}

bool OpenClDevice::upload(DeviceImage& image, const float* host) {
  if (image.half || !host || &image.device != this) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // Work still queued may read or write this buffer; how it ended is for download and finish.
  waitLocked();
  return clEnqueueWriteBuffer(queue_, memOf(&image), CL_TRUE, 0, image.bytes(), host, 0, nullptr, nullptr) ==
         CL_SUCCESS;
}

bool OpenClDevice::download(const DeviceImage& image, float* host) {
  if (image.half || !host || &image.device != this) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!waitLocked()) return false;
  return clEnqueueReadBuffer(queue_, memOf(&image), CL_TRUE, 0, image.bytes(), host, 0, nullptr, nullptr) ==
         CL_SUCCESS;
}

bool OpenClDevice::run(int kernel, int gx, int gy, DeviceImage* dst, const DeviceImage* a,
                       const DeviceImage* b, const DeviceImage* c, const float* table, int tableCount,
                       const void* block, std::size_t blockSize) {
  if (kernel < 0 || std::size_t(kernel) >= kernels_.size() || gx <= 0 || gy <= 0) return false;
  // Every kernel writes dst, and a buffer of another device is no OpenCL buffer at all.
  if (!dst || &dst->device != this) return false;
  for (const DeviceImage* in : {a, b, c})
    if (in && &in->device != this) return false;
  const KernelInfo* info = kernelInfo(kernel);

  // The kernel takes its block by value, exactly its type's size: a shorter block is padded with
  // zeros; the grid always overwrites the first two ints.
  std::vector<std::uint32_t> params((std::max({blockSize, info->blockSize, std::size_t(8)}) + 3) / 4, 0u);
  if (block && blockSize) std::memcpy(params.data(), block, blockSize);
  params[0] = std::uint32_t(gx);
  params[1] = std::uint32_t(gy);

  cl_int err = CL_SUCCESS;
  cl_mem tableBuffer = nullptr;
  if (table && tableCount >= 1) {
    tableBuffer = clCreateBuffer(context_, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                                 std::size_t(tableCount) * sizeof(float), const_cast<float*>(table), &err);
    if (err != CL_SUCCESS) return false;
  }

  const cl_kernel k = kernels_[std::size_t(kernel)];
  const WorkGroup group = workGroupFor(gx, gy, maxGroupSizes_[std::size_t(kernel)]);
  const cl_mem args[5] = {memOf(dst), a ? memOf(a) : placeholder_, b ? memOf(b) : placeholder_,
                          c ? memOf(c) : placeholder_, tableBuffer ? tableBuffer : placeholder_};
  cl_event event = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    retireLocked();
    // Arguments belong to the kernel object, which all threads share: set and queued under the lock.
    for (cl_uint i = 0; i < 5 && err == CL_SUCCESS; ++i) err = clSetKernelArg(k, i, sizeof(cl_mem), &args[i]);
    if (err == CL_SUCCESS) err = clSetKernelArg(k, 5, info->blockSize, params.data());
    if (err == CL_SUCCESS)
      err = clEnqueueNDRangeKernel(queue_, k, 2, nullptr, group.global, group.local, 0, nullptr, &event);
    if (err == CL_SUCCESS) {
      inFlight_.push_back(event);
      clFlush(queue_);
    }
  }
  // The queued kernel keeps its own hold on the table until it has run.
  if (tableBuffer) clReleaseMemObject(tableBuffer);
  return err == CL_SUCCESS;
}

}  // namespace nuvrel::gpu
