// Value codecs: hex pairs, "EE-" values, "HH:" packets, query pair lines,
// button values, Blowfish and Code64.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/codecs.h"
#include "test_support.h"

namespace {

std::string Hex(Span bytes) {
  static const char d[] = "0123456789ABCDEF";
  std::string s;
  for (char c : bytes) {
    s += d[static_cast<unsigned char>(c) >> 4];
    s += d[static_cast<unsigned char>(c) & 15];
  }
  return s;
}

std::string Unhex(const std::string& hex) {
  std::string s;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) s += static_cast<char>(GetHexByte(hex.data() + i));
  return s;
}

std::string Opt(const std::optional<std::string>& s) { return s ? *s : "<none>"; }

}  // namespace

TEST(HexPairs, WriteUpperCaseReadLeniently) {
  char buf[2];
  PutHexByte(buf, 0xAF);
  EXPECT_EQ(std::string(buf, 2), "AF");
  struct Case {
    const char* pair;
    unsigned char byte;
  };
  const std::vector<Case> cases = {{"41", 0x41}, {"af", 0xAF}, {"aF", 0xAF}, {"FF", 0xFF}, {"zz", 'S'}, {"00", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(GetHexByte(c.pair), c.byte) << c.pair;
    EXPECT_EQ(static_cast<unsigned char>(HexPairValue(c.pair[0], c.pair[1])), c.byte) << c.pair;
  }
}

TEST(EeValues, LetterPairsAndMixing) {
  TestRequest req;
  EXPECT_EQ(Opt(EncodeValue("Hi", 'x')), "iojq");
  EXPECT_EQ(Opt(EncodeValue(Span("\x80\xff\x00\x7f", 4), 'x')), "acpjakpr");
  EXPECT_EQ(Opt(EncodeValue("", 'b')), "<none>");
  struct Case {
    const char* text;
    std::string decoded;
  };
  const std::vector<Case> cases = {
      {"EE-xiojq", "Hi"},
      {"EE-bnhecfcohen", "abc"},  // 'abc' mixed in mode 'b' with the bytes 0x12 0x34
      {"EE-pohnhfcecen", "abc"},  // the same in mode 'p'
      {"EE-b", "EE-b"},           // exactly 4 bytes: a plain copy
      {"XE-xiojq", "XE-xiojq"},
      {"EE-xiojqa", "Hi"},        // an unpaired last letter gives nothing
      {"EE-bnhec", ""},           // a mixed body of fewer than 3 bytes is empty
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeMarkedValue(c.text), c.decoded) << c.text;
  EXPECT_EQ(Opt(EeDecode("EE-xiojq")), "Hi");
  EXPECT_EQ(Opt(EeDecode("plain")), "<none>");
  EXPECT_EQ(Opt(EeDecode("EE-@")), "<none>");
}

TEST(EeValues, MixedModesRoundTripWithFreshRandomBytes) {
  TestRequest req;
  const std::vector<std::string> values = {"a", "abc", std::string("x\0y", 3), std::string(300, '\xfe')};
  for (char mode : {'b', 'p'}) {
    std::srand(7);
    for (const std::string& v : values) {
      std::string first = Opt(EncodeValue(v, mode));
      std::string second = Opt(EncodeValue(v, mode));
      EXPECT_EQ(DecodeMarkedValue("EE-" + std::string(1, mode) + first), v) << mode;
      EXPECT_EQ(DecodeMarkedValue("EE-" + std::string(1, mode) + second), v) << mode;
      if (v.size() > 1) {
        EXPECT_NE(first, second) << mode;  // new random bytes
      }
    }
  }
  std::srand(3);
  std::string b = Opt(EncodeValue("z", 'b'));
  std::srand(3);
  EXPECT_EQ(Opt(EncodeValue("z", 'p')), b);  // one byte: both modes give the same letters
  EXPECT_EQ(Opt(EncodeValue("same", 'x')), Opt(EncodeValue("same", 'x')));
}

TEST(EeValues, PairSwappingModes) {
  TestRequest req;
  // Mode 'q' swaps the bytes of each pair below n before unmixing.
  std::string mixed = "abcd";  // x = a b c d, random bytes 1 2
  mixed += '\x01';
  mixed += '\x02';
  for (size_t i = mixed.size() - 1; i-- > 0;) mixed[i] = static_cast<char>(mixed[i] - mixed[i + 1]);
  for (size_t i = 0; i < 4; i += 2) std::swap(mixed[i], mixed[i + 1]);
  std::string letters;
  for (char c : mixed) {
    unsigned char b = static_cast<unsigned char>(c);
    letters += static_cast<char>('a' + (b & 15));
    letters += static_cast<char>((b >> 4) < 8 ? 'k' + (b >> 4) : 'c' + ((b >> 4) - 8));
  }
  EXPECT_EQ(DecodeMarkedValue("EE-q" + letters), "abcd");
  EXPECT_EQ(DecodeMarkedValue("EE-l" + letters), "abcd");
}

TEST(HhPackets, EncodeAndDecode) {
  TestRequest req;
  EXPECT_EQ(HhEncodeToString("a b/c", '@'), "HH:@a@20b@2Fc");
  EXPECT_EQ(HhEncodeToString("x@y", '@'), "HH:@x@40y");
  EXPECT_EQ(HhEncodeToString("A-z_0.9", '@'), "HH:@A-z_0.9");
  EXPECT_EQ(HhEncodeToString("a!", 'a'), "HH:aa61a21");  // the escape itself is escaped
  EXPECT_EQ(HhEncodeToString(kNone, '@'), "HH:@");
  struct Case {
    Span text;
    std::string decoded;
    bool packet;
  };
  const std::vector<Case> cases = {
      {"HH:@a@20b@2Fc", "a b/c", true},
      {"HH:@a+b", "a b", true},
      {"HH:@", "", true},
      {"HH:", "HH:", false},
      {"hh:@41", "hh:@41", false},
      {"HH:+a+b", "a b", true},        // '+' is never an escape
      {"HH:@ab@4", "ab@4", true},      // a truncated escape stays as it is
      {"HH:@@00x", std::string("\0x", 2), true},
      {"plain", "plain", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HhDecodeToString(c.text), c.decoded) << std::string(c.text);
    EXPECT_EQ(HhDecode(c.text), c.decoded) << std::string(c.text);
    EXPECT_EQ(HhDecodeField(c.text).has_value(), c.packet) << std::string(c.text);
  }
  // Round trip of every byte value.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(HhDecodeToString(HhEncodeToString(all, '@')), all);
}

TEST(HhPackets, EmitFormsWriteToTheSink) {
  TestRequest req;
  EmitHhEncoded("a b", '@');
  EmitRaw("|");
  EXPECT_TRUE(EmitHhDecoded("HH:@x@2Cy"));
  EmitRaw("|");
  EXPECT_FALSE(EmitHhDecoded("not one"));
  EXPECT_EQ(req.Page(), "HH:@a@20b|x,y|not one");
}

TEST(QueryPairs, Lines) {
  TestRequest req;
  struct Case {
    Span query;
    std::string lines;
  };
  const std::vector<Case> cases = {
      {"a=1&b=x+y", "\"a\" \"1\"\n\"b\" \"x y\""},
      {"&a=", "\"a\" \"\""},
      {"a=1&", "\"a\" \"1\"\n"},
      {"q=say%22hi%22", "\"q\" \"say'hi'\""},
      {"v=HH%3A%40a+b", "\"v\" \"HH:@a+b\""},
      {"t=a%0D%0Ab", "\"t\" \"a\" \"b\""},
      {"p=50%", "\"p\" \"50%\""},         // too short for a pair: literal
      {"p=5%4", "\"p\" \"5%4\""},
      {Span("a=1\0&b=2", 8), "\"a\" \"1\""},  // a NUL ends the text
      {"go.x", "\"go.x\""},
      {"", ""},
      {"&", ""},
      {kNone, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(QueryToPairsString(c.query), c.lines) << std::string(c.query);
  EmitQueryAsPairs("k=v");
  EXPECT_EQ(req.Page(), "\"k\" \"v\"");
}

TEST(QueryPairs, ButtonValues) {
  TestRequest req;
  struct Case {
    Span value;
    std::string query;
  };
  const std::vector<Case> cases = {
      {"go.x", "go"},
      {"go.X", "go"},
      {"go.y", "<none>"},
      {"go.Y", "<none>"},
      {"HH%3A%40a%3D1", "a=1"},
      {"HH%3A%40a%3D1%26b%3D2.x", "a=1&b=2"},
      {"a", "<none>"},  // shorter than 4 bytes once quoted
      {"", "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Opt(ButtonValueToQuery(c.value)), c.query) << std::string(c.value);
}

TEST(Code64, AlphabetAndBitOrder) {
  struct Case {
    Span bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"abc", "YWJj"}, {"a", "YQ"}, {"ab", "YWI"}, {"\xfb\xef\xff", "--**"}, {"", ""},
      {"hello world", "aGVsbG8gd29ybGQ"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Code64Encode(c.bytes), c.text) << c.text;
    EXPECT_EQ(Code64Decode(c.text), std::string(c.bytes)) << c.text;
  }
  EXPECT_EQ(Code64Decode("YWJjZ").size(), 3u);  // a fifth symbol alone gives nothing
  EXPECT_EQ(Code64Value('*'), 63);
  EXPECT_EQ(Code64Value('!'), 63);
  EXPECT_EQ(Code64Value('-'), 62);
  EXPECT_EQ(Code64Value('A'), 0);
  EXPECT_EQ(Code64Value('a'), 26);
  EXPECT_EQ(Code64Value('0'), 52);
  EXPECT_EQ(Code64Decode("!!!!"), Code64Decode("****"));
}

TEST(Blowfish, PublishedTestVectors) {
  TestRequest req;
  struct Case {
    std::string key, plain, cipher;  // hex, except text keys
    bool text_key;
  };
  const std::vector<Case> cases = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78", false},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A", false},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2", false},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096", false},
      {"abcdefghijklmnopqrstuvwxyz", "424C4F5746495348", "324ED0FEF413A203", true},
      {"Who is John Galt?", "FEDCBA9876543210", "CC91732B8022F684", true},
  };
  for (const Case& c : cases) {
    BlowfishKeySchedule(c.text_key ? c.key : Unhex(c.key));
    std::string block = Unhex(c.plain);
    BlowfishEncryptBE(reinterpret_cast<unsigned char*>(block.data()));
    EXPECT_EQ(Hex(block), c.cipher) << c.key;
    BlowfishDecryptBE(reinterpret_cast<unsigned char*>(block.data()));
    EXPECT_EQ(Hex(block), c.plain) << c.key;
  }
  // Only the first 56 bytes of a key count.
  BlowfishKeySchedule(std::string(56, 'k'));
  std::string a(8, 'p');
  BlowfishEncryptBE(reinterpret_cast<unsigned char*>(a.data()));
  BlowfishKeySchedule(std::string(56, 'k') + "ignored");
  std::string b(8, 'p');
  BlowfishEncryptBE(reinterpret_cast<unsigned char*>(b.data()));
  EXPECT_EQ(a, b);
  BlowfishSelectKey("reset");  // the schedule above bypassed the key selection
  BlowfishSelectKey(kNone);
}

TEST(Blowfish, BufferSizesAndRoundTrips) {
  TestRequest req;
  BlowfishSelectKey("a key");
  struct Case {
    size_t length, cipher_bytes, text_symbols;
  };
  const std::vector<Case> cases = {{0, 8, 11}, {1, 8, 11}, {8, 8, 11}, {9, 16, 22}, {16, 16, 22}, {17, 24, 32}};
  for (const Case& c : cases) {
    std::string data(c.length, 'q');
    std::string raw = EncryptBuffer(data, false);
    std::string text = EncryptBuffer(data, true);
    EXPECT_EQ(raw.size(), c.cipher_bytes) << c.length;
    EXPECT_EQ(text.size(), c.text_symbols) << c.length;
    EXPECT_EQ(DecryptBuffer(raw, false), data) << c.length;
    EXPECT_EQ(DecryptBuffer(text, true), data) << c.length;
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-*"),
              std::string::npos);
  }
  // Trailing NUL bytes of the plaintext are lost; inner ones stay.
  EXPECT_EQ(DecryptBuffer(EncryptBuffer(std::string("a\0b\0\0", 5), true), true), std::string("a\0b", 3));
  EXPECT_EQ(DecryptBuffer(EncryptBuffer(std::string(3, '\0'), false), false), "");
}

TEST(Blowfish, DamagedCipherTextGivesTheEmptyResult) {
  TestRequest req;
  BlowfishSelectKey("a key");
  std::string raw = EncryptBuffer("0123456789abcdef", false);
  std::string text = EncryptBuffer("0123456789abcdef", true);
  // Only whole blocks are cipher text: a cut one gives nothing at all.
  EXPECT_EQ(DecryptBuffer(raw.substr(0, 11), false), "");
  EXPECT_EQ(DecryptBuffer(raw.substr(0, 8), false), "01234567");
  EXPECT_EQ(DecryptBuffer("", false), "");
  EXPECT_EQ(DecryptBuffer(text.substr(0, 15), true), "");  // 11 bytes after Code64 decoding
  EXPECT_EQ(DecryptBuffer(text + "AAAA", true), "");       // 19 bytes
  EXPECT_EQ(DecryptBuffer(text, true), "0123456789abcdef");
}

TEST(Blowfish, KeyEndsAtItsFirstNul) {
  TestRequest req;
  BlowfishSelectKey("ab");
  std::string under_ab = EncryptBuffer("x", true);
  BlowfishSelectKey(Span("ab\0z", 4));
  EXPECT_EQ(EncryptBuffer("x", true), under_ab);
  // A key that is empty up to its NUL selects the site key.
  unsetenv("VELL_DEFAULT_KEY");
  BlowfishSelectKey(kNone);
  std::string under_default = EncryptBuffer("x", true);
  BlowfishSelectKey(Span("\0ab", 3));
  EXPECT_EQ(EncryptBuffer("x", true), under_default);
}

TEST(Blowfish, KeySelection) {
  TestRequest req;
  unsetenv("VELL_DEFAULT_KEY");
  BlowfishSelectKey("one");
  uint64_t runs = BlowfishScheduleCount();
  BlowfishSelectKey("one");
  EXPECT_EQ(BlowfishScheduleCount(), runs);  // the same key again: no new schedule
  std::string under_one = EncryptBuffer("x", true);

  // No key: the built-in default setting.
  BlowfishSelectKey(kNone);
  std::string under_default = EncryptBuffer("x", true);
  BlowfishSelectKey("Wv4%pRz");
  EXPECT_EQ(EncryptBuffer("x", true), under_default);
  EXPECT_NE(under_default, under_one);

  // An empty key uses the site's "pvt" key when there is one.
  req.ctx->site.cipher_key = "one";
  BlowfishSelectKey("");
  EXPECT_EQ(EncryptBuffer("x", true), under_one);
  req.ctx->site.cipher_key = "";
  BlowfishSelectKey("");
  EXPECT_EQ(EncryptBuffer("x", true), under_default);

  // The default key is a setting of the installation.
  setenv("VELL_DEFAULT_KEY", "one", 1);
  req.ctx->site.cipher_key.reset();
  BlowfishSelectKey(kNone);
  EXPECT_EQ(EncryptBuffer("x", true), under_one);
  unsetenv("VELL_DEFAULT_KEY");
}

TEST(EeValues, EncipheredValuesUseTheSiteKey) {
  TestRequest req;
  req.ctx->site.cipher_key = "site secret";
  BlowfishSelectKey(kNone);
  std::string body = EncryptBuffer("vellpayload", true);
  BlowfishSelectKey("some page key");  // decoding selects the site key itself
  EXPECT_EQ(DecodeMarkedValue("EE-@" + body), "vellpayload");
  EXPECT_EQ(DecodeMarkedValue("EE-@"), "EE-@");
}
