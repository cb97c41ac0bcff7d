// The feedback site's replies and its Retry-After header: reading them must never crash, and a
// wait is never below the one minute the form promises.
#include "engine/updates/Feedback.h"
#include "engine/updates/FeedbackForm.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nuvrel;
  const std::string_view text = fuzz::textOf(data, size);
  feedbackReplyId(text);
  feedbackReplyError(text);
  if (retryMinutes(text) < 1) fuzz::broken();
  return 0;
}
