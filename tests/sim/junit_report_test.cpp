// The kit's JUnit writer, which validate and the kernel check share.
#include "sim/report/junit_report.h"

#include <gtest/gtest.h>

namespace {

// Fills a sim::JunitSuite by hand and compares the XML text that sim::JunitXml makes of it, whole
// in this test and by search in the next ones. The totals are worked out from the cases: 0.25 +
// 1.5 + 0 gives the time 1.750, and the one case with a failure text gives failures="1". Markup
// characters are escaped, and the newline and the \x01 each become '?' while the tab stays. The
// last test covers writing to a file.
TEST(JunitReport, WritesEachCaseWithItsFailureAndNotes) {
  sim::JunitSuite suite;
  suite.name = "suite";
  suite.classname = "class";
  suite.properties.emplace_back("module", "a&b.so");
  suite.cases.push_back({"passes", 0.25, "", {}, {}});
  suite.cases.push_back({"fails", 1.5, "<\"x\" & 'y'>\n\x01\tz", {}, {}});
  suite.cases.push_back({"notes", 0, "", {"first", "<second>"}, {}});
  EXPECT_EQ(sim::JunitXml(suite),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites tests=\"3\" failures=\"1\" errors=\"0\" time=\"1.750\">\n"
            "  <testsuite name=\"suite\" tests=\"3\" failures=\"1\" errors=\"0\" time=\"1.750\" "
            "skipped=\"0\">\n"
            "    <properties>\n"
            "      <property name=\"module\" value=\"a&amp;b.so\"/>\n"
            "    </properties>\n"
            "    <testcase classname=\"class\" name=\"passes\" time=\"0.250\"/>\n"
            "    <testcase classname=\"class\" name=\"fails\" time=\"1.500\">\n"
            "      <failure message=\"&lt;&quot;x&quot; &amp; &apos;y&apos;&gt;??\tz\"/>\n"
            "    </testcase>\n"
            "    <testcase classname=\"class\" name=\"notes\" time=\"0.000\">\n"
            "      <system-out>note: first\nnote: &lt;second&gt;\n</system-out>\n"
            "    </testcase>\n"
            "  </testsuite>\n"
            "</testsuites>\n");
}

TEST(JunitReport, ACaseMayHaveAClassOfItsOwn) {
  sim::JunitSuite suite;
  suite.name = "suite";
  suite.classname = "class";
  // The last member is the case's own class name; left empty, as in the next case, the suite's is
  // used.
  suite.cases.push_back({"own", 0, "", {}, "class.own"});
  suite.cases.push_back({"shared", 0, "", {}, {}});
  const std::string xml = sim::JunitXml(suite);
  EXPECT_NE(xml.find("<testcase classname=\"class.own\" name=\"own\""), std::string::npos);
  EXPECT_NE(xml.find("<testcase classname=\"class\" name=\"shared\""), std::string::npos);
}

TEST(JunitReport, LeavesOutAnEmptyPropertiesBlock) {
  sim::JunitSuite suite;
  suite.name = "suite";
  suite.classname = "class";
  EXPECT_EQ(sim::JunitXml(suite).find("properties"), std::string::npos);
}

TEST(JunitReport, SaysWhenTheFileCannotBeWritten) {
  // The folder does not exist: the writer must return false rather than create it or throw.
  EXPECT_FALSE(sim::WriteJunitReport("no-such-folder/deeper/report.xml", sim::JunitSuite{}));
}

}  // namespace
