#include "tools/zelvo-host/FrameWriter.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "tools/zelvo-host/FrameFiles.h"

namespace zelvhost {

FrameWriter::FrameWriter(unsigned writers) : FrameWriter(writers, framesFor(writers)) {}

FrameWriter::FrameWriter(unsigned writers, std::size_t frames)
    : writers_(std::max(1u, writers)), mostFrames_(std::max<std::size_t>(frames, 1)) {
  std::lock_guard<std::mutex> lock(mutex_);
  startThreads();
}

void FrameWriter::startThreads() {
  // A thread more than frames in flight would never have one to write.
  const std::size_t count = std::min<std::size_t>(writers_, mostFrames_);
  while (threads_.size() < count) {
    try {
      threads_.emplace_back([this] { write(); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

std::size_t FrameWriter::mostFrames() {
  std::lock_guard<std::mutex> lock(mutex_);
  return mostFrames_;
}

std::size_t FrameWriter::threads() {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_.size();
}

void FrameWriter::setMostFrames(std::size_t frames) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mostFrames_ = std::max<std::size_t>(frames, 1);
    if (spares_.size() > mostFrames_) spares_.resize(mostFrames_);
    // With no thread the caller writes each frame itself, as it always did.
    if (!threads_.empty()) startThreads();
  }
  changed_.notify_all();
}

FrameWriter::~FrameWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // No thread is started any more: setMostFrames is the caller's, which is here.
  for (std::thread& t : threads_) t.join();
}

namespace {

bool writeFrame(const OutFolder* folder, const std::filesystem::path& file, int width, int height,
                const nuvrel::LedgerBytes& rgba, std::uint64_t encoderBytes, std::string* reason,
                Written& outcome) {
  // The encoder's memory is libpng's and zlib's own: counted while it is in use, not asked for.
  nuvrel::MemoryLedger& ledger = nuvrel::MemoryLedger::process();
  ledger.force(encoderBytes);
  struct Given {
    nuvrel::MemoryLedger& ledger;
    std::uint64_t bytes;
    ~Given() { ledger.give(bytes); }
  } given{ledger, encoderBytes};
  if (folder) return writeRgbaPng(*folder, file.string(), width, height, rgba, reason, &outcome);
  outcome.placed = writeRgbaPng(file, width, height, rgba, reason);
  return outcome.placed;
}

}  // namespace

bool FrameWriter::add(std::filesystem::path file, int width, int height, nuvrel::LedgerBytes rgba) {
  return queue(Frame{nullptr, std::move(file), width, height, std::move(rgba)});
}

bool FrameWriter::add(const OutFolder& folder, std::string name, int width, int height,
                      nuvrel::LedgerBytes rgba) {
  return queue(Frame{&folder, std::move(name), width, height, std::move(rgba)});
}

bool FrameWriter::queue(Frame frame) {
  if (threads_.empty()) {
    // No thread could be started: the caller writes, as it did before there were writers.
    std::string reason;
    Written outcome;
    const bool written = writeFrame(frame.folder, frame.file, frame.width, frame.height, frame.rgba,
                                    encoderBytes_, &reason, outcome);
    std::lock_guard<std::mutex> lock(mutex_);
    if (outcome.placed) written_.push_back(frame.file.string());
    if (!written) failedFrame(outcome, std::move(reason));
    return !failed_;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // A frame from spare() always finds room; one the caller made itself waits for it.
  changed_.wait(lock, [this] { return failed_ || queue_.size() + busy_ < mostFrames_; });
  if (failed_) return false;
  queue_.push_back(std::move(frame));
  changed_.notify_all();
  return true;
}

nuvrel::LedgerBytes FrameWriter::spare(std::size_t bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return failed_ || queue_.size() + busy_ < mostFrames_; });
    if (!spares_.empty()) {
      nuvrel::LedgerBytes kept = std::move(spares_.back());
      spares_.pop_back();
      return kept;
    }
    const std::size_t inFlight = queue_.size() + busy_;
    if (failed_ || bytes == 0 || inFlight == 0) return {};
    // The writers' encoders are counted while they write: a frame more leaves room for them all.
    const std::uint64_t encoders = threads_.size() * encoderBytes_;
    lock.unlock();
    nuvrel::LedgerBytes made;
    if (nuvrel::MemoryLedger::process().left() >= bytes + encoders) {
      try {
        const nuvrel::LedgerGiversAside aside;
        made.resize(bytes);
      } catch (const std::bad_alloc&) {
      }
    }
    lock.lock();
    if (made.size() == bytes) return made;
    // No room: a frame being written gives its bytes back, as a spare or to the ledger.
    changed_.wait(lock, [&] { return failed_ || !spares_.empty() || queue_.size() + busy_ < inFlight; });
  }
}

bool FrameWriter::prepare(std::size_t bytes, std::size_t count, std::string* refusal) {
  std::vector<nuvrel::LedgerBytes> made(count);
  try {
    for (nuvrel::LedgerBytes& frame : made) frame.resize(bytes);
  } catch (const std::bad_alloc& refused) {
    if (refusal) *refusal = refused.what();
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (nuvrel::LedgerBytes& frame : made) spares_.push_back(std::move(frame));
  return true;
}

void FrameWriter::setEncoderBytes(std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  encoderBytes_ = bytes;
}

bool FrameWriter::finish(std::string* error) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
  if (failed_ && error) *error = failure_;
  return !failed_;
}

std::vector<std::string> FrameWriter::written() {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_;
}

std::vector<std::string> FrameWriter::refused() {
  std::lock_guard<std::mutex> lock(mutex_);
  return refused_;
}

void FrameWriter::failedFrame(const Written& outcome, std::string reason) {
  // Another user's file at one frame's name is that frame's failure alone: the names after it are
  // free for the frames that follow.
  if (outcome.nameTaken) {
    refused_.push_back(std::move(reason));
  } else if (!failed_) {
    failed_ = true;
    failure_ = std::move(reason);
  }
}

void FrameWriter::write() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    Frame frame = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    const std::uint64_t encoder = encoderBytes_;
    changed_.notify_all();
    lock.unlock();
    std::string reason;
    Written outcome;
    const bool written =
        writeFrame(frame.folder, frame.file, frame.width, frame.height, frame.rgba, encoder, &reason, outcome);
    lock.lock();
    --busy_;
    if (outcome.placed) written_.push_back(frame.file.string());
    // No more than the frames in flight leave room for: a caller that never takes them back, or
    // that adds frames of its own, keeps no more.
    if (spares_.size() + queue_.size() + busy_ < mostFrames_) spares_.push_back(std::move(frame.rgba));
    if (!written) failedFrame(outcome, std::move(reason));
    if (failed_) queue_.clear();
    changed_.notify_all();
  }
}

}  // namespace zelvhost
