// Cart identifiers (shape, date test, odometer, drawing from the cart
// counter file) and counter files, including two processes drawing at once.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "runtime/carts.h"
#include "runtime/dates.h"
#include "request_fixtures.h"
#include "test_support.h"

namespace {

constexpr int64_t kMonday13March2000 = 952935533;

// A request on 13 March 2000 whose cart counter file is `cart_file`.
struct CartRequest : TestRequest {
  explicit CartRequest(const std::string& cart_file = std::string()) {
    setenv("TZ", "UTC", 1);
    tzset();
    SetDateFields(kMonday13March2000);
    ctx->site.cart_file = cart_file;
  }
};

// The counter letters (positions 6, 8, 10, 12).
std::string Counters(const std::string& id) { return {id[5], id[7], id[9], id[11]}; }

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

}  // namespace

TEST(Carts, ValidCartNeedsTheExactShapeAndADateUpToToday) {
  CartRequest req;
  struct Case {
    const char* id;
    bool valid;
  };
  const Case cases[] = {
      {"00C13fag.dae", true},   // drawn today
      {"00A01flg.cfe", true},   // earlier this year
      {"00C14fag.dae", false},  // tomorrow
      {"00D01fag.dae", false},  // next month
      {"99L31abc.def", false},  // "99" compares after "00"
      {"00A00aaa.aaa", false},  // day "00" (the fixed shared cart)
      {"00C13ab1.def", false},  // a digit among the letters
      {"00C13abc/def", false},  // position 9 must be '.'
      {"00C1xabc.def", false},
      {"00M01abc.def", false},  // month letters are A to L
      {"00C13Abc.def", false},
      {"../01abc/abc", false},
      {"00C13abc.de", false},
      {"00C13abc.defg", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidCart(c.id), c.valid) << c.id;
}

TEST(Carts, NextCartIdRunsTheOdometerAndStampsToday) {
  CartRequest req;
  struct Case {
    const char* before;
    const char* counters_after;  // positions 6, 8, 10, 12
  };
  const Case cases[] = {
      {"99A01fxg.zye", "egae"},  // 10 wraps and carries to 6
      {"00A01flg.cfe", "fgde"},  // the text of a new cart counter file
      {"00A01axz.zya", "zabz"},  // a full turn leaves position 10 at 'b'
      {"00A01azz.zyc", "zzab"},  // 10 and 6 carry, 12 counts down
      {"abc", "fgde"},           // too short: counts as a new file's text
      {"00A01fxG.cye", "fgde"},  // a counter position that is not a letter
  };
  for (const Case& c : cases) {
    std::string id = c.before;
    NextCartId(id);
    ASSERT_EQ(id.size(), 12u) << c.before;
    EXPECT_EQ(id.substr(0, 5), "00C13") << c.before;
    EXPECT_EQ(Counters(id), c.counters_after) << c.before;
    EXPECT_EQ(id[8], '.') << c.before;
    EXPECT_TRUE(IsLower(id[6]) && IsLower(id[10])) << id;
    EXPECT_TRUE(ValidCart(id)) << id;
  }
}

TEST(Carts, NewCartCreatesTheCounterFileAndDrawsInOrder) {
  ScratchDir dir;
  CartRequest req(dir / "cart");
  std::string first(NewCart());
  EXPECT_EQ(first.substr(0, 6), "00C13f");
  EXPECT_EQ(first.substr(7, 2), "g.");
  EXPECT_EQ(first[9], 'd');
  EXPECT_EQ(first[11], 'e');
  EXPECT_EQ(req.ctx->carts.cart_id, first);
  EXPECT_EQ(dir.Read("cart"), first + "\n          ");
  std::string second(NewCart());
  EXPECT_EQ(Counters(second), "fgee");
  EXPECT_EQ(std::string(GetVar("cart")), second);
  EXPECT_EQ(dir.Read("cart"), second + "\n          ");
}

TEST(Carts, NewCartRewritesFromTheStartWithoutTruncating) {
  ScratchDir dir;
  dir.Write("cart", "00A01flg.cfe\n          TAIL");
  CartRequest req(dir / "cart");
  std::string id(NewCart());
  EXPECT_EQ(dir.Read("cart"), id + "\n          TAIL");
}

TEST(Carts, MalformedCartFileCountsAsNew) {
  ScratchDir dir;
  dir.Write("cart", "short");
  CartRequest req(dir / "cart");
  std::string id(NewCart());
  EXPECT_EQ(Counters(id), "fgde");
  EXPECT_EQ(dir.Read("cart"), id + "\n          ");
}

TEST(Carts, UnusableCartFileGivesTheFixedFallback) {
  ScratchDir dir;
  CartRequest req(dir / "missing-dir/cart");
  EXPECT_EQ(std::string(NewCart()), kNoCartFileId);
  EXPECT_EQ(req.ctx->carts.cart_id, kNoCartFileId);
}

TEST(Carts, SharedCartOnlyWhenPageCodeChoseIt) {
  ScratchDir dir;
  {
    CartRequest req(dir / "cart");
    SetVar("cart", kSharedCartId);
    EXPECT_EQ(std::string(NewCart()), kSharedCartId);
    EXPECT_EQ(req.ctx->carts.cart_id, kSharedCartId);
    EXPECT_FALSE(dir.Exists("cart"));  // no file is touched
  }
  {
    CartRequest req(dir / "cart");
    StoreFormInput("cart", kSharedCartId);  // a visitor cannot join the shared cart
    std::string id(NewCart());
    EXPECT_NE(id, kSharedCartId);
    EXPECT_TRUE(ValidCart(id));
    EXPECT_EQ(std::string(GetVar("cart")), id);
  }
}

TEST(Counters, NextCounterValueAddsOneAndWraps) {
  struct Case {
    const char* text;
    const char* next;
  };
  const Case cases[] = {
      {"41", "42"},        {"2147483645", "2147483646"}, {"2147483646", "1"}, {"2147483647", "1"},
      {"99999999999", "1"}, {"-1", "0"},                 {"-5", "1"},         {"-99999999999", "1"},
      {"", "1"},           {"abc", "1"},                 {" 7\n", "8"},       {"12abc", "13"},
  };
  for (const Case& c : cases) EXPECT_EQ(NextCounterValue(c.text, 2147483646), c.next) << c.text;
  EXPECT_EQ(NextCounterValue("2147483647", 0), "2147483648");  // no limit: 64-bit arithmetic
}

TEST(Counters, BumpCounterFileCreatesRewritesAndTruncates) {
  ScratchDir dir;
  TestRequest req;
  EXPECT_EQ(BumpCounterFile(dir / "uni"), "1");
  EXPECT_EQ(dir.Read("uni"), "1");
  EXPECT_EQ(BumpCounterFile(dir / "uni"), "2");
  EXPECT_EQ(dir.Read("uni"), "2");
  dir.Write("order", "41\n\n   ");
  EXPECT_EQ(BumpCounterFile(dir / "order"), "42");
  EXPECT_EQ(dir.Read("order"), "42");
  EXPECT_EQ(req.ctx->files.last_open_file, dir / "order");
  EXPECT_EQ(BumpCounterFile(dir / "no-such-dir/uni"), std::nullopt);
}

// Two processes draw at once from one counter file and one cart file: every
// number and every identifier is drawn once, and the files stay well formed.
TEST(Counters, TwoProcessesDrawDistinctValues) {
  ScratchDir dir;
  constexpr int kDraws = 300;
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      CartRequest req(dir / "cart");
      std::ofstream out(dir / ("drawn" + std::to_string(p)));
      for (int i = 0; i < kDraws; ++i) {
        std::optional<std::string> n = BumpCounterFile(dir / "uni");
        out << (n ? *n : "none") << ' ' << std::string(NewCart()) << '\n';
      }
      out.close();
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<std::string> numbers, counters;
  for (int p = 0; p < 2; ++p) {
    std::istringstream in(dir.Read("drawn" + std::to_string(p)));
    std::string number, id;
    while (in >> number >> id) {
      numbers.insert(number);
      counters.insert(Counters(id));
      EXPECT_TRUE(HasCartShape(id)) << id;
    }
  }
  EXPECT_EQ(numbers.size(), 2u * kDraws);
  EXPECT_EQ(counters.size(), 2u * kDraws);
  EXPECT_EQ(numbers.count("none"), 0u);
  EXPECT_EQ(dir.Read("uni"), std::to_string(2 * kDraws));
  std::string cart = dir.Read("cart");
  ASSERT_EQ(cart.size(), 23u);
  EXPECT_TRUE(HasCartShape(cart.substr(0, 12)));
  EXPECT_EQ(cart.substr(12), "\n          ");
}
