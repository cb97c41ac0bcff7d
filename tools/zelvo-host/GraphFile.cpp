#include "tools/zelvo-host/GraphFile.h"

#include <cerrno>

#include "engine/trust/FolderReach.h"
#include "engine/model/GraphJson.h"
#include "engine/model/GraphWalk.h"
#include "engine/model/PrintableText.h"
#include "engine/model/StateBlob.h"
#include "engine/model/StoredJson.h"
#include "tools/zelvo-host/DemoGraph.h"

namespace zelvhost {

namespace {

std::string trimmed(const std::string& text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return std::string();
  return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

bool startsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// The graph reader's texts are the engine's own, written for logs; a user of the command line
// is told in plain words what the file lacks and where, without the JSON library's codes.
std::string plainReason(std::string reason) {
  if (reason == "not an NUVREL graph")
    return nuvrel::plainReaderReason(reason) +
           " (graph JSON is an object with \"format\": \"nuvrel.graph\"; the README shows one)";
  if (startsWith(reason, "at ")) return "the graph JSON does not hold what a graph needs (" + reason + ")";
  if (reason == "state blob uses a newer encoding")
    return reason + ": a newer Zelvo wrote it, and this one cannot read it";
  return nuvrel::plainReaderReason(reason);
}

}  // namespace

std::uintmax_t graphFileLimit() { return (nuvrel::kMaxInflatedGraphBytes + 2) / 3 * 4 + 4096; }

std::optional<std::string> graphBlobFromText(const std::string& text, std::string* error) {
  const auto fail = [&](const std::string& sentence) -> std::optional<std::string> {
    if (error) *error = sentence;
    return std::nullopt;
  };
  // A byte-order mark says nothing a UTF-8 text needs, and editors that add one show the text
  // after it: a blob behind one is read as the graph JSON reader reads JSON behind one.
  const std::string graphText = trimmed(startsWith(text, "\xEF\xBB\xBF") ? text.substr(3) : text);
  // Every text of the blob family is a blob: one of an encoding this build does not know is
  // refused as that, not read as JSON.
  const bool blob = startsWith(graphText, "NUVREL");
  if (graphText.empty()) return fail("the file is empty: it should hold graph JSON or a graph blob");
  // Base64 never holds one; said as itself rather than as damaged Base64.
  if (const std::size_t nul = graphText.find('\0'); blob && nul != std::string::npos)
    return fail("the graph blob does not read: it holds a NUL byte, at byte " + std::to_string(nul) +
                " of its text, which a blob never holds");
  std::string reason;
  std::optional<std::string> json = blob ? nuvrel::stateBlobText(graphText, &reason) : graphText;
  if (!json) return fail("the graph blob does not read: " + plainReason(reason));
  // Judged as the effect will read it, but handed on with the ids the file gives its nodes: the
  // effect settles them itself, and its messages then name each node as the file does. A blob is
  // what an effect stores, and an effect reads one of an earlier version with nodes sharing an id
  // by giving the later of them ids of their own, saying so; graph JSON is refused for it, as every
  // reader of graph JSON refuses it.
  std::optional<nuvrel::Graph> asStored = nuvrel::graphFromJson(*json, &reason);
  if (asStored) {
    nuvrel::Graph settled = *asStored;
    reason = nuvrel::settleStoredGraph(settled, blob ? nuvrel::RepeatedIds::Separate : nuvrel::RepeatedIds::Keep);
    if (!reason.empty()) asStored.reset();
  }
  // A blob's lines and columns count in the JSON it holds, not in the file's Base64.
  const std::string jsonLead = "the JSON ";
  if (!asStored && blob && startsWith(reason, jsonLead)) reason.insert(jsonLead.size(), "inside the blob ");
  if (!asStored) return fail(plainReason(reason));
  return blob ? graphText : graphBlob(*asStored);
}

std::optional<std::string> readGraphFile(const std::filesystem::path& file, std::string* error) {
  const auto fail = [&](const std::string& sentence) -> std::optional<std::string> {
    if (error) *error = "the graph file " + nuvrel::printablePath(file) + " " + sentence;
    return std::nullopt;
  };
  // Read in pieces up to one byte past the limit, so that a huge file costs no more than the limit;
  // a pipe or a device, which could make the run wait for good or read without end, is refused
  // before it is read.
  const std::size_t limit = std::size_t(graphFileLimit());
  std::string text;
  std::string why;
  if (!nuvrel::readRegularFile(file, limit, text, &why)) {
    if (errno == EFBIG)
      return fail("is larger than a graph can be (at most " + std::to_string(limit / 1000000) + " MB)");
    return fail("cannot be read (" + why + ")");
  }
  std::string reason;
  std::optional<std::string> blob = graphBlobFromText(text, &reason);
  if (!blob) return fail("does not hold a graph: " + reason);
  return blob;
}

}  // namespace zelvhost
