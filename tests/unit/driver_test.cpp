// The driver's mode test and CONTENT_LENGTH reading.
#include <gtest/gtest.h>

#include "runtime/driver.h"
#include "test_support.h"

TEST(Driver, IsDocumentModeByExtension) {
  struct Case {
    const char* ext;
    const char* path_info;
    bool document;
  };
  // A "/dnld/" in the path outweighs the extension: "vl" alone gives false, but true with
  // "/a/dnld/x.vl". A lone "." counts as document mode although an empty extension does not.
  const Case cases[] = {
      {nullptr, "", false}, {"", "", false},        {"vl", "", false},       {"VLS", "", false},
      {".gif", "", false},  {"jpeg", "", false},    {"css", "", false},      {"c", "", true},
      {".", "", true},      {"xml", "", true},      {"vl", "/a/dnld/x.vl", true},
      {"gif", "/dnld/", true}, {"txt", "", true},
  };
  for (const Case& c : cases) {
    TestRequest req;
    req.ctx->path_info = c.path_info;
    // kNone stands for an absent extension, kept distinct from the empty one.
    EXPECT_EQ(IsDocumentMode(c.ext ? Span(c.ext) : kNone), c.document) << (c.ext ? c.ext : "(none)");
  }
}

TEST(Driver, ContentLengthIsCheckedAs64Bits) {
  struct Case {
    const char* value;
    int64_t expect;
  };
  // Negative, non-numeric and overflowing values all read as 0, while "7x" keeps its leading
  // digits; 5000000000 would not fit in 32 bits.
  const Case cases[] = {{"12", 12}, {"0", 0}, {"-5", 0}, {"abc", 0}, {"99999999999999999999999", 0},
                        {"5000000000", 5000000000LL}, {"7x", 7}};
  for (const Case& c : cases) {
    setenv("CONTENT_LENGTH", c.value, 1);
    EXPECT_EQ(ContentLength(), c.expect) << c.value;
  }
  // The environment outlives this test, so the variable is removed, which also sets up the unset
  // case.
  unsetenv("CONTENT_LENGTH");
  EXPECT_EQ(ContentLength(), 0);
}
