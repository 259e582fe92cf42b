#include "tools/quiran_sim/validate_junit.h"

#include <cstdio>
#include <fstream>

namespace quiran_sim {

namespace {

/// Text for an attribute or element: the five markup characters escaped, and control
/// characters, which XML 1.0 cannot carry, shown as '?'.
std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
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
      case '\'':
        out += "&apos;";
        break;
      default:
        out += static_cast<unsigned char>(c) < 0x20 && c != '\t' ? '?' : c;
    }
  }
  return out;
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.3f", seconds);
  return text;
}

}  // namespace

bool WriteJUnitReport(const std::string& path, const std::string& module_path,
                      const std::vector<CheckRecord>& records) {
  std::size_t failures = 0;
  double total = 0;
  for (const CheckRecord& record : records) {
    failures += record.result.failure.empty() ? 0 : 1;
    total += record.seconds;
  }
  const std::string counts = " tests=\"" + std::to_string(records.size()) + "\" failures=\"" +
                             std::to_string(failures) + "\" errors=\"0\" time=\"" + Seconds(total) +
                             "\"";
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += "<testsuites" + counts + ">\n";
  xml += "  <testsuite name=\"quiran-sim validate\"" + counts + " skipped=\"0\">\n";
  xml += "    <properties>\n      <property name=\"module\" value=\"" + Escaped(module_path) +
         "\"/>\n    </properties>\n";
  for (const CheckRecord& record : records) {
    xml += "    <testcase classname=\"validate\" name=\"" + Escaped(record.check->name) +
           "\" time=\"" + Seconds(record.seconds) + "\"";
    if (record.result.failure.empty() && record.result.notes.empty()) {
      xml += "/>\n";
      continue;
    }
    xml += ">\n";
    if (!record.result.failure.empty()) {
      xml += "      <failure message=\"" + Escaped(record.result.failure) + "\"/>\n";
    }
    if (!record.result.notes.empty()) {
      xml += "      <system-out>";
      for (const std::string& note : record.result.notes) {
        xml += "note: " + Escaped(note) + "\n";
      }
      xml += "</system-out>\n";
    }
    xml += "    </testcase>\n";
  }
  xml += "  </testsuite>\n</testsuites>\n";
  std::ofstream file(path, std::ios::binary);
  file << xml;
  file.close();
  return static_cast<bool>(file);
}

}  // namespace quiran_sim
