/*
 * Holds a whole scenario for the simulator as JSON text. Its parts refer to each other: types are
 * used by name in fields and messages, and class and id pairs link the subscriptions, the sink's
 * reads and the messages. The positions in "appears_before" and "before_message" count messages
 * from 1, so adding or removing a message early in the list shifts what they mean and they must be
 * changed with it.
 */
#include "tools/quiran_sim/builtin_scenario.h"

namespace quiran_sim {

std::string_view BuiltInScenarioText() {
  // Messages 1 and 2 come before the sink; 4 has an id nobody subscribed; 6 is not a
  // structure; 7's class is registered only by the second Subscribe call, just before 8.
  static constexpr char text[] = R"json({
  "name": "built-in",
  "description": "every capability of the bridge in one run",
  "types": [
    {"id": 100, "name": "position", "fields": [
      {"name": "x", "type": "int32"},
      {"name": "y", "type": "int32"}
    ]},
    {"id": 101, "name": "limits", "fields": [
      {"name": "low", "type": "int16"},
      {"name": "high", "type": "uint16"},
      {"name": null, "type": "uint8"}
    ]},
    {"id": 102, "name": "reading", "fields": [
      {"name": "level", "type": 2},
      {"name": "count", "type": 3},
      {"name": "delta", "type": 4},
      {"name": "serial", "type": 5},
      {"name": "mask", "type": 6},
      {"name": "offset", "type": 17},
      {"name": "raw", "type": 48, "size": 4},
      {"name": "label", "type": 56},
      {"name": "status", "type": 7, "size": 4},
      {"name": "position", "type": "position"},
      {"name": "limits", "type": "limits", "declared": true}
    ]},
    {"id": 103, "name": "event", "fields": [
      {"name": "code", "type": "int32"},
      {"name": "note", "type": "text"}
    ]}
  ],
  "subscribe": [
    {"keys": [[7, 1], [8, 1], [9, 1]]},
    {"keys": [[10, 1], [8, 2]], "before_message": 8}
  ],
  "sink": {
    "appears_before": 3,
    "reads": [
      {"class": 7, "id": 1, "paths": [
        "level", "count", "delta", "serial", "mask", "offset", "raw", "label", "status",
        "position.x", "position.y", "limits.low", "limits.high", "limits.",
        "position.", "position", "missing", "missing.x", "level.x", ""
      ]},
      {"class": 8, "id": 1, "paths": ["code", "note"]},
      {"class": 10, "id": 1, "paths": ["note"]}
    ]
  },
  "messages": [
    {"class": 7, "id": 1, "type": "reading", "values": {"level": 1}},
    {"class": 8, "id": 1, "type": "event", "values": {"code": 1, "note": "before the sink"}},
    {"class": 7, "id": 1, "type": "reading", "values": {
      "level": 200, "count": 65535, "delta": -5, "serial": -81985529216486896,
      "mask": 4294967294, "offset": -2, "raw": [1, 2, 254, 255],
      "label": "d\u00e9j\u00e0 vu", "status": [9, 9, 9, 9],
      "position": {"x": 10, "y": -20}, "limits": {"low": -300, "high": 300}
    }},
    {"class": 7, "id": 2, "type": "reading"},
    {"class": 8, "id": 1, "type": "event", "values": {"code": 2, "note": null}},
    {"class": 9, "id": 1, "payload": "raw", "bytes": [1, 2, 3]},
    {"class": 10, "id": 1, "type": "event", "values": {"note": "too early"}},
    {"class": 10, "id": 1, "type": "event", "values": {"note": "registered now"}},
    {"class": 8, "id": 1, "type": "event", "values": {"code": 3}, "repeat": 2}
  ]
})json";
  // The array's size includes the terminating zero, which is no part of the JSON and must not
  // reach a parser; the size also gives the length without a scan.
  return std::string_view(text, sizeof(text) - 1);
}

}  // namespace quiran_sim
