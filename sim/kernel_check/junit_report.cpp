#include "sim/kernel_check/junit_report.h"

#include <cstdio>

namespace kernel_check {

namespace {

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // Control characters are not allowed in XML 1.0, not even escaped.
        out.push_back(static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t' ? ' ' : c);
    }
  }
  return out;
}

}  // namespace

bool WriteJunitReport(const std::string& path, const std::vector<Outcome>& outcomes) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    return false;
  }
  std::size_t failures = 0;
  double seconds = 0;
  for (const Outcome& outcome : outcomes) {
    failures += outcome.passed ? 0 : 1;
    seconds += outcome.seconds;
  }
  std::fprintf(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  std::fprintf(file,
               "<testsuites>\n  <testsuite name=\"quiran-kernel-check\" tests=\"%zu\" "
               "failures=\"%zu\" errors=\"0\" time=\"%.3f\">\n",
               outcomes.size(), failures, seconds);
  for (const Outcome& outcome : outcomes) {
    std::fprintf(file, "    <testcase classname=\"quiran-kernel-check\" name=\"%s\" time=\"%.3f\"",
                 Escaped(outcome.check).c_str(), outcome.seconds);
    if (outcome.passed) {
      std::fprintf(file, "/>\n");
    } else {
      std::fprintf(file, ">\n      <failure message=\"%s\"/>\n    </testcase>\n",
                   Escaped(outcome.reason).c_str());
    }
  }
  std::fprintf(file, "  </testsuite>\n</testsuites>\n");
  return std::fclose(file) == 0;
}

}  // namespace kernel_check
