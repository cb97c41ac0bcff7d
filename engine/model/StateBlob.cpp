#include "engine/model/StateBlob.h"

#include <zlib.h>

#include <cstdint>
#include <string>

#include "engine/model/Base64.h"
#include "engine/model/GraphJson.h"
#include "engine/model/GraphWalk.h"

namespace nuvrel {

namespace {

constexpr std::string_view kPlainMagic = "NUVREL1:";
constexpr std::string_view kCompressedMagic = "NUVREL2:";
constexpr std::string_view kFamily = "NUVREL";
constexpr std::uint64_t kMaxTextBytes = kMaxInflatedGraphBytes;

// Deflate cannot expand data beyond about 1032:1, so a length field above this bound for a
// payload of n bytes is a lie, and nothing is reserved for it.
std::uint64_t plausibleLength(std::uint64_t payloadBytes) { return 1032 * payloadBytes - 4064; }

std::optional<std::string> compressedForm(const std::string& text) {
  uLong bound = compressBound(uLong(text.size()));
  std::string payload(4 + bound, '\0');
  for (int i = 0; i < 4; ++i) payload[i] = static_cast<char>((text.size() >> (8 * i)) & 0xff);
  uLongf written = bound;
  if (compress2(reinterpret_cast<Bytef*>(payload.data() + 4), &written,
                reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()), 6) != Z_OK)
    return std::nullopt;
  payload.resize(4 + written);
  return std::string(kCompressedMagic) + base64Encode(payload);
}

std::optional<std::string> fail(std::string* error, const char* text) {
  if (error) *error = text;
  return std::nullopt;
}

std::optional<std::string> inflatedText(std::string_view body, std::string* error) {
  std::optional<std::string> payload = base64Decode(body);
  if (!payload) return fail(error, "state blob is corrupt (bad base64)");
  std::uint64_t n = payload->size();
  if (n < 5) return fail(error, "state blob is corrupt (too short)");
  std::uint64_t length = 0;
  for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>((*payload)[i]);
  if (length == 0 || length > plausibleLength(n)) return fail(error, "state blob is corrupt (bad length)");
  if (length > kMaxTextBytes) {
    // A real blob, only larger than this reader takes: say so, not that it is damaged.
    if (error)
      *error = "state blob holds " + std::to_string(length) + " bytes of graph JSON, more than the " +
               std::to_string(kMaxTextBytes) + " (16 MiB) a compressed blob may hold";
    return std::nullopt;
  }
  std::string text(length, '\0');
  uLongf produced = uLongf(length);
  int ret = uncompress(reinterpret_cast<Bytef*>(text.data()), &produced,
                       reinterpret_cast<const Bytef*>(payload->data() + 4), uLong(n - 4));
  if (ret != Z_OK || produced != length) return fail(error, "state blob is corrupt (bad compressed data)");
  return text;
}

}  // namespace

std::string encodeStateBlob(const Graph& graph, std::size_t maxLength) {
  std::string text = graphToJson(graph, -1);
  std::string plain = std::string(kPlainMagic) + base64Encode(text);
  if (plain.size() <= maxLength || text.size() > kMaxTextBytes) return plain;
  std::optional<std::string> compressed = compressedForm(text);
  if (!compressed || compressed->size() >= plain.size()) return plain;
  return *compressed;
}

std::optional<std::string> stateBlobText(std::string_view blob, std::string* error) {
  if (blob.starts_with(kPlainMagic)) {
    std::optional<std::string> text = base64Decode(blob.substr(kPlainMagic.size()));
    if (!text) return fail(error, "state blob is corrupt (bad base64)");
    return text;
  }
  if (blob.starts_with(kCompressedMagic)) return inflatedText(blob.substr(kCompressedMagic.size()), error);
  if (blob.starts_with(kFamily)) return fail(error, "state blob uses a newer encoding");
  return fail(error, "not an NUVREL state blob");
}

namespace {

std::optional<Graph> settled(std::optional<Graph> graph, RepeatedIds repeated, std::string* error,
                             bool* breaksRule) {
  if (!graph) return std::nullopt;
  if (std::string broken = settleStoredGraph(*graph, repeated); !broken.empty()) {
    if (error) *error = std::move(broken);
    if (breaksRule) *breaksRule = true;
    return std::nullopt;
  }
  return graph;
}

}  // namespace

std::optional<Graph> readStoredGraph(std::string_view json, std::string* error, bool* breaksRule) {
  if (breaksRule) *breaksRule = false;
  // Refused rather than mended: which of two nodes an edge meant, or which of two edges an input
  // wanted, is a guess, and a guess would be stored back over what the user had.
  return settled(graphFromJson(json, error), RepeatedIds::Keep, error, breaksRule);
}

std::optional<Graph> decodeStateBlob(std::string_view blob, std::string* error, bool* breaksRule) {
  if (breaksRule) *breaksRule = false;
  const std::optional<std::string> text = stateBlobText(blob, error);
  if (!text) return std::nullopt;
  // Effects saved by earlier versions may hold nodes that share an id: they are given ids of their
  // own, each edge staying with the first of them, so that such a project still opens and renders.
  // Two outputs or an input fed twice have no such reading, and are refused.
  return settled(graphFromJson(*text, error), RepeatedIds::Separate, error, breaksRule);
}

}  // namespace nuvrel
