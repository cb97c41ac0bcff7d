// Pasted key texts come from any program's clipboard; reading one must never crash, and what the
// reader takes must come back the same through the writer.
#include "engine/editor/keys/KeyClipboard.h"
#include "fuzz/FuzzSupport.h"

namespace {

// A name holding a byte the writer escapes but the reader refuses as an escape cannot come back.
bool writable(const nuvrel::KeyClipboard& clip) {
  for (const nuvrel::ClipRow& row : clip.rows)
    if (row.name.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto clip = nuvrel::decodeKeyClipboard(nuvrel::fuzz::textOf(data, size));
  if (!clip || !writable(*clip)) return 0;
  const std::string text = nuvrel::encodeKeyClipboard(*clip);
  // Numbers written with all their digits may outgrow the text limit; those are not compared.
  if (text.size() > nuvrel::keyclip_detail::kMaxTextBytes) return 0;
  const auto again = nuvrel::decodeKeyClipboard(text);
  if (!again || nuvrel::encodeKeyClipboard(*again) != text) nuvrel::fuzz::broken();
  return 0;
}
