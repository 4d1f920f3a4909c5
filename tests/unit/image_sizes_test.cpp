// Image sizes from hand-made GIF and JPEG bytes, short, truncated and hostile
// ones included; the ".*" names; FIFOs, devices and directories as probes;
// and the "isImageFile" verb with names as written and computed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "runtime/image_sizes.h"
#include "tests/unit/engine_test_support.h"
#include "tests/unit/temp_dir.h"

namespace {

std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

// A JFIF APP0 segment of 16 bytes.
std::string App0() { return Bytes({0xFF, 0xE0, 0x00, 0x10}) + std::string(14, 'j'); }

// A frame header of the marker with the height and width.
std::string Frame(int marker, int height, int width) {
  return Bytes({0xFF, marker, 0x00, 0x11, 0x08, height >> 8, height & 0xFF, width >> 8, width & 0xFF, 0x03});
}

const std::string kSoi = Bytes({0xFF, 0xD8});

struct Size {
  bool found;
  int width, height;
  bool operator==(const Size& o) const { return found == o.found && width == o.width && height == o.height; }
};

std::ostream& operator<<(std::ostream& os, const Size& s) {
  return os << (s.found ? "found " : "none ") << s.width << "x" << s.height;
}

Size Probe(const std::string& name, bool guard = false) {
  Size s{false, -1, -1};
  s.found = IsImageFile(name, &s.width, &s.height, guard);
  return s;
}

}  // namespace

TEST(ImageSizeTest, GifAndJpegBytes) {
  TestRequest t;
  TempDir dir;
  struct Case {
    const char* what;
    const char* name;
    std::string bytes;
    Size size;
  };
  const Case cases[] = {
      {"gif 120x60", "a.gif", "GIF89a" + Bytes({0x78, 0x00, 0x3C, 0x00}) + "rest", {true, 120, 60}},
      {"gif upper case name", "B.GIF", "GIF87a" + Bytes({0x01, 0x02, 0x03, 0x04}), {true, 513, 1027}},
      {"gif of 9 bytes", "c.gif", "GIF89a" + Bytes({0x01, 0x00, 0x02}), {true, 0, 0}},
      {"no gif signature needed", "d.gif", "xxxxxx" + Bytes({0x05, 0x00, 0x06, 0x00}), {true, 5, 6}},
      {"baseline jpeg", "e.jpg", kSoi + App0() + Frame(0xC0, 60, 120), {true, 120, 60}},
      {"progressive after a table", "f.jpeg",
       kSoi + App0() + Bytes({0xFF, 0xC4, 0x00, 0x04, 0x11, 0x22}) + Frame(0xC2, 100, 200), {true, 200, 100}},
      {"fill bytes and junk before a marker", "g.jpg", kSoi + Bytes({0x00, 0x11, 0xFF, 0xFF, 0xFF}) +
                                                         Frame(0xC0, 2, 3).substr(1), {true, 3, 2}},
      {"C8 and CC are segments", "h.jpg",
       kSoi + Bytes({0xFF, 0xC8, 0x00, 0x02, 0xFF, 0xCC, 0x00, 0x02}) + Frame(0xC1, 7, 9), {true, 9, 7}},
      {"not a jpeg", "i.jpg", "xx" + Frame(0xC0, 1, 1), {true, 0, 0}},
      {"end of image first", "j.jpg", kSoi + Bytes({0xFF, 0xD9}) + Frame(0xC0, 1, 1), {true, 0, 0}},
      {"scan first", "k.jpg", kSoi + Bytes({0xFF, 0xDA}) + Frame(0xC0, 1, 1), {true, 0, 0}},
      {"ends inside a marker", "l.jpg", kSoi + Bytes({0xFF}), {true, 0, 0}},
      {"ends inside a length", "m.jpg", kSoi + Bytes({0xFF, 0xE0, 0x00}), {true, 0, 0}},
      {"skip past the end", "n.jpg", kSoi + Bytes({0xFF, 0xE0, 0x40, 0x00, 0x01, 0x02}), {true, 0, 0}},
      {"skip past the end then a frame in the skipped bytes", "o.jpg",
       kSoi + Bytes({0xFF, 0xE0, 0x00, 0x20}) + Frame(0xC0, 5, 5), {true, 0, 0}},
      {"ends inside a frame header", "p.jpg", kSoi + Frame(0xC0, 60, 120).substr(0, 8), {true, 0, 0}},
      {"length below 2", "q.jpg", kSoi + Bytes({0xFF, 0xE0, 0x00, 0x01}) + Frame(0xC0, 1, 1), {true, 0, 0}},
      {"only fill bytes", "r.jpg", kSoi + std::string(300000, '\xFF'), {true, 0, 0}},
      {"a long chain of empty segments", "s.jpg",
       [] {
         std::string s = kSoi;
         for (int i = 0; i < 50000; ++i) s += Bytes({0xFF, 0xE1, 0x00, 0x02});
         return s + Frame(0xC0, 11, 22);
       }(),
       {true, 22, 11}},
      {"other kinds give sizes 0", "t.au", "GIF89a" + Bytes({0x78, 0x00, 0x3C, 0x00}), {true, 0, 0}},
      {"empty jpeg", "u.jpg", "", {true, 0, 0}},
  };
  for (const Case& c : cases) {
    WriteFile(dir / c.name, c.bytes);
    EXPECT_EQ(Probe(dir / c.name), c.size) << c.what;
  }
  EXPECT_EQ(Probe(dir / "missing.gif"), (Size{false, 0, 0}));
}

TEST(ImageSizeTest, AnyExtensionTriesTheListInOrderAndSetsIExt) {
  TestRequest t;
  TempDir dir;
  WriteFile(dir / "logo.jpeg", kSoi + Frame(0xC0, 4, 8));
  SetVar("i_ext", "stale");
  EXPECT_EQ(Probe(dir / "logo.*"), (Size{true, 8, 4}));
  EXPECT_EQ(std::string(GetVar("i_ext")), ".jpeg");
  WriteFile(dir / "logo.jpg", kSoi + Frame(0xC0, 1, 2));
  EXPECT_EQ(Probe(dir / "logo.*.old"), (Size{true, 2, 1}));  // ".*" and all after it are replaced
  EXPECT_EQ(std::string(GetVar("i_ext")), ".jpg");
  WriteFile(dir / "clip.au", "sound");
  EXPECT_EQ(Probe(dir / "clip.*"), (Size{true, 0, 0}));
  EXPECT_EQ(std::string(GetVar("i_ext")), ".au");
  EXPECT_EQ(Probe(dir / "none.*"), (Size{false, 0, 0}));
  EXPECT_FALSE(IsVarSet("i_ext"));
  // Without ".*" the variable is left alone.
  SetVar("i_ext", "kept");
  EXPECT_EQ(Probe(dir / "logo.jpg"), (Size{true, 2, 1}));
  EXPECT_EQ(std::string(GetVar("i_ext")), "kept");
}

TEST(ImageSizeTest, FifosDevicesAndDirectoriesNeitherHangNorAreRead) {
  TestRequest t;
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe.gif").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir / "zero.jpg").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "folder.gif").c_str(), 0755), 0);
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  EXPECT_EQ(Probe(dir / "pipe.gif"), (Size{true, 0, 0}));
  EXPECT_EQ(Probe(dir / "zero.jpg"), (Size{true, 0, 0}));
  EXPECT_EQ(Probe(dir / "folder.gif"), (Size{true, 0, 0}));
  clock_gettime(CLOCK_MONOTONIC, &b);
  EXPECT_LT(b.tv_sec - a.tv_sec, 2);
}

TEST(ImageSizeTest, TheVerbSetsTheSizesAndGuardsComputedNames) {
  TestRequest t;
  DefinitionTables definitions;
  TempDir site, outside;
  t.ctx->site.webroot = site.path;
  WriteFile(site / "logo.gif", "GIF89a" + Bytes({0x10, 0x00, 0x20, 0x00}));
  WriteFile(site / "flat.au", "x");
  WriteFile(outside / "logo.gif", "GIF89a" + Bytes({0x30, 0x00, 0x40, 0x00}));
  auto run = [&](const std::string& page) {
    std::string out = RunPageText(page);
    out += "|" + std::to_string(g_ctx->condition);
    auto v = [](const char* n) { return IsVarSet(n) ? std::string(GetVar(n)) : std::string("-"); };
    out += "|" + v("i_ext");
    out += "|" + v("i_width");
    return out + "|" + v("i_height");
  };
  EXPECT_EQ(run("{isImageFile: " + site.path + "/logo.*}"), "|1|.gif|16|32");
  EXPECT_EQ(run("{isImageFile: " + site.path + "/flat.au}"), "|1|-|-|-");
  EXPECT_EQ(run("{isImageFile: " + outside.path + "/logo.gif}"), "|1|-|48|64");  // as written: the site's own
  EXPECT_EQ(run("{isImageFile:}"), "|0|-|48|64");
  FormValue("n", outside.path + "/logo.gif");
  EXPECT_EQ(run("{isImageFile! &n}"), "|0|-|-|-");
  FormValue("n", outside.path + "/logo.*");
  EXPECT_EQ(run("{isImageFile! &n}"), "|0|-|-|-");
  FormValue("n", site.path + "/../" + outside.path.substr(5) + "/logo.gif");
  EXPECT_EQ(run("{isImageFile! &n}"), "|0|-|-|-");
  FormValue("n", site.path + "\\logo.gif");
  EXPECT_EQ(run("{isImageFile! &n}"), "|1|-|16|32");
}
