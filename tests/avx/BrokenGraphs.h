#pragma once

// Graphs that break a rule of the graph model, as graph JSON a user might write, each with the
// sentence every reader of a stored graph refuses it with (written out here, not taken from the
// reader).

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "engine/model/Base64.h"

namespace avxtest {

struct BrokenGraph {
  const char* what;
  std::string json;
  std::string says;
  // Whether an effect's stored graph refuses it too: nodes sharing an id there are given ids of
  // their own on reading, as effects saved by earlier versions need.
  bool refusedInEffects = true;
  // Whether it breaks a rule of the graph model, rather than a bound of the reader.
  bool aRule = true;
};

inline std::string graphJson(const std::string& nodes, const std::string& edges) {
  return R"({"format":"nuvrel.graph","version":1,"nodes":[{"id":1,"kind":"input","name":"Source"},)"
         R"({"id":2,"kind":"output","name":"Output"})" +
         nodes + R"(],"edges":[)" + edges + "]}";
}

// Blur nodes of ids first .. last that nothing connects, each after a comma.
inline std::string asideBlurs(int first, int last) {
  std::string nodes;
  for (int id = first; id <= last; ++id)
    nodes += R"(,{"id":)" + std::to_string(id) +
             R"(,"kind":"effect","name":"Blur","plugin":{"id":"com.quenmark.Blur","major":1,"minor":0}})";
  return nodes;
}

inline std::vector<BrokenGraph> brokenGraphs() {
  const std::string blur =
      R"({"id":3,"kind":"effect","name":"Blur","plugin":{"id":"com.quenmark.Blur","major":1,"minor":0}})";
  const std::string glow =
      R"({"id":3,"kind":"effect","name":"Glow","plugin":{"id":"com.quenmark.Glow","major":1,"minor":0}})";
  return {
      {"two nodes of one id",
       graphJson("," + blur + "," + glow,
                 R"({"from":1,"to":3,"clip":"Source"},{"from":3,"to":2,"clip":"Source"})"),
       R"(nodes "Blur" and "Glow" share the id 3: every node needs an id of its own, which its edges name )"
       R"(it by)",
       false},
      {"two output nodes",
       graphJson(R"(,{"id":4,"kind":"output","name":"Second"})",
                 R"({"from":1,"to":2,"clip":"Source"},{"from":1,"to":4,"clip":"Source"})"),
       R"(the graph has two output nodes, node 2 "Output" and node 4 "Second": a graph has one output node, )"
       R"(where its picture comes out)"},
      // Names are the user's to choose, terminal controls included: they are shown, never acted on.
      {"two output nodes named with terminal controls",
       graphJson(R"(,{"id":4,"kind":"output","name":"\u001b]0;owned\u0007\u001b[2J"})",
                 R"({"from":1,"to":2,"clip":"Source"},{"from":1,"to":4,"clip":"Source"})"),
       R"(the graph has two output nodes, node 2 "Output" and node 4 "\x1b]0;owned\x07\x1b[2J": a graph )"
       R"(has one output node, where its picture comes out)"},
      {"two edges into one input",
       graphJson("," + blur, R"({"from":1,"to":3,"clip":"Source"},{"from":3,"to":2,"clip":"Source"},)"
                             R"({"from":1,"to":2,"clip":"Source"})"),
       R"(two edges go into the input "Source" of node 2 "Output", from node 3 "Blur" and node 1 "Source": )"
       R"(an input takes one edge at most)"},
      {"more nodes than a graph may have",
       graphJson(asideBlurs(3, 5001), R"({"from":1,"to":2,"clip":"Source"})"),
       "the graph has 5001 nodes, its Input and Output nodes counted, more than the 5000 a graph may have",
       true, false},
  };
}

// The graph in the forms a graph file may hold: its JSON, and the two blobs an effect stores of
// that text (plain, and compressed behind its length), made here so that the readers alone judge it.
struct StoredForm {
  const char* what;
  std::string text;
};

inline std::vector<StoredForm> storedForms(const std::string& json) {
  uLongf size = compressBound(uLong(json.size()));
  std::string payload(4 + size, '\0');
  for (int i = 0; i < 4; ++i) payload[std::size_t(i)] = char((json.size() >> (8 * i)) & 0xff);
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(payload.data() + 4), &size,
                      reinterpret_cast<const Bytef*>(json.data()), uLong(json.size()), 6),
            Z_OK);
  payload.resize(4 + size);
  return {{"graph JSON", json},
          {"a plain blob", "NUVREL1:" + nuvrel::base64Encode(json)},
          {"a compressed blob", "NUVREL2:" + nuvrel::base64Encode(payload)}};
}

}  // namespace avxtest
