// The plug-in-facing OpenCL session: buffers in and out, the wait on the shared queue, and the
// crash handlers kept through the driver's start.

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "engine/gpu/DeviceChoice.h"
#include "engine/gpu/SignalGuard.h"
#include "engine/ofxhost/GpuBackend.h"
#include "engine/ofxhost/GpuSession.h"
#include "engine/ofxhost/OpenClSession.h"

namespace nuvrel {
namespace {

// Neither handler has anything to do: the tests compare the installed address with theirs and
// raise no signal.
void markerHandler(int) {}
void otherHandler(int) {}

// Sets no flags, so sa_handler is the member in use and can be compared later. The ASSERT leaves
// this helper alone: after a failed sigaction the calling test goes on, marked as failed.
void installOnCrashSignals(void (*handler)(int)) {
  for (int s : gpu::SignalGuard::kSignals) {
    struct sigaction a {};
    a.sa_handler = handler;
    sigemptyset(&a.sa_mask);
    ASSERT_EQ(::sigaction(s, &a, nullptr), 0);
  }
}

void expectCrashSignalsHandledBy(void (*handler)(int)) {
  for (int s : gpu::SignalGuard::kSignals) {
    // With a null new action, sigaction reports the current one and changes nothing.
    struct sigaction now {};
    ASSERT_EQ(::sigaction(s, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, handler) << "signal " << s;
  }
}

// Puts the process's handlers back after a test that replaced them.
class CrashHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    // saved_ runs in parallel with kSignals. The count 6 stands here, in TearDown and in saved_,
    // and has to follow the length of kSignals.
    for (int i = 0; i < 6; ++i) ::sigaction(gpu::SignalGuard::kSignals[i], nullptr, &saved_[i]);
  }
  // Also runs when a test ends early on a failed ASSERT or a skip, so replaced handlers do not
  // stay behind in the process.
  void TearDown() override {
    for (int i = 0; i < 6; ++i) ::sigaction(gpu::SignalGuard::kSignals[i], &saved_[i], nullptr);
  }
  struct sigaction saved_[6]{};
};

TEST_F(CrashHandlers, GuardPutsBackWhatWasInstalledWhenItWasMade) {
  // A driver's handler lives outside the engine; SIG_IGN stands for one here.
  installOnCrashSignals(markerHandler);
  {
    const gpu::SignalGuard guard;
    // The guard's destructor runs at the closing brace and has to undo this, so the check stands
    // after the block.
    installOnCrashSignals(SIG_IGN);
  }
  expectCrashSignalsHandledBy(markerHandler);
}

TEST_F(CrashHandlers, GuardKeepsAHandlerOfTheEngineInstalledMeanwhile) {
  // Another thread of the engine (the crash trail starting) may install its handlers while a
  // driver opens; those must survive the guard.
  installOnCrashSignals(markerHandler);
  {
    const gpu::SignalGuard guard;
    // otherHandler is linked into this program while SIG_IGN is no function of it; that difference
    // decides which of the two the guard leaves in place.
    installOnCrashSignals(otherHandler);
  }
  expectCrashSignalsHandledBy(otherHandler);
}

TEST_F(CrashHandlers, OpeningOpenClKeepsTheCrashHandlers) {
  // Each test runs in a process of its own, so this is the driver's first start here.
  installOnCrashSignals(markerHandler);
  // The result is kept and the skip comes last, so the handlers are checked even on a machine
  // where the start finds no platform.
  const bool open = opencl::available();
  expectCrashSignalsHandledBy(markerHandler);
  if (!open) GTEST_SKIP() << "no OpenCL platform on this machine; only the handlers were checked";
}

// Doubles every value of `in` into `out` on the shared queue, as a plug-in's kernel would.
class OpenClSessionTest : public ::testing::Test {
 protected:
  // A skip here leaves out the test's body but not TearDown, which then finds both handles still
  // null.
  void SetUp() override {
    if (!opencl::available()) GTEST_SKIP() << "no OpenCL platform on this machine";
    const char* source =
        "__kernel void twice(__global const float* in, __global float* out) {"
        "  size_t i = get_global_id(0); out[i] = in[i] * 2.0f; }";
    cl_int err = CL_SUCCESS;
    // Built in the engine's shared context, because a kernel can take only buffers of its own
    // context, and the sessions' buffers are passed to it.
    program_ = clCreateProgramWithSource(opencl::context(), 1, &source, nullptr, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    cl_device_id device = opencl::device();
    ASSERT_EQ(clBuildProgram(program_, 1, &device, "", nullptr, nullptr), CL_SUCCESS);
    kernel_ = clCreateKernel(program_, "twice", &err);
    ASSERT_EQ(err, CL_SUCCESS);
  }
  void TearDown() override {
    if (kernel_) clReleaseKernel(kernel_);
    if (program_) clReleaseProgram(program_);
  }

  // Queues one work item for each float, not each pixel, and returns without waiting. The caller
  // owns the returned event and must release it. EXPECT is used because ASSERT needs a function
  // returning void.
  cl_event queueTwice(OpenClSession& session, void* in, void* out, std::size_t values) {
    cl_mem a = static_cast<cl_mem>(in), b = static_cast<cl_mem>(out);
    EXPECT_EQ(clSetKernelArg(kernel_, 0, sizeof a, &a), CL_SUCCESS);
    EXPECT_EQ(clSetKernelArg(kernel_, 1, sizeof b, &b), CL_SUCCESS);
    cl_event done = nullptr;
    auto* queue = static_cast<cl_command_queue>(session.commandQueue());
    EXPECT_EQ(clEnqueueNDRangeKernel(queue, kernel_, 1, nullptr, &values, nullptr, 0, nullptr, &done),
              CL_SUCCESS);
    return done;
  }

  // size starts at 0, so a refused query shows up as a size that no test expects.
  static std::size_t bufferBytes(void* buffer) {
    std::size_t size = 0;
    clGetMemObjectInfo(static_cast<cl_mem>(buffer), CL_MEM_SIZE, sizeof size, &size, nullptr);
    return size;
  }

  cl_program program_ = nullptr;
  cl_kernel kernel_ = nullptr;
};

TEST_F(OpenClSessionTest, TheComputeDeviceNamesTheSameBackEndAsAPlugInSession) {
  gpu::Device* device = gpu::gpuHardware();
  if (!device) GTEST_SKIP() << "no OpenCL compute device: " << gpu::gpuStatus();
  auto session = createGpuSession(GpuBackend::OpenCL);
  ASSERT_TRUE(session);
  EXPECT_EQ(device->backend(), int(session->backend()));
}

TEST_F(OpenClSessionTest, PlugInWorkOnTheQueueComesBackInTheOutputPicture) {
  auto session = createGpuSession(GpuBackend::OpenCL);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->backend(), GpuBackend::OpenCL);
  EXPECT_TRUE(gpuBackendAvailable(GpuBackend::OpenCL));

  ImageBuffer input(3, 2);
  // Steps of a quarter from -1.0 upwards are exact in a float, and so are their doubles, so the
  // results can be compared with EXPECT_EQ.
  for (std::size_t i = 0; i < input.pixels.size(); ++i) input.pixels[i] = float(i) * 0.25f - 1.0f;
  void* in = session->upload(input);
  void* out = session->createOutput(3, 2);
  ASSERT_TRUE(in && out);
  EXPECT_EQ(bufferBytes(in), input.pixels.size() * sizeof(float));
  // Four floats of 4 bytes make 16 bytes a pixel: 96 bytes for 3 x 2.
  EXPECT_EQ(bufferBytes(out), 3u * 2u * 16u);
  cl_event done = queueTwice(static_cast<OpenClSession&>(*session), in, out, input.pixels.size());
  // Releasing the event neither waits for the kernel nor cancels it, so finish has to do the
  // waiting before it reads the output.
  clReleaseEvent(done);

  ImageBuffer result(3, 2);
  ASSERT_TRUE(session->finish(result));
  for (std::size_t i = 0; i < input.pixels.size(); ++i)
    EXPECT_EQ(result.pixels[i], input.pixels[i] * 2.0f) << i;
}

TEST_F(OpenClSessionTest, FinishRefusesAPictureOfAnotherSizeAndLeavesItAlone) {
  struct Case {
    int outW, outH, pictureW, pictureH;
    bool copies;
  };
  // What counts is the number of values: 4 x 4 and 2 x 8 are both 16 pixels or 256 bytes, while 4
  // x 3 has 192 and is refused.
  const Case cases[] = {
      {4, 4, 4, 4, true},  {4, 4, 4, 3, false},
      {4, 4, 2, 8, true},  // same number of values: the buffer fits the pixel array
      {0, 0, 0, 0, true},  // nothing to copy into a picture with no pixels
      {0, 0, 1, 1, false},
  };
  for (const Case& c : cases) {
    OpenClSession session;
    ASSERT_TRUE(session.createOutput(c.outW, c.outH));
    EXPECT_EQ(session.outputBytes(), std::uint64_t(c.outW) * std::uint64_t(c.outH) * 16);
    ImageBuffer picture(c.pictureW, c.pictureH);
    // A value the output is not expected to hold, so that a refused picture can be shown to be
    // untouched.
    std::fill(picture.pixels.begin(), picture.pixels.end(), 7.0f);
    EXPECT_EQ(session.finish(picture), c.copies)
        << c.outW << "x" << c.outH << " into " << c.pictureW << "x" << c.pictureH;
    // A refusal still ends the session: finished() is true whether or not the picture was filled.
    EXPECT_TRUE(session.finished());
    if (!c.copies) {
      for (float v : picture.pixels) ASSERT_EQ(v, 7.0f);
    }
  }
  // Without createOutput there is nothing to copy, and finish says so by returning false.
  OpenClSession noOutput;
  ImageBuffer picture(1, 1);
  EXPECT_FALSE(noOutput.finish(picture));
}

TEST_F(OpenClSessionTest, EmptyOutputStillGetsABufferAndADeviceOnlyPictureOneOfItsSize) {
  OpenClSession session;
  void* empty = session.createOutput(0, 0);
  ASSERT_TRUE(empty);
  // OpenCL refuses a buffer of zero bytes, so an empty output gets the room of one pixel, although
  // outputBytes() reports 0 for it.
  EXPECT_EQ(bufferBytes(empty), 16u);

  // Only the width and height are set here, so the buffer's size has to come from them: 5 x 3 x 16
  // is 240 bytes.
  ImageBuffer deviceOnly;
  deviceOnly.width = 5;
  deviceOnly.height = 3;
  void* uploaded = session.upload(deviceOnly);
  ASSERT_TRUE(uploaded);
  EXPECT_EQ(bufferBytes(uploaded), 5u * 3u * 16u);
}

TEST_F(OpenClSessionTest, DestroyingAnUnfinishedSessionWaitsForWorkOnItsBuffers) {
  ImageBuffer input(64, 64);
  // Declared outside the block because the event has to outlive the session whose destructor is
  // under test.
  cl_event done = nullptr;
  {
    OpenClSession session;
    void* in = session.upload(input);
    void* out = session.createOutput(64, 64);
    ASSERT_TRUE(in && out);
    done = queueTwice(session, in, out, input.pixels.size());
  }
  // The status is read at once, with no clWaitForEvents before it, since a wait here would hide a
  // destructor that does not wait.
  cl_int status = CL_QUEUED;
  ASSERT_EQ(clGetEventInfo(done, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof status, &status, nullptr),
            CL_SUCCESS);
  EXPECT_EQ(status, CL_COMPLETE);
  clReleaseEvent(done);
}

// Uses no fixture, so it also runs without a platform; there both sides of the last two
// comparisons have to be false.
TEST(GpuSessions, OnlyOpenClHasASessionAndOnlyWhenItOpens) {
  for (GpuBackend b : {GpuBackend::Cpu, GpuBackend::Metal, GpuBackend::Cuda, static_cast<GpuBackend>(9)})
    EXPECT_FALSE(createGpuSession(b)) << int(b);
  EXPECT_EQ(createGpuSession(GpuBackend::OpenCL) != nullptr, opencl::available());
  EXPECT_EQ(gpuBackendAvailable(GpuBackend::OpenCL), opencl::available());
}

}  // namespace
}  // namespace nuvrel
