// The kernel text in its OpenCL dialect: it must build with the machine's OpenCL compiler and
// give the very bits the CPU build gives. Skipped on machines without an OpenCL platform.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#include "assets/kernels/qm_kernels.h"
#include "engine/gpu/DeviceChoice.h"
#include "tests/gpu/GpuTestSupport.h"

namespace nuvrel::gpu {
namespace {

using testing::testPicture;

// The OpenCL handle types are pointers to opaque structs, so the pointer is stripped for
// unique_ptr to add back. The captureless lambda makes the deleter a stateless type, and
// unique_ptr doesn't call it on a null handle.
template <typename T, auto Release>
using Handle = std::unique_ptr<std::remove_pointer_t<T>, decltype([](T h) { Release(h); })>;
using Context = Handle<cl_context, clReleaseContext>;
using Queue = Handle<cl_command_queue, clReleaseCommandQueue>;
using Program = Handle<cl_program, clReleaseProgram>;
using Kernel = Handle<cl_kernel, clReleaseKernel>;
using Buffer = Handle<cl_mem, clReleaseMemObject>;

class OpenClDialect : public ::testing::Test {
 protected:
  static constexpr int w = 37, h = 23;

  // A missing platform or device skips the test, but once a device is found every later failure is
  // a test failure. GTEST_SKIP and ASSERT_EQ both return from here, and the test body then doesn't
  // run.
  void SetUp() override {
    cl_platform_id platform = nullptr;
    cl_uint platforms = 0;
    if (clGetPlatformIDs(1, &platform, &platforms) != CL_SUCCESS || platforms == 0)
      GTEST_SKIP() << "no OpenCL";
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device_, nullptr) != CL_SUCCESS)
      GTEST_SKIP() << "no device";
    cl_int err = CL_SUCCESS;
    context_.reset(clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &err));
    ASSERT_EQ(err, CL_SUCCESS);
    queue_.reset(clCreateCommandQueue(context_.get(), device_, 0, &err));
    ASSERT_EQ(err, CL_SUCCESS);
    const char* text = kernelSource();
    program_.reset(clCreateProgramWithSource(context_.get(), 1, &text, nullptr, &err));
    ASSERT_EQ(err, CL_SUCCESS);
    // Without this option OpenCL lets single-precision divide and sqrt be slightly off, and the
    // bits could then differ from the CPU's.
    err = clBuildProgram(program_.get(), 1, &device_, "-cl-fp32-correctly-rounded-divide-sqrt", nullptr,
                         nullptr);
    ASSERT_EQ(err, CL_SUCCESS) << buildLog();
  }

  // Asks twice: first for the log's size, then for its text.
  std::string buildLog() {
    std::size_t size = 0;
    clGetProgramBuildInfo(program_.get(), device_, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
    std::string log(size, '\0');
    clGetProgramBuildInfo(program_.get(), device_, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
    return log;
  }

  // CL_MEM_COPY_HOST_PTR copies the floats during the call, so host may be a temporary and is
  // never written through the const_cast. It must not be empty, as OpenCL rejects a zero-sized
  // buffer.
  Buffer buffer(const std::vector<float>& host) {
    cl_int err = CL_SUCCESS;
    Buffer b(clCreateBuffer(context_.get(), CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, host.size() * 4,
                            const_cast<float*>(host.data()), &err));
    EXPECT_EQ(err, CL_SUCCESS);
    return b;
  }

  // Runs kernel `id` on the GPU over a global size rounded up past the grid (the extra
  // work-items must leave) and returns dst's bytes.
  template <typename P>
  std::vector<std::uint8_t> runGpu(int id, P p, const std::vector<float>& dstInit,
                                   const std::vector<const std::vector<float>*>& inputs) {
    p.gx = w;
    p.gy = h;
    p.w = w;
    p.h = h;
    cl_int err = CL_SUCCESS;
    Kernel kernel(clCreateKernel(program_.get(), kernelName(id), &err));
    EXPECT_EQ(err, CL_SUCCESS) << kernelName(id);
    Buffer dst = buffer(dstInit);
    std::vector<Buffer> in;
    // A null input becomes four zero floats, so that each buffer argument has a real memory
    // object.
    for (const auto* pixels : inputs) in.push_back(buffer(pixels ? *pixels : std::vector<float>(4, 0.0f)));
    // Needs at least three inputs, which expectSameBits ensures. The fifth buffer just repeats the
    // first input; the parameter struct follows at index 5.
    cl_mem args[5] = {dst.get(), in[0].get(), in[1].get(), in[2].get(), in[0].get()};
    for (cl_uint i = 0; i < 5; ++i) clSetKernelArg(kernel.get(), i, sizeof(cl_mem), &args[i]);
    EXPECT_EQ(clSetKernelArg(kernel.get(), 5, sizeof p, &p), CL_SUCCESS);
    // 48 x 28 work-items for a 37 x 23 grid: 1344 start and 851 lie inside gx and gy.
    const std::size_t global[2] = {std::size_t(w + 11), std::size_t(h + 5)};
    EXPECT_EQ(
        clEnqueueNDRangeKernel(queue_.get(), kernel.get(), 2, nullptr, global, nullptr, 0, nullptr, nullptr),
        CL_SUCCESS);
    std::vector<std::uint8_t> out(dstInit.size() * 4);
    // The queue is in order and the read is blocking, so the kernel has finished and out is filled
    // when this returns.
    EXPECT_EQ(
        clEnqueueReadBuffer(queue_.get(), dst.get(), CL_TRUE, 0, out.size(), out.data(), 0, nullptr, nullptr),
        CL_SUCCESS);
    return out;
  }

  // The grid size goes in through run's own arguments, so only w and h are set in p.
  template <typename P>
  std::vector<std::uint8_t> runCpu(int id, P p, const std::vector<float>& dstInit,
                                   const std::vector<const std::vector<float>*>& inputs) {
    p.w = w;
    p.h = h;
    Device& cpuDevice = *cpu();
    auto dst = testing::upload(cpuDevice, w, h, dstInit);
    std::vector<DeviceImagePtr> in;
    for (const auto* pixels : inputs)
      in.push_back(pixels ? testing::upload(cpuDevice, w, h, *pixels) : nullptr);
    EXPECT_TRUE(
        cpuDevice.run(id, w, h, dst.get(), in[0].get(), in[1].get(), in[2].get(), nullptr, 0, &p, sizeof p));
    std::vector<std::uint8_t> out(dstInit.size() * 4);
    std::memcpy(out.data(), dst->buffer, out.size());
    return out;
  }

  // Both runs start from the same dst contents, so bytes a kernel leaves alone must match too.
  // Comparing bytes instead of floats lets equal NaNs match and tells -0 from +0.
  template <typename P>
  void expectSameBits(int id, const P& p, std::vector<const std::vector<float>*> inputs) {
    inputs.resize(3, nullptr);
    const auto init = testPicture(w, h, 99);
    EXPECT_EQ(runGpu(id, p, init, inputs), runCpu(id, p, init, inputs)) << kernelName(id);
  }

  testing::ScopedHome home_;
  cl_device_id device_ = nullptr;
  Context context_;
  Queue queue_;
  Program program_;
};

TEST_F(OpenClDialect, KernelsGiveTheSameBitsAsTheCpuBuild) {
  auto a = testPicture(w, h, 1), b = testPicture(w, h, 2), c = testPicture(w, h, 3);
  a[0] = std::numeric_limits<float>::quiet_NaN();
  // The largest finite half is 65504 and the next step would be 65536; 65520 is the midpoint, and
  // the tie rounds to infinity.
  a[5] = 65520.0f;
  // About 1.68 times the smallest half subnormal, 2^-24, so rounding to nearest gives two steps.
  a[6] = 1e-7f;
  // Scaling by 2^-20 reaches the half subnormals: 0.5 becomes 2^-21, or eight steps of 2^-24.
  // Starting at 8 spares the values set above, and a stride of 9 moves through the four channels
  // in turn.
  for (std::size_t i = 8; i < a.size(); i += 9) a[i] = std::ldexp(a[i], -20);

  expectSameBits(qmCopyId, QmImageParams{}, {&a});
  expectSameBits(qmClearId, QmImageParams{}, {});
  QmFillParams fill{};
  fill.rgba[0] = 0.1f;
  fill.rgba[3] = -2.0f;
  expectSameBits(qmFillId, fill, {});

  // Half pictures are half the size: only the first half of dst's bytes is the picture there.
  expectSameBits(qmToHalfId, QmImageParams{}, {&a});
  // Each float carries the same half twice, for example 0x3C00 becomes 0x3C003C00.
  std::vector<float> halves(a.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    halves[i] = std::bit_cast<float>(std::uint32_t(floatToHalf(a[i])) * 0x10001u);
  expectSameBits(qmFromHalfId, QmImageParams{}, {&halves});

  QmCropParams crop{};
  crop.left = 3.25f;
  crop.right = 2.0f;
  crop.bottom = 1.5f;
  crop.top = 4.0f;
  crop.softness = 2.5f;
  crop.haveSrc = 1;
  expectSameBits(qmCropId, crop, {&a});
  crop.invert = 1;
  crop.softness = 0.0f;
  expectSameBits(qmCropId, crop, {&a});

  for (int channel : {0, 3, 9}) {
    QmSeparateParams sep{};
    sep.channel = channel;
    sep.haveSrc = 1;
    expectSameBits(qmSeparateId, sep, {&a});
  }
  QmCombineParams combine{};
  // The first input is passed in both runs, but have0 is still 0 in this one, so the two differ in
  // the flag alone.
  combine.have1 = combine.have2 = 1;
  expectSameBits(qmCombineId, combine, {&a, &b, &c});
  combine.have0 = 1;
  expectSameBits(qmCombineId, combine, {&a, &b, &c});
}

}  // namespace
}  // namespace nuvrel::gpu
