// A render-unsafe plug-in whose lock another render holds: the wait ends, and the node says why.

#include <atomic>
#include <thread>

#include "RenderTestSupport.h"
#include "engine/ofxhost/RenderLock.h"

namespace nuvrel::rendertest {
namespace {

// Renders a graph of input, render-unsafe effect and output while a second thread holds the
// render-unsafe lock, so the render's own wait must run out. Without a RenderControl only the node
// fails and the source picture comes through; with one, the render yields no picture and reports a
// cancel. OtherRender sits in an inner block, which frees the lock at its end.
class UnsafeWaitTest : public RenderTest {
 protected:
  std::vector<ofxtest::fs::path> folders() const override {
    return {ofxtest::bundleFolder() / "graph", ofxtest::bundleFolder() / "renders"};
  }
};

// Holds the render-unsafe lock on a thread of its own for as long as it lives.
class OtherRender {
 public:
  // Returns only once the lock is seen held, so a render started next can't take it first.
  OtherRender()
      : thread_([this] {
          held_ = lockUnsafe(nullptr);
          while (!done_.load()) std::this_thread::yield();
          if (held_) unlockUnsafe();
        }) {
    while (!unsafeLockHeld()) std::this_thread::yield();
  }
  ~OtherRender() {
    done_ = true;
    thread_.join();
  }

 private:
  // Both flags stand before thread_ because members are initialised in this order and the thread
  // uses them at once.
  std::atomic<bool> done_{false};
  bool held_ = false;
  std::thread thread_;
};

TEST_F(UnsafeWaitTest, WithoutAControlTheNodeFailsWithTheTimeoutAndPassesItsInputOn) {
  GraphBuilder b;
  const std::uint32_t in = b.input(), unsafe = b.effect("Unsafe", 1, 0, {}, "Unsafe"), out = b.output();
  b.chain({in, unsafe, out});
  renderer->setGraph(b.graph);
  const ImagePtr source = sourceAt(1);
  std::string error;
  ImagePtr picture;
  {
    OtherRender other;
    picture = renderer->render(1, {{"Source", source}}, &error);
  }
  EXPECT_EQ(picture, source) << error;
  EXPECT_EQ(renderer->status(unsafe).state, NodeState::RenderFailed);
  EXPECT_EQ(renderer->status(unsafe).message,
            "Unsafe (com.zelvo.test.Unsafe) v1.0: node " + std::to_string(unsafe) +
                ": another render of a render-unsafe plug-in took too long");
}

TEST_F(UnsafeWaitTest, WithAControlTheWholeRenderStopsAndTellsWhy) {
  GraphBuilder b;
  const std::uint32_t in = b.input(), unsafe = b.effect("Unsafe"), out = b.output();
  b.chain({in, unsafe, out});
  renderer->setGraph(b.graph);
  RenderControl control;
  // A wait of 1 is enough, since the lock is released only after render returns.
  control.unsafeWaitMs = 1;
  renderer->setRenderControl(&control);
  std::string error;
  {
    OtherRender other;
    EXPECT_FALSE(renderer->render(1, {{"Source", sourceAt(1)}}, &error));
  }
  EXPECT_EQ(error, "canceled");
  EXPECT_TRUE(control.waitTimedOut.load());
  EXPECT_FALSE(control.gaveWay.load());

  // The same control serves the next render, so its flags are cleared first.
  control.cancel = false;
  control.waitTimedOut = false;
  EXPECT_TRUE(renderer->render(1, {{"Source", sourceAt(1)}}, &error)) << error;
  EXPECT_EQ(renderer->status(unsafe).state, NodeState::Ok);
  // The control is a local, so the renderer must drop its pointer before the test returns.
  renderer->setRenderControl(nullptr);
}

}  // namespace
}  // namespace nuvrel::rendertest
