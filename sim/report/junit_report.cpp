#include "sim/report/junit_report.h"

#include <cstdio>
#include <fstream>

namespace sim {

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
        // The cast keeps bytes from 0x80 up intact, so UTF-8 text survives; as a signed char they
        // would be negative and turn into '?'. A tab stays, while a line break becomes '?'.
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

std::string JunitXml(const JunitSuite& suite) {
  std::size_t failures = 0;
  double total = 0;
  for (const JunitCase& test : suite.cases) {
    failures += test.failure.empty() ? 0 : 1;
    total += test.seconds;
  }
  const std::string counts = " tests=\"" + std::to_string(suite.cases.size()) + "\" failures=\"" +
                             std::to_string(failures) + "\" errors=\"0\" time=\"" + Seconds(total) +
                             "\"";
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += "<testsuites" + counts + ">\n";
  xml += "  <testsuite name=\"" + Escaped(suite.name) + "\"" + counts + " skipped=\"0\">\n";
  if (!suite.properties.empty()) {
    xml += "    <properties>\n";
    for (const auto& property : suite.properties) {
      xml += "      <property name=\"" + Escaped(property.first) + "\" value=\"" +
             Escaped(property.second) + "\"/>\n";
    }
    xml += "    </properties>\n";
  }
  for (const JunitCase& test : suite.cases) {
    xml += "    <testcase classname=\"" +
           Escaped(test.classname.empty() ? suite.classname : test.classname) + "\" name=\"" +
           Escaped(test.name) + "\" time=\"" + Seconds(test.seconds) + "\"";
    if (test.failure.empty() && test.notes.empty()) {
      xml += "/>\n";
      continue;
    }
    xml += ">\n";
    if (!test.failure.empty()) {
      xml += "      <failure message=\"" + Escaped(test.failure) + "\"/>\n";
    }
    if (!test.notes.empty()) {
      xml += "      <system-out>";
      for (const std::string& note : test.notes) {
        xml += "note: " + Escaped(note) + "\n";
      }
      xml += "</system-out>\n";
    }
    xml += "    </testcase>\n";
  }
  xml += "  </testsuite>\n</testsuites>\n";
  return xml;
}

bool WriteJunitReport(const std::string& path, const JunitSuite& suite) {
  // Binary mode keeps each "\n" as it is on Windows.
  std::ofstream file(path, std::ios::binary);
  file << JunitXml(suite);
  // Closed before the state is tested, because buffered data may fail to reach the disk only now.
  // A failed open also leaves the stream in a failed state.
  file.close();
  return static_cast<bool>(file);
}

}  // namespace sim
