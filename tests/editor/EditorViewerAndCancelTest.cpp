#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "EditorFixture.h"

namespace nuvrel::editor::testing {
namespace {

class EditorOpenTest : public EditorFixture {
 protected:
  // The graph's output at the current frame as the editor's own renderer makes it, synchronously.
  ImagePtr renderOutput() {
    return editor->renderer.render(
        double(editor->currentFrame), [this](const std::string& input, double time) {
          return input == "Source" ? source.frame(int(time)) : source.inputFrame(input, int(time));
        });
  }

  void editBlur() {
    for (const Node& node : editor->graph.nodes)
      if (node.plugin.id == "com.quenmark.Blur") {
        EffectInstance* instance = editor->renderer.instance(node.id);
        ASSERT_NE(instance, nullptr);
        ASSERT_TRUE(instance->editParam("size", ParamValue{"OfxParamTypeDouble2D", {15.0, 15.0}, {}, {}},
                                        double(editor->currentFrame)));
        editor->renderer.captureParams(editor->graph);
        editor->previewDirty = true;
        return;
      }
    FAIL() << "no blur";
  }
};

TEST_F(EditorOpenTest, TheViewerShowsTheGraphsOutputAsTheRendererMakesIt) {
  source.width = 96;
  source.height = 54;
  open(zelvhost::demoGraph(), 7);
  ASSERT_TRUE(waitForViewers());
  const ViewerSlot& slot = editor->viewerSlots[0];
  EXPECT_EQ(slot.shown.frame, 7);
  EXPECT_EQ(slot.shown.node, 0u) << "nothing selected: the output";
  const ImagePtr expected = renderOutput();
  ASSERT_NE(expected, nullptr);
  const std::vector<std::uint8_t> display = toDisplayRGBA8(*expected, editor->viewerTransform);
  ASSERT_EQ(textures.sizes.at(slot.texture), std::make_pair(96, 54));
  EXPECT_EQ(textures.pixels.at(slot.texture), display);
  // The graph does something: the viewer is no copy of the source.
  const ImagePtr plain = source.frame(7);
  EXPECT_NE(toDisplayRGBA8(*plain, editor->viewerTransform), display);

  // An edit reaches the viewer through the background renderer.
  editBlur();
  ASSERT_TRUE(waitForViewers());
  const ImagePtr edited = renderOutput();
  EXPECT_EQ(textures.pixels.at(editor->viewerSlots[0].texture),
            toDisplayRGBA8(*edited, editor->viewerTransform));
}

TEST_F(EditorOpenTest, CancelClosesAtOnceWithoutChangesAndAsksAfterAnEdit) {
  struct Case {
    bool edit;
    bool discard;  // else Escape keeps editing
  };
  for (const Case c : {Case{false, false}, Case{true, true}, Case{true, false}}) {
    SCOPED_TRACE(c.edit ? (c.discard ? "edit, then discard" : "edit, then Escape") : "no change");
    open();
    frames(2);
    if (c.edit) editBlur();
    frames(2);
    ASSERT_TRUE(click("footer:cancel"));
    frames(1);
    if (!c.edit) {
      EXPECT_TRUE(editor->closed);
      EXPECT_EQ(editor->closedReason, Closed::Cancel);
      EXPECT_FALSE(editor->promptOpen);
      continue;
    }
    EXPECT_FALSE(editor->closed);
    EXPECT_TRUE(editor->promptOpen);
    ImVec2 discard;
    EXPECT_TRUE(uiPosition(editor->uiPositions, "prompt:discard", discard)) << "the prompt shows";
    ASSERT_TRUE(click("footer:cancel")) << "the footer still draws under the prompt";
    EXPECT_TRUE(editor->promptOpen) << "a second Cancel changes nothing";
    if (c.discard) {
      ASSERT_TRUE(click("prompt:discard"));
      EXPECT_TRUE(editor->closed);
      EXPECT_FALSE(editor->accepted);
      EXPECT_EQ(editor->closedReason, Closed::Cancel);
    } else {
      ui.pressChord(im::Key_Escape, drawer());
      frames(1);
      EXPECT_FALSE(editor->closed);
      EXPECT_FALSE(editor->promptOpen);
      EXPECT_TRUE(editor->hasUnsavedChanges()) << "the edit stays";
    }
  }
}

TEST_F(EditorOpenTest, TheCloseButtonAsksTheSameAndClosesWithItsOwnReason) {
  open();
  frames(2);
  editBlur();
  frames(2);
  EXPECT_FALSE(editor->requestCancel(Closed::CloseButton));
  frames(2);
  ASSERT_TRUE(click("prompt:discard"));
  EXPECT_TRUE(editor->closed);
  EXPECT_EQ(editor->closedReason, Closed::CloseButton);
  EXPECT_STREQ(GraphEditor::closedText(editor->closedReason), "the window's close button");
}

TEST_F(EditorOpenTest, OkAcceptsOnceAndALaterCancelChangesNothing) {
  open();
  frames(2);
  ASSERT_TRUE(click("footer:ok"));
  EXPECT_TRUE(editor->closed);
  EXPECT_TRUE(editor->accepted);
  editor->cancel(Closed::Cancel);
  EXPECT_TRUE(editor->requestCancel(Closed::Cancel));
  EXPECT_EQ(editor->closedReason, Closed::Ok);
  EXPECT_TRUE(editor->accepted);
}

TEST_F(EditorOpenTest, AMissingFrameSaysSo) {
  source.count = 10;
  source.width = 0;  // the fake then has no pictures at all
  open(zelvhost::demoGraph(), 4);
  frames(5);
  EXPECT_EQ(editor->viewerSlots[0].message, "Frame 4 is not available");
}

// While the viewer waits for its picture, the window asks the host for the current frame once,
// not on every frame it draws: at 4K each ask is a whole frame fetched on the UI thread.
TEST_F(EditorOpenTest, AViewerWaitingForItsPictureAsksForTheFrameOnce) {
  int asked = 0;
  source.make = [&](int index) {
    if (index == 4) ++asked;
    return std::make_shared<ImageBuffer>(source.width, source.height);
  };
  open(zelvhost::demoGraph(), 4);
  editor->background->pause();
  frames(2);
  ASSERT_TRUE(editor->viewerSlots[0].picture == nullptr) << "the picture came before the pause";
  const int before = asked;
  frames(30);
  EXPECT_EQ(asked, before);
  EXPECT_EQ(editor->viewerSlots[0].message, "");
}

// A frame source still making its first pictures is asked for nothing while the window draws,
// neither the renderer's frames nor the viewer's check of its frame, which would have the window
// wait for fresh memory; the viewer says nothing is missing meanwhile, and fills once the source is
// ready. (Opening the editor asks for its first frame, before the window draws.)
TEST_F(EditorOpenTest, AFrameSourceNotReadyIsAskedForNothingUntilItIs) {
  int asked = 0;
  source.make = [&](int) {
    ++asked;
    return std::make_shared<ImageBuffer>(source.width, source.height);
  };
  source.ready = false;
  open(zelvhost::demoGraph(), 4);
  const int opening = asked;
  frames(20);
  EXPECT_EQ(asked, opening);
  EXPECT_EQ(editor->viewerSlots[0].picture, nullptr);
  EXPECT_EQ(editor->viewerSlots[0].message, "");
  source.ready = true;
  EXPECT_TRUE(waitForViewers());
  EXPECT_GT(asked, opening);
}

// The window fetches the frames the renderer asks for within a part of each frame. A fetch is
// started only where one like the last still ends within it: at 4K one takes most of that time,
// and a second would double the frame. Quick fetches still share a frame.
TEST_F(EditorOpenTest, AFrameStartsNoFetchThatWouldRunPastItsFetchingTime) {
  struct Case {
    int fetchMs;
    int mostPerFrame;  // at most; 0: more than one in some frame
  };
  // The window gives its fetches 12 ms a frame: after one of 8 ms another would end at 16 ms.
  for (const Case c : {Case{8, 1}, Case{0, 0}}) {
    SCOPED_TRACE(c.fetchMs);
    int fetched = 0;
    source.make = [&](int) {
      ++fetched;
      std::this_thread::sleep_for(std::chrono::milliseconds(c.fetchMs));
      return std::make_shared<ImageBuffer>(source.width, source.height);
    };
    open(zelvhost::demoGraph(), 4);
    int most = 0, total = 0, last = fetched;
    ASSERT_TRUE(framesUntil([&] {
      most = std::max(most, fetched - last);
      total += fetched - last;
      last = fetched;
      return total >= 12;
    })) << "the frames fetched what the renderer asked for";
    if (c.mostPerFrame > 0)
      EXPECT_LE(most, c.mostPerFrame);
    else
      EXPECT_GT(most, 1);
    editor->releaseUiResources(textures);
    editor.reset();
  }
}

// The viewer's check of its frame is a fetch like the renderer's: in a frame where both are due, a
// fetch of 8 ms leaves no room in the 12 ms for the other, which comes in a later frame.
TEST_F(EditorOpenTest, TheViewersCheckOfItsFrameAndTheRenderersFetchShareOneFramesTime) {
  int fetched = 0;
  source.make = [&](int) {
    ++fetched;
    std::this_thread::sleep_for(std::chrono::milliseconds(8));
    return std::make_shared<ImageBuffer>(source.width, source.height);
  };
  source.ready = false;
  open(zelvhost::demoGraph(), 4);
  // While the source is not ready nothing is fetched, and the renderer comes to want its frames.
  ASSERT_TRUE(framesUntil([&] { return !editor->background->wantedSources(1).empty(); }))
      << "the renderer never asked for a frame";
  ASSERT_EQ(editor->viewerSlots[0].picture, nullptr);
  source.ready = true;
  const int before = fetched;
  frames(1);
  EXPECT_EQ(fetched - before, 1)
      << "the check of the viewer's frame and a fetch for the renderer in one frame";
  ASSERT_TRUE(framesUntil([&] { return fetched - before >= 2; })) << "the renderer's fetch never came";
  EXPECT_TRUE(waitForViewers());
}

}  // namespace
}  // namespace nuvrel::editor::testing
