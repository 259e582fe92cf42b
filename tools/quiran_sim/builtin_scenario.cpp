#include "tools/quiran_sim/builtin_scenario.h"

namespace quiran_sim {

std::string_view BuiltInScenarioText() {
  // One kernel thread, so that each read's line is out before the next call into the
  // module (overlapping sink calls are eight-threads.json's). Messages 1 and 2 come before
  // the sink; 4 has an id nobody subscribed; 6 is not a structure; 7's class is refused by
  // the second Subscribe call, which leaves the class after it untried, and the third
  // registers both; the sink leaves before 13. No Subscribe call is empty: a module may
  // hang on one.
  static constexpr char text[] = R"json({
  "name": "built-in",
  "description": "every capability of the bridge in one run",
  "types": [
    {"id": 66, "name": "tag", "fields": [
      {"name": "k", "type": "int32"}
    ]},
    {"id": 100, "name": "position", "fields": [
      {"name": "x", "type": "int32"},
      {"name": "y", "type": "int32"}
    ]},
    {"id": 101, "name": "limits", "fields": [
      {"name": "low", "type": "int16"},
      {"name": "high", "type": "uint16"},
      {"name": null, "type": "uint8"}
    ]},
    {"id": 104, "name": "frame", "fields": [
      {"name": "origin", "type": "position"},
      {"name": "tag", "type": "tag", "declared": true}
    ]},
    {"id": 102, "name": "reading", "fields": [
      {"name": "level", "type": 2},
      {"name": "count", "type": 3},
      {"name": "delta", "type": 4},
      {"name": "serial", "type": 5},
      {"name": "mask", "type": 6},
      {"name": "offset", "type": 17},
      {"name": "raw", "type": 48, "size": 4},
      {"name": "none", "type": 48, "size": 0},
      {"name": "label", "type": 56},
      {"name": "status", "type": 7, "size": 4},
      {"name": "position", "type": "position"},
      {"name": "limits", "type": "limits", "declared": true},
      {"name": "frame", "type": "frame", "declared": true},
      {"name": "tag", "type": "tag"}
    ]},
    {"id": 103, "name": "event", "fields": [
      {"name": "code", "type": "int32"},
      {"name": "note", "type": "text"}
    ]}
  ],
  "faults": [
    {"operation": "FinishObjectCreation"},
    {"operation": "AddMessageHandler", "call": 4}
  ],
  "subscribe": [
    {"keys": [[7, 1], [8, 1], [9, 1]]},
    {"keys": [[4294967295, 1], [10, 1], [8, 2]], "before_message": 7},
    {"keys": [[8, 1]], "before_message": 8}
  ],
  "sink": {
    "appears_before": 3,
    "leaves_before": 13,
    "reads": [
      {"class": 7, "id": 1, "paths": [
        "level", "count", "delta", "serial", "mask", "offset", "raw", "none", "label",
        "status", "position.x", "position.y", "limits.low", "limits.high", "limits.",
        "frame.origin.y", "frame.tag.k", "tag.k", "position..x", "position.", "position",
        "missing", "missing.x", "level.x", ""
      ]},
      {"class": 8, "id": 1, "paths": ["code", "note"]},
      {"class": 10, "id": 1, "paths": ["note"]},
      {"class": 4294967295, "id": 1, "paths": ["note"]}
    ]
  },
  "messages": [
    {"class": 7, "id": 1, "type": "reading", "values": {"level": 1}},
    {"class": 8, "id": 1, "type": "event", "values": {"code": 1, "note": "before the sink"}},
    {"class": 7, "id": 1, "type": "reading", "values": {
      "level": 200, "count": 65535, "delta": -5, "serial": -81985529216486896,
      "mask": 4294967294, "offset": -2, "raw": [1, 2, 254, 255],
      "label": "d\u00e9j\u00e0 \u03a9\u0000vu", "status": [9, 9, 9, 9],
      "position": {"x": 10, "y": -20}, "limits": {"low": -300, "high": 300},
      "frame": {"origin": {"x": 30, "y": -40}, "tag": {"k": 5}}, "tag": {"k": 6}
    }},
    {"class": 7, "id": 2, "type": "reading"},
    {"class": 8, "id": 1, "type": "event", "values": {"code": 2, "note": null}},
    {"class": 9, "id": 1, "payload": "raw", "bytes": [1, 2, 3]},
    {"class": 10, "id": 1, "type": "event", "values": {"note": "refused"}},
    {"class": 10, "id": 1, "type": "event", "values": {"note": "registered on retry"}},
    {"class": 4294967295, "id": 1, "type": "event", "values": {"note": "the last class"}},
    {"class": 8, "id": 1, "type": "event", "values": {"code": 3}, "repeat": 2},
    {"class": 8, "id": 2, "type": "event", "values": {"code": 4}},
    {"class": 8, "id": 1, "type": "event", "values": {"code": 5, "note": "the sink has gone"}}
  ]
})json";
  return std::string_view(text, sizeof(text) - 1);
}

}  // namespace quiran_sim
