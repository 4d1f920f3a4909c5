// The filters of everything the error exit shows and logs: credential
// masking (also across a cut) and HTML escaping.
#include <gtest/gtest.h>

#include "runtime/debug_dumps.h"

TEST(Shown, MaskCredentialsHidesPasswordsOfLogins) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"SQL:[mysql://shop:s3cret@db.example/sales]", "SQL:[mysql://shop:***@db.example/sales]"},
      {"mysql://shop:pa;s(s),w@db/x; select 1", "mysql://shop:***@db/x; select 1"},
      {"a mysql://u:p@h1 and odbc://v:q@h2 end", "a mysql://u:***@h1 and odbc://v:***@h2 end"},
      {"<a href=\"ftp://u:pw@host/\">", "<a href=\"ftp://u:***@host/\">"},
      {"mysql://shop@db/sales", "mysql://shop@db/sales"},  // no password
      {"mysql://u:@h/db", "mysql://u:@h/db"},              // an empty one
      {"http://host:8080/x", "http://host:8080/x"},        // no login
      {"no source here", "no source here"},
      // SQL sources may log in without a host.
      {"SQL:[mysql://vt:pw/db]:[SELECT 1]", "SQL:[mysql://vt:***/db]:[SELECT 1]"},
      {"MySQL://h:3307/db", "MySQL://h:***/db"},
      {"http://host:8080/x", "http://host:8080/x"},
      {"xmysql://u:p/db", "xmysql://u:p/db"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskCredentials(c.text), c.shown) << c.text;
}

TEST(Shown, ShownPrefixNeverRevealsPartOfACutPassword) {
  std::string source = "{sql mysql://shop:" + std::string(2000, 'p') + "@db/x}";
  std::string shown = ShownPrefix(source, 256);
  EXPECT_EQ(shown, "{sql mysql://shop:***");
  EXPECT_EQ(ShownPrefix(std::string(300, 'x'), 256), std::string(256, 'x'));
  EXPECT_EQ(ShownPrefix("mysql://u:pw@h " + std::string(300, 'y'), 20), "mysql://u:***@h yyyy");
}

TEST(Shown, HtmlEscapeTurnsMarkupIntoText) {
  EXPECT_EQ(HtmlEscape("<b a=\"1\">&amp;</b>'"), "&lt;b a=&quot;1&quot;&gt;&amp;amp;&lt;/b&gt;'");
}
