// What the host makes of the engine's log lines about each frame.

#include <gtest/gtest.h>

#include <string>

#include "tools/zelvo-host/FrameReport.h"

namespace {

using zelvhost::FrameReport;

TEST(FrameReport, TheLogsWordsDecideAndTopicsHoldUntilTheyChange) {
  const std::string stamp = "2026-12-16 14:00:00  ";
  const struct {
    std::string gained;  // the lines the log gained during the frame
    bool black;
    const char* text;  // what the console line holds; empty: no line
  } frames[] = {
      {stamp + "Zelvo render nodes: every node rendered\n", false, ""},
      {stamp + "Zelvo render: the source frame still not available after Media Composer's retries; the frame "
               "was left black\n",
       true, "frame 1 left black: the source frame still not available"},
      {stamp + "Zelvo render: input frames still not available after Media Composer's retries; the frame was "
               "passed through\n",
       false, "frame 2 passed through: input frames still not available"},
      {stamp + "Zelvo render nodes: Blur 1.0: failed (passed through)\n", false,
       "frame 3 rendered in part: Blur 1.0: failed (passed through)"},
      // Nothing new: the nodes are as last said.
      {"", false, "frame 4 rendered in part: Blur 1.0"},
      {stamp + "Zelvo render nodes: graph: nothing is connected to the output (renders black)\n", true,
       "frame 5 left black: graph: nothing is connected to the output"},
      {stamp + "Zelvo render nodes: every node rendered\n" + stamp + "Zelvo render size: output 64x64\n",
       false, ""},
  };
  FrameReport::Said said;
  for (int frame = 0; frame < int(std::size(frames)); ++frame) {
    const zelvhost::FrameVerdict verdict = FrameReport::judge(frame, frames[frame].gained, said);
    EXPECT_EQ(verdict.black, frames[frame].black) << frame;
    if (*frames[frame].text == '\0')
      EXPECT_EQ(verdict.text, "") << frame;
    else
      EXPECT_EQ(verdict.text.rfind(frames[frame].text, 0), 0u) << verdict.text;
  }
}

}  // namespace
