#pragma once

// Writes the main job's PNG frames on threads of its own, so that compressing and writing one
// frame overlaps the render of the next. Frames wait in a short queue. The frames in flight, those
// queued, those being written and the one the caller fills from spare(), are bounded: asking for
// a spare waits for a writer once the bound is reached, which bounds the memory the pictures in
// flight take. The bytes of written frames come back through spare(), so that the queue's memory
// is made once. Each frame's bytes and each writer's encoder take their bytes from the process's
// memory ledger: a frame more is made only from room the ledger has left, and while it has none
// the caller waits for a frame being written to give its bytes back.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/model/MemoryLedger.h"
#include "tools/zelvo-host/FrameFiles.h"

namespace zelvhost {

class FrameWriter {
 public:
  // `writers` threads (at least one) and room for two frames a thread in the queue.
  explicit FrameWriter(unsigned writers);
  // At most `frames` frames in flight (at least one), written by as many threads as that allows
  // of `writers`.
  FrameWriter(unsigned writers, std::size_t frames);
  // The frames in flight of `writers` threads with two queued frames each.
  static std::size_t framesFor(unsigned writers) { return 3 * std::size_t(std::max(1u, writers)) + 1; }
  // Writes what is still queued, then stops the threads.
  ~FrameWriter();
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // Queues `rgba` (width x height 8-bit RGBA, rows from the top) to be written as `file`. False,
  // and nothing queued, once a write has failed.
  bool add(std::filesystem::path file, int width, int height, nuvrel::LedgerBytes rgba);
  // The same for the file `name` in `folder`, which must stay open until finish() has returned.
  bool add(const OutFolder& folder, std::string name, int width, int height, nuvrel::LedgerBytes rgba);

  // The bytes of a frame already written, for the caller to fill with the next one: frames of one
  // size then live in the same few buffers for the whole job. Waits while the frames queued and
  // being written leave no room for one more in flight. With none free, `bytes` made anew where
  // the ledger has room for them without taking the render's idle pictures, else a wait for a
  // frame being written; empty when none is in flight (the caller's own buffer then asks the
  // ledger as any other does) or a write failed.
  nuvrel::LedgerBytes spare(std::size_t bytes = 0);
  // The most frames in flight at once, and the threads writing them.
  std::size_t mostFrames();
  std::size_t threads();
  // Makes `count` frames of `bytes` ready before the first is filled, so that the render of the
  // first frame already sees them held, as every later one will; false, with the ledger's sentence
  // in `refusal`, when they do not fit.
  bool prepare(std::size_t bytes, std::size_t count, std::string* refusal);
  // Each writer's encoder holds `bytes` beside its frame (libpng's rows, zlib's state, the file's
  // pending bytes), counted in the ledger while the writer writes.
  void setEncoderBytes(std::uint64_t bytes);
  // Lets `frames` frames be in flight from now on (at least one), with as many more threads as
  // that allows of the writers asked for: once the first frames show how much memory the job
  // really holds, the room left keeps more writers busy. Buffers kept past a lower bound go.
  void setMostFrames(std::size_t frames);

  // Waits until every queued frame is written; false, with the first failure's sentence in `error`,
  // when a write failed that stops the job (a frame refused for its name does not: see refused()).
  bool finish(std::string* error);

  // The names (for a folder's frames) or paths of the files that took their place so far, also
  // those whose folder could not be flushed after; in the order written.
  std::vector<std::string> written();
  // Why each frame was not written that found another user's file, link or pipe at its name, in the
  // order written: that frame alone failed, and the frames after it went on.
  std::vector<std::string> refused();

 private:
  struct Frame {
    const OutFolder* folder;  // nothing: `file` is a path of its own
    std::filesystem::path file;
    int width;
    int height;
    nuvrel::LedgerBytes rgba;
  };

  bool queue(Frame frame);
  // Keeps why a frame was not written, the caller holding `mutex_`: the job's failure, or the
  // frame's alone when its name was taken.
  void failedFrame(const Written& outcome, std::string reason);
  void write();
  // Starts threads until there are as many as the writers asked for and the frames in flight
  // allow; the caller holds `mutex_`.
  void startThreads();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Frame> queue_;
  std::vector<nuvrel::LedgerBytes> spares_;
  std::uint64_t encoderBytes_ = 0;
  const unsigned writers_;
  std::size_t mostFrames_;
  unsigned busy_ = 0;
  bool stopping_ = false;
  std::string failure_;
  bool failed_ = false;
  std::vector<std::string> written_;
  std::vector<std::string> refused_;
  std::vector<std::thread> threads_;
};

}  // namespace zelvhost
