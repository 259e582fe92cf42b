// The two ways a run is shown: readable lines, or one JSON object per line for scripts.
// Both print only what is the same on every platform: no pointer, time or path.
#pragma once

#include "tools/quiran_sim/run_report.h"

#include <cstdio>
#include <memory>

namespace quiran_sim {

/// `quiet` leaves out the line of each message and read; the summary stays.
std::unique_ptr<Output> MakeTextOutput(std::FILE* to, bool quiet);
std::unique_ptr<Output> MakeJsonOutput(std::FILE* to, bool quiet);

/// A value as the text output shows it: "int32 -2", "wide-string \"d\u00e9f\"", "bytes {01 ff}".
std::string ValueText(const sim::ValueRecord& value);

}  // namespace quiran_sim
