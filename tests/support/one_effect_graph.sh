# Sourced by the scripts that run one plug-in through the stand-in host.
# one_effect_graph PLUGIN_ID FILE: FILE holds graph JSON of Input -> a node "Probe" of version 1.0 of
# PLUGIN_ID -> Output.
one_effect_graph() {
  cat >"$2" <<GRAPH
{"format": "nuvrel.graph", "version": 1,
 "nodes": [{"id": 1, "kind": "input", "name": "Source", "pos": [0, 0]},
           {"id": 2, "kind": "effect", "name": "Probe", "params": {}, "pos": [200, 0],
            "plugin": {"id": "$1", "label": "", "major": 1, "minor": 0}},
           {"id": 3, "kind": "output", "name": "Output", "pos": [400, 0]}],
 "edges": [{"from": 1, "to": 2, "clip": "Source"}, {"from": 2, "to": 3, "clip": "Source"}]}
GRAPH
}
