#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/model/Graph.h"
#include "engine/model/ImageBuffer.h"

namespace nuvrel::editor {

// Everything the editor learns from the effect it edits, and its one way back into it.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Frames of the effect's clip as reported at open.
  virtual int frameCount() const = 0;
  // The main input's picture at a clip frame; null when it can't be had now (ask again later).
  virtual ImagePtr frame(int frame) = 0;
  virtual ImagePtr inputFrame(const std::string& input, int frame) = 0;
  // Frames per second, always in (1, 241).
  virtual double frameRate() const = 0;
  // Width and height; both 0 when unknown.
  virtual std::pair<int, int> frameSize() const = 0;
  // Width to height of the displayed frame; 0 when unknown.
  virtual double displayAspect() const = 0;
  virtual std::string info() const = 0;
  virtual std::vector<std::string> fetchModes() const = 0;
  // -1 for automatic.
  virtual int fetchMode() const = 0;
  virtual void setFetchMode(int mode) = 0;
  // Raised whenever pictures already handed out must be thrown away.
  virtual int frameGeneration() const = 0;
  virtual std::string frameWarning() const = 0;
  virtual std::string projectName() const = 0;
  virtual std::string clipLutName() const = 0;
  virtual std::string sessionKey() const = 0;
  // Live save of a graph into the effect; never fails towards the caller.
  virtual void storeGraph(const Graph& graph) = 0;
  // False while a fetch would have its caller wait for fresh memory that the source is still
  // making ahead (the first moments after it opens at large frame sizes): ask again on a later
  // frame.
  virtual bool readyToFetch() const { return true; }
};

}  // namespace nuvrel::editor
